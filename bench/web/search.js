#!/usr/bin/env node
// Benchmark of the player search in headless Chromium. The hosted services are answered by the
// in-page stand-in of bench/web/standin.js, extended here by the player search's collections
// (300 posts, 300 applications, 300 team-search profiles), so the figures are the client's own
// main-thread work.
//
//   node bench/web/search.js [--runs N] [--compare COMMIT]
//
// With --compare the client files of that commit are measured too, in the same browser, and the
// ratios of the two are printed.
//
// Prints, side by side in one run:
//   - the background check of a staff member with 300 applications and 300 profiles: the
//     requests of one run (by kind), and the whole run's main-thread time;
//   - the applications table of 300 rows drawn by renderSearch (script, style and layout,
//     forced before the clock stops), and as the browser's floor a plain table of as many rows
//     and cells with the same texts put into the view and laid out;
//   - renderSearch of 300 posts (a cards grid), and as floor a plain grid of 300 cards with the
//     same texts.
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
const CMP = argv.includes('--compare') ? String(argv[argv.indexOf('--compare') + 1] || '') : '';
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.json': 'application/json' };

// A client file of commit `rev` (null when it has none).
function fromRev(rev, rel) {
  try {
    return require('child_process').execFileSync('git', ['show', rev + ':web/' + rel], { cwd: ROOT, maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore'] });
  } catch (e) { return null; }
}

/// Serves web/ under /cur/ and, with --compare, the commit's web/ under /cmp/.
function serve() {
  const srv = http.createServer((req, res) => {
    let p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const cmp = p.startsWith('/cmp/');
    p = p.replace(/^\/(cur|cmp)\//, '/');
    if (p === '/') p = '/index.html';
    if (cmp) {
      const body = fromRev(CMP, p.slice(1));
      if (!body) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(p)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
      res.end(body);
      return;
    }
    const file = path.join(WEB, path.normalize(p));
    if (!file.startsWith(WEB + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve(srv)));
}

// Installed after the stand-in: answers the player search's collections from generated data
// and counts those requests in window.__search.reqs.
function searchStandin(n) {
  const PROJECT = 'projects/tavaro-local/databases/(default)/documents';
  const inner = window.fetch;
  const reqs = [];
  window.__search = { reqs };
  const S = (s) => ({ stringValue: s });
  const enc = (o) => {
    const f = {};
    for (const [k, v] of Object.entries(o)) {
      if (typeof v === 'boolean') f[k] = { booleanValue: v };
      else if (Array.isArray(v)) f[k] = { arrayValue: { values: v.map(S) } };
      else if (k.endsWith('At')) f[k] = { timestampValue: v };
      else f[k] = S(String(v));
    }
    return f;
  };
  const games = ['Rainbow Six Siege', 'Overwatch 2', 'Apex Legends', 'Counter-Strike 2', 'Valorant'];
  const at = (i) => new Date(Date.UTC(2026, 0, 1) + i * 3600000).toISOString();
  const doc = (col, id, o) => ({ name: PROJECT + '/' + col + '/' + id, fields: enc(o) });
  const posts = [], apps = [], profiles = [];
  for (let i = 0; i < n; i++) {
    posts.push(doc('tavaro_gesuche', 'p' + i, { game: games[i % 5], team: 'Team ' + (i % 7), teamId: 't00', leadUids: ['lead1'],
      roles: 'Support, Entry Fragger', requirements: 'ab Platin, KD 1.1+', times: 'Di + Do 19–22 Uhr', age: '16+',
      language: 'Deutsch', contact: 'lead' + i + ' auf Discord', description: 'Wir spielen in der Liga.\nGesucht wird Verstärkung ' + i,
      trackerRequired: i % 2 === 0, status: i % 9 === 0 ? 'besetzt' : 'offen', authorUid: 'staff1', authorName: 'Sina Staff',
      createdAt: at(i) }));
    const a = { uid: 'u' + i, leadUids: ['lead1'], postId: 'p' + (i % n), postTitle: games[i % 5] + ' › Team ' + (i % 7) + ': Support',
      name: 'Spieler ' + i, discord: 'spieler' + i + '#1234', tracker: 'https://r6.tracker.network/profile/' + i, kd: '1.' + (i % 90),
      rank: 'Platin ' + (i % 4), age: String(15 + (i % 10)), roles: 'Support', message: 'Hallo, ich bin Spieler ' + i + '.\nAbends Zeit.',
      createdAt: at(i) };
    if (i % 3 === 1) Object.assign(a, { approved: true, approvedBy: 'Sina Staff', visibleTo: ['lead1'] });
    if (i % 5 === 2) Object.assign(a, { approved: true, status: i % 2 ? 'angenommen' : 'abgelehnt', decidedBy: 'Lars Lead', decidedAt: at(i) });
    apps.push(doc('tavaro_bewerbungen', 'a' + i, a));
    profiles.push(doc('tavaro_teamsuche', 'u' + i, { name: 'Spieler ' + i, game: games[i % 5], roles: 'Support', rank: 'Gold',
      kd: '1.0', tracker: '', times: 'abends', age: '17', language: 'Deutsch', discord: 'sp' + i, description: 'Suche ein Team.',
      updatedAt: at(i), approved: i % 4 !== 0 }));
  }
  const json = (status, body) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
  window.fetch = function (input, init) {
    const url = typeof input === 'string' ? input : input.url;
    const p = decodeURIComponent(new URL(url, location.href).pathname).replace(/^.*\/documents/, '');
    const method = ((init && init.method) || 'GET').toUpperCase();
    let kind = null, res = null;
    if (p === '/tavaro_gesuche') { kind = 'posts list'; res = json(200, { documents: posts }); }
    else if (p === '/tavaro_bewerbungen') { kind = 'applications list'; res = json(200, { documents: apps }); }
    else if (p === '/tavaro_teamsuche') { kind = 'profiles list'; res = json(200, { documents: profiles }); }
    else if (/^\/tavaro_teamsuche\/[^/]+$/.test(p)) { kind = 'own profile'; res = json(404, { error: { code: 404, message: 'NOT_FOUND' } }); }
    else if (/^\/tavaro_blocked\/[^/]+$/.test(p)) { kind = 'block record'; res = json(404, { error: { code: 404, message: 'NOT_FOUND' } }); }
    else if (p === ':runQuery' && init && /tavaro_bewerbungen/.test(init.body)) { kind = 'own applications'; res = json(200, [{ readTime: 'x' }]); }
    else if (p === '/tavaro_config/notify') { kind = 'notify config'; res = json(404, { error: { code: 404, message: 'NOT_FOUND' } }); }
    if (!kind) return inner(input, init);
    reqs.push({ kind, method });
    return Promise.resolve(res);
  };
}

const q = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * (s.length - 1)))]; };
const fmt = (x) => x.toFixed(2) + ' ms';
function line(name, xs) {
  return `  ${name.padEnd(44)} median ${fmt(q(xs, 0.5)).padStart(10)}   p10–p90 ${fmt(q(xs, 0.1))} – ${fmt(q(xs, 0.9))}   min–max ${fmt(Math.min(...xs))} – ${fmt(Math.max(...xs))}`;
}

async function measure(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: 'de-CH' });
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('  [page error]', e.message));
  const cfg = { teams: 2, members: 8, months: ['2026-12'], cats: 2, uid: 'staff1', staffUid: 'staff1', staff: true, seed: 77 };
  await page.addInitScript({ content: '(' + STANDIN + ')(' + JSON.stringify(cfg) + ');(' + searchStandin + ')(300);' });
  await page.goto(url);
  await page.waitForFunction(() => typeof Store !== 'undefined' && Store.snapshot && db && db.teams.length > 0, null, { timeout: 120000 });
  await page.evaluate(async () => {
    currentView = 'search';
    render();
    await refreshSearch(false);
  });
  const info = await page.evaluate(() => ({ posts: posts.length, apps: apps.length, profiles: tsList.length }));
  const r = await page.evaluate(MEASURE, RUNS);
  await context.close();
  return Object.assign(r, { info });
}

// Runs in the page: `runs` rounds of the background check, the applications table and the
// posts, each beside its floor.
const MEASURE = async (runs) => {
  const out = { poll: [], pollReqs: [], apps: [], appsFloor: [], posts: [], postsFloor: [] };
  const layout = () => document.body.offsetHeight;
  const body = document.getElementById('searchBody');
  const frame = () => new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
  // the floors: the same texts in plain markup, put into the view and laid out
  searchMode = 'apps'; renderSearch();
  const appsRows = [...document.querySelectorAll('.apps-tbl tbody tr')].map((tr) => [...tr.cells].map((c) => c.textContent));
  searchMode = 'posts'; renderSearch();
  const cards = [...document.querySelectorAll('#searchBody .post-card')].map((c) => c.textContent);
  const escT = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;');
  const appsFloorHtml = '<table class="tbl"><tbody>' + appsRows.map((cs) => '<tr>' + cs.map((c) => '<td>' + escT(c) + '</td>').join('') + '</tr>').join('') + '</tbody></table>';
  const postsFloorHtml = '<div class="cards">' + cards.map((c) => '<div class="card">' + escT(c) + '</div>').join('') + '</div>';
  for (let i = 0; i < runs; i++) {
    // background check with 300 applications and 300 profiles, the view on the posts
    searchMode = 'posts'; renderSearch(); await frame();
    const n0 = window.__search.reqs.length;
    let t = performance.now();
    await searchPoll();
    layout();
    out.poll.push(performance.now() - t);
    out.pollReqs.push(window.__search.reqs.slice(n0).map((x) => x.kind));
    await frame();
    // the applications table
    searchMode = 'apps';
    t = performance.now(); renderSearch(); layout(); out.apps.push(performance.now() - t);
    await frame();
    body.innerHTML = ''; layout(); await frame();
    t = performance.now(); body.innerHTML = appsFloorHtml; layout(); out.appsFloor.push(performance.now() - t);
    await frame();
    // 300 posts
    searchMode = 'posts';
    body.innerHTML = ''; layout(); await frame();
    t = performance.now(); renderSearch(); layout(); out.posts.push(performance.now() - t);
    await frame();
    body.innerHTML = ''; layout(); await frame();
    t = performance.now(); body.innerHTML = postsFloorHtml; layout(); out.postsFloor.push(performance.now() - t);
    await frame();
  }
  return out;
};

function report(label, r) {
  const kinds = {};
  for (const k of r.pollReqs[0]) kinds[k] = (kinds[k] || 0) + 1;
  const same = r.pollReqs.every((x) => JSON.stringify(x) === JSON.stringify(r.pollReqs[0]));
  const lists = r.pollReqs[0].filter((k) => k.endsWith('list')).length;
  console.log(`${label}: ${RUNS} runs, ${r.info.posts} posts, ${r.info.apps} applications, ${r.info.profiles} profiles loaded (staff), Chromium headless`);
  console.log(`  background check: ${r.pollReqs[0].length} requests per run (${lists} list requests of one page each; `
    + Object.entries(kinds).map(([k, v]) => `${v} ${k}`).join(', ') + ')' + (same ? ', the same in every run' : ', VARYING'));
  console.log(line('background check, whole run', r.poll));
  console.log(line('applications table, renderSearch (300 rows)', r.apps));
  console.log(line('  floor: plain table, same texts', r.appsFloor));
  console.log(`  ratio table / floor: ${(q(r.apps, 0.5) / q(r.appsFloor, 0.5)).toFixed(2)}`);
  console.log(line('posts, renderSearch (300 cards)', r.posts));
  console.log(line('  floor: plain cards, same texts', r.postsFloor));
  console.log(`  ratio posts / floor: ${(q(r.posts, 0.5) / q(r.postsFloor, 0.5)).toFixed(2)}`);
  console.log(`  targets: table ≤ 50 ms: ${q(r.apps, 0.5) <= 50 ? 'met' : 'NOT met'}; posts ≤ 30 ms: ${q(r.posts, 0.5) <= 30 ? 'met' : 'NOT met'}; `
    + `requests per run ≤ 2: ${r.pollReqs[0].length <= 2 ? 'met' : 'NOT met (' + r.pollReqs[0].length + ')'}`);
}

async function main() {
  const srv = await serve();
  const base = 'http://127.0.0.1:' + srv.address().port;
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: process.env.TAVARO_CHROMIUM || '/usr/bin/chromium', headless: true, args });
  try {
    const cur = await measure(browser, base + '/cur/index.html');
    report('Working tree', cur);
    if (CMP) {
      const old = await measure(browser, base + '/cmp/index.html');
      report('Commit ' + CMP, old);
      const m = (xs) => q(xs, 0.5);
      console.log(`Side by side (working tree / ${CMP}, medians): background check ${(m(cur.poll) / m(old.poll)).toFixed(2)}, `
        + `applications table ${(m(cur.apps) / m(old.apps)).toFixed(2)}, posts ${(m(cur.posts) / m(old.posts)).toFixed(2)}`);
    }
  } finally {
    await browser.close();
    srv.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
