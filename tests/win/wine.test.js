'use strict';
// The Windows executable under Wine: instance marker, embedded files, the data round trip on
// the Windows file system with a data folder whose path holds a blank and umlauts, handover to
// a running instance, and the error box when every port of the range is held.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const net = require('node:net');
const { spawn, spawnSync } = require('node:child_process');

const ROOT = path.join(__dirname, '..', '..');
const EXE = process.env.TAVARO_WIN_EXE || path.join(ROOT, 'build-win', 'Tavaro-Anwesenheit.exe');
const STUB = process.env.TAVARO_WIN_STUB || path.join(ROOT, 'build-win', 'tests', 'stub_browser.exe');
const FIRST_PORT = 47831;
const LAST_PORT = 47850;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tvr-win-'));
const prefix = path.join(work, 'prefix');
const dataDir = path.join(work, 'Jürg Müller', 'Tavaro Daten');
const winPath = (p) => 'Z:' + p.replace(/\//g, '\\');
const stubDir = path.join(prefix, 'drive_c', 'Program Files (x86)', 'Microsoft', 'Edge', 'Application');
const children = new Set();
let xvfb = null;
const DISPLAY = ':' + (90 + (process.pid % 9));

function wineEnv(extra = {}) {
  const env = { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all', LANG: 'C.UTF-8',
    LC_ALL: 'C.UTF-8', TAVARO_DATA_DIR: winPath(dataDir), ...extra };
  delete env.DISPLAY;
  if (extra.DISPLAY) env.DISPLAY = extra.DISPLAY;
  return env;
}

function startExe(extra) {
  const child = spawn('wine', [EXE], { env: wineEnv(extra), stdio: ['ignore', 'ignore', 'pipe'] });
  children.add(child);
  child.exitPromise = new Promise((resolve) => child.on('exit', (code) => { children.delete(child); resolve(code); }));
  return child;
}

function request(port, method, urlPath, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath,
      headers: { ...headers, ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}) } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.setTimeout(5000, () => req.destroy(new Error('timeout')));
    if (body !== undefined) req.write(typeof body === 'string' ? body : JSON.stringify(body));
    req.end();
  });
}

async function waitFor(fn, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    try { const v = await fn(); if (v) return v; } catch { /* not yet */ }
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 200));
  }
}

const stubArgs = () => {
  try { return fs.readFileSync(path.join(stubDir, 'args.txt'), 'utf8').split('\n').filter(Boolean).map((l) => l.split('\t').filter(Boolean)); }
  catch { return []; }
};

test.before(() => {
  const init = spawnSync('wine', ['cmd', '/c', 'ver'], { env: wineEnv(), encoding: 'utf8', timeout: 180000 });
  assert.strictEqual(init.status, 0, 'wine prefix could not be created: ' + init.stderr);
  fs.mkdirSync(stubDir, { recursive: true });
  fs.copyFileSync(STUB, path.join(stubDir, 'msedge.exe'));
});

test.after(() => {
  for (const c of children) c.kill('SIGKILL');
  spawnSync('wineserver', ['-k'], { env: wineEnv() });
  if (xvfb) xvfb.kill();
  fs.rmSync(work, { recursive: true, force: true });
});

test('serves the marker, the embedded page and the data file; a second start hands over', { timeout: 180000 }, async () => {
  const host = startExe();
  await waitFor(async () => (await request(FIRST_PORT, 'GET', '/api/hello')).status === 200, 60000, 'the host');

  const hello = await request(FIRST_PORT, 'GET', '/api/hello');
  assert.strictEqual(hello.body, '{"app":"tavaro-anwesenheit-v1"}\n');

  const page = await request(FIRST_PORT, 'GET', '/');
  assert.strictEqual(page.status, 200);
  assert.strictEqual(page.headers['cache-control'], 'no-store');
  assert.match(page.headers['content-type'], /^text\/html/);
  assert.strictEqual(page.body, fs.readFileSync(path.join(ROOT, 'web', 'index.html'), 'utf8'));

  // The window opened with the seven arguments and the per-user window profile.
  await waitFor(() => stubArgs().length >= 1, 20000, 'the stub browser');
  assert.deepStrictEqual(stubArgs()[0], [
    `--app=http://127.0.0.1:${FIRST_PORT}/`,
    '--user-data-dir=C:\\users\\' + (process.env.USER || 'root') + '\\AppData\\Local\\Tavaro-Anwesenheit\\Fenster',
    '--window-size=1500,900', '--start-maximized', '--no-first-run', '--no-default-browser-check',
    '--disable-features=Translate']);

  // Data round trip with versions, a conflict and the day's backup, on the Windows file system.
  let r = await request(FIRST_PORT, 'GET', '/api/data');
  assert.strictEqual(r.status, 200);
  assert.deepStrictEqual(JSON.parse(r.body), { data: null, path: winPath(dataDir), version: 0 });
  r = await request(FIRST_PORT, 'PUT', '/api/data', '{"baseVersion":0,"data":{"teams":[{"name":"Jürg & <Müller>","n":1.50}]}}');
  assert.deepStrictEqual([r.status, JSON.parse(r.body)], [200, { version: 1 }]);
  r = await request(FIRST_PORT, 'PUT', '/api/data', { baseVersion: 0, data: 1 });
  assert.deepStrictEqual([r.status, JSON.parse(r.body)], [409, { error: 'conflict', version: 1 }]);
  r = await request(FIRST_PORT, 'PUT', '/api/data', '{"baseVersion":1,"data":{"second":true}}');
  assert.deepStrictEqual([r.status, JSON.parse(r.body)], [200, { version: 2 }]);
  r = await request(FIRST_PORT, 'GET', '/api/data');
  assert.deepStrictEqual(JSON.parse(r.body).data, { second: true });
  const file = fs.readFileSync(path.join(dataDir, 'anwesenheit-daten.json'), 'utf8');
  assert.match(file, /^\{\n  "version": 2,\n  "saved": "[^"]+",\n  "data": \{\n    "second": true\n  \}\n\}$/);
  const backups = fs.readdirSync(path.join(dataDir, 'Sicherungen'));
  assert.strictEqual(backups.length, 1);
  assert.match(backups[0], /^daten-\d{4}-\d{2}-\d{2}\.json$/);
  const backup = fs.readFileSync(path.join(dataDir, 'Sicherungen', backups[0]), 'utf8');
  assert.match(backup, /"version": 1/);
  assert.match(backup, /"n": 1\.50/);
  assert.match(backup, /J\u00fcrg \\u0026 \\u003cM\u00fcller\\u003e/);
  assert.ok(fs.existsSync(path.join(dataDir, 'protokoll.txt')));

  // A second start finds the running instance, opens a window on it and ends at once.
  const started = Date.now();
  const second = startExe();
  assert.strictEqual(await second.exitPromise, 0);
  assert.ok(Date.now() - started < 15000, 'the handover took too long');
  await waitFor(() => stubArgs().length >= 2, 20000, 'the second window');
  assert.strictEqual(stubArgs()[1][0], `--app=http://127.0.0.1:${FIRST_PORT}/`);
  assert.strictEqual((await request(FIRST_PORT, 'GET', '/api/hello')).status, 200, 'the first instance must still run');

  r = await request(FIRST_PORT, 'POST', '/api/quit');
  assert.deepStrictEqual([r.status, JSON.parse(r.body)], [200, { ok: true }]);
  assert.strictEqual(await host.exitPromise, 0);
  fs.writeFileSync(path.join(stubDir, 'close'), '');
});

test('with every port held by others it shows the error box, serves nothing and ends with 0', { timeout: 180000 }, async () => {
  const servers = [];
  for (let port = FIRST_PORT; port <= LAST_PORT; port++) {
    const s = net.createServer((sock) => {
      sock.on('data', () => sock.end('HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhallo'));
      sock.on('error', () => {});
    });
    await new Promise((resolve, reject) => { s.once('error', reject); s.listen(port, '127.0.0.1', resolve); });
    servers.push(s);
  }
  try {
    xvfb = spawn('Xvfb', [DISPLAY, '-screen', '0', '1024x768x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    await waitFor(() => spawnSync('xdotool', ['getmouselocation'], { env: { ...process.env, DISPLAY } }).status === 0, 20000, 'Xvfb');
    fs.rmSync(path.join(dataDir, 'protokoll.txt'), { force: true });
    // Wine's desktop process of the earlier test ran without a display; start afresh with one.
    spawnSync('wineserver', ['-k'], { env: wineEnv() });
    spawnSync('wineserver', ['-w'], { env: wineEnv(), timeout: 30000 });
    const host = startExe({ DISPLAY });
    const xdo = (...args) => spawnSync('xdotool', args, { env: { ...process.env, DISPLAY }, encoding: 'utf8' });
    const win = await waitFor(() => {
      const found = xdo('search', '--name', '^Tavaro Anwesenheit$');
      return found.status === 0 && found.stdout.trim().split('\n')[0];
    }, 90000, 'the error box');
    assert.strictEqual(xdo('getwindowname', win).stdout.trim(), 'Tavaro Anwesenheit');
    let code = null;
    host.exitPromise.then((c) => { code = c; });
    await new Promise((r) => setTimeout(r, 500));
    assert.strictEqual(code, null, 'the program must wait for the box to be closed');
    xdo('windowactivate', '--sync', win);
    xdo('key', '--window', win, 'Return');
    assert.strictEqual(await host.exitPromise, 0);
    const log = fs.readFileSync(path.join(dataDir, 'protokoll.txt'), 'utf8');
    assert.match(log, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} Start, Datenordner: /);
    assert.doesNotMatch(log, /Läuft auf/);
  } finally {
    for (const s of servers) s.close();
  }
});
