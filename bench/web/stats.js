#!/usr/bin/env node
// Benchmark of the statistics tab in headless Chromium: a team of 25 members with every day of
// 24 months filled, all months loaded, the tab drawn for all time (five tiles, the sorted table
// with bars, the chart of 24 months). The hosted services are answered by the in-page stand-in
// of bench/web/standin.js, so the figures are the client's own main-thread work.
//
//   node bench/web/stats.js [--runs N]
//
// Prints medians and spreads of: the whole drawing for all time (script, style and layout,
// forced before the clock stops), the same to the next paint, the drawing of one month, and
// the figures alone (rows, team figures, the months of the chart, no markup) and, as the
// browser's floor, a plain table of as many cells put into the tab and laid out, side by side.
'use strict';

const http = require('http');
const fs = require('fs');
const path = require('path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const WEB = path.join(ROOT, 'web');
const STANDIN = fs.readFileSync(path.join(__dirname, 'standin.js'), 'utf8').trim();
const argv = process.argv.slice(2);
const RUNS = Number(argv[argv.indexOf('--runs') + 1]) || 60;
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.json': 'application/json' };

function serve() {
  const srv = http.createServer((req, res) => {
    let p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (p === '/') p = '/index.html';
    const file = path.join(WEB, path.normalize(p));
    if (!file.startsWith(WEB + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve(srv)));
}

function months(n) {
  const out = [];
  for (let i = n - 1; i >= 0; i--) {
    const d = new Date(2026, 11 - i, 1);
    out.push(d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0'));
  }
  return out;
}
const q = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * (s.length - 1)))]; };
const fmt = (x) => x.toFixed(2) + ' ms';

async function main() {
  const srv = await serve();
  const base = 'http://127.0.0.1:' + srv.address().port;
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: process.env.TAVARO_CHROMIUM || '/usr/bin/chromium', headless: true, args });
  try {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: 'de-CH' });
    const page = await context.newPage();
    page.on('pageerror', (e) => console.error('  [page error]', e.message));
    const cfg = { teams: 1, members: 25, months: months(24), cats: 1, uid: 'staff1', staffUid: 'staff1', staff: true, seed: 4242 };
    await page.addInitScript({ content: '(' + STANDIN + ')(' + JSON.stringify(cfg) + ');' });
    await page.goto(base + '/index.html');
    await page.waitForFunction(() => typeof Store !== 'undefined' && Store.snapshot && db && db.teams.length > 0, null, { timeout: 120000 });
    await page.evaluate(async () => {
      await storeEnsureAllMonths(team());
      switchTab('stats');
      document.querySelector('#statPeriod').value = 'all';
      renderStats();
    });
    await page.waitForSelector('#statChart .pt');
    const info = await page.evaluate(() => ({
      members: team().members.length, days: Object.keys(team().days).length,
      entries: Object.values(team().days).reduce((s, d) => s + Object.keys(d.m).length, 0),
      points: document.querySelectorAll('#statChart .pt').length, rows: document.querySelectorAll('#statTable tbody tr').length,
    }));
    const r = await page.evaluate(async (runs) => {
      const sel = document.querySelector('#statPeriod');
      const nextPaint = () => new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
      const out = { all: [], allPaint: [], month: [], figures: [], floor: [] };
      const floorHost = document.querySelector('#tab-stats').appendChild(document.createElement('div'));
      const cells = document.querySelectorAll('#statTable tbody tr')[0].cells.length;
      const plain = '<table class="tbl"><tbody>' + Array.from(document.querySelectorAll('#statTable tbody tr'), (_, i) => '<tr>' +
        Array.from({ length: cells }, (__, j) => '<td>x' + i + '.' + j + '</td>').join('') + '</tr>').join('') + '</tbody></table>';
      for (let i = 0; i < runs + 5; i++) {
        const keep = i >= 5;
        sel.value = 'all';
        let t0 = performance.now();
        renderStats();
        void document.querySelector('#main').offsetHeight;   // style and layout of what was drawn
        let t1 = performance.now();
        if (keep) out.all.push(t1 - t0);
        await nextPaint();
        t0 = performance.now();
        renderStats();
        await nextPaint();
        if (keep) out.allPaint.push(performance.now() - t0);
        sel.value = 'month';
        t0 = performance.now();
        renderStats();
        void document.querySelector('#main').offsetHeight;
        t1 = performance.now();
        if (keep) out.month.push(t1 - t0);
        await nextPaint();
        const t = team();
        t0 = performance.now();
        const days = statDays(t, 'all');
        const monthly = statMonthly(t, days);
        const rows = sortRows(monthly.rows);
        statSummary(t, days, rows);
        statMonths(t, 'all', days, monthly);
        t1 = performance.now();
        if (keep) out.figures.push(t1 - t0);
        // the floor: a plain table of as many rows and cells, with short texts, put into the
        // same tab and laid out
        floorHost.innerHTML = '';
        void document.querySelector('#main').offsetHeight;
        await nextPaint();
        t0 = performance.now();
        floorHost.innerHTML = plain;
        void document.querySelector('#main').offsetHeight;
        t1 = performance.now();
        if (keep) out.floor.push(t1 - t0);
        floorHost.innerHTML = '';
        await nextPaint();
      }
      return out;
    }, RUNS);
    console.log(`Statistics over all time: ${info.members} members, ${info.days} days, ${info.entries} entries; ` +
      `${info.rows} table rows, ${info.points} chart points; ${RUNS} runs (after 5 warm-up runs)`);
    console.log('');
    const line = (name, xs) => console.log(`  ${name.padEnd(50)} median ${fmt(q(xs, 0.5)).padStart(9)}   p10–p90 ${fmt(q(xs, 0.1))} – ${fmt(q(xs, 0.9))}   max ${fmt(q(xs, 1))}`);
    line('renderStats, all time (script + layout)', r.all);
    line('renderStats, all time, to the next paint', r.allPaint);
    line('renderStats, one month (script + layout)', r.month);
    line('figures alone, all time (no markup)', r.figures);
    line('floor: a plain table of as many cells, laid out', r.floor);
    console.log('');
    const m = q(r.all, 0.5);
    console.log(`  target ≤ 20 ms: all time drawn in ${fmt(m)} (${(m / 20).toFixed(2)} × the target); ` +
      `to the paint ${fmt(q(r.allPaint, 0.5))}; figures ${(q(r.figures, 0.5) / m).toFixed(2)} × the drawing; ` +
      `one month ${(q(r.month, 0.5) / m).toFixed(2)} × all time; the plain table alone ${(q(r.floor, 0.5) / m).toFixed(2)} × the drawing`);
  } finally {
    await browser.close();
    srv.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
