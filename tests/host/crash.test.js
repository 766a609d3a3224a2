// The host killed with SIGKILL during a save: while the body arrives and the new file is
// written ahead, and at any moment of a save. The data file is always the old or the new one,
// whole, and nothing written ahead is left behind.
'use strict';
const {test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const H = require('./lib/harness');

before(async () => {
  await H.assertRangeFree();
});

after(async () => {
  await H.cleanupAll();
});

const put = (port, body) => H.request(port, {method: 'PUT', path: '/api/data', body,
                                             headers: {'Content-Type': 'application/json'}});

// A save body of about `mb` megabytes whose data is an object with rows marked `mark`.
function bigBody(baseVersion, mark, mb) {
  const rows = [];
  const n = Math.ceil(mb * 1e6 / 60);
  for (let i = 0; i < n; i++) rows.push(`{"i":${i},"mark":"${mark}","t":"Training <${i % 7}>"}`);
  return `{"baseVersion":${baseVersion},"data":{"mark":"${mark}","rows":[${rows.join(',')}]}}`;
}

// Opens a raw PUT /api/data and sends its head and `part` of `body`.
async function startUpload(port, body, part) {
  const sock = net.connect(port, '127.0.0.1');
  await new Promise((r, j) => {
    sock.once('connect', r);
    sock.once('error', j);
  });
  sock.on('error', () => {});
  sock.write(`PUT /api/data HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n` +
             `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n`);
  sock.write(body.slice(0, part));
  return sock;
}

// The files the host holds open in `dir` that have no name there: [{fd, size}].
function unnamedFilesIn(pid, dir) {
  const found = [];
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    let target;
    try {
      target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch (e) {
      continue;
    }
    if (target.startsWith(dir + '/') && target.endsWith(' (deleted)')) {
      found.push({fd, size: fs.statSync(`/proc/${pid}/fd/${fd}`).size});
    }
  }
  return found;
}

const listing = (dir) => fs.readdirSync(dir).filter((n) => n !== 'protokoll.txt').sort();

async function kill9(h) {
  process.kill(-h.proc.pid, 'SIGKILL');
  await H.waitExit(h, 3000);
}

test('SIGKILL while a large body arrives and its file is written ahead: the data file and the folder stay as they were', async () => {
  const sb = H.sandbox({noAutoquit: true});
  const h = await H.startServing(sb);
  assert.equal((await put(h.port, bigBody(0, 'alt', 1))).status, 200);
  assert.equal((await put(h.port, '{"baseVersion":1,"data":"stand"}')).status, 200);
  const before = fs.readFileSync(sb.dataFile);
  const names = listing(sb.dataDir);

  const body = bigBody(2, 'neu', 20);
  const sock = await startUpload(h.port, body, Math.floor(body.length * 0.6));
  // The first 60 % are checked and written ahead, into a file without a name.
  let ahead = [];
  await H.waitFor(() => {
    ahead = unnamedFilesIn(h.proc.pid, sb.dataDir);
    return ahead.length === 1 && ahead[0].size > 8e6;
  }, 10000, () => `a file written ahead in the data folder: ${JSON.stringify(ahead)}`);
  assert.deepEqual(listing(sb.dataDir), names, 'a file was named before the body was whole');
  await kill9(h);
  sock.destroy();

  assert.deepEqual(fs.readFileSync(sb.dataFile), before, 'the data file changed');
  assert.deepEqual(listing(sb.dataDir), names, 'something was left in the data folder');
  const again = H.startHost(sb);
  await H.waitServing(again);
  const g = await H.request(again.port, {path: '/api/data'});
  assert.equal(JSON.parse(g.text).version, 2);
  assert.equal(JSON.parse(g.text).data, 'stand');
  await kill9(again);
});

test('SIGKILL at any moment of a large save: the data file is the old one or the new one, whole', async (t) => {
  const oldBody = bigBody(0, 'alt', 6);
  const newBody = bigBody(1, 'neu', 6);
  const seen = {alt: 0, neu: 0};
  // Kill times spread over the body's arrival, its check and write; the last kill comes
  // after the answer.
  const delays = [0, 15, 30, 45, 60, 80, 100, 130, 170, 'answered'];
  for (const delay of delays) {
    const sb = H.sandbox({noAutoquit: true});
    const h = await H.startServing(sb);
    assert.equal((await put(h.port, oldBody)).status, 200);
    const sock = await startUpload(h.port, newBody, newBody.length);
    if (delay === 'answered') {
      let answer = '';
      sock.on('data', (d) => (answer += d));
      await H.waitFor(() => answer.endsWith('}\n'), 10000, () => 'the save\'s answer');
      assert.match(answer, /^HTTP\/1\.1 200 /);
    } else {
      await H.sleep(delay);
    }
    await kill9(h);
    sock.destroy();
    const text = fs.readFileSync(sb.dataFile, 'utf8');
    let env;
    try {
      env = JSON.parse(text);
    } catch (e) {
      assert.fail(`killed after ${delay} ms: the data file is not whole: ${e.message}`);
    }
    const mark = env.data.mark;
    assert.ok(mark === 'alt' || mark === 'neu', `killed after ${delay} ms: data ${mark}`);
    assert.equal(env.version, mark === 'alt' ? 1 : 2, `killed after ${delay} ms`);
    if (delay === 'answered') assert.equal(mark, 'neu', 'an answered save was lost');
    assert.equal(env.data.rows.length, JSON.parse(mark === 'alt' ? oldBody : newBody).data.rows.length);
    seen[mark]++;
    // What is left besides the data file is at most the named temporary file of a save that
    // was about to take the data file's place.
    const rest = listing(sb.dataDir).filter((n) => n !== path.basename(sb.dataFile) &&
                                                  n !== 'Sicherungen');
    assert.ok(rest.every((n) => n === path.basename(sb.dataFile) + '.tmp'), rest.join(','));
    const again = H.startHost(sb);
    await H.waitServing(again);
    const g = JSON.parse((await H.request(again.port, {path: '/api/data'})).text);
    assert.equal(g.data.mark, mark, `killed after ${delay} ms: the restarted host reads another file`);
    await kill9(again);
  }
  t.diagnostic(`old file after ${seen.alt} kills, new file after ${seen.neu}`);
});
