'use strict';
// Shared set-up of the session and gate tests: the real client loaded into jsdom, a small
// in-memory stand-in of the sign-in, token and document services behind fetch, a settable
// clock, and stand-ins for the few page functions of other scripts that may not exist yet.
const { after } = require('node:test');
const { loadClient, fakeFetch } = require('./harness');

// Every window is closed when the file's tests are over, also those of a failed test: the
// page's own timers (the poll, the liveness ping) would otherwise keep the process running.
const open = [];
after(() => { for (const c of open) c.close(); });

const T0 = Date.UTC(2026, 5, 15, 10, 0, 0);
const KEY = 'AIzaTavaroLocalStandInKey00000000000000';

// The page regions the session code works with; added only when the page lacks them.
const SKELETON = [
  ['authGate', 'div', 'hidden', [['gateCard', 'div']]],
  ['app', 'div', 'hidden', [['userBox', 'div']]],
  ['dlg', 'dialog', '', []],
];

function ensureSkeleton(doc) {
  for (const [id, tag, cls, kids] of SKELETON) {
    let el = doc.getElementById(id);
    if (!el) {
      el = doc.createElement(tag);
      el.id = id;
      if (cls) el.className = cls;
      doc.body.appendChild(el);
    }
    for (const [kid, ktag] of kids) {
      if (!doc.getElementById(kid)) {
        const k = doc.createElement(ktag);
        k.id = kid;
        el.appendChild(k);
      }
    }
  }
}

// Stand-ins for functions and state of other scripts, defined only where they are missing.
const STAND_INS = `
if (typeof esc !== 'function') globalThis.esc = (v) => v == null ? '' : String(v)
  .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
globalThis.__toasts = [];
{
  const shown = typeof toast === 'function' ? toast : null;
  globalThis.toast = (t) => { __toasts.push(t); if (shown) shown(t); };
}
if (typeof toFS !== 'function') globalThis.toFS = (o) => {
  const fields = {};
  for (const [k, v] of Object.entries(o)) {
    if (v == null) continue;
    if (v instanceof Date) fields[k] = { timestampValue: v.toISOString() };
    else if (typeof v === 'boolean') fields[k] = { booleanValue: v };
    else fields[k] = { stringValue: String(v) };
  }
  return { fields };
};
if (typeof fromFS !== 'function') globalThis.fromFS = (d) => {
  const o = { id: String(d.name || '').split('/').pop() };
  for (const [k, v] of Object.entries(d.fields || {})) {
    o[k] = 'stringValue' in v ? v.stringValue : 'booleanValue' in v ? v.booleanValue
      : 'timestampValue' in v ? v.timestampValue : null;
  }
  return o;
};
if (typeof fsGet !== 'function') globalThis.fsGet = async (path) =>
  fbFetch(FB.docs() + '/' + path, { headers: await authHeaders() });
if (typeof emptyDb !== 'function') globalThis.emptyDb = () => ({ types: [], settings: {}, categories: [], teams: [] });
if (typeof db === 'undefined') globalThis.db = emptyDb();
if (typeof Store === 'undefined') globalThis.Store = { snapshot: null, loaded: {}, allLoaded: {}, offline: false };
if (typeof dirty === 'undefined') globalThis.dirty = false;
if (typeof saveTimer === 'undefined') globalThis.saveTimer = null;
if (typeof currentTeamId === 'undefined') globalThis.currentTeamId = null;
if (typeof currentView === 'undefined') globalThis.currentView = 'team';
if (typeof posts === 'undefined') globalThis.posts = [];
if (typeof apps === 'undefined') globalThis.apps = [];
if (typeof searchMode === 'undefined') globalThis.searchMode = 'posts';
`;

/// A stand-in of the three services. `users` maps e-mail to {password, uid}; `docs` maps a
/// document path ("tavaro_users/u1") to its fields. `refresh` decides the token service's
/// answer: a function (call) => {status, body} or a promise of it; throwing means no network.
function makeService(opts = {}) {
  const svc = {
    users: opts.users || {},
    docs: opts.docs || {},
    refresh: opts.refresh || (() => ({ body: { id_token: 'fresh-id', refresh_token: 'fresh-rt', expires_in: '3600' } })),
    offline: false,
    failWrite: 0,
    nextUid: 1,
  };
  svc.fetch = fakeFetch(async (url, init, call) => {
    if (svc.offline) throw new Error('offline');
    const u = new URL(url);
    const body = call.body ? (call.body.startsWith('{') ? JSON.parse(call.body) : call.body) : null;
    if (u.pathname.endsWith('/token')) return svc.refresh(call);
    const acc = u.pathname.match(/\/accounts:(\w+)$/);
    if (acc) {
      const op = acc[1];
      if (op === 'signInWithPassword') {
        const user = svc.users[body.email];
        if (!user) return { status: 400, body: { error: { message: 'EMAIL_NOT_FOUND' } } };
        if (user.password !== body.password) return { status: 400, body: { error: { message: 'INVALID_PASSWORD' } } };
        return { body: { idToken: 'id-' + user.uid, refreshToken: 'rt-' + user.uid, localId: user.uid, email: body.email, expiresIn: '3600' } };
      }
      if (op === 'signUp') {
        if (svc.users[body.email]) return { status: 400, body: { error: { message: 'EMAIL_EXISTS' } } };
        const uid = 'new' + svc.nextUid++;
        svc.users[body.email] = { password: body.password, uid };
        return { body: { idToken: 'id-' + uid, refreshToken: 'rt-' + uid, localId: uid, email: body.email, expiresIn: '3600' } };
      }
      if (op === 'sendOobCode') {
        if (!svc.users[body.email]) return { status: 400, body: { error: { message: 'EMAIL_NOT_FOUND' } } };
        return { body: Object.assign({ email: body.email }, svc.oobAnswerExtra || {}) };
      }
      return { status: 400, body: { error: { message: 'UNSUPPORTED' } } };
    }
    const doc = u.pathname.match(/\/databases\/\(default\)\/documents\/(.+)$/);
    if (doc) {
      const path = decodeURIComponent(doc[1]);
      if (call.method === 'GET') {
        if (!svc.docs[path]) return { status: 404, body: { error: { message: 'NOT_FOUND: Document not found' } } };
        return { body: { name: 'projects/p/databases/(default)/documents/' + path, fields: svc.docs[path] } };
      }
      if (call.method === 'PATCH') {
        if (svc.failWrite) return { status: svc.failWrite, body: { error: { message: 'PERMISSION_DENIED x' } } };
        svc.docs[path] = body.fields;
        return { body: { name: path, fields: body.fields } };
      }
    }
    return { status: 500, body: { error: { message: 'unexpected ' + call.method + ' ' + url } } };
  });
  return svc;
}

/// Loads the client with the service stand-in, the clock at `now` (changeable through
/// `c.setNow`), and optional stored browser values; `start: true` lets the page start itself.
function loadSessionClient(opts = {}) {
  const svc = opts.service || makeService(opts);
  let now = opts.now || T0;
  const c = loadClient({
    url: opts.url,
    fetch: svc.fetch,
    setup(window) {
      for (const [k, v] of Object.entries(opts.storage || {})) window.localStorage.setItem(k, v);
      window.Date.now = () => now;
      ensureSkeleton(window.document);
      // Unless asked to start (`start: true`), the page's own start-up (bound to
      // DOMContentLoaded) is not bound, so a test calls the functions it checks by itself.
      if (!opts.start) {
        const doc = window.document;
        const add = doc.addEventListener;
        doc.addEventListener = function (type, fn, o) {
          if (type === 'DOMContentLoaded') return undefined;
          return add.call(this, type, fn, o);
        };
      }
      if (opts.setup) opts.setup(window);
    },
  });
  open.push(c);
  c.run(STAND_INS);
  // Objects made inside the page belong to another realm, which node's deep comparison tells
  // apart; plain data (objects and lists) comes back as this realm's copies. Promises keep
  // their rejections.
  const get = c.get;
  const plain = (v) => (v && typeof v === 'object' && !(v instanceof c.window.Error) ? JSON.parse(JSON.stringify(v)) : v);
  c.get = (expr) => {
    const v = get(expr);
    return v && typeof v.then === 'function' ? v.then(plain) : plain(v);
  };
  c.svc = svc;
  c.setNow = (t) => { now = t; };
  c.storage = (k) => c.window.localStorage.getItem(k);
  c.toasts = () => c.get('__toasts');
  c.$ = (sel) => c.window.document.querySelector(sel);
  c.shown = (id) => {
    const el = c.window.document.getElementById(id);
    return !!el && !el.classList.contains('hidden') && !el.hasAttribute('hidden');
  };
  return c;
}

function storedSession(over = {}) {
  return JSON.stringify(Object.assign({ idToken: 'old-id', refreshToken: 'old-rt', uid: 'u1', email: 'anna@club.ch',
    name: 'Anna', discord: '', exp: T0 + 3600 * 1000, leader: false }, over));
}

const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

module.exports = { loadSessionClient, makeService, storedSession, T0, KEY, tick };
