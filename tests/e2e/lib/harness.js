// Browser end-to-end harness: starts the real tavaro-cloud and, for desktop mode, the real
// desktop host (with a stub browser, so it never opens a window of its own), drives Debian's
// Chromium headless through playwright-core, and talks to tavaro-cloud's REST API directly to
// set up and check documents. Every process started here is killed when the test process
// ends, also when a test fails or the process is interrupted.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '../../..');
const CLOUD_BIN = process.env.TAVARO_CLOUD_BIN || path.join(ROOT, 'build/tavaro-cloud');
const HOST_BIN = process.env.TAVARO_HOST_BIN || path.join(ROOT, 'build/tavaro-anwesenheit');
const CHROMIUM = process.env.TAVARO_CHROMIUM || '/usr/bin/chromium';
// The client's firebase-config.js names this port; another one is routed in per page.
const CONFIG_PORT = 47820;
const CLOUD_PORT = Number(process.env.TAVARO_E2E_CLOUD_PORT || CONFIG_PORT);
const PROJECT = 'tavaro-local';
const KEY = 'AIzaTavaroLocalStandInKey00000000000000';
const PASSWORD = 'geheim123';

// ---------------------------------------------------------------- processes

const children = new Set();
function killAll() {
  for (const p of children) {
    try { process.kill(-p.pid, 'SIGKILL'); } catch { /* gone */ }
    try { p.kill('SIGKILL'); } catch { /* gone */ }
  }
  children.clear();
}
process.on('exit', killAll);
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(sig, () => { killAll(); process.exit(130); });
}

/// Starts a program in a process group of its own; the group is killed at exit.
function spawnTracked(bin, args, opts = {}) {
  const p = spawn(bin, args, { ...opts, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  children.add(p);
  p.out = '';
  p.stdout.on('data', (d) => { p.out += d; });
  p.stderr.on('data', (d) => { p.out += d; });
  p.exited = new Promise((resolve) => p.on('exit', (code, sig) => {
    children.delete(p);
    resolve({ code, sig });
  }));
  if (process.env.TAVARO_E2E_PIDFILE) {
    try { fs.appendFileSync(process.env.TAVARO_E2E_PIDFILE, `${p.pid}\n`); } catch { /* optional */ }
  }
  return p;
}

function tempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `tvr-e2e-${name}-`));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/// Waits until fn() answers a truthy value (polled); answers it, or fails with what.
async function until(fn, what, timeout = 10000, step = 100) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try { last = await fn(); } catch (e) { last = e; }
    if (last && !(last instanceof Error)) return last;
    if (Date.now() > end) {
      throw new Error(`timed out waiting for ${what}` + (last instanceof Error ? `: ${last.message}` : ''));
    }
    await sleep(step);
  }
}

// ---------------------------------------------------------------- the web version's site

let siteDir = null;
/// The folder tavaro-cloud serves as the web version: TAVARO_SITE_DIR, else build/site, else a
/// copy of web/ whose firebase-config.js also sets window.FORCE_WEB.
function site() {
  if (siteDir) return siteDir;
  if (process.env.TAVARO_SITE_DIR) return (siteDir = process.env.TAVARO_SITE_DIR);
  const built = path.join(ROOT, 'build/site');
  if (fs.existsSync(path.join(built, 'index.html'))) return (siteDir = built);
  const dir = tempDir('site');
  for (const f of fs.readdirSync(path.join(ROOT, 'web'))) {
    const src = path.join(ROOT, 'web', f);
    if (fs.statSync(src).isFile()) fs.copyFileSync(src, path.join(dir, f));
  }
  fs.appendFileSync(path.join(dir, 'firebase-config.js'), '\nwindow.FORCE_WEB = true;\n');
  return (siteDir = dir);
}

/// A copy of the site folder with some files replaced ({ name: text }).
function siteWith(files) {
  const dir = tempDir('site-copy');
  const src = site();
  for (const f of fs.readdirSync(src)) {
    const p = path.join(src, f);
    if (fs.statSync(p).isFile()) fs.copyFileSync(p, path.join(dir, f));
  }
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  return dir;
}

// ---------------------------------------------------------------- tavaro-cloud

/// Starts tavaro-cloud on the client's port and a (new or given) data folder, the first account
/// becoming staff. Resolves with { base, docs, dataDir, stop(), start() }.
async function startCloud({ dataDir = tempDir('cloud'), port = CLOUD_PORT, siteDir = null } = {}) {
  assert.ok(fs.existsSync(CLOUD_BIN), `tavaro-cloud not found: ${CLOUD_BIN} (build it or set TAVARO_CLOUD_BIN)`);
  const base = `http://127.0.0.1:${port}`;
  const cloud = {
    base, port, dataDir,
    docs: `${base}/v1/projects/${PROJECT}/databases/(default)/documents`,
    proc: null,
    async start() {
      const p = spawnTracked(CLOUD_BIN, ['--data', dataDir, '--listen', `127.0.0.1:${port}`,
        '--first-account-staff', '--site', siteDir || site()]);
      this.proc = p;
      await until(() => /lauscht auf/.test(p.out) || (p.exitCode !== null ? new Error('exited: ' + p.out) : false),
        'tavaro-cloud to listen', 15000, 50);
      return this;
    },
    async stop() {
      const p = this.proc;
      if (!p) return;
      this.proc = null;
      try { process.kill(-p.pid, 'SIGTERM'); } catch { /* gone */ }
      const t = setTimeout(() => { try { process.kill(-p.pid, 'SIGKILL'); } catch { /* gone */ } }, 5000);
      await p.exited;
      clearTimeout(t);
    },
  };
  await cloud.start();
  return cloud;
}

async function call(method, url, { token, body, headers = {} } = {}) {
  const h = { ...headers };
  if (token) h.Authorization = `Bearer ${token}`;
  let data;
  if (body !== undefined) { data = JSON.stringify(body); h['Content-Type'] = 'application/json'; }
  const res = await fetch(url, { method, headers: h, body: data });
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* not JSON */ }
  return { status: res.status, json, text };
}

/// Account calls of the sign-in service; resolve with { uid, idToken, email }.
async function restSignUp(cloud, email, password = PASSWORD) {
  const r = await call('POST', `${cloud.base}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=${KEY}`,
    { body: { email, password, returnSecureToken: true } });
  assert.equal(r.status, 200, `signUp ${email}: ${r.text}`);
  return { uid: r.json.localId, idToken: r.json.idToken, email };
}
async function restSignIn(cloud, email, password = PASSWORD) {
  const r = await call('POST', `${cloud.base}/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=${KEY}`,
    { body: { email, password, returnSecureToken: true } });
  assert.equal(r.status, 200, `signIn ${email}: ${r.text}`);
  return { uid: r.json.localId, idToken: r.json.idToken, email };
}

// Typed values and their decoding (the nested form the client writes).
const S = (s) => ({ stringValue: s });
const I = (n) => ({ integerValue: String(n) });
const B = (b) => ({ booleanValue: b });
const A = (list) => ({ arrayValue: list.length ? { values: list } : {} });
const M = (fields) => ({ mapValue: { fields } });
function dec(v) {
  if (!v || typeof v !== 'object') return undefined;
  if ('stringValue' in v) return v.stringValue;
  if ('integerValue' in v) return Number(v.integerValue);
  if ('doubleValue' in v) return v.doubleValue;
  if ('booleanValue' in v) return v.booleanValue;
  if ('timestampValue' in v) return v.timestampValue;
  if ('nullValue' in v) return null;
  if ('arrayValue' in v) return (v.arrayValue.values || []).map(dec);
  if ('mapValue' in v) return decFields(v.mapValue.fields || {});
  return undefined;
}
function decFields(fields) {
  const o = {};
  for (const [k, v] of Object.entries(fields || {})) o[k] = dec(v);
  return o;
}

/// Reads one document; resolves with its decoded fields, or null when it is missing.
async function getDoc(cloud, token, rel) {
  const r = await call('GET', `${cloud.docs}/${rel}`, { token });
  if (r.status === 404) return null;
  assert.equal(r.status, 200, `GET ${rel}: ${r.text}`);
  return decFields(r.json.fields);
}
/// Lists a collection; resolves with [{ id, ...fields }].
async function listDocs(cloud, token, rel) {
  const out = [];
  let pageToken = '';
  for (;;) {
    const r = await call('GET', `${cloud.docs}/${rel}?pageSize=300${pageToken ? '&pageToken=' + encodeURIComponent(pageToken) : ''}`, { token });
    assert.equal(r.status, 200, `LIST ${rel}: ${r.text}`);
    for (const d of r.json.documents || []) out.push({ id: d.name.split('/').pop(), ...decFields(d.fields) });
    if (!r.json.nextPageToken) return out;
    pageToken = r.json.nextPageToken;
  }
}
/// Writes a whole document (typed fields).
async function putDoc(cloud, token, rel, fields) {
  const r = await call('PATCH', `${cloud.docs}/${rel}`, { token, body: { fields } });
  assert.equal(r.status, 200, `PATCH ${rel}: ${r.text}`);
  return r.json;
}

/// The team document as the client writes it: members in order with their links, access and
/// accessUids derived from the active linked members.
function teamFields({ catId, name, order = 0, members }) {
  const mem = {};
  const access = {};
  members.forEach((m, i) => {
    const uid = m.uid || '';
    mem[m.id] = M({
      name: S(m.name), nick: S(m.nick || ''), role: S(m.role || ''), active: B(m.active !== false),
      order: I(i), uid: S(uid), email: S(uid ? (m.email || '') : ''), perm: S(uid ? (m.perm === 'lead' ? 'lead' : 'view') : ''),
    });
    if (uid && m.active !== false) access[uid] = (m.perm === 'lead' || access[uid] === 'lead') ? 'lead' : 'view';
  });
  const accessUids = Object.keys(access).sort();
  return {
    catId: S(catId), name: S(name), order: I(order), members: M(mem),
    access: M(Object.fromEntries(Object.entries(access).map(([k, v]) => [k, S(v)]))),
    accessUids: A(accessUids.map(S)), lastJoin: S(''),
  };
}

/// A team lead or viewer account: signed up with a profile of its own.
async function makeAccount(cloud, email, name) {
  const acc = await restSignUp(cloud, email);
  const now = new Date().toISOString();
  await putDoc(cloud, acc.idToken, `tavaro_users/${acc.uid}`, {
    name: S(name), discord: S(''), email: S(email.toLowerCase()),
    createdAt: { timestampValue: now }, privacyAccepted: { timestampValue: now }, ageConfirmed: { timestampValue: now },
  });
  return { ...acc, name };
}

// ---------------------------------------------------------------- the desktop host

/// Starts the desktop host on its own data folder with a stub browser that records its
/// arguments and exits; resolves with { url, dataDir, proc, log(), stubCalls() }.
/// The host's PATH holds no browser and DISPLAY is unset, so it can open no window.
/// Options: `dataFile` (the data file's content), `dataDir` (an existing data folder, e.g. of a
/// host started before), `env` (more environment variables, such as TZ).
async function startHost({ dataFile, dataDir: givenDir, env: extraEnv } = {}) {
  assert.ok(fs.existsSync(HOST_BIN), `desktop host not found: ${HOST_BIN} (build it or set TAVARO_HOST_BIN)`);
  const root = tempDir('host');
  const dataDir = givenDir || path.join(root, 'daten');
  if (!givenDir) fs.mkdirSync(dataDir);
  if (dataFile !== undefined) fs.writeFileSync(path.join(dataDir, 'anwesenheit-daten.json'), JSON.stringify(dataFile, null, 2));
  const lad = path.join(root, 'localappdata');
  const stubDir = path.join(lad, 'Microsoft/Edge/Application');
  fs.mkdirSync(stubDir, { recursive: true });
  const calls = path.join(root, 'browser-calls.txt');
  const stub = path.join(stubDir, 'msedge.exe');
  fs.writeFileSync(stub, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${calls}'\necho ---- >> '${calls}'\nexit 0\n`);
  fs.chmodSync(stub, 0o755);
  const bin = path.join(root, 'bin');
  fs.mkdirSync(bin);
  for (const tool of ['sh', 'env', 'printf', 'echo']) {
    for (const dir of ['/usr/bin', '/bin']) {
      const p = path.join(dir, tool);
      if (fs.existsSync(p)) { fs.symlinkSync(p, path.join(bin, tool)); break; }
    }
  }
  const env = { PATH: bin, HOME: path.join(root, 'home'), LOCALAPPDATA: lad, TAVARO_DATA_DIR: dataDir, TMPDIR: root, ...extraEnv };
  const startedAt = Date.now();
  const proc = spawnTracked(HOST_BIN, [], { env });
  const stubCalls = () => (fs.existsSync(calls) ? fs.readFileSync(calls, 'utf8') : '');
  const args = await until(() => {
    if (proc.exitCode !== null) return new Error(`host exited early (another instance on 47831-47850?): ${proc.out}`);
    return /--app=(http:\/\/127\.0\.0\.1:\d+\/)/.exec(stubCalls());
  }, 'the host to start its browser', 15000, 50);
  return {
    url: args[1], dataDir, proc, stubCalls, startedAt,
    async stop() {
      if (proc.exitCode !== null || proc.signalCode) return;
      try { process.kill(-proc.pid, 'SIGTERM'); } catch { /* gone */ }
      await proc.exited;
    },
    log: () => { try { return fs.readFileSync(path.join(dataDir, 'protokoll.txt'), 'utf8'); } catch { return ''; } },
  };
}

// ---------------------------------------------------------------- the browser

let browserP = null;
function browser() {
  if (!browserP) {
    browserP = chromium.launch({
      executablePath: CHROMIUM, headless: true,
      args: ['--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
  }
  return browserP;
}
async function closeBrowser() {
  if (!browserP) return;
  const b = await browserP;
  browserP = null;
  await b.close();
}

/// Collects a page's script errors in page.errors, its requests in page.requests and those to
/// tavaro-cloud's documents in page.cloudRequests; page.toasts() answers the toasts shown.
function instrument(page, url) {
  page.toasts = () => page.evaluate(() => window.__e2eToasts.slice());
  if (process.env.TAVARO_E2E_DEBUG) page.on('console', (m) => console.log(`[page ${url}] ${m.text()}`));
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e && e.stack || e)));
  page.cloudRequests = [];
  page.requests = [];
  page.on('request', (req) => {
    page.requests.push({ method: req.method(), url: req.url(), at: Date.now(), auth: req.headers().authorization || '', body: req.postData() });
    if (req.url().startsWith(`http://127.0.0.1:${CLOUD_PORT}/v1/`)) {
      page.cloudRequests.push({ method: req.method(), url: req.url(), body: req.postData(), auth: req.headers().authorization || '' });
    }
  });
}

/// Another page in the same browser profile (the same storage), as a restarted window.
async function reopen(context, url) {
  const page = await context.newPage();
  instrument(page, url);
  await page.goto(url);
  return page;
}

/// A fresh browser profile (own storage) with one instrumented page on url, optionally with
/// the browser's clock under the test's control (page.clock; clock = true, or the time to start at)
/// and as a touch screen without hover (touch = true: a phone's browser).
/// The retention clean-up that a staff start-up begins 4 s later lists and deletes on its own
/// schedule; on a loaded machine it falls into what a test counts. Unless `cleanup` is true, this
/// profile's clean-up counts as just run for every account without a stored run time.
async function openPage(url, { viewport = { width: 1400, height: 900 }, clock = false, touch = false, cleanup = false } = {}) {
  const b = await browser();
  const context = await b.newContext({ viewport, locale: 'de-CH', timezoneId: 'Europe/Zurich',
    ...(touch ? { hasTouch: true, isMobile: true } : {}) });
  if (CLOUD_PORT !== CONFIG_PORT) {
    await context.route('**/firebase-config.js', async (route) => {
      const res = await route.fetch();
      const body = (await res.text()).split(`127.0.0.1:${CONFIG_PORT}`).join(`127.0.0.1:${CLOUD_PORT}`);
      await route.fulfill({ response: res, body });
    });
  }
  // Records every text the toast shows, since a toast may be replaced before a test looks.
  await context.addInitScript(() => {
    window.__e2eToasts = [];
    document.addEventListener('DOMContentLoaded', () => {
      const t = document.getElementById('toast');
      if (!t) return;
      new MutationObserver(() => {
        const text = t.textContent;
        if (text && window.__e2eToasts[window.__e2eToasts.length - 1] !== text) window.__e2eToasts.push(text);
      }).observe(t, { childList: true, characterData: true, subtree: true, attributes: true });
    });
  });
  if (!cleanup) {
    await context.addInitScript(() => {
      const getItem = Storage.prototype.getItem;
      Storage.prototype.getItem = function (key) {
        const v = getItem.call(this, key);
        return v === null && typeof key === 'string' && key.startsWith('tvr_cleanup_') ? String(Date.now()) : v;
      };
    });
  }
  if (process.env.TAVARO_E2E_DEBUG) {
    await context.addInitScript(() => {
      document.addEventListener('DOMContentLoaded', () => {
        const card = document.getElementById('gateCard');
        if (card) {
          new MutationObserver(() => console.log(`${performance.now().toFixed(0)} gate drawn: ${(card.querySelector('.gate-msg') || {}).textContent || '-'}`))
            .observe(card, { childList: true });
        }
      });
    });
  }
  const page = await context.newPage();
  if (clock) await page.clock.install(clock === true ? {} : { time: clock });
  instrument(page, url);
  await page.goto(url);
  return page;
}

/// Stops the page's clock (installed by openPage) at about its present time: a little ahead of
/// it, since the clock moves on while the call travels (further ahead when it has passed).
async function pauseClock(page, ahead = 200) {
  for (;;) {
    try {
      await page.clock.pauseAt(await page.evaluate((ms) => Date.now() + ms, ahead));
      return;
    } catch (e) {
      if (!/to the past/.test(String(e && e.message)) || ahead >= 3200) throw e;
      ahead *= 2;
    }
  }
}

// ---------------------------------------------------------------- the sign-in gate

async function registerViaGate(page, { name, discord = '', email, password = PASSWORD }) {
  await page.waitForSelector('#authGate:not(.hidden) #gE', { state: 'attached' });
  await page.click('.gate-tab[data-gate-mode="register"]');
  // The card focuses its first field shortly after it is drawn; typing before that would
  // let the focus move in the middle of a field's input.
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'gN');
  await page.fill('#gN', name);
  await page.fill('#gD', discord);
  await page.fill('#gE', email);
  await page.fill('#gP', password);
  await page.fill('#gP2', password);
  await page.check('#gPriv');
  await page.check('#gAge');
  await page.click('#gSubmit');
}
async function signInViaGate(page, email, password = PASSWORD) {
  await page.waitForSelector('#authGate:not(.hidden) #gE', { state: 'attached' });
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'gE');
  await page.fill('#gE', email);
  await page.fill('#gP', password);
  await page.click('#gSubmit');
}
/// Waits until the application shows and its start-up has settled: the load (with a first
/// setup) is done and drawn (the hint line under the grid is written after it), nothing is
/// pending, and the save line reads "Bereit" or a save result.
async function waitApp(page) {
  await page.waitForFunction(() => {
    const app = document.querySelector('#app');
    const gate = document.querySelector('#authGate');
    const s = document.querySelector('#saveState');
    /* global Store, dirty, saving */
    return app && !app.classList.contains('hidden') && gate && gate.classList.contains('hidden')
      && Store.snapshot && !dirty && !saving && s && /^(Bereit|Gespeichert)/.test(s.textContent)
      && document.querySelector('#gridHint').textContent.trim() !== '';
  }, null, { timeout: 15000 });
}
/// Waits until some recorded toast matches re; answers its text.
async function waitToast(page, re, timeout = 10000) {
  return until(async () => (await page.toasts()).find((t) => re.test(t)), `a toast matching ${re}`, timeout);
}

/// The commits the page sent to tavaro-cloud since index `from`, parsed.
function commitsOf(page, from = 0) {
  return page.cloudRequests.slice(from).filter((r) => r.method === 'POST' && /:commit(\?|$)/.test(r.url))
    .map((r) => JSON.parse(r.body || '{}'));
}

function pad(n) { return String(n).padStart(2, '0'); }

module.exports = {
  ROOT, CLOUD_BIN, HOST_BIN, PROJECT, KEY, PASSWORD, CLOUD_PORT,
  spawnTracked, tempDir, sleep, until, site, siteWith,
  startCloud, call, restSignUp, restSignIn, getDoc, listDocs, putDoc, teamFields, makeAccount,
  S, I, B, A, M, dec, decFields,
  startHost, browser, closeBrowser, openPage, reopen, pauseClock,
  registerViaGate, signInViaGate, waitApp, waitToast, commitsOf, pad,
};
