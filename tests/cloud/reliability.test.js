// Durability after kill -9, concurrent masked updates of one month document, the staff
// commands and --first-account-staff, and the site.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { start, startWithStaff, cli, call, signUp, signIn, name, tempDir, S, M } = require('./server.js');

const entryWrite = (rel, day, member, status) => ({
  update: { name: name(rel), fields: { days: M({ [day]: M({ m: M({ [member]: M({ s: S(status) }) }) }) }) } },
  updateMask: { fieldPaths: [`days.\`${day}\`.m.${member}`] },
});

test('a commit answered 200 survives kill -9 right after', async () => {
  const { srv, staff } = await startWithStaff();
  const rel = 'tavaro_teams/Tdur/months/2026-07';
  const answered = [];
  for (let i = 0; i < 20; i++) {
    const r = await call('POST', `${srv.docs}:commit`, { token: staff.idToken,
      body: { writes: [entryWrite(rel, '2026-07-01', `M${i}`, 'a')] } });
    assert.equal(r.status, 200, r.text);
    answered.push(`M${i}`);
  }
  const ex = await srv.kill9();
  assert.equal(ex.sig, 'SIGKILL');
  const again = await start({ dataDir: srv.dataDir });
  try {
    const token = (await signIn(again, staff.email)).idToken;
    const r = await call('GET', `${again.docs}/${rel}`, { token });
    assert.equal(r.status, 200, r.text);
    const m = r.json.fields.days.mapValue.fields['2026-07-01'].mapValue.fields.m.mapValue.fields;
    assert.deepEqual(Object.keys(m).sort(), [...answered].sort());
  } finally {
    await again.stop();
  }
});

test('under 32 concurrent writers, every commit answered 200 survives kill -9 in mid-stream', async () => {
  const { srv, staff } = await startWithStaff();
  const clients = 32;
  // Four clients share each month document, so commits to one document and to different ones
  // both run while the server is killed.
  const relOf = (c) => `tavaro_teams/Tk9/months/2026-${String((c % 8) + 1).padStart(2, '0')}`;
  const answered = [];  // [rel, member, status] of every write answered 200
  let killed = false;
  let refused = 0;
  const runClient = async (c) => {
    for (let i = 0; !killed; i++) {
      const member = `C${c}x${i}`, status = i % 2 ? 'a' : 'e';
      let r;
      try {
        r = await call('POST', `${srv.docs}:commit`, { token: staff.idToken,
          body: { writes: [entryWrite(relOf(c), '2026-07-01', member, status)] } });
      } catch {
        return;  // the server is gone
      }
      if (r.status === 200) answered.push([relOf(c), member, status]);
      else if (!killed) refused++;
    }
  };
  const running = Array.from({ length: clients }, (_, c) => runClient(c));
  while (answered.length < 400) await new Promise((r) => setTimeout(r, 2));
  killed = true;
  const ex = await srv.kill9();  // writes of every client are in flight now
  await Promise.all(running);
  assert.equal(ex.sig, 'SIGKILL');
  assert.equal(refused, 0);
  const again = await start({ dataDir: srv.dataDir });
  try {
    const token = (await signIn(again, staff.email)).idToken;
    const stored = new Map();
    for (let k = 1; k <= 8; k++) {
      const rel = `tavaro_teams/Tk9/months/2026-${String(k).padStart(2, '0')}`;
      const r = await call('GET', `${again.docs}/${rel}`, { token });
      assert.equal(r.status, 200, r.text);
      stored.set(rel, r.json.fields.days.mapValue.fields['2026-07-01'].mapValue.fields.m.mapValue.fields);
    }
    const lost = answered.filter(([rel, member, status]) => stored.get(rel)[member]?.mapValue.fields.s.stringValue !== status);
    assert.deepEqual(lost, []);
  } finally {
    await again.stop();
  }
});

test('concurrent clients committing masked updates of one month document lose none', async () => {
  const { srv, staff } = await startWithStaff();
  try {
    const rel = 'tavaro_teams/Tconc/months/2026-08';
    const clients = 8;
    const perClient = 25;
    const runClient = async (c) => {
      for (let i = 0; i < perClient; i++) {
        const day = `2026-08-${String((i % 28) + 1).padStart(2, '0')}`;
        const r = await call('POST', `${srv.docs}:commit`, { token: staff.idToken,
          body: { writes: [entryWrite(rel, day, `C${c}x${i}`, 'a')] } });
        assert.equal(r.status, 200, r.text);
      }
    };
    await Promise.all(Array.from({ length: clients }, (_, c) => runClient(c)));
    const r = await call('GET', `${srv.docs}/${rel}`, { token: staff.idToken });
    const days = r.json.fields.days.mapValue.fields;
    const got = new Set();
    for (const d of Object.values(days)) for (const k of Object.keys(d.mapValue.fields.m.mapValue.fields)) got.add(k);
    assert.equal(got.size, clients * perClient);
  } finally {
    await srv.stop();
  }
});

test('staff grant, list and revoke; --first-account-staff makes only the first account staff', async () => {
  const srv = await start({ args: ['--first-account-staff'] });
  const first = await signUp(srv, 'Erste@Example.org');
  const second = await signUp(srv, 'zweite@example.org');
  const leiter = (who) => call('GET', `${srv.docs}/tavaro_leiter/${who.uid}`, { token: who.idToken });
  let r = await leiter(first);
  assert.equal(r.status, 200, r.text);
  // Made at sign-up, before any profile exists: the name stays empty so that the client greets
  // the first staff member by the profile's name rather than by the address.
  assert.deepEqual(r.json.fields, { name: S('') });
  assert.equal((await leiter(second)).status, 404);

  // The second account's profile name becomes its staff name; e-mail matches in any case.
  await call('PATCH', `${srv.docs}/tavaro_users/${second.uid}`, { token: second.idToken,
    body: { fields: { name: S('Zweite Person'), email: S('zweite@example.org'), createdAt: { timestampValue: '2026-01-01T00:00:00Z' } } } });
  let out = cli(srv.dataDir, 'staff', 'grant', 'ZWEITE@example.org');
  assert.equal(out.status, 0, out.stderr);
  r = await leiter(second);
  assert.equal(r.status, 200, r.text);
  assert.deepEqual(r.json.fields, { name: S('Zweite Person') });
  out = cli(srv.dataDir, 'staff', 'list');
  assert.equal(out.status, 0, out.stderr);
  assert.match(out.stdout, new RegExp(`^${first.uid}\\terste@example.org\\t$`, 'm'));
  assert.match(out.stdout, new RegExp(`${second.uid}\\tzweite@example.org\\tZweite Person`));
  out = cli(srv.dataDir, 'staff', 'revoke', 'erste@example.org');
  assert.equal(out.status, 0, out.stderr);
  assert.equal((await leiter(first)).status, 404);
  out = cli(srv.dataDir, 'staff', 'grant', 'niemand@example.org');
  assert.notEqual(out.status, 0);
  assert.match(out.stderr, /niemand@example.org/);
  await srv.stop();

  // Without the flag the first account is not staff.
  const plain = await start();
  const acc = await signUp(plain, 'a@example.org');
  r = await call('GET', `${plain.docs}/tavaro_leiter/${acc.uid}`, { token: acc.idToken });
  assert.equal(r.status, 404, r.text);
  await plain.stop();
});

test('the site: files, version.json for other origins, the download, nothing outside the folder', async () => {
  const site = tempDir('site');
  fs.writeFileSync(path.join(site, 'index.html'), '<!doctype html><title>T</title>');
  fs.writeFileSync(path.join(site, 'version.json'), '{"version":"1.2.3"}');
  fs.writeFileSync(path.join(site, 'app.js'), 'var x = 1;');
  fs.writeFileSync(path.join(site, '.hidden'), 'secret');
  fs.writeFileSync(path.join(path.dirname(site), 'outside.txt'), 'outside');
  const srv = await start({ args: ['--site', site] });
  try {
    let r = await call('GET', `${srv.base}/`);
    assert.equal(r.status, 200);
    assert.match(r.headers.get('content-type'), /text\/html/);
    r = await call('GET', `${srv.base}/version.json`, { headers: { Origin: 'http://127.0.0.1:47831' } });
    assert.equal(r.status, 200);
    assert.deepEqual(r.json, { version: '1.2.3' });
    assert.equal(r.headers.get('access-control-allow-origin'), '*');
    r = await call('GET', `${srv.base}/app.js`);
    assert.match(r.headers.get('content-type'), /javascript/);
    assert.equal((await call('GET', `${srv.base}/download/Tavaro-Anwesenheit.zip`)).status, 404);
    fs.mkdirSync(path.join(site, 'download'));
    fs.writeFileSync(path.join(site, 'download', 'Tavaro-Anwesenheit.zip'), Buffer.from([0x50, 0x4b, 3, 4]));
    r = await fetch(`${srv.base}/download/Tavaro-Anwesenheit.zip`);
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('content-type'), 'application/zip');
    assert.deepEqual([...new Uint8Array(await r.arrayBuffer())], [0x50, 0x4b, 3, 4]);
    for (const bad of ['/.hidden', '/..%2Foutside.txt', '/%2e%2e/outside.txt', '/nothing.html']) {
      assert.equal((await call('GET', srv.base + bad)).status, 404, bad);
    }
    assert.equal((await call('POST', `${srv.base}/index.html`, { raw: 'x' })).status, 405);
  } finally {
    await srv.stop();
  }
});

test('the command line refuses a remote address without --allow-remote', async () => {
  const out = cli(tempDir('cli'), '--listen', '0.0.0.0:0');
  assert.equal(out.status, 2);
  assert.match(out.stderr, /--allow-remote/);
  assert.match(out.stderr, /TLS/);
});

test('the server runs as the process started, with more freed blocks kept per thread', async () => {
  const before = process.env.GLIBC_TUNABLES;
  delete process.env.GLIBC_TUNABLES;
  const srv = await start();
  try {
    // It started itself anew with the setting (the loader reads it only at the start), in the
    // same process: the one the caller started is the one that answers.
    const env = fs.readFileSync(`/proc/${srv.proc.pid}/environ`, 'utf8').split('\0');
    assert.deepEqual(env.filter((e) => e.startsWith('GLIBC_TUNABLES=')), ['GLIBC_TUNABLES=glibc.malloc.tcache_count=200']);
    const r = await call('GET', `${srv.docs}/tavaro_teams/T1`);
    assert.equal(r.status, 403, r.text);
  } finally {
    await srv.stop();
    if (before !== undefined) process.env.GLIBC_TUNABLES = before;
  }
});
