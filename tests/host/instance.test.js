// Start-up and instance control: the port scan with its hello probe, handover to a running
// instance, the error when no port is free, the log, and what a started browser inherits.
'use strict';
const {test, before, afterEach, after} = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const H = require('./lib/harness');

before(() => H.assertRangeFree());
afterEach(() => H.cleanupAll());
after(() => H.cleanupAll());

const FIRST = H.FIRST_PORT;

test('a second start hands over: a window on the running instance, exit 0 at once, two windows counted', async () => {
  const sbA = H.sandbox();
  const a = await H.startServing(sbA);
  assert.equal(a.port, FIRST);

  // The same data folder, as two starts of one installation have; a stub of its own.
  const sbB = H.sandbox({dataDir: sbA.dataDir});
  const b = H.startHost(sbB);
  const exit = await H.waitExit(b, 3000);
  assert.deepEqual(exit, {code: 0, signal: null});
  assert.ok(b.exitedAt - b.startedAt < 2000, `handover took ${b.exitedAt - b.startedAt} ms`);

  // The new window opens on the running instance's address with the new start's profile.
  const callB = await H.waitStream(sbB.stubDir);
  assert.deepEqual(callB.args, H.windowArgs(`http://127.0.0.1:${FIRST}/`, sbB.profile));
  assert.equal(await H.canConnect(FIRST + 1), false, 'the handover start must not serve');
  // Whether the handover start writes to the shared log is open, but only one "Läuft auf"
  // may be in it, and the running instance's later lines must still land in it whole.
  assert.equal(H.logLines(sbA).filter((l) => l.message.startsWith('Läuft auf')).length, 1);
  assert.equal(H.stubCalls(sbA.stubDir).length, 1, 'the running instance opened no new window');

  // The instance lives until both windows are gone and 10 s have passed.
  await H.closeWindow(sbA.stubDir, a.window.pid);
  await H.sleep(12500);
  assert.ok(H.alive(a), 'ended while the second window was still open');
  const closedAt = await H.closeWindow(sbB.stubDir, callB.pid);
  const exitA = await H.waitExit(a, 15000);
  assert.deepEqual(exitA, {code: 0, signal: null});
  const dt = a.exitedAt - closedAt;
  assert.ok(dt >= 10000 && dt <= 12800, `ended ${dt} ms after the last window closed`);
  assert.equal(H.logLines(sbA).at(-1).message, 'Fenster geschlossen, beende.');
  assert.ok(!fs.readFileSync(sbA.logFile, 'latin1').includes('\0'), 'holes in the shared log');
});

test('a foreign program on the first port: the scan takes the next one', async () => {
  const cases = [
    ['HTTP server without the marker', (req, res) => {
      res.writeHead(200, {'Content-Type': 'application/json'});
      res.end('{"app":"something-else"}\n');
    }],
    ['HTTP server answering 404', (req, res) => {
      res.writeHead(404);
      res.end('not found');
    }],
    ['listener that drops every connection', 'close'],
    ['listener that accepts and never answers', 'hang'],
  ];
  for (const [name, handler] of cases) {
    const foreign = await H.foreignServer(FIRST, handler);
    const sb = H.sandbox({noAutoquit: true});
    const h = H.startHost(sb);
    const port = await H.waitServing(h, 5000);
    const took = Date.now() - h.startedAt;
    assert.equal(port, FIRST + 1, name);
    await H.waitStream(sb.stubDir);
    assert.deepEqual(H.stubCalls(sb.stubDir)[0].args,
                     H.windowArgs(`http://127.0.0.1:${FIRST + 1}/`, sb.profile), name);
    if (typeof handler === 'function') {
      assert.deepEqual(foreign.seen, ['GET /api/hello'], `${name}: the probe`);
    }
    if (handler === 'hang') {
      assert.match(foreign.seen.join(''), /^GET \/api\/hello HTTP\/1\.1\r\n/, name);
      assert.ok(took >= 750, `${name}: the probe gave up after ${took} ms, before its 800 ms`);
    }
    const hello = await H.request(port, {path: '/api/hello'});
    assert.equal(hello.text, '{"app":"tavaro-anwesenheit-v1"}\n', name);
    await H.quit(h);
    await H.cleanupAll();
  }
});

test('the marker anywhere in the probe answer counts, whatever the status: handover', async () => {
  const foreign = await H.foreignServer(FIRST, (req, res) => {
    res.writeHead(500, {'Content-Type': 'text/html'});
    res.end('<p>error page of tavaro-anwesenheit-v1 (old build)</p>');
  });
  const sb = H.sandbox();
  const h = H.startHost(sb);
  assert.deepEqual(await H.waitExit(h, 3000), {code: 0, signal: null});
  const call = await H.waitFor(() => H.stubCalls(sb.stubDir)[0], 3000);
  assert.deepEqual(call.args, H.windowArgs(`http://127.0.0.1:${FIRST}/`, sb.profile));
  assert.ok(foreign.seen.includes('GET /api/hello'));
  assert.equal(await H.canConnect(FIRST + 1), false);
});

test('an instance on the second port while the first is free again: the new start takes the first', async () => {
  const foreign = await H.foreignServer(FIRST, 'close');
  const sbA = H.sandbox({noAutoquit: true});
  const a = await H.startServing(sbA);
  assert.equal(a.port, FIRST + 1);
  await foreign.close();

  const sbB = H.sandbox({noAutoquit: true});
  const b = await H.startServing(sbB);
  assert.equal(b.port, FIRST, 'a second instance on the first port');
  assert.equal(H.stubCalls(sbA.stubDir).length, 1, 'no window was handed to the instance on the second port');
  assert.deepEqual(H.stubCalls(sbB.stubDir)[0].args, H.windowArgs(`http://127.0.0.1:${FIRST}/`, sbB.profile));
  await H.quit(b);
  await H.quit(a);
});

test('an instance behind a foreign program that never answers: the scan waits out the probe, then hands over', async () => {
  const foreign = await H.foreignServer(FIRST, 'hang');
  const sbA = H.sandbox({noAutoquit: true});
  const a = await H.startServing(sbA);
  assert.equal(a.port, FIRST + 1);

  const sbB = H.sandbox({dataDir: sbA.dataDir});
  const b = H.startHost(sbB);
  assert.deepEqual(await H.waitExit(b, 4000), {code: 0, signal: null});
  const took = b.exitedAt - b.startedAt;
  assert.ok(took >= 750, `gave up on the silent port after ${took} ms`);
  const call = await H.waitStream(sbB.stubDir);
  assert.deepEqual(call.args, H.windowArgs(`http://127.0.0.1:${FIRST + 1}/`, sbB.profile));
  assert.equal(await H.canConnect(FIRST + 2), false, 'the handover start must not serve');
  await foreign.close();
  await H.quit(a);
});

test('every port busy without the marker: the error is shown, exit 0, no server, no window', async () => {
  const foreign = [];
  for (let p = H.FIRST_PORT; p <= H.LAST_PORT; p++) {
    foreign.push(await H.foreignServer(p, (req, res) => res.end('{"app":"other"}')));
  }
  const sb = H.sandbox();
  const h = H.startHost(sb);
  const exit = await H.waitExit(h, 10000);
  assert.deepEqual(exit, {code: 0, signal: null});
  const text = 'Es konnte kein freier lokaler Port gefunden werden.';
  assert.ok(h.stderr.includes(text), `stderr: ${h.stderr}`);
  assert.ok(H.hasLog(sb, text), `log: ${fs.readFileSync(sb.logFile, 'utf8')}`);
  assert.ok(!H.logLines(sb).some((l) => l.message.startsWith('Läuft auf')));
  for (const f of foreign) assert.equal(f.seen.filter((s) => s === 'GET /api/hello').length, 1);
  await H.sleep(300);
  assert.equal(H.stubCalls(sb.stubDir).length, 0, 'a window was opened');
});

test('the port is free again right after the host ends while the browser it started runs on', async () => {
  const sb = H.sandbox();
  const h = await H.startServing(sb);
  const stubPid = h.window.pid;

  // The browser holds no descriptor of the host: not the listener, not the log or data files.
  const fds = fs.readdirSync(`/proc/${stubPid}/fd`).map((fd) => {
    try {
      return fs.readlinkSync(`/proc/${stubPid}/fd/${fd}`);
    } catch (e) {
      return '';
    }
  });
  const listeners = new Set(listeningInodes(FIRST));
  assert.ok(listeners.size > 0, 'could not find the listening socket in /proc/net/tcp');
  for (const target of fds) {
    assert.ok(!target.startsWith(sb.dataDir), `the browser inherited ${target}`);
    const m = /^socket:\[(\d+)\]$/.exec(target);
    if (m) assert.ok(!listeners.has(m[1]), 'the browser inherited the listening socket');
  }

  await H.quit(h);
  assert.ok(H.pidAlive(stubPid), 'the stub browser should still run');
  assert.equal(await H.canListen(FIRST), true, 'the port is still held after the host ended');

  // And a new start takes the same port again.
  const sb2 = H.sandbox({noAutoquit: true});
  const h2 = await H.startServing(sb2);
  assert.equal(h2.port, FIRST);
  await H.quit(h2);
});

// Inodes of the sockets listening on 127.0.0.1:port.
function listeningInodes(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  return fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)
      .map((l) => l.trim().split(/\s+/))
      .filter((f) => f.length > 9 && f[1] === `0100007F:${hex}` && f[3] === '0A')
      .map((f) => f[9]);
}

test('the log: emptied at start, one "YYYY-MM-DD HH:MM:SS message" line per event in local time', async () => {
  // A fixed offset of -10:00 makes the local date differ from UTC's for most of the day.
  const sb = H.sandbox({tz: 'TVR+10'});
  fs.writeFileSync(sb.logFile, 'line of an earlier run\n');
  const before = H.localAt(-600);
  const h = await H.startServing(sb);
  await H.quit(h);
  const raw = fs.readFileSync(sb.logFile, 'utf8');
  assert.ok(!raw.includes('earlier run'), 'the log was not emptied');
  assert.ok(!raw.includes('\r'), 'carriage return in the log');
  assert.ok(raw.endsWith('\n'));
  const lines = H.logLines(sb);
  assert.deepEqual(lines.map((l) => l.message), [
    `Start, Datenordner: ${sb.dataDir}`,
    `Läuft auf http://127.0.0.1:${FIRST}/`,
    `Fenster geöffnet mit ${sb.stub}`,
  ]);
  const afterT = H.localAt(-600);
  for (const l of lines) {
    const stamp = `${l.date} ${l.time}`;
    assert.ok(stamp >= `${before.date} ${before.time}` && stamp <= `${afterT.date} ${afterT.time}`,
              `log time ${stamp} is not local time (${before.date} ${before.time} .. ${afterT.time})`);
  }
});

test('TAVARO_DATA_DIR that does not exist yet is created with its parents', async () => {
  const root = H.tmpDir();
  const dir = path.join(root, 'a', 'b', 'Daten');
  const sb = H.sandbox({dataDir: dir, noAutoquit: true});
  const h = await H.startServing(sb);
  assert.ok(fs.statSync(dir).isDirectory());
  const r = await H.request(h.port, {path: '/api/data'});
  assert.equal(r.status, 200);
  assert.equal(JSON.parse(r.text).path, dir);
  await H.quit(h);
});

test('data folder without TAVARO_DATA_DIR: beside the executable, else the XDG configuration folder', async () => {
  // An empty TAVARO_DATA_DIR counts as unset; the executable is a copy in a temporary folder,
  // so every folder the host may choose lies in the sandbox.
  const cases = [
    // [name, block the folder beside the executable, XDG_CONFIG_HOME set, expected folder]
    ['beside the executable', false, false, (exeDir) => path.join(exeDir, 'Tavaro-Anwesenheit-Daten')],
    ['XDG_CONFIG_HOME when the folder beside cannot be made', true, true,
      (exeDir, sb) => path.join(sb.root, 'xdg', 'Tavaro-Anwesenheit')],
    ['HOME/.config without XDG_CONFIG_HOME', true, false,
      (exeDir, sb) => path.join(sb.home, '.config', 'Tavaro-Anwesenheit')],
  ];
  for (const [name, block, xdg, expected] of cases) {
    const exeDir = H.tmpDir();
    const bin = path.join(exeDir, 'tavaro-anwesenheit');
    fs.copyFileSync(H.HOST_BIN, bin);
    fs.chmodSync(bin, 0o755);
    if (block) fs.writeFileSync(path.join(exeDir, 'Tavaro-Anwesenheit-Daten'), 'a file, not a folder');
    const sb = H.sandbox({noAutoquit: true, env: {TAVARO_DATA_DIR: ''}});
    if (xdg) sb.env.XDG_CONFIG_HOME = path.join(sb.root, 'xdg');
    const dir = expected(exeDir, sb);
    Object.assign(sb, {dataDir: dir, logFile: path.join(dir, 'protokoll.txt')});
    const h = H.startHost(sb, {bin});
    const port = await H.waitServing(h);
    assert.ok(H.hasLog(sb, `Start, Datenordner: ${dir}`), name);
    assert.equal(JSON.parse((await H.request(port, {path: '/api/data'})).text).path, dir, name);
    assert.equal(fs.existsSync(path.join(dir, '.schreibtest')), false, `${name}: write test left behind`);
    assert.equal(fs.existsSync(path.join(sb.root, 'daten', 'protokoll.txt')), false, name);
    await H.quit(h);
    await H.cleanupAll();
  }
});

test('browser search: bases in order, the three browsers of a base before the next base', async () => {
  const cases = [
    // [name, installs as [env var, relative path], expected index into installs]
    ['Edge under ProgramFiles(x86), Chrome under ProgramFiles',
      [['ProgramFiles(x86)', H.EDGE], ['ProgramFiles', H.CHROME]], 0],
    ['Chrome under ProgramFiles(x86), Edge only under LOCALAPPDATA',
      [['LOCALAPPDATA', H.EDGE], ['ProgramFiles(x86)', H.CHROME]], 1],
    ['Brave and Chrome under ProgramFiles: Chrome first',
      [['ProgramFiles', H.BRAVE], ['ProgramFiles', H.CHROME], ['LOCALAPPDATA', H.EDGE]], 1],
    ['only Brave under LOCALAPPDATA', [['LOCALAPPDATA', H.BRAVE]], 0],
    ['the installation folders before a Chromium on PATH', [['PATH', 'chromium'], ['LOCALAPPDATA', H.BRAVE]], 1],
  ];
  for (const [name, installs, want] of cases) {
    const sb = H.sandbox({localAppData: false, noAutoquit: true});
    const bases = {};
    const stubs = installs.map(([envVar, rel]) => {
      if (envVar === 'PATH') return H.installStub(sb.bin, rel);
      bases[envVar] = bases[envVar] || path.join(sb.root, envVar.replace(/[()]/g, '_'));
      return H.installStub(bases[envVar], rel);
    });
    Object.assign(sb.env, bases);
    const h = H.startHost(sb);
    const port = await H.waitServing(h);
    const started = path.dirname(stubs[want]);
    const call = await H.waitStream(started);
    const profile = bases.LOCALAPPDATA ? path.join(bases.LOCALAPPDATA, 'Tavaro-Anwesenheit', 'Fenster')
                                       : path.join(sb.dataDir, '.fenster-profil');
    assert.deepEqual(call.args, H.windowArgs(`http://127.0.0.1:${port}/`, profile), name);
    stubs.forEach((s, i) => {
      if (i !== want) assert.equal(H.stubCalls(path.dirname(s)).length, 0, `${name}: ${s} started too`);
    });
    assert.ok(H.hasLog(sb, `Fenster geöffnet mit ${stubs[want]}`), name);
    await H.quit(h);
    await H.cleanupAll();
  }
});

test('without LOCALAPPDATA or browser bases a Chromium on PATH is used, with the profile in the data folder', async () => {
  const sb = H.sandbox({localAppData: false, noAutoquit: true});
  const stub = H.installStub(sb.bin, 'chromium');
  const h = H.startHost(sb);
  const port = await H.waitServing(h);
  const call = await H.waitStream(sb.bin);
  assert.deepEqual(call.args,
                   H.windowArgs(`http://127.0.0.1:${port}/`, path.join(sb.dataDir, '.fenster-profil')));
  assert.ok(H.hasLog(sb, `Fenster geöffnet mit ${stub}`));
  assert.equal(fs.existsSync(path.join(sb.dataDir, '.fenster-profil')), false,
               'the host must leave creating the profile folder to the browser');
  await H.quit(h);
});

test('no browser at all: the address goes to the desktop\'s URL opener, and the host serves on', async () => {
  const sb = H.sandbox({localAppData: false, noAutoquit: true});
  const opener = H.installStub(sb.bin, 'xdg-open');
  const h = H.startHost(sb);
  const port = await H.waitServing(h);
  const call = await H.waitFor(() => H.stubCalls(sb.bin)[0], 3000, () => 'the URL opener');
  assert.equal(call.exe, opener);
  assert.deepEqual(call.args, [`http://127.0.0.1:${port}/`]);
  assert.ok(!H.logLines(sb).some((l) => l.message.startsWith('Fenster geöffnet')));

  // /api/open-folder shows the data folder with the same opener and answers ok.
  const r = await H.request(port, {method: 'POST', path: '/api/open-folder'});
  assert.equal(r.status, 200);
  assert.equal(r.text, '{"ok":true}\n');
  const folder = await H.waitFor(() => H.stubCalls(sb.bin)[1], 3000, () => 'the folder opener');
  assert.deepEqual(folder.args, [sb.dataDir]);
  await H.quit(h);
});

test('no browser and no URL opener: nothing is started, the host serves on, open-folder still answers ok', async () => {
  const sb = H.sandbox({localAppData: false, noAutoquit: true});
  const h = H.startHost(sb);
  const port = await H.waitServing(h);
  await H.sleep(600);
  assert.ok(H.alive(h));
  assert.ok(!H.logLines(sb).some((l) => l.message.startsWith('Fenster geöffnet')));
  const r = await H.request(port, {path: '/api/open-folder'});
  assert.equal(r.text, '{"ok":true}\n');
  assert.equal((await H.request(port, {path: '/api/hello'})).status, 200);
  await H.quit(h);
});
