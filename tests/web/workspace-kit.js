'use strict';
// Helpers for the tests of statistics, export, backups and settings: the real client (all
// scripts in their order) against the in-memory document service, signed in and loaded as
// after a start-up, on a virtual clock; in desktop mode also a stand-in of the desktop host's
// local API (/api/ping, /api/data, /api/quit) that keeps its data file in memory.
const { loadClient, fakeFetch } = require('./harness');
const { installClock, flush } = require('./app-kit');
const { FakeCloud } = require('./store-support');

/// The desktop host's data service as the client sees it: a stored version and document,
/// the version check of a save, and the day's backup copy made by the first save of a day.
class FakeHost {
  constructor() {
    this.version = 0;
    this.data = null;          // the stored document (parsed), null without a file
    this.backups = [];         // documents copied away before a save, one per "day"
    this.puts = [];            // every PUT body as sent (parsed)
    this.fail = null;          // (path, method) → {status, body} to answer instead
    this.quit = 0;
    this.day = 'd1';
    this.backupDay = null;
  }
  route(url, init) {
    const u = new URL(url);
    const method = (init.method || 'GET').toUpperCase();
    const f = this.fail && this.fail(u.pathname, method);
    if (f === 'offline') return null;
    if (f) return f;
    if (u.pathname === '/api/ping') return { body: { version: this.version } };
    if (u.pathname === '/api/quit') { this.quit++; return { body: { ok: true } }; }
    if (u.pathname !== '/api/data') return { status: 404, body: {} };
    if (method === 'GET') return { body: { data: this.data, path: '/daten', version: this.version } };
    if (method !== 'PUT') return { status: 405, body: '' };
    let req;
    try { req = JSON.parse(init.body); } catch (e) { return { status: 400, body: { error: 'Ungültige Daten' } }; }
    this.puts.push(req);
    if (!req || !('data' in req)) return { status: 400, body: { error: 'Ungültige Daten' } };
    if (!req.force && (req.baseVersion || 0) !== this.version) return { status: 409, body: { error: 'conflict', version: this.version } };
    if (this.version > 0 && this.backupDay !== this.day) { this.backups.push(this.data); this.backupDay = this.day; }
    this.data = req.data;
    this.version++;
    return { body: { version: this.version } };
  }
}

const STAFF = { uid: 'u1', leader: true, email: 's@x.de', name: 'Sina' };

/// The client signed in as `who` (default staff) against `cloud` (a FakeCloud, filled by
/// `prepare(cloud)`), loaded by afterLogin and showing viewY/viewM = `ym` ("2025-01"). With
/// `exe` the page is in desktop mode and talks to `host` (a FakeHost).
async function workspace(opts = {}) {
  const cloud = opts.cloud || new FakeCloud();
  if (opts.prepare) opts.prepare(cloud);
  const host = opts.host || new FakeHost();
  let clock;
  const downloads = [];
  const toasts = [];
  const page = opts.exe ? 'http://127.0.0.1:47831/' : 'https://tavaro.example/';
  const fetch = fakeFetch((url, init, call) => {
    const u = new URL(url, page);
    if (u.origin === new URL(page).origin) return opts.exe ? host.route(u.href, init) : { status: 404, body: {} };
    return cloud.route(url, init, call);
  });
  const c = loadClient({
    url: page,
    fetch,
    setup(w) {
      clock = installClock(w);
      w.EventSource = function EventSource() { this.close = () => {}; };
      // downloads: the Blob handed to the browser, read back as text by the tests
      w.URL.createObjectURL = (blob) => { downloads.push({ blob }); return 'blob:tavaro/' + downloads.length; };
      w.URL.revokeObjectURL = () => {};
      w.HTMLAnchorElement.prototype.click = function click() {
        const d = downloads[Number(String(this.href).split('/').pop()) - 1];
        if (d) d.name = this.download;
      };
      w.print = () => { w.__printed = (w.__printed || 0) + 1; };
      const t = w.document.getElementById('toast');
      new w.MutationObserver(() => {
        const text = t.textContent;
        if (text && toasts[toasts.length - 1] !== text) toasts.push(text);
      }).observe(t, { childList: true, characterData: true, subtree: true });
      if (opts.setup) opts.setup(w);
    },
  });
  await clock.tick(0);
  const [y, m] = (opts.ym || '2025-01').split('-').map(Number);
  c.window.__s = Object.assign({ idToken: 'tok', refreshToken: 'r', discord: '', exp: Date.now() + 3600e3 }, opts.who || STAFF);
  c.run(`session = window.__s; viewY = ${y}; viewM = ${m - 1};`);
  await c.get('afterLogin()');
  await clock.tick(0);
  Object.assign(c, { clock, cloud, host, fetch, downloads });
  c.$ = (sel) => c.window.document.querySelector(sel);
  c.$$ = (sel) => [...c.window.document.querySelectorAll(sel)];
  c.json = (expr) => JSON.parse(c.get(`JSON.stringify(${expr})`));
  /// The text of the n-th download (default the last) and its file name.
  c.download = async (n) => {
    const d = downloads[n === undefined ? downloads.length - 1 : n];
    if (!d) return null;
    const buf = await new Promise((resolve, reject) => {
      const r = new c.window.FileReader();
      r.onload = () => resolve(Buffer.from(r.result));
      r.onerror = () => reject(r.error);
      r.readAsArrayBuffer(d.blob);
    });
    return { name: d.name, bytes: buf, text: buf.toString('utf8'), type: d.blob.type };
  };
  /// Toasts shown so far (the toast element's texts as they were set), from the page's start.
  c.toasts = toasts;
  c.settle = async (ms = 0) => { await flush(); await clock.tick(ms); await flush(); };
  return c;
}

/// Clicks an element of the page.
function click(c, el) {
  if (typeof el === 'string') el = c.$(el);
  if (!el) throw new Error('nothing to click');
  el.dispatchEvent(new c.window.MouseEvent('click', { bubbles: true, cancelable: true }));
}

/// A team document's fields as the client writes them, for members [id, name, extra].
function teamDoc(catId, name, order, members) {
  const mm = {};
  members.forEach(([id, n, extra], i) => {
    mm[id] = Object.assign({ name: n, nick: '', role: '', active: true, order: i, uid: '', email: '', perm: '' }, extra || {});
  });
  return { catId, name, order, lastJoin: '', members: mm, access: {}, accessUids: [] };
}

module.exports = { workspace, FakeHost, FakeCloud, click, teamDoc, flush, STAFF };
