#!/usr/bin/env node
// Keyboard entry against the same edit by clicks, measured side by side in headless Chromium.
//
//   node bench/web/keys.js [--quick]
//
// The edit: an empty cell of the month grid becomes "Anwesend". Three ways, taken in turns on
// fresh cells of the same page (a typical club: 12 teams × 12 members, the month after the
// current one, which holds no entries yet):
//   keys   the focus is on the cell (placed beforehand, not counted); one key "1"
//   clicks the cell (the popover opens), then its "Anwesend" button (stored at once, closed)
//   quick  quick mode: one click on the cell
// Counted per edit, on the main thread: every input event's handler with the style and layout
// pass it causes, the timers and frames the inputs started (the popover's focus, the grid's
// scroll rule), and the debounced save from its start to the commit's fetch call. The wait of
// the debounce itself is idle and not counted. Every edit must send exactly one commit with one
// masked field path. The real client (web/) is served by a static server on 127.0.0.1; the
// hosted services are the in-page stand-in of standin.js.
'use strict';

const http = require('http');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const WEB = path.join(ROOT, 'web');
const STANDIN = fs.readFileSync(path.join(__dirname, 'standin.js'), 'utf8').trim();
const QUICK = process.argv.includes('--quick');
const ROUNDS = QUICK ? 8 : 25;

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

function quant(xs, q) {
  const s = xs.slice().sort((a, b) => a - b);
  const i = (s.length - 1) * q, lo = Math.floor(i), hi = Math.ceil(i);
  return s[lo] + (s[hi] - s[lo]) * (i - lo);
}
const med = (xs) => quant(xs, 0.5);
const f2 = (x) => (Number.isFinite(x) ? x.toFixed(2) : '–');
function line(label, xs) {
  return `  ${label.padEnd(46)} median ${f2(med(xs)).padStart(7)} ms   p10–p90 ${f2(quant(xs, 0.1))}–${f2(quant(xs, 0.9))}   min–max ${f2(Math.min(...xs))}–${f2(Math.max(...xs))}   (n=${xs.length})`;
}
function lastMonths(n) {
  const d = new Date();
  const out = [];
  for (let i = n - 1; i >= 0; i--) {
    const x = new Date(d.getFullYear(), d.getMonth() - i, 1, 12);
    out.push(x.getFullYear() + '-' + String(x.getMonth() + 1).padStart(2, '0'));
  }
  return out;
}

// In the page: the save wrapped to know when its timer fired and when it ended; timers and
// frames started while an edit is measured wrapped to count their work with its layout pass.
function installHooks() {
  const orig = save;
  window.__saves = [];
  save = function () {
    const rec = { start: performance.now(), end: null };
    window.__saves.push(rec);
    const p = orig.apply(this, arguments);
    Promise.resolve(p).then(() => { rec.end = performance.now(); }, () => { rec.end = performance.now(); });
    return p;
  };
  const T = window.__timers = { on: false, list: [], setTimeout: window.setTimeout };
  const wrap = (cb) => function () {
    const rec = { start: performance.now(), dur: 0 };
    const n = window.__saves.length;
    try { return cb.apply(this, arguments); } finally {
      void document.documentElement.offsetHeight;
      const end = performance.now();
      rec.dur = (window.__saves.length > n ? window.__saves[n].start : end) - rec.start;
      T.list.push(rec);
    }
  };
  const oST = window.setTimeout, oRAF = window.requestAnimationFrame;
  window.setTimeout = function (cb, ...rest) { return oST.call(window, T.on && typeof cb === 'function' ? wrap(cb) : cb, ...rest); };
  window.requestAnimationFrame = function (cb) { return oRAF.call(window, T.on ? wrap(cb) : cb); };
}

// One edit of the cell (day, mid) in `mode`; answers the main-thread figures and what was sent.
async function oneEdit(page, day, mid, mode) {
  return page.evaluate(async ({ day, mid, mode }) => {
    const sleep = (ms) => new Promise((r) => window.__timers.setTimeout.call(window, r, ms));
    const B = window.__bench;
    polling = true;                              // the poll's own flag: its ticks do nothing
    db.settings.quickMode = mode === 'quick';
    const cellEl = () => document.querySelector('#gridWrap td.c[data-day="' + day + '"][data-mid="' + mid + '"]');
    if (!cellEl()) return { error: 'no cell ' + day + ' ' + mid };
    if (mode === 'keys') {
      // the keys' focus on the cell, before the measured part: a press on it and one arrow
      // key there and back would move it; the press alone makes it the keys' cell
      cellEl().dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, view: window }));
      await sleep(30);
    }
    const commitsBefore = B.commits.length, reqBefore = B.reqs.length, savesBefore = window.__saves.length;
    window.__timers.list = [];
    window.__timers.on = true;
    const parts = [];
    const input = (fire) => {
      const t0 = performance.now();
      fire();
      const t1 = performance.now();
      void document.documentElement.offsetHeight;
      parts.push({ js: t1 - t0, layout: performance.now() - t1 });
    };
    const clickOn = (el) => input(() => {
      for (const type of ['mousedown', 'mouseup', 'click']) el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window }));
    });
    if (mode === 'keys') {
      input(() => {
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: '1', bubbles: true, cancelable: true }));
        document.body.dispatchEvent(new KeyboardEvent('keyup', { key: '1', bubbles: true, cancelable: true }));
      });
    } else {
      clickOn(cellEl());
      if (mode === 'clicks') {
        await sleep(30);
        const btn = document.querySelector('#pop:not(.hidden) [data-st="a"]');
        if (!btn) return { error: 'no popover' };
        clickOn(btn);
      }
    }
    const deadline = performance.now() + 30000;
    while ((window.__saves.length === savesBefore || window.__saves[window.__saves.length - 1].end === null) && performance.now() < deadline) await sleep(5);
    await sleep(60);
    window.__timers.on = false;
    const sv = window.__saves[window.__saves.length - 1];
    const commits = B.commits.slice(commitsBefore);
    const c = commits[0];
    const timerWork = c ? window.__timers.list.filter((x) => x.start < c.at).reduce((s, x) => s + x.dur, 0) : NaN;
    const tm = db.teams.find((t) => t.id === currentTeamId);
    const e = tm.days[day] && tm.days[day].m[mid];
    return {
      inputs: parts.reduce((s, p) => s + p.js + p.layout, 0), timerWork,
      saveToCommit: c ? c.at - sv.start : NaN,
      requests: B.reqs.length - reqBefore, kinds: B.reqs.slice(reqBefore).map((q) => q.kind + ' ' + q.method + ' ' + q.path).join(', '), commits: commits.length, writes: c ? c.writes.length : 0,
      paths: c && c.writes[0] && c.writes[0].updateMask ? c.writes[0].updateMask.fieldPaths : [],
      entry: JSON.stringify(e || null), popOpen: popOpen(),
    };
  }, { day, mid, mode });
}

async function main() {
  const t0 = Date.now();
  const server = await serve();
  const base = 'http://127.0.0.1:' + server.address().port;
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: process.env.TAVARO_CHROMIUM || '/usr/bin/chromium', headless: true, args });
  try {
    const cfg = { teams: 12, members: 12, months: lastMonths(3), cats: 4, uid: 'staff1', staffUid: 'staff1', staff: true, leadUid: 'lead1', seed: 4242 };
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: 'de-CH' });
    const page = await context.newPage();
    page.on('pageerror', (e) => console.error('  [page error]', e.message));
    await page.addInitScript({ content: '(' + STANDIN + ')(' + JSON.stringify(cfg) + ');' });
    await page.goto(base + '/index.html');
    await page.waitForFunction(() => typeof Store !== 'undefined' && Store.snapshot && db && db.teams.length > 0 &&
      !!document.querySelector('#gridWrap td.c'), null, { timeout: 120000 });
    // the month after the current one: no entries yet
    await page.evaluate(() => { polling = true; shiftMonth(1); });
    await page.waitForFunction(() => document.querySelectorAll('#gridWrap td.c').length > 0 && !document.querySelector('#gridWrap td.c span.st-a, #gridWrap td.c span.st-x'));
    // the start-up's own later work (the retention clean-up 4 s after sign-in) done first
    await page.waitForTimeout(5000);
    await page.evaluate(installHooks);
    const { ym, mids, days } = await page.evaluate(() => ({ ym: viewYm(), mids: team().members.map((x) => x.id), days: monthDays(viewY, viewM) }));
    console.log(`client: web/ of the working tree; ${cfg.teams} teams × ${cfg.members} members, ${cfg.months.length} months loaded; the edits in ${ym} (empty), team ${await page.evaluate(() => currentTeamId)}`);
    const res = { keys: [], clicks: [], quick: [] };
    const bad = [];
    let k = 0;
    for (let r = 0; r < ROUNDS + 1; r++) {
      // the three ways in turns, each on a fresh empty cell; the first round warms up
      const order = r % 3 === 0 ? ['keys', 'clicks', 'quick'] : r % 3 === 1 ? ['clicks', 'quick', 'keys'] : ['quick', 'keys', 'clicks'];
      for (const mode of order) {
        const mid = mids[k % mids.length], day = days[Math.floor(k / mids.length) % days.length];
        k++;
        const x = await oneEdit(page, day, mid, mode);
        if (x.error) throw new Error(x.error);
        const ok = x.commits === 1 && x.writes === 1 && x.requests === 1 && x.paths.length === 1 &&
          x.paths[0] === 'days.`' + day + '`.m.' + mid && x.entry === '{"s":"a"}' && !x.popOpen;
        if (!ok) bad.push({ mode, day, mid, ...x });
        if (r > 0) res[mode].push(x);
      }
    }
    const total = (x) => x.inputs + x.timerWork + x.saveToCommit;
    console.log('\n## One status entry on an empty cell: input → commit sent (all main-thread work)');
    for (const [mode, label] of [['keys', 'key "1" on the focused cell'], ['clicks', 'click the cell, then "Anwesend"'], ['quick', 'quick mode: one click on the cell']]) {
      const xs = res[mode];
      console.log(line(label, xs.map(total)));
      console.log(line('  of which: inputs, handlers + style/layout', xs.map((x) => x.inputs)));
      console.log(line('  of which: timers and frames they started', xs.map((x) => x.timerWork)));
      console.log(line('  of which: save timer → commit fetch call', xs.map((x) => x.saveToCommit)));
    }
    const mk = med(res.keys.map(total)), mc = med(res.clicks.map(total)), mq = med(res.quick.map(total));
    console.log(`\n  ratio keys / clicks (medians): ${(mk / mc).toFixed(2)} ×  — ${mk <= mc ? 'met (a key costs no more than the clicks)' : 'MISSED (the key costs more)'}`);
    console.log(`  ratio keys / quick-mode click (medians): ${(mk / mq).toFixed(2)} ×`);
    console.log(`  requests per edit: ${bad.length ? 'NOT always one commit of one path (' + bad.length + ' differ): ' + JSON.stringify(bad.slice(0, 2)) : 'exactly one commit with one masked field path in every edit'}`);
    console.log(`  load average at end ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}; run took ${((Date.now() - t0) / 1000).toFixed(0)} s`);
    await context.close();
    if (bad.length) process.exitCode = 1;
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
