// Window lifetime: the watchdog ends the host once the window's event stream is gone, reloads
// keep it alive, pings alone do not, and TAVARO_NO_AUTOQUIT turns the watchdog off.
'use strict';
const {test, before, afterEach, after} = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const H = require('./lib/harness');

before(() => H.assertRangeFree());
afterEach(() => H.cleanupAll());
after(() => H.cleanupAll());

const CLOSED = 'Fenster geschlossen, beende.';

function assertEndedAfter(h, since, minMs, maxMs, what) {
  const dt = h.exitedAt - since;
  assert.ok(dt >= minMs && dt <= maxMs, `${what}: ended ${dt} ms later, expected ${minMs}..${maxMs}`);
  assert.deepEqual(h.exit, {code: 0, signal: null});
}

test('the window closes: "Fenster geschlossen, beende." and exit 0 10 to 12 s later', async () => {
  const sb = H.sandbox();
  const h = await H.startServing(sb);
  await H.sleep(500);
  const closedAt = await H.closeWindow(sb.stubDir, h.window.pid);
  await H.waitExit(h, 16000);
  assertEndedAfter(h, closedAt, 10000, 12800, 'after the window closed');
  assert.equal(H.logLines(sb).at(-1).message, CLOSED);
});

test('a stalled upload when the window is gone: the host still ends 10 to 12 s after the window closed', async () => {
  const sb = H.sandbox();
  const h = await H.startServing(sb);
  assert.equal((await H.request(h.port, {method: 'PUT', path: '/api/data', body: '{"data":"alt"}'})).status, 200);
  const net = require('node:net');
  const sock = net.connect(h.port, '127.0.0.1');
  await new Promise((r) => sock.once('connect', r));
  let answer = '';
  sock.on('data', (d) => (answer += d.toString('utf8')));
  sock.on('error', () => {});
  // The head and a few bytes of a save, then nothing: the sender hangs for longer than the
  // watchdog's limit.
  sock.write(`PUT /api/data HTTP/1.1\r\nHost: 127.0.0.1:${h.port}\r\n` +
             'Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"baseVersion":1,"data":');
  await H.sleep(300);
  const closedAt = await H.closeWindow(sb.stubDir, h.window.pid);
  await H.waitExit(h, 16000);
  sock.destroy();
  assertEndedAfter(h, closedAt, 10000, 12800, 'after the window closed, beside the stalled upload');
  assert.equal(answer, '', 'the stalled upload was answered');
  assert.equal(H.logLines(sb).at(-1).message, CLOSED);
  assert.equal(JSON.parse(fs.readFileSync(sb.dataFile, 'utf8')).data, 'alt', 'the stalled save changed the file');
});

test('a reload (new stream within 10 s) keeps the host; the last stream ending ends it', async () => {
  const sb = H.sandbox();
  fs.writeFileSync(path.join(sb.stubDir, 'nostream'), '');
  const h = H.startHost(sb);
  const port = await H.waitServing(h);
  const s1 = await H.openStream(port);
  await H.sleep(300);
  s1.close();
  const closed1 = Date.now();
  await H.sleep(4000);
  const s2 = await H.openStream(port);
  await H.waitFor(() => s2.text() === ': hallo\n\n', 2000, () => 'hallo on the new stream');
  await H.sleep(closed1 + 12500 - Date.now());
  assert.ok(H.alive(h), 'ended although a new stream was open');
  s2.close();
  const closed2 = Date.now();
  await H.waitExit(h, 16000);
  assertEndedAfter(h, closed2, 10000, 12800, 'after the reloaded stream closed');
  assert.equal(H.logLines(sb).at(-1).message, CLOSED);
});

test('pings without a stream: the first ping counts as a window, the next check ends the host', async () => {
  const sb = H.sandbox();
  fs.writeFileSync(path.join(sb.stubDir, 'nostream'), '');
  const h = H.startHost(sb);
  const port = await H.waitServing(h);
  await H.waitFor(() => H.stubCalls(sb.stubDir).length === 1, 3000);
  await H.sleep(2500);
  assert.ok(H.alive(h), 'ended before any window connected');
  const r = await H.request(port, {method: 'POST', path: '/api/ping'});
  assert.equal(r.text, '{"version":0}\n');
  const pingedAt = Date.now();
  await H.waitExit(h, 5000);
  assertEndedAfter(h, pingedAt, 0, 2800, 'after the first ping');
  assert.equal(H.logLines(sb).at(-1).message, CLOSED);
});

test('TAVARO_NO_AUTOQUIT: closing the window leaves the host running; streams get ": ping" every 15 s', async () => {
  const sb = H.sandbox({noAutoquit: true});
  const h = await H.startServing(sb);
  const s = await H.openStream(h.port);
  const openedAt = Date.now();
  const closedAt = await H.closeWindow(sb.stubDir, h.window.pid);
  await H.waitFor(() => s.text().length > 9, 18000, () => `": ping" (got ${JSON.stringify(s.text())})`);
  assert.equal(s.text(), ': hallo\n\n: ping\n\n');
  const pingAt = s.arrivals.at(-1).at - openedAt;
  assert.ok(pingAt >= 14500 && pingAt <= 16500, `": ping" came ${pingAt} ms after the stream opened`);
  assert.ok(Date.now() - closedAt > 12500);
  s.close();
  await H.sleep(500);
  assert.ok(H.alive(h), 'the watchdog ran although TAVARO_NO_AUTOQUIT is set');
  assert.ok(!H.logLines(sb).some((l) => /beende/.test(l.message)));
  await H.quit(h);
});
