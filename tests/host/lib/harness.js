// Shared helpers of the desktop host's process tests: a sandbox per start (data folder, stub
// browser, PATH without real browsers), starting and ending the executable, raw HTTP requests
// with any header, and waiting on files the host or the stub write.
'use strict';
const assert = require('node:assert/strict');
const child = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const REPO = path.resolve(__dirname, '../../..');
const HOST_BIN = process.env.TAVARO_HOST_BIN || path.join(REPO, 'build/tavaro-anwesenheit');
const WEB_DIR = path.join(REPO, 'web');
const FIRST_PORT = 47831;
const LAST_PORT = 47850;
const MARKER = 'tavaro-anwesenheit-v1';
const LOG_LINE = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) (.+)$/;

// The seven arguments every app window gets, for a window address and a profile folder.
function windowArgs(address, profile) {
  return [
    `--app=${address}`,
    `--user-data-dir=${profile}`,
    '--window-size=1500,900',
    '--start-maximized',
    '--no-first-run',
    '--no-default-browser-check',
    '--disable-features=Translate',
  ];
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Everything started or made by a test is registered here and undone by cleanupAll().
const tracked = {hosts: new Set(), stubDirs: new Set(), servers: new Set(), dirs: new Set()};

function tmpDir(prefix = 'tvr-host-') {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  tracked.dirs.add(d);
  return d;
}

const STUB_SOURCE = fs.readFileSync(path.join(__dirname, 'stub-browser.js'), 'utf8');

// Writes an executable stub browser at base/rel (rel uses "/"); gives its full path.
// Its records land in the folder that holds it.
function installStub(base, rel) {
  const file = path.join(base, ...rel.split('/'));
  fs.mkdirSync(path.dirname(file), {recursive: true});
  fs.writeFileSync(file, `#!${process.execPath}\n${STUB_SOURCE}`, {mode: 0o755});
  tracked.stubDirs.add(path.dirname(file));
  return file;
}

const EDGE = 'Microsoft/Edge/Application/msedge.exe';
const CHROME = 'Google/Chrome/Application/chrome.exe';
const BRAVE = 'BraveSoftware/Brave-Browser/Application/brave.exe';

// A fresh sandbox for one host start: a data folder, a LOCALAPPDATA holding a stub Edge, a HOME
// and a PATH folder that holds only node. opts.localAppData === false leaves LOCALAPPDATA unset.
function sandbox(opts = {}) {
  const root = tmpDir();
  const sb = {root};
  sb.dataDir = opts.dataDir || path.join(root, 'daten');
  if (!opts.dataDir) fs.mkdirSync(sb.dataDir);
  sb.home = path.join(root, 'home');
  fs.mkdirSync(sb.home);
  sb.bin = path.join(root, 'bin');
  fs.mkdirSync(sb.bin);
  fs.symlinkSync(process.execPath, path.join(sb.bin, 'node'));
  sb.env = {
    PATH: sb.bin,
    HOME: sb.home,
    TZ: opts.tz || 'UTC',
    TAVARO_DATA_DIR: sb.dataDir,
    LANG: 'C.UTF-8',
  };
  if (opts.localAppData !== false) {
    sb.localAppData = path.join(root, 'localappdata');
    sb.stub = installStub(sb.localAppData, EDGE);
    sb.stubDir = path.dirname(sb.stub);
    sb.env.LOCALAPPDATA = sb.localAppData;
    sb.profile = path.join(sb.localAppData, 'Tavaro-Anwesenheit', 'Fenster');
  }
  if (opts.noAutoquit) sb.env.TAVARO_NO_AUTOQUIT = '1';
  Object.assign(sb.env, opts.env || {});
  for (const [k, v] of Object.entries(sb.env)) if (v === undefined) delete sb.env[k];
  sb.logFile = path.join(sb.dataDir, 'protokoll.txt');
  sb.dataFile = path.join(sb.dataDir, 'anwesenheit-daten.json');
  sb.backupDir = path.join(sb.dataDir, 'Sicherungen');
  return sb;
}

// Starts the executable in its own process group with exactly sb.env as environment
// (no DISPLAY, no ProgramFiles, no real browser on PATH). Gives a handle with the exit promise.
function startHost(sb, {bin = HOST_BIN} = {}) {
  assert.ok(fs.existsSync(bin), `host executable missing: ${bin} (set TAVARO_HOST_BIN)`);
  const startedAt = Date.now();
  const proc = child.spawn(bin, [], {
    env: sb.env,
    cwd: sb.root,
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const h = {proc, sb, startedAt, stdout: '', stderr: '', exitedAt: null, exit: null};
  proc.stdout.on('data', (d) => (h.stdout += d));
  proc.stderr.on('data', (d) => (h.stderr += d));
  h.exited = new Promise((resolve) => {
    proc.on('exit', (code, signal) => {
      h.exitedAt = Date.now();
      h.exit = {code, signal};
      tracked.hosts.delete(h);
      resolve(h.exit);
    });
  });
  tracked.hosts.add(h);
  return h;
}

const alive = (h) => h.exit === null;

// Waits until the host logged "Läuft auf {address}"; gives the port.
async function waitServing(h, timeoutMs = 5000) {
  const line = await waitFor(() => logLines(h.sb).find((l) => l.message.startsWith('Läuft auf ')),
                             timeoutMs, () => `host did not start serving; stderr: ${h.stderr}`);
  const m = /^Läuft auf http:\/\/127\.0\.0\.1:(\d+)\/$/.exec(line.message);
  assert.ok(m, `unexpected address line: ${line.message}`);
  h.port = Number(m[1]);
  // A restart in the same data folder may still see the previous run's line until the new
  // process empties the log, so the address counts once it answers the hello probe.
  await waitForAsync(async () => {
    if (!alive(h)) assert.fail(`host ended: ${JSON.stringify(h.exit)}; stderr: ${h.stderr}`);
    const r = await request(h.port, {path: '/api/hello', timeoutMs: 1000}).catch(() => null);
    return r && r.status === 200;
  }, timeoutMs, () => `host answering on ${h.port}`);
  return h.port;
}

// Starts a host and waits until it serves; with a stub, also until the stub's stream is open.
async function startServing(sb, {waitWindow = true} = {}) {
  const h = startHost(sb);
  await waitServing(h);
  if (waitWindow && sb.stubDir) h.window = await waitStream(sb.stubDir);
  return h;
}

async function waitExit(h, timeoutMs) {
  const t = sleep(timeoutMs).then(() => null);
  const r = await Promise.race([h.exited, t]);
  assert.ok(r, `host still running after ${timeoutMs} ms`);
  return r;
}

// Ends a host through /api/quit and checks that it ended with status 0.
async function quit(h) {
  if (!alive(h)) return;
  await request(h.port, {method: 'POST', path: '/api/quit'}).catch(() => {});
  const r = await waitExit(h, 3000);
  assert.deepEqual(r, {code: 0, signal: null});
}

// Polls fn until it gives a truthy value.
async function waitFor(fn, timeoutMs, what = () => 'condition') {
  const until = Date.now() + timeoutMs;
  for (;;) {
    let v;
    try {
      v = fn();
    } catch (e) {
      v = undefined;
    }
    if (v) return v;
    if (Date.now() > until) assert.fail(`timed out after ${timeoutMs} ms waiting for ${what()}`);
    await sleep(15);
  }
}

async function waitForAsync(fn, timeoutMs, what = () => 'condition') {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > until) assert.fail(`timed out after ${timeoutMs} ms waiting for ${what()}`);
    await sleep(15);
  }
}

function readJsonl(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

const stubCalls = (stubDir) => readJsonl(path.join(stubDir, 'calls.jsonl'));
const streamEvents = (stubDir, pid) => readJsonl(path.join(stubDir, `stream-${pid}.jsonl`));

// Waits for the n-th start of the stub in stubDir and for its stream to carry ": hallo".
async function waitStream(stubDir, n = 1, timeoutMs = 5000) {
  const call = await waitFor(() => stubCalls(stubDir)[n - 1], timeoutMs,
                             () => `start #${n} of the stub in ${stubDir}`);
  await waitFor(() => streamEvents(stubDir, call.pid).some((e) => e.ev === 'data'), timeoutMs,
                () => `stream of stub ${call.pid}: ${JSON.stringify(streamEvents(stubDir, call.pid))}`);
  return call;
}

// Tells stub pid to close its stream; gives the time the stub recorded for closing it.
async function closeWindow(stubDir, pid) {
  fs.writeFileSync(path.join(stubDir, `close-${pid}`), '');
  const ev = await waitFor(() => streamEvents(stubDir, pid).find((e) => e.ev === 'closed'), 3000,
                           () => `stub ${pid} closing its stream`);
  return ev.at;
}

// The host's log as {date, time, message} records; asserts the line format on the way.
function logLines(sb) {
  if (!fs.existsSync(sb.logFile)) return [];
  const text = fs.readFileSync(sb.logFile, 'utf8');
  return text.split('\n').filter(Boolean).map((raw) => {
    const m = LOG_LINE.exec(raw);
    assert.ok(m, `log line not in "YYYY-MM-DD HH:MM:SS message" form: ${JSON.stringify(raw)}`);
    return {raw, date: `${m[1]}-${m[2]}-${m[3]}`, time: `${m[4]}:${m[5]}:${m[6]}`, message: m[7]};
  });
}

const hasLog = (sb, message) => logLines(sb).some((l) => l.message === message);

// One HTTP request with full control of the headers (Host defaults to 127.0.0.1:port).
// Gives {status, headers, body: Buffer, text}.
function request(port, {method = 'GET', path: p = '/', headers = {}, body, timeoutMs = 10000} = {}) {
  return new Promise((resolve, reject) => {
    const hdrs = {Host: `127.0.0.1:${port}`, ...headers};
    for (const k of Object.keys(hdrs)) if (hdrs[k] === undefined) delete hdrs[k];
    if (body !== undefined && hdrs['Content-Length'] === undefined) {
      hdrs['Content-Length'] = Buffer.byteLength(body);
    }
    const req = http.request(
      {host: '127.0.0.1', port, method, path: p, headers: hdrs, agent: false, setHost: false},
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const buf = Buffer.concat(chunks);
          resolve({status: res.statusCode, headers: res.headers, body: buf, text: buf.toString('utf8')});
        });
        res.on('error', reject);
      });
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`${method} ${p}: no answer in ${timeoutMs} ms`)));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Sends raw bytes and gives everything the peer sent until it closed or went quiet.
function rawRequest(port, bytes, {quietMs = 500} = {}) {
  return new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1');
    const chunks = [];
    let timer = null;
    const done = () => {
      s.destroy();
      resolve(Buffer.concat(chunks).toString('latin1'));
    };
    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(done, quietMs);
    };
    s.on('connect', () => {
      s.write(bytes);
      arm();
    });
    s.on('data', (c) => {
      chunks.push(c);
      arm();
    });
    s.on('end', () => {
      clearTimeout(timer);
      done();
    });
    s.on('error', (e) => (chunks.length ? done() : reject(e)));
  });
}

// Opens /api/events; gives {res, text(), close()} once the headers are in.
function openStream(port, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get({host: '127.0.0.1', port, path: '/api/events', agent: false,
                          headers: {Host: `127.0.0.1:${port}`, ...headers}, setHost: false},
    (res) => {
      const chunks = [];
      const arrivals = [];
      res.on('data', (c) => {
        chunks.push(c);
        arrivals.push({at: Date.now(), text: c.toString('latin1')});
      });
      res.on('error', () => {});
      resolve({res, arrivals, text: () => Buffer.concat(chunks).toString('latin1'),
               close: () => req.destroy()});
    });
    req.on('error', reject);
  });
}

// A foreign program on a port: handler(req, res) answers HTTP; handler === 'close' accepts and
// drops every connection; handler === 'hang' accepts and never answers.
async function foreignServer(port, handler) {
  let server;
  const sockets = new Set();
  const seen = [];
  if (handler === 'close' || handler === 'hang') {
    server = net.createServer((s) => {
      sockets.add(s);
      s.on('close', () => sockets.delete(s));
      s.on('data', (d) => seen.push(d.toString('latin1')));
      s.on('error', () => {});
      if (handler === 'close') s.destroy();
    });
  } else {
    server = http.createServer((req, res) => {
      seen.push(`${req.method} ${req.url}`);
      handler(req, res);
    });
    server.on('connection', (s) => {
      sockets.add(s);
      s.on('close', () => sockets.delete(s));
    });
  }
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const f = {
    server, seen,
    close: () => new Promise((r) => {
      for (const s of sockets) s.destroy();
      server.close(() => r());
    }),
  };
  tracked.servers.add(f);
  return f;
}

// True when a listener can be bound on 127.0.0.1:port right now.
function canListen(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(false));
    s.listen({port, host: '127.0.0.1', exclusive: true}, () => s.close(() => resolve(true)));
  });
}

// True when something accepts connections on 127.0.0.1:port.
function canConnect(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });
}

// Fails early and clearly when another program holds the host's port range (the suite then
// cannot tell its own hosts from others).
async function assertRangeFree() {
  for (let p = FIRST_PORT; p <= LAST_PORT; p++) {
    if (await canConnect(p)) {
      assert.fail(`port ${p} is in use by another program; run the suite through tests/host/run.sh`);
    }
  }
}

function pidAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

// Ends everything the tests started: hosts (their process groups), stubs, foreign servers.
async function cleanupAll() {
  for (const h of tracked.hosts) {
    try {
      process.kill(-h.proc.pid, 'SIGKILL');
    } catch (e) {}
  }
  await Promise.all([...tracked.hosts].map((h) => Promise.race([h.exited, sleep(2000)])));
  for (const dir of tracked.stubDirs) {
    for (const c of stubCalls(dir)) {
      try {
        process.kill(c.pid, 'SIGKILL');
      } catch (e) {}
    }
  }
  tracked.stubDirs.clear();
  await Promise.all([...tracked.servers].map((f) => f.close()));
  tracked.servers.clear();
  if (!process.env.TAVARO_TEST_KEEP) {
    for (const d of tracked.dirs) fs.rmSync(d, {recursive: true, force: true});
  }
  tracked.dirs.clear();
}

// Local date and time of now at a fixed UTC offset in minutes (the TZ given to the host).
function localAt(offsetMin, ms = Date.now()) {
  const iso = new Date(ms + offsetMin * 60000).toISOString();
  return {date: iso.slice(0, 10), time: iso.slice(11, 19)};
}

module.exports = {
  REPO, HOST_BIN, WEB_DIR, FIRST_PORT, LAST_PORT, MARKER, EDGE, CHROME, BRAVE,
  windowArgs, sleep, tmpDir, installStub, sandbox, startHost, startServing, waitServing,
  waitExit, quit, alive, waitFor, stubCalls, streamEvents, waitStream, closeWindow, logLines,
  hasLog, request, rawRequest, openStream, foreignServer, canListen, canConnect, assertRangeFree,
  pidAlive, cleanupAll, localAt, readJsonl,
};
