'use strict';
// The whole client (real store, session and workspace scripts) signed in against the in-memory
// document service of store-support.js, with the small club of `seedCloud` and two account
// profiles, plus helpers to drive the dialog and the members tab.
const { loadClient, fakeFetch } = require('./harness');
const { installClock, flush } = require('./app-kit');
const { FakeCloud, seedCloud } = require('./store-support');

const OPEN = new Set();
/// Closes every page still open (a failed assertion skips a test's own close).
function closeAll() { for (const c of [...OPEN]) c.close(); }

/// Loads and signs in `who` ({uid, leader}); `prepare(cloud)` may change the seeded club first;
/// `exe` serves the page as the desktop program does, whose local API `host(url, init)` answers
/// (else 404). Answers the page with its clock and cloud.
async function club(who, { prepare, exe = false, host } = {}) {
  const cloud = new FakeCloud();
  seedCloud(cloud);
  cloud.put('tavaro_users/u7', { name: 'Mia Muster', email: 'mia@example.org', discord: '' });
  if (prepare) prepare(cloud);
  let clock;
  const fetch = fakeFetch((url, init, call) => {
    if (!/\/v1\/projects\//.test(url)) return (host && host(url, init)) || { status: 404, body: {} };  // the desktop host's API
    return cloud.route(url, init, call);
  });
  const c = loadClient({ url: exe ? 'http://127.0.0.1:47831/' : 'https://tavaro.example/', fetch,
    setup(w) { clock = installClock(w); } });
  await clock.tick(50);                    // start-up without a session: the gate (and its field focus)
  c.window.__s = Object.assign({ idToken: 'tok', refreshToken: 'r', email: 'x@x.de', name: 'X', discord: '',
    exp: Date.now() + 3600e3 }, who);
  c.run('session = window.__s; viewY = 2025; viewM = 0;');
  await c.get('afterLogin()');
  await clock.tick(0);
  Object.assign(c, { clock, cloud, fetch });
  c.json = (expr) => JSON.parse(c.get(`JSON.stringify(${expr})`));
  const close = c.close;
  c.close = () => { OPEN.delete(c); close(); };
  OPEN.add(c);
  return c;
}

const $ = (c, sel) => c.window.document.querySelector(sel);
const $$ = (c, sel) => [...c.window.document.querySelectorAll(sel)];
/// Lets the page's promise work and due timers run.
const settle = (c, ms = 0) => c.clock.tick(ms);
/// The action buttons of the open dialog, as their labels.
const actions = (c) => $$(c, '#dlgActions button').map((b) => b.textContent);
/// Clicks the dialog's action with this label.
async function act(c, label) {
  const b = $$(c, '#dlgActions button').find((x) => x.textContent === label);
  if (!b) throw new Error(`no dialog action "${label}" in [${actions(c).join(', ')}] of "${$(c, '#dlgTitle').textContent}"`);
  b.click();
  await flush();
  await settle(c);
}
/// Sets a field's value as typing would.
function fill(c, sel, value) {
  const el = $(c, sel);
  if (!el) throw new Error('no field ' + sel);
  el.value = value;
  el.dispatchEvent(new c.window.Event('input', { bubbles: true }));
}
const dlgOpen = (c) => c.get('dlgOpen()');
const title = (c) => $(c, '#dlgTitle').textContent;
/// Runs a page call that opens a dialog, without waiting for the dialog to end.
async function start(c, code) {
  c.run(`window.__done = false; Promise.resolve(${code}).then(() => { window.__done = true; }, (e) => { window.__err = String(e && e.stack || e); window.__done = true; })`);
  await settle(c, 40);
}
/// Waits for the save that the last change scheduled; answers the commits sent meanwhile.
async function saved(c) {
  const n = c.cloud.commits.length;
  await settle(c, 600);
  return c.cloud.commits.slice(n);
}

module.exports = { club, closeAll, $, $$, settle, actions, act, fill, dlgOpen, title, start, saved, flush };
