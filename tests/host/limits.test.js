// The host under slow and many connections: 408 for a request that stops arriving, idle
// keep-alive connections closed, event streams kept, and a cap on open connections that
// closes the oldest idle ones instead of growing the process.
'use strict';
const {test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const H = require('./lib/harness');

let sb;
let host;
let port;

before(async () => {
  await H.assertRangeFree();
  sb = H.sandbox({noAutoquit: true});
  host = await H.startServing(sb);
  port = host.port;
});

after(async () => {
  try {
    if (host) await H.quit(host);
  } finally {
    await H.cleanupAll();
  }
});

// A raw connection that records what arrives and when it is closed.
function connection(bytes = '') {
  return new Promise((resolve, reject) => {
    const c = {text: '', closedAt: null, lastSentAt: null, sock: net.connect(port, '127.0.0.1')};
    c.sock.on('data', (d) => (c.text += d.toString('latin1')));
    c.sock.on('close', () => (c.closedAt = Date.now()));
    c.sock.on('error', () => {});
    c.sock.once('connect', () => {
      if (bytes) c.sock.write(bytes);
      c.lastSentAt = Date.now();
      resolve(c);
    });
    c.sock.once('error', reject);
  });
}

function threads(pid) {
  return Number(/^Threads:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

test('30 s without progress: a half-sent request gets 408 and is closed, an idle connection is closed quietly, a stream stays', async () => {
  const hostHeader = `Host: 127.0.0.1:${port}\r\n`;
  const halfHead = await connection(`GET /api/hello HTTP/1.1\r\n${hostHeader}Accept: */*`);
  const halfBody = await connection(`PUT /api/data HTTP/1.1\r\n${hostHeader}Content-Length: 1000\r\n\r\n{"data":`);
  const halfChunked = await connection(`PUT /api/data HTTP/1.1\r\n${hostHeader}Transfer-Encoding: chunked\r\n\r\n40\r\n{"da`);
  const kept = await connection(`GET /api/hello HTTP/1.1\r\n${hostHeader}\r\n`);
  const silent = await connection();
  const stream = await H.openStream(port);
  // A head that dribbles in, a byte every 5 s, is still arriving after 30 s and is answered.
  const dribbled = await connection();
  const raw = `GET /api/hello HTTP/1.1\r\n${hostHeader}\r\n`;
  const pieces = [raw.slice(0, 4), raw.slice(4, 8), raw.slice(8, 20), raw.slice(20, 30), raw.slice(30, raw.length - 2)];
  for (const piece of pieces) {
    dribbled.sock.write(piece);
    await H.sleep(7000);
  }
  dribbled.sock.write('\r\n');
  await H.waitFor(() => dribbled.text.includes(H.MARKER), 3000, () => 'the dribbled request\'s answer');
  assert.equal(dribbled.closedAt, null);

  const limited = [halfHead, halfBody, halfChunked, kept, silent];
  await H.waitFor(() => limited.every((c) => c.closedAt !== null), 10000,
                  () => `closed: ${limited.map((c) => c.closedAt !== null)}`);
  for (const [name, c] of [['half head', halfHead], ['half body', halfBody], ['half chunked body', halfChunked]]) {
    assert.match(c.text, /^HTTP\/1\.1 408 Request Timeout\r\n/, `${name}: ${JSON.stringify(c.text)}`);
    assert.match(c.text, /\r\nConnection: close\r\n/, name);
    const after = c.closedAt - c.lastSentAt;
    assert.ok(after >= 29500 && after <= 36000, `${name}: closed ${after} ms after its last byte`);
  }
  assert.match(kept.text, /^HTTP\/1\.1 200 OK\r\n/);
  assert.equal(kept.text.indexOf('HTTP/1.1', 1), -1, `the idle connection got a second answer: ${kept.text}`);
  assert.equal(silent.text, '');
  for (const [name, c] of [['idle after an answer', kept], ['never used', silent]]) {
    const after = c.closedAt - c.lastSentAt;
    assert.ok(after >= 29500 && after <= 36000, `${name}: closed ${after} ms after connecting`);
  }
  // The stream outlived every limit and carries its keep-alive comments.
  assert.ok(stream.text().startsWith(': hallo\n\n: ping\n\n: ping\n\n'), JSON.stringify(stream.text()));
  assert.ok(!stream.res.complete, 'the event stream was ended');
  stream.close();
  dribbled.sock.destroy();
  const r = await H.request(port, {path: '/api/hello'});
  assert.equal(r.status, 200);
  assert.ok(!fs.existsSync(sb.dataFile), 'a half-sent save wrote the data file');
});

test('beyond 4096 open connections the oldest idle ones are closed; threads and memory stay small; the host answers', async () => {
  const total = 4400;
  const conns = [];
  for (let i = 0; i < total; i++) {
    conns.push(await connection());
    if (i % 500 === 499) await H.sleep(50);
  }
  await H.sleep(500);
  const r = await H.request(port, {path: '/api/hello'});
  assert.equal(r.status, 200);
  const closed = conns.map((c, i) => (c.closedAt !== null ? i : -1)).filter((i) => i >= 0);
  // The window's stream and the hello request also count; the newest 3 900 stay open.
  assert.ok(closed.length >= total - 4096, `only ${closed.length} of ${total} idle connections were closed`);
  assert.ok(closed.every((i) => i < total - 3900), `a new connection was closed: ${closed.slice(-3)}`);
  assert.ok(closed.every((c) => conns[c].text === ''), 'a closed idle connection got bytes');
  const st = threads(host.proc.pid);
  assert.ok(st <= 16, `the host runs ${st} threads`);
  const fds = fs.readdirSync(`/proc/${host.proc.pid}/fd`).length;
  assert.ok(fds <= 4096 + 40, `the host holds ${fds} descriptors`);
  const rss = Number(/^VmRSS:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${host.proc.pid}/status`, 'utf8'))[1]);
  assert.ok(rss < 64 * 1024, `the host holds ${rss} KiB with 4 096 idle connections`);
  for (const c of conns) c.sock.destroy();
});
