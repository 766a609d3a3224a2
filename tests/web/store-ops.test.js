'use strict';
// Collection operations against the in-memory document service: requests, pages, chunks,
// masks and the account lookup.
const test = require('node:test');
const assert = require('node:assert');
const { closeAll, storeClient } = require('./store-support');

test.afterEach(closeAll);
const DOCS = 'http://127.0.0.1:47820/v1/projects/tavaro-local/databases/(default)/documents';

test('fsGet reads a document with the bearer token and raises 404 for a missing one', async () => {
  const c = await storeClient();
  c.cloud.put('tavaro_config/main', { types: ['A'] });
  const d = await c.wait('fsGet("tavaro_config/main")');
  assert.strictEqual(d.name, 'projects/tavaro-local/databases/(default)/documents/tavaro_config/main');
  assert.strictEqual(c.calls[0].url, DOCS + '/tavaro_config/main');
  assert.strictEqual(c.calls[0].headers.Authorization, 'Bearer tok');
  const st = await c.wait('fsGet("tavaro_config/none").then(() => "found", (e) => e.status)');
  assert.strictEqual(st, 404);
  c.close();
});

test('document paths are encoded segment by segment', async () => {
  const c = await storeClient();
  await c.wait('fsGet("tavaro_teams/a?b#c/months/2025-01").catch(() => 0)');
  assert.strictEqual(c.calls[0].url, DOCS + '/tavaro_teams/a%3Fb%23c/months/2025-01');
  c.close();
});

test('fsList fetches every page and concatenates them in order', async () => {
  const cases = [
    { n: 0, page: null, requests: 1 },
    { n: 5, page: 2, requests: 3 },
    { n: 301, page: null, requests: 2 },
  ];
  for (const { n, page, requests } of cases) {
    const c = await storeClient();
    for (let i = 0; i < n; i++) c.cloud.put('tavaro_categories/k' + String(i).padStart(4, '0'), { name: 'n' + i });
    c.cloud.pageSize = page;
    const ids = await c.wait('fsList("tavaro_categories").then((l) => l.map((d) => d.name.split("/").pop()))');
    assert.strictEqual(ids.length, n);
    assert.deepStrictEqual(ids, [...ids].sort());
    assert.strictEqual(c.calls.length, requests, `${n} documents`);
    assert.ok(c.calls[0].url.endsWith('/tavaro_categories?pageSize=300'));
    if (requests > 1) assert.match(c.calls[1].url, /\?pageSize=300&pageToken=\d+$/);
    c.close();
  }
});

test('a failing page fails the whole listing', async () => {
  const c = await storeClient();
  for (let i = 0; i < 4; i++) c.cloud.put('tavaro_categories/k' + i, { name: 'n' });
  c.cloud.pageSize = 2;
  c.cloud.fail = (call) => (call.url.includes('pageToken') ? { status: 500, body: { error: { message: 'INTERNAL' } } } : null);
  assert.strictEqual(await c.wait('fsList("tavaro_categories").then(() => "ok", (e) => e.status)'), 500);
  c.close();
});

test('fsCommit sends chunks of 450 writes, in order, one after the other', async () => {
  for (const [n, sizes] of [[0, []], [1, [1]], [450, [450]], [451, [450, 1]], [901, [450, 450, 1]]]) {
    const c = await storeClient();
    await c.wait(`fsCommit(Array.from({ length: ${n} }, (_, i) => ({ update: { name: docName('tavaro_categories/k' + i), fields: fsFields({ i }) } })))`);
    assert.deepStrictEqual(c.cloud.commits.map((w) => w.length), sizes, `${n} writes`);
    if (n) {
      const order = c.cloud.commits.flat().map((w) => w.update.fields.i.integerValue);
      assert.deepStrictEqual(order, Array.from({ length: n }, (_, i) => String(i)));
      assert.strictEqual(c.calls[0].headers['Content-Type'], 'application/json');
    }
    c.close();
  }
});

test('fsCommit stops at the first failing chunk; earlier chunks stay applied', async () => {
  const c = await storeClient();
  let k = 0;
  c.cloud.fail = (call) => (call.url.endsWith(':commit') && ++k === 2 ? { status: 403, body: { error: { message: 'PERMISSION_DENIED x' } } } : null);
  const st = await c.wait(`fsCommit(Array.from({ length: 1000 }, (_, i) => ({ update: { name: docName('tavaro_categories/k' + i), fields: {} } }))).then(() => 0, (e) => e.status)`);
  assert.strictEqual(st, 403);
  assert.strictEqual(c.cloud.commits.length, 1);
  assert.strictEqual(c.calls.length, 2);
  assert.strictEqual(c.cloud.paths('tavaro_categories/').length, 450);
  c.close();
});

test('fsQuery posts one field filter and returns only rows with documents', async () => {
  const c = await storeClient();
  c.cloud.put('tavaro_teams/t1', { accessUids: ['u1', 'u2'] });
  c.cloud.put('tavaro_teams/t2', { accessUids: ['u3'] });
  const ids = await c.wait('fsQuery("tavaro_teams", "accessUids", "ARRAY_CONTAINS", "u1").then((l) => l.map((d) => d.name.split("/").pop()))');
  assert.deepStrictEqual(ids, ['t1']);
  const call = c.calls[0];
  assert.strictEqual(call.url, DOCS + ':runQuery');
  assert.deepStrictEqual(JSON.parse(call.body), { structuredQuery: { from: [{ collectionId: 'tavaro_teams' }],
    where: { fieldFilter: { field: { fieldPath: 'accessUids' }, op: 'ARRAY_CONTAINS', value: { stringValue: 'u1' } } } } });
  assert.deepStrictEqual(await c.wait('fsQuery("tavaro_teams", "accessUids", "ARRAY_CONTAINS", "none")'), []);
  c.close();
});

test('patchDoc masks exactly the keys given; a null value removes its field; no key sends nothing', async () => {
  const c = await storeClient();
  c.cloud.put('tavaro_gesuche/p1', { status: 'offen', roles: 'Entry', team: 'T' });
  await c.wait('patchDoc("tavaro_gesuche", "p1", { status: "besetzt", team: null })');
  assert.deepStrictEqual(c.cloud.get('tavaro_gesuche/p1'), { status: 'besetzt', roles: 'Entry' });
  assert.strictEqual(c.calls[0].method, 'PATCH');
  assert.strictEqual(c.calls[0].url, DOCS + '/tavaro_gesuche/p1?updateMask.fieldPaths=status&updateMask.fieldPaths=team');
  assert.strictEqual(await c.wait('patchDoc("tavaro_gesuche", "p1", {})'), null);
  assert.strictEqual(c.calls.length, 1);
  assert.deepStrictEqual(c.cloud.get('tavaro_gesuche/p1'), { status: 'besetzt', roles: 'Entry' });
  c.close();
});

test('createDoc posts the flat body to the collection; deleteDoc removes the document', async () => {
  const c = await storeClient();
  const d = await c.wait('createDoc("tavaro_bewerbungen", { uid: "u1", leadUids: [], at: new Date(0) })');
  const id = d.name.split('/').pop();
  assert.deepStrictEqual(c.cloud.get('tavaro_bewerbungen/' + id), { uid: 'u1', leadUids: [], at: '1970-01-01T00:00:00.000Z' });
  assert.strictEqual(c.calls[0].method, 'POST');
  await c.wait(`deleteDoc("tavaro_bewerbungen", ${JSON.stringify(id)})`);
  assert.strictEqual(c.cloud.get('tavaro_bewerbungen/' + id), undefined);
  assert.strictEqual(c.calls[1].method, 'DELETE');
  c.close();
});

test('lookupUserByEmail tries the address as typed, then in lower case, and takes the first match', async () => {
  const c = await storeClient();
  c.cloud.put('tavaro_users/ua', { name: 'Al', email: 'al@x.de' });
  c.cloud.put('tavaro_users/ub', { name: 'Al2', email: 'al@x.de' });
  c.cloud.put('tavaro_users/uc', { name: 'Ce', email: 'Ce@X.de' });
  const cases = [
    ['  Al@X.de ', { uid: 'ua', name: 'Al', email: 'al@x.de' }, 2],
    ['al@x.de', { uid: 'ua', name: 'Al', email: 'al@x.de' }, 1],
    ['Ce@X.de', { uid: 'uc', name: 'Ce', email: 'Ce@X.de' }, 1],
    ['nobody@x.de', null, 1],
    ['Nobody@x.de', null, 2],
  ];
  for (const [mail, want, queries] of cases) {
    const before = c.calls.length;
    assert.deepStrictEqual(await c.wait(`lookupUserByEmail(${JSON.stringify(mail)})`), want, mail);
    assert.strictEqual(c.calls.length - before, queries, mail);
  }
  c.close();
});

test('a network failure reaches the caller as an error without status', async () => {
  const c = await storeClient();
  c.cloud.fail = () => 'offline';
  const r = await c.wait('fsGet("tavaro_config/main").then(() => 1, (e) => [e.message, e.status === undefined])');
  assert.deepStrictEqual(r, ['Keine Verbindung zum Internet bzw. zur Datenbank.', true]);
  c.close();
});

test('a listing whose page token repeats ends instead of looping', async () => {
  const c = await storeClient();
  c.cloud.fail = (call) => (call.url.includes('tavaro_categories') ? { body: { documents: [{ name: 'x/y/k1', fields: {} }], nextPageToken: 'same' } } : null);
  const n = await c.wait('fsList("tavaro_categories").then((l) => l.length)');
  assert.strictEqual(n, 2);
  assert.strictEqual(c.calls.length, 2);
});
