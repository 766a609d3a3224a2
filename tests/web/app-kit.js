'use strict';
// Helpers for the workspace tests: a virtual clock for the page's timers, a small stand-in of
// the store and session scripts whose behaviour each test steers, and model fixtures.
const { loadClient, fakeFetch } = require('./harness');

/// Replaces the window's timers by a virtual clock; `tick(ms)` runs what falls due.
function installClock(window) {
  let now = 0, seq = 0;
  const timers = new Map();
  const add = (fn, ms, every) => {
    const id = ++seq;
    timers.set(id, { fn, at: now + Math.max(0, ms || 0), every });
    return id;
  };
  window.setTimeout = (fn, ms) => add(fn, ms, 0);
  window.setInterval = (fn, ms) => add(fn, ms, ms || 1);
  window.clearTimeout = window.clearInterval = (id) => { timers.delete(id); };
  const clock = {
    get now() { return now; },
    pending: () => [...timers.values()].map((t) => t.at - now).sort((a, b) => a - b),
    async tick(ms) {
      await flush();
      const end = now + ms;
      for (;;) {
        let next = null, nid = null;
        for (const [id, t] of timers) if (t.at <= end && (!next || t.at < next.at)) { next = t; nid = id; }
        if (!next) break;
        now = next.at;
        if (next.every) next.at = now + next.every; else timers.delete(nid);
        next.fn();
        await flush();
      }
      now = end;
      await flush();
    },
  };
  return clock;
}

/// Lets pending promise callbacks (of the page and of the test) run.
async function flush() {
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
}

// A store stand-in: every operation records its call in `calls` and runs `impl[name]` when the
// test set one. Store.loaded holds sets as the real store does. A full load, a merge or the
// offline copy whose `impl` names no model brings the model the page has.
const FAKE_STORE = `
const IS_EXE = !!window.TEST_EXE;
const Store = { snapshot: null, loaded: {}, allLoaded: {}, offline: false, syncN: 0 };
const calls = [];
const impl = {};
let prefsStore = {};
function rec(name, args) { calls.push({ name, args }); return impl[name] ? impl[name](...args) : undefined; }
function isObj(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
function monthLoaded(tid, ym) { return Store.loaded[tid] instanceof Set && Store.loaded[tid].has(ym); }
function storeTouch() {}
function storeReset() { rec('storeReset', []); Store.snapshot = null; Store.loaded = {}; Store.allLoaded = {}; Store.offline = false; }
function applyPrefs(st, p) {
  p = p || loadPrefs();
  st.quickMode = !!p.quickMode;
  st.collapsed = isObj(p.collapsed) ? p.collapsed : {};
  return st;
}
async function storeSync() { Store.syncN++; const r = await rec('storeSync', []); return r || 0; }
async function storeLoadAll(opts) {
  const r = (await rec('storeLoadAll', [opts])) || { empty: false };
  return r.dropped || 'model' in r ? r : Object.assign({ model: db }, r);
}
async function storePollAll(guard) {
  const r = (await rec('storePollAll', [guard])) || { changed: false };
  return 'model' in r ? r : Object.assign({ model: db }, r);
}
async function storePollMonth(team, ym, guard) { const r = await rec('storePollMonth', [team, ym, guard]); return r === undefined ? false : r; }
async function storeEnsureMonth(t, ym) {
  const r = await rec('storeEnsureMonth', [t, ym]);
  if (!Store.loaded[t.id]) Store.loaded[t.id] = new Set();
  Store.loaded[t.id].add(ym);
  return r === undefined ? true : r;
}
function storeGuard(busy) { return { syncN: Store.syncN, busy }; }
function loadPrefs() { rec('loadPrefs', []); return JSON.parse(JSON.stringify(prefsStore)); }
function savePrefs() { rec('savePrefs', []); prefsStore = { quickMode: !!db.settings.quickMode, collapsed: db.settings.collapsed || {} }; }
function saveCache() { rec('saveCache', []); }
async function flushCachedPending() { return (await rec('flushCachedPending', [])) || 0; }
function useCacheOffline() {
  const r = rec('useCacheOffline', []);
  if (!r) return null;
  Store.offline = true;
  return r === true ? db : r;
}
`;
const FAKE_SESSION = `
let session = null;
function isLeader() { return !!(session && session.leader); }
async function ensureAuth() { return !!session; }
function renderUserBox() {}
function renderSearch() { rec('renderSearch', []); }
async function refreshSearch(quiet) { rec('refreshSearch', [quiet]); }
const FB = { site: () => String(window.SITE_BASE || 'https://tavaro-local.web.app').replace(/[/]+$/, '') };
async function fetchText(url, init) {
  let r;
  try { r = await fetch(url, init); } catch (e) { throw new Error('Keine Verbindung zum Internet bzw. zur Datenbank.'); }
  return { status: r.status, ok: r.ok, statusText: r.statusText, text: await r.text() };
}
`;
// A stand-in of the notices script: the permission question is only recorded.
const FAKE_NOTIFY = `
function askNotifyPermission() { rec('askNotifyPermission', []); }
`;

/// Loads the page with the store and session stand-ins; `opts.session` signs someone in before
/// start-up; `opts.exe` selects desktop mode. Answers the client with its clock.
async function boot(opts = {}) {
  let clock;
  const routes = opts.routes || (() => { throw new Error('offline'); });
  const fetch = fakeFetch(routes);
  const c = loadClient({
    url: opts.url || 'http://127.0.0.1:47831/',
    fetch,
    scripts: ['store.js', 'app.js', 'search.js', 'notify.js'],
    sources: { 'store.js': FAKE_STORE, 'search.js': FAKE_SESSION, 'notify.js': FAKE_NOTIFY },
    setup(window) {
      clock = installClock(window);
      if (opts.exe) window.TEST_EXE = true;
      if (opts.setup) opts.setup(window);
    },
  });
  c.clock = clock;
  // Let month loads and other promise work still under way finish before the page goes away.
  const close = c.close;
  c.close = () => flush().then(close);
  c.fetch = fetch;
  c.calls = (name) => Array.from(c.get('calls')).filter((x) => !name || x.name === name);
  if (opts.session !== undefined) c.window.__s = opts.session, c.run('session = window.__s');
  await clock.tick(0);                 // init
  return c;
}

/// A model of one category with one team; members given as [id, extra fields].
function model(members, extra = {}) {
  return Object.assign({
    types: ['Training', 'Scrim', 'Match', 'Turnier', 'Meeting', 'VOD-Review'],
    categories: [{ id: 'c1', name: 'Valorant', color: '#ef4444' }],
    teams: [{ id: 't1', catId: 'c1', name: 'Team 1', days: {},
      members: members.map(([id, m]) => Object.assign({ id, name: 'Name ' + id, nick: '', role: '', active: true }, m)) }],
    settings: { excusedNeutral: true, lateCounts: true, defFrom: '19:00', defTo: '23:00', quickMode: false, collapsed: {} },
  }, extra);
}

/// Puts a model in place as loaded for the given months and shows team t1 in y/m.
function useModel(c, m, months, y, mi) {
  c.window.__m = m;
  c.run('db = window.__m; Store.snapshot = {}; currentTeamId = "t1"; currentView = "team"; currentTab = "grid";');
  for (const t of m.teams) {
    c.window.__t = t.id; c.window.__ms = months;
    c.run('Store.loaded[window.__t] = new Set(window.__ms)');
  }
  if (y !== undefined) c.run(`viewY = ${y}; viewM = ${mi};`);
}

const STAFF = { uid: 'u-staff', email: 's@x.ch', name: 'Staff', leader: true, idToken: 't', exp: 9e15 };
const LEAD = { uid: 'u-lead', email: 'l@x.ch', name: 'Lead', leader: false, idToken: 't', exp: 9e15 };
const VIEWER = { uid: 'u-view', email: 'v@x.ch', name: 'Viewer', leader: false, idToken: 't', exp: 9e15 };

/// Dispatches a mouse event of `type` on `el` with modifier flags.
function mouse(c, el, type = 'click', mods = {}) {
  const ev = new c.window.MouseEvent(type, Object.assign({ bubbles: true, cancelable: true, button: type === 'contextmenu' ? 2 : 0 }, mods));
  el.dispatchEvent(ev);
  return ev;
}
function key(c, target, k, mods = {}) {
  const ev = new c.window.KeyboardEvent('keydown', Object.assign({ key: k, bubbles: true, cancelable: true }, mods));
  target.dispatchEvent(ev);
  return ev;
}

module.exports = { boot, installClock, flush, model, useModel, mouse, key, STAFF, LEAD, VIEWER, loadClient };
