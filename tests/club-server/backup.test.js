// Backups of a club's server while it runs: `tavaro-cloud backup` while four clients write; the
// copy opens, passes integrity_check and holds every write acknowledged before the backup
// began; `tavaro-cloud restore` gives exactly that state; a damaged copy, and a restore while
// the server runs, are refused with a clear message and change nothing.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const c = require('./lib');
const h = require('../e2e/lib/harness');

const M = (fields) => ({ mapValue: { fields } });
const S = (s) => ({ stringValue: s });
const name = (rel) => `projects/${c.PROJECT}/databases/(default)/documents/${rel}`;
const entryWrite = (rel, member) => ({
  update: { name: name(rel), fields: { days: M({ '2026-03-02': M({ m: M({ [member]: M({ s: S('a') }) }) }) }) } },
  updateMask: { fieldPaths: [`days.\`2026-03-02\`.m.${member}`] },
});
const monthOf = (client) => `tavaro_teams/Tbk/months/2026-0${client + 1}`;

/// Runs a command of tavaro-cloud on a data folder without blocking the writers.
function cli(dataDir, ...args) {
  return new Promise((resolve) => {
    const p = spawn(c.CLOUD_BIN, ['--data', dataDir, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    p.stdout.on('data', (d) => { stdout += d; });
    p.stderr.on('data', (d) => { stderr += d; });
    p.on('exit', (status) => resolve({ status, stdout, stderr }));
  });
}
/// The whole content of a database file as SQL text, the same for equal states.
function dump(file) {
  const r = spawnSync('sqlite3', ['-readonly', file, '.dump docs doc_index auth_accounts auth_refresh_tokens'],
    { encoding: 'utf8', maxBuffer: 256 << 20 });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}
/// The member keys written into the four clients' month documents, as a server reads them.
async function writtenKeys(base, token) {
  const keys = new Set();
  for (let client = 0; client < 4; client++) {
    const r = await c.request('GET', `${c.docsUrl(base)}/${monthOf(client)}`, { token });
    if (r.status === 404) continue;
    assert.equal(r.status, 200, r.text);
    for (const k of Object.keys(r.json.fields.days.mapValue.fields['2026-03-02'].mapValue.fields.m.mapValue.fields)) keys.add(k);
  }
  return keys;
}
async function categoryCount(base, token) {
  let n = 0;
  let pageToken = '';
  do {
    const r = await c.request('GET', `${c.docsUrl(base)}/tavaro_categories?pageSize=1000${pageToken ? `&pageToken=${pageToken}` : ''}`, { token });
    assert.equal(r.status, 200, r.text);
    n += (r.json.documents || []).length;
    pageToken = r.json.nextPageToken || '';
  } while (pageToken);
  return n;
}

let cloud, staff, copy;
const CATEGORIES = 1800;
before(async () => {
  cloud = await c.startCloud();
  staff = await h.restSignUp(cloud, 'leitung@example.org');
  for (let from = 0; from < CATEGORIES; from += 450) {
    const writes = [];
    for (let i = from; i < Math.min(CATEGORIES, from + 450); i++) {
      writes.push({ update: { name: name(`tavaro_categories/K${String(i).padStart(5, '0')}`), fields: { name: S(`Kategorie ${i} `.repeat(8)) } } });
    }
    const r = await c.request('POST', `${cloud.docs}:commit`, { token: staff.idToken, body: { writes } });
    assert.equal(r.status, 200, r.text);
  }
});
after(async () => { if (cloud) await cloud.stop(); });

test('a backup while four clients write holds every write acknowledged before it began; restore gives exactly that state', async () => {
  const acked = [];
  let stop = false;
  const writer = async (client) => {
    for (let i = 0; !stop; i++) {
      const key = `C${client}x${i}`;
      const r = await c.request('POST', `${cloud.docs}:commit`, { token: staff.idToken, body: { writes: [entryWrite(monthOf(client), key)] } });
      assert.equal(r.status, 200, r.text);
      acked.push(key);
    }
  };
  const writers = [0, 1, 2, 3].map(writer);
  await c.sleep(400);
  const ackedBefore = acked.slice();
  const made = await cli(cloud.dataDir, 'backup');
  const countAtEnd = acked.length;
  await c.sleep(200);
  stop = true;
  await Promise.all(writers);
  assert.equal(made.status, 0, made.stderr);
  copy = /Gesichert: (\S+)/.exec(made.stdout)[1];
  assert.match(path.basename(copy), /^tavaro-cloud-\d{4}-\d{2}-\d{2}\.sqlite$/);
  assert.ok(ackedBefore.length > 20 && acked.length > countAtEnd, `the clients wrote before, during and after (${ackedBefore.length}, ${countAtEnd}, ${acked.length})`);

  const check = spawnSync('sqlite3', ['-readonly', copy, 'PRAGMA integrity_check'], { encoding: 'utf8' });
  assert.equal(check.stdout.trim(), 'ok', check.stderr);

  // The copy opens as a data folder of its own (with the same signing key, so tokens hold).
  const copyDir = c.tempDir('copy');
  fs.copyFileSync(copy, path.join(copyDir, 'tavaro-cloud.sqlite'));
  fs.copyFileSync(path.join(cloud.dataDir, 'auth-signing.key'), path.join(copyDir, 'auth-signing.key'));
  const opened = await c.startCloud({ dataDir: copyDir, args: ['--listen', '127.0.0.1:47822'] });
  let inCopy;
  try {
    inCopy = await writtenKeys('http://127.0.0.1:47822', staff.idToken);
    assert.equal(await categoryCount('http://127.0.0.1:47822', staff.idToken), CATEGORIES);
  } finally {
    await opened.stop();
  }
  const missing = ackedBefore.filter((k) => !inCopy.has(k));
  assert.deepEqual(missing, [], 'every write acknowledged before the backup began is in the copy');
  const allAcked = new Set(acked);
  assert.deepEqual([...inCopy].filter((k) => !allAcked.has(k)), []);

  // Restore, with the server stopped: exactly the copy's state.
  await cloud.stop();
  const restored = await cli(cloud.dataDir, 'restore', copy);
  assert.equal(restored.status, 0, restored.stderr);
  assert.match(restored.stdout, /Der vorige Stand liegt in \S+vor-wiederherstellung-/);
  assert.equal(dump(path.join(cloud.dataDir, 'tavaro-cloud.sqlite')), dump(copy));
  await cloud.start();
  assert.deepEqual([...await writtenKeys(cloud.base, staff.idToken)].sort(), [...inCopy].sort());
});

test('restore refuses while the server runs, and refuses a damaged copy, changing nothing', async () => {
  assert.ok(copy, 'the backup of the test before');
  const live = path.join(cloud.dataDir, 'tavaro-cloud.sqlite');
  const running = await cli(cloud.dataDir, 'restore', copy);
  assert.equal(running.status, 1);
  assert.match(running.stderr, /läuft noch .*zuerst den Dienst beenden/);

  await cloud.stop();
  const before = dump(live);
  const saved = () => fs.readdirSync(path.join(cloud.dataDir, 'backups')).filter((f) => f.startsWith('vor-')).length;
  const savedBefore = saved();
  const damaged = path.join(c.tempDir('damaged'), 'tavaro-cloud-2026-01-01.sqlite');
  fs.copyFileSync(copy, damaged);
  const fd = fs.openSync(damaged, 'r+');
  fs.writeSync(fd, Buffer.alloc(4096, 0x5a), 0, 4096, 4096 * 6);
  fs.closeSync(fd);
  const notDb = path.join(path.dirname(damaged), 'notiz.sqlite');
  fs.writeFileSync(notDb, 'keine Datenbank\n'.repeat(400));
  for (const [file, why] of [[damaged, /beschädigt|keine lesbare SQLite-Datenbank/], [notDb, /keine lesbare SQLite-Datenbank/]]) {
    const r = await cli(cloud.dataDir, 'restore', file);
    assert.equal(r.status, 1, file);
    assert.match(r.stderr, why);
    assert.ok(r.stderr.includes(file), r.stderr);
    assert.match(r.stderr, /Es wurde nichts geändert\./);
  }
  assert.equal(dump(live), before, 'the database is unchanged');
  assert.equal(saved(), savedBefore, 'nothing was saved or replaced');
  await cloud.start();
});
