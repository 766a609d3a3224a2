// A window that never connects: the host gives up after 90 s. This file takes about 92 s and
// holds the first port all that time, so run.sh gives it a network of its own or runs it alone.
'use strict';
const {test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const H = require('./lib/harness');

before(() => H.assertRangeFree());
after(() => H.cleanupAll());

test('no window ever connects: "Kein Fenster verbunden, beende." and exit 0 90 to 92 s after the start', async () => {
  const sb = H.sandbox();
  fs.writeFileSync(path.join(sb.stubDir, 'nostream'), '');
  const h = H.startHost(sb);
  const port = await H.waitServing(h);
  await H.waitFor(() => H.stubCalls(sb.stubDir).length === 1, 3000);
  // Requests other than the stream and the ping do not count as a window.
  assert.equal((await H.request(port, {path: '/'})).status, 200);
  assert.equal((await H.request(port, {path: '/api/data'})).status, 200);
  await H.sleep(88000 - (Date.now() - h.startedAt));
  assert.ok(H.alive(h), 'ended before 90 s');
  await H.waitExit(h, 8000);
  const dt = h.exitedAt - h.startedAt;
  assert.ok(dt >= 90000 && dt <= 92800, `ended ${dt} ms after the start`);
  assert.deepEqual(h.exit, {code: 0, signal: null});
  assert.equal(H.logLines(sb).at(-1).message, 'Kein Fenster verbunden, beende.');
  assert.ok(!H.logLines(sb).some((l) => l.message === 'Fenster geschlossen, beende.'));
});
