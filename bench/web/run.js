#!/usr/bin/env node
// Benchmarks of the browser client, measured in headless Chromium.
//
//   node bench/web/run.js [--quick] [--breakdown] [--rev COMMIT] [--only edit-typical,edit-large,copy-large,grid,minute]
//
// Without --rev the client files of the working tree are measured; with --rev those of a commit.
// The real client (web/) is served by a small static server on 127.0.0.1; the hosted
// services are answered by an in-page fetch stand-in (standin.js), so the figures are the
// client's own main-thread work. Prints one block per figure: medians, spreads (p10–p90,
// min–max) and side-by-side ratios measured in the same run.
'use strict';

const http = require('http');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const WEB = path.join(ROOT, 'web');
const STANDIN = fs.readFileSync(path.join(__dirname, 'standin.js'), 'utf8').trim();
const args = process.argv.slice(2);
const QUICK = args.includes('--quick');
const onlyArg = args.indexOf('--only');
const ONLY = onlyArg >= 0 ? new Set(String(args[onlyArg + 1] || '').split(',')) : null;
const want = (name) => !ONLY || ONLY.has(name);
const revArg = args.indexOf('--rev');
const REV = revArg >= 0 ? String(args[revArg + 1] || '') : '';
const BREAKDOWN = args.includes('--breakdown');
// --profile: a sampled CPU profile of the first block of typical edits, self time per function
// (--profile quick: the block of quick-mode edits instead)
const PROFILE = args.includes('--profile');
const PROFILE_QUICK = PROFILE && args[args.indexOf('--profile') + 1] === 'quick';
// Global functions whose inclusive time is reported per edit with --breakdown.
const FNS = ['openCellPop', 'placePop', 'hidePop', 'commitCellPop', 'setEntry', 'scheduleSave', 'savePrefs',
  'saveCache', 'writeCacheParts', 'setSaveState', 'renderGrid', 'gridParts', 'renderSidebar', 'renderLegend',
  'storeSync', 'savePending', 'shareMonths', 'withPreconditions', 'commitSafely', 'storeImage', 'storeMonthsImage', 'rootModel', 'canonWith', 'diffWrites', 'monthsLength', 'loadedLists', 'fsCommit', 'authHeaders'];
// Always timed (the wrappers cost microseconds): where the clicks' time goes.
const CORE = ['openCellPop', 'scheduleSave', 'saveCache', 'renderGrid', 'renderSidebar'];

// ---------------------------------------------------------------------------------------
// Static server for web/

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.json': 'application/json' };
const revFiles = new Map();
// A client file of the commit REV (null when the commit has no such file).
function fromRev(rel) {
  if (!revFiles.has(rel)) {
    let body = null;
    try {
      body = require('child_process').execFileSync('git', ['show', REV + ':web/' + rel], { cwd: ROOT, maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore'] });
    } catch (e) { body = null; }
    revFiles.set(rel, body);
  }
  return revFiles.get(rel);
}
function serve() {
  const srv = http.createServer((req, res) => {
    let p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (p === '/') p = '/index.html';
    const file = path.join(WEB, path.normalize(p));
    const type = { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' };
    if (!file.startsWith(WEB + path.sep)) { res.writeHead(404); res.end(); return; }
    if (REV) {
      const body = fromRev(path.relative(WEB, file).split(path.sep).join('/'));
      if (!body) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, type); res.end(body); return;
    }
    if (!fs.existsSync(file) || !fs.statSync(file).isFile()) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, type);
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve(srv)));
}

// ---------------------------------------------------------------------------------------
// Figures

function quant(xs, q) {
  const s = xs.slice().sort((a, b) => a - b);
  if (!s.length) return NaN;
  const i = (s.length - 1) * q;
  const lo = Math.floor(i), hi = Math.ceil(i);
  return s[lo] + (s[hi] - s[lo]) * (i - lo);
}
const med = (xs) => quant(xs, 0.5);
const f2 = (x) => (Number.isFinite(x) ? x.toFixed(2) : '–');
function line(label, xs, unit = 'ms') {
  return `  ${label.padEnd(44)} median ${f2(med(xs)).padStart(8)} ${unit}   p10–p90 ${f2(quant(xs, 0.1))}–${f2(quant(xs, 0.9))}   min–max ${f2(Math.min(...xs))}–${f2(Math.max(...xs))}   (n=${xs.length})`;
}
function verdict(x, target) { return x <= target ? `met (≤ ${target} ms)` : `MISSED (target ≤ ${target} ms)`; }

// Months ending with the current one, oldest first.
function lastMonths(n) {
  const d = new Date();
  const out = [];
  for (let i = n - 1; i >= 0; i--) {
    const x = new Date(d.getFullYear(), d.getMonth() - i, 1, 12);
    out.push(x.getFullYear() + '-' + String(x.getMonth() + 1).padStart(2, '0'));
  }
  return out;
}

let browser, server, base;
const CHROME_ARGS = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) CHROME_ARGS.push('--no-sandbox');

async function openClient(cfg, opts = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: 'de-CH' });
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('  [page error]', e.message));
  if (opts.clock) await page.clock.install();
  await page.addInitScript({ content: '(' + STANDIN + ')(' + JSON.stringify(cfg) + ');' });
  await page.goto(base + '/index.html');
  await page.waitForFunction(() => typeof Store !== 'undefined' && Store.snapshot && db && db.teams.length > 0 &&
    !!document.querySelector('#gridWrap td.c'), null, { timeout: 120000 });
  // The client globals the bench drives; a renamed one is reported instead of measured wrongly.
  // (a name written a|b may be either: the grid's drawing state is one object `Grid` now, separate
  // globals in older revisions that --rev may measure)
  const missing = await page.evaluate((names) => names.filter((alts) => alts.split('|').every((n) => {
    try { return new Function('return typeof ' + n)() === 'undefined'; } catch (e) { return true; }
  })), ['polling', 'save', 'saveCache', 'storeEnsureAllMonths', 'loadedLists', 'renderGrid', 'gridParts',
    'gridTable', 'Grid|gridLast', 'Grid|gridNode', 'setEntry', 'team', 'daysInMonth', 'viewY', 'viewM', 'currentTeamId']);
  if (missing.length) throw new Error('client globals missing, the bench needs updating: ' + missing.join(', '));
  return { context, page };
}

function clubCfg(teams, members, months, extra) {
  return Object.assign({ teams, members, months, cats: 4, uid: 'staff1', staffUid: 'staff1', staff: true,
    leadUid: 'lead1', seed: 4242 }, extra || {});
}

// Loads every month of every team through the client's own month reading and writes the
// offline copy as after a load; pauses the client's poll so that the edit windows hold only
// what the edit itself sends.
async function loadAllMonths(page) {
  return page.evaluate(async () => {
    const t0 = performance.now();
    for (const t of db.teams) await storeEnsureAllMonths(t);
    const t1 = performance.now();
    const stored = saveCache();
    polling = true; // the poll's own flag: a tick that finds it set does nothing
    let entries = 0;
    for (const t of db.teams) for (const k of Object.keys(t.days)) entries += Object.keys(t.days[k].m || {}).length;
    return { loadMs: t1 - t0, entries, stored };
  });
}

// The large club's offline copy after a save: every month loaded (the copy far beyond what
// browser storage takes, so it lives in IndexedDB), then one entry changed and the copy written
// again, n times. Main-thread time = the tasks of the page's main thread (trace events
// "ThreadControllerImpl::RunTask") from the call of saveCache until its IndexedDB write is done; beside it, as the
// browser's floor, the same texts written by a bare IndexedDB transaction of the page.
async function copyBench(n) {
  console.log('\n## Large club: the offline copy written after a save (40 teams × 25 members × 24 months loaded)');
  const { context, page } = await openClient(clubCfg(40, 25, lastMonths(24)));
  const has = await page.evaluate(() => typeof cacheDb !== 'undefined');
  if (!has) { console.log('  (this revision keeps no copy in IndexedDB)'); await context.close(); return null; }
  const l = await loadAllMonths(page);
  const first = await page.evaluate(async () => {
    const t = performance.now();
    await Store._bigRun;
    const root = JSON.parse(localStorage.getItem(cacheKey()));
    const keys = (await cacheDb.read(cacheKey())).size;
    return { ms: performance.now() - t, in: root && root.in, keys, chars: JSON.stringify(db).length };
  });
  console.log(`  first copy: ${first.keys} keys in IndexedDB (browser storage: ${first.in === 'idb' ? 'the pointer only' : 'the copy'}), ` +
    `model ${(first.chars / 1e6).toFixed(1)} M characters, ${l.entries} entries; written in the background ${f2(first.ms)} ms after the load`);
  const cdp = await context.newCDPSession(page);
  const own = [], floor = [], sync = [];
  for (let i = 0; i < n; i++) {
    const evs = [];
    const onData = (d) => { evs.push(...d.value); };
    cdp.on('Tracing.dataCollected', onData);
    await cdp.send('Tracing.start', { traceConfig: { includedCategories: ['toplevel', 'devtools.timeline', 'blink.user_timing'] }, transferMode: 'ReportEvents' });
    const r = await page.evaluate(async (k) => {
      const t = db.teams[k % db.teams.length];
      const day = Object.keys(t.days)[k % 20];
      const mid = t.members[k % t.members.length].id;
      setEntry(t, day, mid, { s: k % 2 ? 'x' : 'a' });
      storeTouch(t, day);
      performance.mark('copy-start');
      const t0 = performance.now();
      saveCache();
      const t1 = performance.now();
      await Store._bigRun;
      const t2 = performance.now();
      performance.mark('copy-end');
      // the floor: the same month text and root text in one bare transaction
      const root = cacheKey();
      const part = root + '|d|' + t.id + '|' + day.slice(0, 7);
      const texts = await cacheDb.read(root);
      const f0 = performance.now();
      performance.mark('floor-start');
      const d = await cacheDb.open();
      await new Promise((res) => {
        const tx = d.transaction('copy', 'readwrite');
        tx.objectStore('copy').put(texts.get(part), part + '#floor');
        tx.objectStore('copy').put(texts.get(root), root + '#floor');
        tx.oncomplete = res;
      });
      performance.mark('floor-end');
      return { sync: t1 - t0, wall: t2 - t0, floorWall: performance.now() - f0 };
    }, i);
    const done = new Promise((res) => cdp.once('Tracing.tracingComplete', res));
    await cdp.send('Tracing.end');
    await done;
    cdp.off('Tracing.dataCollected', onData);
    const main = mainThread(evs);
    if (process.env.COPY_TRACE && i === 0) console.log('   trace:', evs.length, 'events;', [...new Set(evs.filter((e) => /copy|floor/.test(e.name)).map((e) => e.name + '/' + e.ph + '/' + e.cat))].join(' '), 'main', main, JSON.stringify(Object.entries(evs.filter((e) => e.ph === 'X' && e.tid === main).reduce((m, e) => { m[e.name] = (m[e.name] || 0) + 1; return m; }, {})).slice(0, 12)));
    const mark = (name) => { const e = evs.find((x) => x.name === name); return e ? e.ts : null; };
    const window_ = (a, b) => {
      const s0 = mark(a), s1 = mark(b);
      if (s0 === null || s1 === null) return NaN;
      let busy = 0;
      for (const e of evs) {
        if (e.ph !== 'X' || e.name !== 'ThreadControllerImpl::RunTask' || e.tid !== main) continue;
        const lo = Math.max(e.ts, s0), hi = Math.min(e.ts + (e.dur || 0), s1);
        if (hi > lo) busy += hi - lo;
      }
      return busy / 1000;
    };
    const b = window_('copy-start', 'copy-end');
    own.push(Number.isNaN(b) ? r.wall : Math.max(b, r.sync));
    floor.push(window_('floor-start', 'floor-end'));
    sync.push(r.sync);
  }
  console.log(line('  main thread, saveCache → its IndexedDB write done', own));
  console.log(line('  of it the call of saveCache itself', sync));
  console.log(line('  floor: the same two texts in a bare IndexedDB transaction', floor.map((x) => (Number.isNaN(x) ? 0 : x))));
  console.log(`  ratio to the floor: ${(med(own) / Math.max(0.001, med(floor))).toFixed(2)} ×`);
  await context.close();
  return med(own);
}

// The thread id of the page's main thread in a trace.
function mainThread(evs) {
  const m = evs.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.args && e.args.name === 'CrRendererMain');
  return m ? m.tid : null;
}

// Installs the timing hooks: `save` is wrapped so that the moment its debounce timer fires and
// the moment it finishes are known.
async function hookSave(page) {
  await page.evaluate(() => {
    const orig = save;
    window.__saves = [];
    save = function () {
      const rec = { start: performance.now(), end: null };
      window.__saves.push(rec);
      const p = orig.apply(this, arguments);
      Promise.resolve(p).then(() => { rec.end = performance.now(); }, () => { rec.end = performance.now(); });
      return p;
    };
  });
}

// Wraps the callbacks of timers and animation frames started while an edit is measured, so
// that work the client puts off until after a click is counted too, with the style and layout
// pass it causes (the part of the save timer from the save's start on is counted as the
// save's own).
async function hookTimers(page) {
  await page.evaluate(() => {
    const T = window.__timers = { on: false, list: [], setTimeout: window.setTimeout };
    const wrap = (cb) => { const sched = performance.now(); return function () {
      const rec = { sched, start: performance.now(), dur: 0 };
      const n = window.__saves.length;
      try { return cb.apply(this, arguments); } finally {
        void document.documentElement.offsetHeight; // the style and layout the callback caused
        const end = performance.now();
        rec.dur = (window.__saves.length > n ? window.__saves[n].start : end) - rec.start;
        T.list.push(rec);
      }
    }; };
    const oST = window.setTimeout, oRAF = window.requestAnimationFrame;
    window.setTimeout = function (cb, ...rest) { return oST.call(window, T.on && typeof cb === 'function' ? wrap(cb) : cb, ...rest); };
    window.requestAnimationFrame = function (cb) { return oRAF.call(window, T.on ? wrap(cb) : cb); };
  });
}

// One typical edit through real clicks: the cell, chips "ab 18" and "bis 22", "Speichern";
// each click followed by a forced style and layout pass, so the rendering work the click
// causes is counted. Then the debounced save runs on the real timer (the wait itself is idle
// and not counted); measured up to the commit's fetch call and up to the end of the save.
// Wraps global functions (called by their global names) to sum their inclusive time into
// window.__fnTime; a nested call of the same function is counted once.
async function hookFns(page, names) {
  await page.evaluate((names) => {
    window.__fnTime = {};
    for (const n of names) {
      const orig = window[n];
      if (typeof orig !== 'function') continue;
      let depth = 0;
      window[n] = function () {
        const t0 = performance.now();
        depth++;
        const done = () => { depth--; if (!depth) window.__fnTime[n] = (window.__fnTime[n] || 0) + performance.now() - t0; };
        let r;
        try { r = orig.apply(this, arguments); } catch (e) { done(); throw e; }
        if (r && typeof r.then === 'function') { done(); return r; } // async: the synchronous part only
        done();
        return r;
      };
    }
  }, names);
}

async function oneEdit(page, day, mid, quick) {
  return page.evaluate(async ({ day, mid, quick }) => {
    const sleep = (ms) => new Promise((r) => window.__timers.setTimeout.call(window, r, ms));
    const B = window.__bench;
    polling = true; // again: a poll that was under way when it was first set clears it when it ends
    window.__fnTime = {};
    window.__timers.list = [];
    window.__timers.on = true;
    const reqBefore = B.reqs.length, commitsBefore = B.commits.length, savesBefore = window.__saves.length;
    let lastClickAt = 0;
    const click = (el) => {
      const t0 = performance.now();
      lastClickAt = t0;
      el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, view: window }));
      const t1 = performance.now();
      void document.documentElement.offsetHeight; // style and layout of what the click changed
      return { js: t1 - t0, layout: performance.now() - t1 };
    };
    const cell = document.querySelector('#gridWrap td.c[data-day="' + day + '"][data-mid="' + mid + '"]');
    if (!cell) return { error: 'no cell ' + day + ' ' + mid };
    const parts = [];
    const tm = db.teams.find((t) => t.id === currentTeamId);
    const before = JSON.stringify((tm.days[day] && tm.days[day].m[mid]) || null);
    parts.push(click(cell));
    if (!quick) {
      await sleep(30);
      parts.push(click(document.querySelector('#pop [data-from="18:00"]')));
      await sleep(30);
      parts.push(click(document.querySelector('#pop [data-to="22:00"]')));
      await sleep(30);
      parts.push(click(document.querySelector('#pop [data-act="save"]')));
    }
    const clicksJs = parts.reduce((s, p) => s + p.js, 0);
    const clicksLayout = parts.reduce((s, p) => s + p.layout, 0);
    const lastClickJs = parts[parts.length - 1].js;
    const perClick = parts;
    // the debounced save (500 ms) and its commit
    const deadline = performance.now() + 30000;
    while ((window.__saves.length === savesBefore || window.__saves[window.__saves.length - 1].end === null) && performance.now() < deadline) await sleep(5);
    await sleep(100); // anything sent after the save would show here
    const sv = window.__saves[window.__saves.length - 1];
    const commits = B.commits.slice(commitsBefore);
    const reqs = B.reqs.slice(reqBefore);
    const c = commits[0];
    window.__timers.on = false;
    // timers and frame callbacks the edit started (the popover's focus, the grid's scroll
    // rule, …) that ran before the commit was sent: their work belongs to the edit as well
    const timerWork = c ? window.__timers.list.filter((x) => x.start < c.at).reduce((s, x) => s + x.dur, 0) : NaN;
    const lastTimerWork = c ? window.__timers.list.filter((x) => x.start < c.at && x.sched >= lastClickAt).reduce((s, x) => s + x.dur, 0) : NaN;
    const e = (tm.days[day] && tm.days[day].m[mid]) || null;
    return {
      before,
      clicksJs, clicksLayout, lastClickJs, perClick, timerWork, lastTimerWork,
      saveToCommit: c ? c.at - sv.start : NaN,
      commitToEnd: c ? sv.end - c.at : NaN,
      requests: reqs.length, kinds: reqs.map((r) => r.kind).join(','),
      writes: c ? c.writes.length : 0,
      paths: c ? c.writes.map((w) => (w.updateMask ? w.updateMask.fieldPaths.join('|') : '(whole)')).join(' ; ') : '',
      saved: document.querySelector('#saveState').textContent,
      entry: JSON.stringify(e),
      fns: window.__fnTime,
    };
  }, { day, mid, quick: !!quick });
}

function cellsOf(members, teamIdx, ym, n) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const day = ym + '-' + String(1 + Math.floor(i / members)).padStart(2, '0');
    out.push({ day, mid: 'm' + String(teamIdx).padStart(2, '0') + '_' + String(i % members).padStart(2, '0') });
  }
  return out;
}

// Self time per function (and per native category) of a sampled profile, per edit.
function printProfile(prof, edits) {
  const byId = new Map(prof.nodes.map((n) => [n.id, n]));
  const self = new Map();
  const dts = prof.timeDeltas;
  for (let i = 0; i < prof.samples.length; i++) {
    const n = byId.get(prof.samples[i]);
    const cf = n.callFrame;
    if (cf.functionName === '(idle)') continue;
    const key = (cf.functionName || '(anonymous)') + (cf.url ? ' ' + cf.url.split('/').pop() + ':' + (cf.lineNumber + 1) : '');
    self.set(key, (self.get(key) || 0) + (dts[i + 1] || 0) / 1000);
  }
  const rows = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 30);
  console.log(`  CPU profile of ${edits} ${PROFILE_QUICK ? 'quick-mode' : 'typical'} edits (self time per edit, ms, sampled every 25 µs; the waits included):`);
  for (const [k, v] of rows) console.log(`    ${(v / edits).toFixed(3).padStart(8)}  ${k}`);
}

let traceEvents = [];
// Style and layout passes of a trace, per edit: how often, how long, how many elements.
function printTrace(evs, edits) {
  const sum = new Map();
  for (const e of evs) {
    if (e.ph !== 'X' || !['Layout', 'UpdateLayoutTree', 'ParseHTML', 'Paint', 'PrePaint', 'Layerize'].includes(e.name)) continue;
    const s = sum.get(e.name) || { n: 0, dur: 0, objs: 0, big: 0 };
    s.n++; s.dur += (e.dur || 0) / 1000;
    const a = e.args || {};
    const objs = (a.beginData && a.beginData.dirtyObjects) || a.elementCount || (a.endData && a.endData.elementCount) || 0;
    s.objs += objs;
    s.big = Math.max(s.big, objs);
    sum.set(e.name, s);
  }
  if (process.env.TRACE_DETAIL) {
    let shown = 0;
    for (const e of evs) {
      if (e.name === 'InvalidateLayout' || e.name === 'ScheduleStyleRecalculation') {
        if (shown > 40) continue;
        const d = (e.args && e.args.data) || {};
        console.log('       ', e.name, (d.stackTrace || []).slice(0, 3).map((f) => f.functionName + ':' + f.lineNumber).join(' < '));
        continue;
      }
      if (e.ph !== 'X' || !['Layout', 'UpdateLayoutTree'].includes(e.name) || shown > 40) continue;
      shown++;
      const a = e.args || {};
      const st = (a.beginData && a.beginData.stackTrace) || (a.stackTrace) || [];
      const roots = a.endData && a.endData.layoutRoots ? a.endData.layoutRoots.map((r) => 'depth ' + r.depth + ' at ' + (r.quads && r.quads[0] ? r.quads[0].slice(0, 2).map(Math.round).join(',') + ' ' + Math.round(r.quads[0][2] - r.quads[0][0]) + '×' + Math.round(r.quads[0][5] - r.quads[0][1]) : '?')).join('; ') : '';
      console.log('     ', e.name, ((e.dur || 0) / 1000).toFixed(3), JSON.stringify(a.beginData ? { d: a.beginData.dirtyObjects, t: a.beginData.totalObjects, p: a.beginData.partialLayout } : a.elementCount !== undefined ? { el: a.elementCount } : a).slice(0, 200), roots, st.slice(0, 3).map((f) => f.functionName + ':' + f.lineNumber).join(' < '));
    }
  }
  console.log('  trace of the same edits (per edit: passes, ms, elements or dirty layout objects, the largest single pass):');
  for (const [k, s] of sum) console.log(`    ${k.padEnd(18)} ${(s.n / edits).toFixed(1).padStart(5)} × ${(s.dur / edits).toFixed(3).padStart(7)} ms  ${(s.objs / edits).toFixed(0).padStart(6)} objects  max ${s.big}`);
}

// Runs blocks of edits with the incremental image on and off, side by side in one page.
// The first edit of each block (which pays the switch) is not counted.
async function editBench(title, cfg, plan) {
  console.log(`\n## ${title}`);
  const { context, page } = await openClient(cfg);
  const ld = await loadAllMonths(page);
  const size = await page.evaluate(() => {
    const whole = JSON.stringify({ db, snapshot: Store.snapshot, loaded: loadedLists() }).length;
    let stored = 0, keys = 0;
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k.startsWith('tvr_cache_')) { keys++; stored += k.length + localStorage.getItem(k).length; }
    }
    // the most characters this origin's storage takes in one value (binary search, then removed)
    let lo = 0, hi = 64e6;
    while (hi - lo > 50000) {
      const mid = Math.floor((lo + hi) / 2);
      try { localStorage.setItem('tvr_bench_probe', 'x'.repeat(mid)); lo = mid; } catch (e) { hi = mid; }
      localStorage.removeItem('tvr_bench_probe');
    }
    return { whole, stored, keys, limit: lo };
  });
  console.log(`  loaded: ${cfg.teams} teams × ${cfg.members} members × ${cfg.months.length} months, ${ld.entries} entries, read in ${f2(ld.loadMs)} ms`);
  console.log(`  offline copy: ${(size.whole / 1e6).toFixed(2)} million characters as one JSON text; browser stored it: ${ld.stored ? 'yes' : 'NO (refused; the old copy is removed)'}; in storage now ${(size.stored / 1e6).toFixed(2)} million characters in ${size.keys} keys; this origin's storage took at most ${(size.limit / 1e6).toFixed(2)} million characters in one value (with the copy in place)`);
  await hookSave(page);
  await hookTimers(page);
  await hookFns(page, BREAKDOWN ? FNS : CORE);
  const ym = cfg.months[cfg.months.length - 1];
  const cells = cellsOf(cfg.members, 0, ym, plan.reduce((s, b) => s + b.n, 0));
  const res = { on: [], off: [], quick: [] };
  const bad = [];
  let first = null;
  let k = 0;
  let profiled = false;
  for (const blk of plan) {
    await page.evaluate(({ on, quick }) => { Store.track = on; db.settings.quickMode = quick; }, { on: blk.track, quick: !!blk.quick });
    const cdp = PROFILE && !profiled && blk.track && !!blk.quick === PROFILE_QUICK ? await page.context().newCDPSession(page) : null;
    if (cdp) {
      profiled = true;
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 25 });
      await cdp.send('Profiler.start');
      traceEvents = [];
      cdp.on('Tracing.dataCollected', (d) => { traceEvents.push(...d.value); });
      await cdp.send('Tracing.start', { traceConfig: { includedCategories: ['devtools.timeline'] }, transferMode: 'ReportEvents' });
    }
    for (let i = 0; i < blk.n; i++) {
      const c = cells[k++];
      const r = await oneEdit(page, c.day, c.mid, blk.quick);
      if (r.error) throw new Error(r.error);
      // chips set the times; an empty, absent or excused status becomes present, late stays late;
      // a quick-mode click changes the status
      const e = JSON.parse(r.entry || 'null');
      const entryOk = blk.quick ? r.entry !== r.before
        : e && e.f === '18:00' && e.t === '22:00' && (e.s === 'a' || e.s === 's');
      if (r.requests !== 1 || r.writes !== 1 || r.kinds !== 'commit' || !entryOk ||
          !/^Gespeichert · /.test(r.saved)) bad.push(r);
      if (first === null && blk.track && !blk.quick) first = r;
      if (i > 0 || blk.n === 1) res[blk.quick ? 'quick' : blk.track ? 'on' : 'off'].push(r);
    }
    if (cdp) {
      const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
      await cdp.send('Tracing.end');
      await done;
      printProfile((await cdp.send('Profiler.stop')).profile, blk.n);
      printTrace(traceEvents, blk.n);
    }
  }
  const stored2 = await page.evaluate(() => Object.keys(localStorage).some((k) => k.startsWith('tvr_cache_')));
  const floor = plan.floor ? await floorBench(context, page) : null;
  await context.close();
  const total = (r) => r.clicksJs + r.clicksLayout + r.timerWork + r.saveToCommit;
  // the click that makes the edit (the popover's "Speichern"), with the timers it started,
  // up to the commit: the part of the edit after the popover was filled in
  const ownClick = (r) => { const p = r.perClick[r.perClick.length - 1]; return p.js + p.layout + r.lastTimerWork + r.saveToCommit; };
  for (const [mode, rs] of [['incremental image (Store.track on, as shipped)', res.on], ['full image (Store.track off), for comparison', res.off],
    ['quick mode, one click cycles the status (incremental image), for comparison', res.quick]]) {
    if (!rs.length) continue;
    console.log(`  ${mode}:`);
    console.log(line('click → commit sent (all main-thread work)', rs.map(total)));
    if (rs === res.quick) {
      console.log(line('  of which: the click, handler', rs.map((r) => r.clicksJs)));
      console.log(line('  of which: the click, style + layout', rs.map((r) => r.clicksLayout)));
      console.log(line('  of which: timers the click started', rs.map((r) => r.timerWork)));
      console.log(line('  of which: save timer → commit fetch call', rs.map((r) => r.saveToCommit)));
      console.log(line('  store side: scheduleSave (with the copy) + save → commit', rs.map((r) => ((r.fns && r.fns.scheduleSave) || 0) + r.saveToCommit)));
      continue;
    }
    console.log(line('the edit\'s own click ("Speichern") → commit', rs.map(ownClick)));
    console.log(line('  of which: 4 clicks, handlers', rs.map((r) => r.clicksJs)));
    console.log(line('  of which: 4 clicks, style + layout', rs.map((r) => r.clicksLayout)));
    ['cell', '"ab 18"', '"bis 22"', '"Speichern"'].forEach((nm, i) => {
      console.log(line(`  of which: click ${nm}: handler`, rs.map((r) => r.perClick[i].js)));
      console.log(line(`  of which: click ${nm}: style + layout`, rs.map((r) => r.perClick[i].layout)));
    });
    console.log(line('  of which: timers and frames the clicks started', rs.map((r) => r.timerWork)));
    console.log(line('  of which: save timer → commit fetch call', rs.map((r) => r.saveToCommit)));
    console.log(line('after the commit: snapshot + offline copy', rs.map((r) => r.commitToEnd)));
    console.log(line('  store side: scheduleSave (with the copy) + save → commit', rs.map((r) => ((r.fns && r.fns.scheduleSave) || 0) + r.saveToCommit)));
    {
      for (const n of (BREAKDOWN ? FNS : CORE)) {
        const xs = rs.map((r) => (r.fns && r.fns[n]) || 0);
        if (xs.some((x) => x > 0)) console.log(line('    ' + n + ' (summed over the edit)', xs));
      }
    }
  }
  if (res.on.length && res.off.length) {
    console.log(`  ratio full / incremental (medians, click → commit): ${(med(res.off.map(total)) / med(res.on.map(total))).toFixed(1)} ×`);
  }
  const edits = plan.reduce((s, b) => s + b.n, 0);
  console.log(`  requests per edit: ${bad.length ? 'NOT always one (' + bad.length + ' of ' + (edits) + ' edits differ)' : 'exactly 1 in every edit (one commit, one write, one masked path)'}`);
  if (first) console.log(`  first edit: ${first.requests} request (${first.kinds}), ${first.writes} write, mask [${first.paths}], save line "${first.saved}"`);
  if (bad.length) console.log('  differing edits:', JSON.stringify(bad.slice(0, 3)));
  console.log(`  offline copy present in the browser after the edits: ${stored2 ? 'yes' : 'no'}`);
  if (floor) {
    const store = (r) => ((r.fns && r.fns.scheduleSave) || 0) + r.saveToCommit;
    const st = res.on.length ? med(res.on.map(store)) : NaN;
    const sq = res.quick.length ? med(res.quick.map(store)) : NaN;
    console.log('  the least these clicks cost in this browser on this machine (probe handlers that change one text, nothing of the client run):');
    console.log(line('  4 clicks: 3 small texts, then a grid cell', floor.four));
    console.log(line('  1 click: a grid cell (as quick mode)', floor.one));
    console.log(line('  4 clicks: small texts, on a blank page', floor.blank));
    console.log(line('  a grid cell, style + layout, no click', floor.cell));
    const on = med(res.on.map(total)), quick = med(res.quick.map(total));
    console.log(`  so the four clicks alone cost at least ${f2(med(floor.four))} ms here (quick mode ${f2(med(floor.one))} ms) before any ` +
      `work of the client; with its store side as measured (${f2(st)} ms; quick mode ${f2(sq)} ms): ${f2(med(floor.four) + st)} ms ` +
      `(quick mode ${f2(med(floor.one) + sq)} ms); the edit as measured: ${f2(on)} ms, ${(on / (med(floor.four) + st)).toFixed(2)} × that ` +
      `(quick mode ${f2(quick)} ms, ${(quick / (med(floor.one) + sq)).toFixed(2)} ×)`);
  }
  return { on: res.on.length ? med(res.on.map(total)) : NaN, off: res.off.length ? med(res.off.map(total)) : NaN,
    own: res.on.length ? med(res.on.map(ownClick)) : NaN, quick: res.quick.length ? med(res.quick.map(total)) : NaN };
}

// What the same clicks cost at the least, in the edit's page (with its grid on screen) and in a
// blank page of the same browser: clicks dispatched as in the edit, each followed by its forced
// style and layout pass, whose handlers change only one text (a small button's own text, or
// the text of a grid cell, which makes the browser lay out the table again).
async function floorBench(context, page) {
  const n = QUICK ? 8 : 15;
  const run = (pg, mode) => pg.evaluate(async ({ n, mode }) => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const btn = document.createElement('button');
    btn.style.cssText = 'position:fixed;left:4px;top:4px;width:40px;height:20px;z-index:99;contain:strict';
    document.body.appendChild(btn);
    const wrap = document.getElementById('gridWrap');
    const cells = wrap ? [...wrap.querySelectorAll('td.c')] : [];
    let k = 0, target = null;
    // clicks reach the button alone (the client's own listeners sit on other containers)
    btn.addEventListener('click', (ev) => {
      ev.stopPropagation();
      const el = target || btn;
      el.textContent = el.textContent === 'Z' ? 'Y' : 'Z';
    });
    const click = () => {
      const t0 = performance.now();
      btn.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, view: window }));
      void document.documentElement.offsetHeight;
      return performance.now() - t0;
    };
    const cellSpan = () => cells[(k++ * 7) % cells.length].firstChild;
    void document.documentElement.offsetHeight;
    const out = [];
    for (let i = 0; i < n; i++) {
      let sum = 0;
      if (mode === 'cell') {
        const sp = cellSpan(), was = sp.textContent;
        const t0 = performance.now();
        sp.textContent = 'Z';
        void document.documentElement.offsetHeight;
        sum = performance.now() - t0;
        sp.textContent = was;
      } else {
        const clicks = mode === 'one' ? 1 : 4;
        for (let j = 0; j < clicks; j++) {
          const last = j === clicks - 1 && mode !== 'blank';
          const sp = last ? cellSpan() : null, was = sp && sp.textContent;
          target = sp;
          sum += click();
          target = null;
          if (sp) sp.textContent = was;
          await sleep(30);
        }
      }
      out.push(sum);
      await sleep(30);
    }
    btn.remove();
    return out;
  }, { n, mode });
  const blankPage = await context.newPage();
  await blankPage.goto('about:blank');
  const res = { four: await run(page, 'four'), one: await run(page, 'one'), cell: await run(page, 'cell'),
    blank: await run(blankPage, 'blank') };
  await blankPage.close();
  return res;
}

async function gridBench() {
  console.log('\n## renderGrid: 40 members, 31-day month');
  // Two teams of 40 members, the current month and the one before, every day filled.
  const months = lastMonths(2);
  const cfg = clubCfg(2, 40, months, { cats: 1 });
  const { context, page } = await openClient(cfg);
  const r = await page.evaluate(async ({ n }) => {
    const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
    polling = true;
    for (const t of db.teams) await storeEnsureAllMonths(t);
    // a 31-day month on screen
    const d = new Date();
    let y = d.getFullYear(), m = d.getMonth();
    if (daysInMonth(y, m) !== 31) { m -= 1; if (m < 0) { m = 11; y--; } }
    viewY = y; viewM = m;
    const wrap = document.getElementById('gridWrap');
    const out = { full: [], fullLayout: [], edit: [], editLayout: [], days: daysInMonth(y, m), rows: 0 };
    const ids = db.teams.map((t) => t.id);
    // A first drawing may leave the rows below the window for a task after the next paint
    // (`finishGridRows`): that deferred part is timed apart, with its layout.
    const pending = () => { try { return new Function('return typeof Grid !== "undefined" ? !!Grid.rest : typeof gridRest !== "undefined" && !!gridRest')(); } catch (e) { return false; } };
    out.rest = []; out.restLayout = []; out.firstRows = []; out.gaps = [];
    let cur = null; // the slot of the drawing being measured; null outside the measured loop
    const deferred = typeof finishGridRows === 'function';
    if (deferred) {
      const orig = finishGridRows;
      finishGridRows = function () {
        const had = pending();
        const a = performance.now();
        const r = orig.apply(this, arguments);
        const b = performance.now();
        if (had && cur) { void wrap.offsetHeight; cur.js += b - a; cur.layout += performance.now() - b; }
        return r;
      };
    }
    for (let i = 0; i < n + 2; i++) {
      // full drawing: another team comes on screen (as a click in the sidebar does)
      currentTeamId = ids[i % 2];
      cur = { js: 0, layout: 0 };
      const t0 = performance.now();
      renderGrid();
      const t1 = performance.now();
      void wrap.offsetHeight;
      const t2 = performance.now();
      // the table on screen only (the previous one may still wait below it)
      const shownFirst = wrap.firstElementChild ? wrap.firstElementChild.querySelectorAll('tbody tr').length : 0;
      // whether the rows drawn at once reach the footer's place in the grid frame (a gap
      // would show until the rest comes): pixels of frame left empty, 0 when filled
      if (i >= 2 && wrap.firstElementChild) {
        const rowsNow = wrap.firstElementChild.querySelectorAll('tbody tr');
        const tf = wrap.firstElementChild.tFoot;
        const last = rowsNow[rowsNow.length - 1];
        const frameBottom = wrap.getBoundingClientRect().bottom - (tf ? tf.getBoundingClientRect().height : 0);
        out.gaps.push(last ? Math.max(0, frameBottom - last.getBoundingClientRect().bottom) : NaN);
      }
      for (let w = 0; w < 200 && pending(); w++) await sleep(5); // the rest after the next paint
      const slot = cur;
      cur = null;
      if (i >= 2 && deferred) { out.rest.push(slot.js); out.restLayout.push(slot.layout); out.firstRows.push(shownFirst); }
      const allRows = wrap.querySelectorAll('tbody tr').length;
      // redraw after one edit of the same team (one row changed)
      const t = team();
      const k = viewY + '-' + String(viewM + 1).padStart(2, '0') + '-' + String(1 + (i % 28)).padStart(2, '0');
      const mem = t.members[i % t.members.length];
      setEntry(t, k, mem.id, { s: i % 2 ? 'x' : 'a', f: i % 2 ? undefined : '18:00' });
      const t3 = performance.now();
      renderGrid();
      const t4 = performance.now();
      void wrap.offsetHeight;
      const t5 = performance.now();
      if (i >= 2) { // warm-up drawings are not counted
        out.full.push(t1 - t0); out.fullLayout.push(t2 - t1);
        out.edit.push(t4 - t3); out.editLayout.push(t5 - t4);
        out.allRows = allRows;
      }
      await sleep(5);
    }
    // The markup alone (no DOM), and the layout of a full drawing under two style variants,
    // to tell where the time goes.
    out.parts = [];
    for (let i = 0; i < n; i++) {
      const t = db.teams[i % 2];
      const t0 = performance.now();
      gridParts(t, viewY, viewM, false);
      out.parts.push(performance.now() - t0);
    }
    out.parse = [];
    for (let i = 0; i < n; i++) {
      const html = gridTable(db.teams[i % 2], viewY, viewM, false);
      const box = document.createElement('div'); // not in the document: parsing only
      const t0 = performance.now();
      box.innerHTML = html;
      out.parse.push(performance.now() - t0);
    }
    // into the grid area: removing the old table, then inserting the new one
    out.remove = []; out.insert = [];
    for (let i = 0; i < n; i++) {
      currentTeamId = ids[i % 2];
      renderGrid();
      void wrap.offsetHeight;
      const html = gridTable(db.teams[(i + 1) % 2], viewY, viewM, false);
      const t0 = performance.now();
      wrap.textContent = '';
      const t1 = performance.now();
      wrap.innerHTML = html;
      out.insert.push(performance.now() - t1);
      out.remove.push(t1 - t0);
      void wrap.offsetHeight;
      // the next drawing puts a whole new table in (older revisions: two globals)
      if (typeof Grid !== 'undefined') { Grid.last = null; Grid.node = null; } else { gridLast = null; gridNode = null; }
      await sleep(5);
    }
    const variant = async (css) => {
      const st = document.createElement('style');
      st.textContent = css;
      document.head.appendChild(st);
      const xs = [];
      for (let i = 0; i < Math.max(8, n / 3); i++) {
        currentTeamId = ids[i % 2];
        renderGrid();
        const t1 = performance.now();
        void wrap.offsetHeight;
        xs.push(performance.now() - t1);
        await sleep(5);
      }
      st.remove();
      return xs.slice(2);
    };
    out.layoutAsIs = await variant('');
    out.layoutNoSticky = await variant('.grid th, .grid td { position: static !important; }');
    out.layoutFixed = await variant('.grid { table-layout: fixed; }');
    out.rows = wrap.querySelectorAll('tbody tr').length;
    out.cells = wrap.querySelectorAll('td.c').length;
    return out;
  }, { n: QUICK ? 20 : 60 });
  await context.close();
  console.log(`  grid: ${r.allRows} rows × ${r.days} days (${r.allRows * r.days} cells), every cell filled`);
  const firstRows = r.firstRows.length ? med(r.firstRows) : r.rows;
  console.log(`  first drawing puts in ${firstRows} of ${r.allRows} rows at once${r.rest.length ? ', the rest after the next paint' : ''}`);
  if (r.gaps.length) console.log(`  the rows drawn at once fill the grid frame (1400 × 900 window): ${r.gaps.every((g) => g === 0) ? 'yes' : 'NO, up to ' + Math.max(...r.gaps).toFixed(0) + ' px left empty'}`);
  console.log(line('full drawing (team change): renderGrid', r.full));
  console.log(line('full drawing: style + layout afterwards', r.fullLayout));
  console.log(line('full drawing: together', r.full.map((x, i) => x + r.fullLayout[i])));
  if (r.rest.length) {
    console.log(line('  the rows after the next paint: finishGridRows', r.rest));
    console.log(line('  the rows after the next paint: style + layout', r.restLayout));
    console.log(line('  all rows: both parts with their layout', r.full.map((x, i) => x + r.fullLayout[i] + (r.rest[i] || 0) + (r.restLayout[i] || 0))));
  }
  console.log(line('  of which: the markup (gridParts)', r.parts));
  console.log(line('  the same markup parsed outside the document', r.parse));
  console.log(line('  removing the old table from the grid area', r.remove));
  console.log(line('  inserting the new markup into the grid area', r.insert));
  console.log(line('redraw after one edit: renderGrid', r.edit));
  console.log(line('redraw after one edit: style + layout', r.editLayout));
  console.log('  layout of a full drawing, style variants side by side (diagnosis only):');
  console.log(line('  as shipped', r.layoutAsIs));
  console.log(line('  without sticky cells', r.layoutNoSticky));
  console.log(line('  with table-layout: fixed', r.layoutFixed));
  console.log(`  ratio full / redraw after an edit (renderGrid medians): ${(med(r.full) / med(r.edit)).toFixed(1)} ×`);
  console.log(`  ratio renderGrid full drawing / bare parse of its markup (machine-independent): ${(med(r.full) / med(r.parse)).toFixed(1)} ×`);
  console.log(`  renderGrid, full drawing: ${verdict(med(r.full), 8)}`);
  return med(r.full);
}

// A steady-state minute online, timers run by the browser clock.
async function minuteBench(staff, desktop) {
  const cfg = clubCfg(12, 12, lastMonths(3), Object.assign(staff ? {} : { uid: 'lead1', staff: false }, desktop ? { web: false } : {}));
  const { context, page } = await openClient(cfg, { clock: true });
  const host = [];
  page.on('request', (q) => { const u = new URL(q.url()); if (u.pathname.startsWith('/api/')) host.push(q.method() + ' ' + u.pathname); });
  const startReqs = await page.evaluate(() => window.__bench.reqs.length);
  const minutes = [];
  const hostMinutes = [];
  for (let mnt = 0; mnt < 2; mnt++) {
    const from = await page.evaluate(() => window.__bench.reqs.length);
    const hostFrom = host.length;
    for (let s = 0; s < 4; s++) {
      await page.clock.runFor(15000);
      await page.waitForTimeout(300); // let the tick's reads finish (a running poll makes the next tick skip)
    }
    const reqs = await page.evaluate((from) => window.__bench.reqs.slice(from).map((r) => r.method + ' ' + r.path), from);
    minutes.push(reqs);
    hostMinutes.push(host.slice(hostFrom));
  }
  await context.close();
  return { startReqs, minutes, hostMinutes };
}

async function minuteFigures() {
  console.log('\n## A steady-state minute online (typical club, browser clock, web mode)');
  for (const staff of [true, false]) {
    const r = await minuteBench(staff);
    const target = staff ? 8 : 7;
    console.log(`  ${staff ? 'staff member' : 'team lead (not staff)'}: start-up sent ${r.startReqs} requests`);
    r.minutes.forEach((reqs, i) => {
      const counts = {};
      for (const q of reqs) counts[q] = (counts[q] || 0) + 1;
      console.log(`    minute ${i + 1}: ${reqs.length} requests — ${reqs.length <= target ? 'met' : 'MISSED'} (target ≤ ${target})`);
      for (const [q, n] of Object.entries(counts)) console.log(`      ${n} × ${q}`);
    });
  }
  // desktop mode: the same service requests, plus the liveness calls to the desktop host
  const d = await minuteBench(true, true);
  d.minutes.forEach((reqs, i) => {
    const h = {};
    for (const q of d.hostMinutes[i]) h[q] = (h[q] || 0) + 1;
    console.log(`  staff member, desktop mode, minute ${i + 1}: ${reqs.length} requests to the service; to the desktop host: ${Object.entries(h).map(([q, n]) => n + ' × ' + q).join(', ') || 'none'}`);
  });
}

async function main() {
  const t0 = Date.now();
  server = await serve();
  base = 'http://127.0.0.1:' + server.address().port;
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROME_ARGS });
  console.log('# Browser client benchmarks');
  console.log(`machine: ${os.cpus().length} × ${os.cpus()[0].model}, ${(os.totalmem() / 2 ** 30).toFixed(0)} GiB, load average at start ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  console.log(`browser: Chromium ${browser.version()} headless (${CHROME_ARGS.join(' ')}); node ${process.version}${QUICK ? '; --quick' : ''}`);
  let rev = 'working tree';
  try {
    const head = require('child_process').execFileSync('git', ['rev-parse', '--short', REV || 'HEAD'], { cwd: ROOT }).toString().trim();
    const dirty = !REV && require('child_process').execFileSync('git', ['status', '--porcelain', '--', 'web'], { cwd: ROOT }).toString().trim();
    rev = REV ? 'commit ' + head : 'working tree at ' + head + (dirty ? ' with uncommitted changes in web/' : '');
  } catch (e) { /* not a checkout */ }
  console.log('client: web/ of the ' + rev);
  console.log('service: in-page fetch stand-in (no network); web mode; polls paused during the edit windows');
  const summary = [];
  if (want('edit-typical')) {
    const n = QUICK ? 8 : 21;
    const r = await editBench('Typical club: one cell edit (12 teams × 12 members, 3 months loaded)',
      clubCfg(12, 12, lastMonths(3)),
      Object.assign([{ track: true, n }, { track: false, n }, { track: true, n }, { track: false, n }, { track: true, quick: true, n }],
        { floor: true }));
    summary.push(`typical club, one edit (click → commit sent): median ${f2(r.on)} ms — ${verdict(r.on, 5)}`);
    summary.push(`  the same edit from its own click ("Speichern") → commit sent: median ${f2(r.own)} ms — ${verdict(r.own, 5)}`);
    summary.push(`  a quick-mode edit, its one click → commit sent: median ${f2(r.quick)} ms — ${verdict(r.quick, 5)}`);
  }
  if (want('edit-large')) {
    const n = QUICK ? 6 : 21;
    const r = await editBench('Large club: one cell edit (40 teams × 25 members × 24 months loaded, fully filled)',
      clubCfg(40, 25, lastMonths(24)),
      [{ track: true, n }, { track: false, n: QUICK ? 2 : 4 }, { track: true, quick: true, n: QUICK ? 6 : 11 }]);
    summary.push(`large club, one edit (click → commit sent): median ${f2(r.on)} ms — ${verdict(r.on, 50)}`);
  }
  if (want('copy-large')) {
    const c = await copyBench(QUICK ? 6 : 15);
    if (c) summary.push(`large club, the offline copy written after a save (in IndexedDB): main-thread time median ${f2(c)} ms — ${verdict(c, 50)}`);
  }
  if (want('grid')) {
    const g = await gridBench();
    summary.push(`renderGrid, 40 members × 31 days, full drawing: median ${f2(g)} ms — ${verdict(g, 8)}`);
  }
  if (want('minute')) await minuteFigures();
  console.log('\n## Summary');
  for (const s of summary) console.log('  ' + s);
  console.log(`  load average at end ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}; run took ${((Date.now() - t0) / 1000).toFixed(0)} s`);
  await browser.close();
  server.close();
}

main().catch(async (e) => {
  console.error(e);
  try { if (browser) await browser.close(); } catch (x) { /* closing */ }
  if (server) server.close();
  process.exit(1);
});
