// HTTP-level tests of the document operations against the real tavaro-cloud.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startWithStaff, call, signUp, name, S, I, M } = require('./server.js');

let srv, staff;
test.before(async () => { ({ srv, staff } = await startWithStaff()); });
test.after(async () => { await srv.stop(); });

const get = (rel, token = staff.idToken) => call('GET', `${srv.docs}/${rel}`, { token });
const patch = (rel, body, query = '', token = staff.idToken) =>
  call('PATCH', `${srv.docs}/${rel}${query}`, { token, body });
const commit = (writes, token = staff.idToken) =>
  call('POST', `${srv.docs}:commit`, { token, body: { writes } });

test('every value kind round-trips in canonical form', async () => {
  const sent = {
    n: { nullValue: null },
    b: { booleanValue: true },
    i: { integerValue: '-9223372036854775808' },
    i2: { integerValue: 42 },
    d: { doubleValue: 2.5 },
    d3: { doubleValue: 3 },
    nan: { doubleValue: 'NaN' },
    t: { timestampValue: '2026-05-01T12:30:00.5+02:00' },
    s: S('Grüße „Tavaro“ 🎮'),
    y: { bytesValue: 'AAEC/w==' },
    r: { referenceValue: name('tavaro_teams/T9') },
    g: { geoPointValue: { latitude: 52.52, longitude: 13.405 } },
    a: { arrayValue: { values: [I(1), S('x'), M({ k: { booleanValue: false } })] } },
    ae: { arrayValue: { values: [] } },
    m: M({ inner: M({ deeper: { arrayValue: { values: [{ nullValue: null }] } } }) }),
    me: { mapValue: {} },
  };
  const want = {
    ...sent,
    i2: I(42),
    d3: { doubleValue: 3 },
    t: { timestampValue: '2026-05-01T10:30:00.500Z' },
    ae: { arrayValue: {} },
  };
  const w = await patch('tavaro_teams/Tkinds', { fields: sent });
  assert.equal(w.status, 200, w.text);
  assert.deepEqual(w.json.fields, want);
  const r = await get('tavaro_teams/Tkinds');
  assert.equal(r.status, 200);
  assert.deepEqual(r.json.fields, want);
  assert.equal(r.json.name, name('tavaro_teams/Tkinds'));
  // 3.0 stays a double on the wire, distinct from the integer 3.
  assert.match(r.text, /"d3":\{"doubleValue":3\.0\}/);
});

test('masked updates: listed paths set or removed, unlisted ignored, missing document created', async () => {
  const rel = 'tavaro_teams/Tmask/months/2026-05';
  const day = (m, extra = {}) => M({ days: M({ '2026-05-01': M({ m: M(m), ...extra }) }) }).mapValue.fields;
  // Creates the month with one entry and a day type.
  let r = await patch(rel, { fields: day({ M1: M({ s: S('a') }) }, { type: S('Training') }) },
    '?updateMask.fieldPaths=days.%602026-05-01%60.m.M1&updateMask.fieldPaths=days.%602026-05-01%60.type');
  assert.equal(r.status, 200, r.text);
  // A second entry; the body's M1 differs but M1 is not listed, so it stays.
  r = await commit([{
    update: { name: name(rel), fields: day({ M1: M({ s: S('x') }), M2: M({ s: S('e') }) }) },
    updateMask: { fieldPaths: ['days.`2026-05-01`.m.M2'] },
  }]);
  assert.equal(r.status, 200, r.text);
  // Removing the type: listed, absent from the body.
  r = await commit([{ update: { name: name(rel), fields: day({}) }, updateMask: { fieldPaths: ['days.`2026-05-01`.type'] } }]);
  assert.equal(r.status, 200, r.text);
  r = await get(rel);
  assert.deepEqual(r.json.fields, day({ M1: M({ s: S('a') }), M2: M({ s: S('e') }) }));
  // Removing both entries leaves an empty map, as the service does.
  r = await commit([{ update: { name: name(rel), fields: {} },
    updateMask: { fieldPaths: ['days.`2026-05-01`.m.M1', 'days.`2026-05-01`.m.M2'] } }]);
  assert.equal(r.status, 200, r.text);
  r = await get(rel);
  assert.deepEqual(r.json.fields, { days: M({ '2026-05-01': M({ m: { mapValue: {} } }) }) });
  // A patch without mask replaces the whole document.
  r = await patch(rel, { fields: { only: S('x') } });
  assert.deepEqual((await get(rel)).json.fields, { only: S('x') });
  // A backquoted name holding a backquote and a backslash.
  r = await commit([{ update: { name: name(rel), fields: { 'we`ird\\': S('v') } }, updateMask: { fieldPaths: ['`we\\`ird\\\\`'] } }]);
  assert.equal(r.status, 200, r.text);
  assert.deepEqual((await get(rel)).json.fields, { only: S('x'), 'we`ird\\': S('v') });
});

test('create chooses a 20-character id; get of a missing document answers 404', async () => {
  const fields = { game: S('Valorant'), team: S(''), teamId: S(''), leadUids: { arrayValue: {} },
    status: S('offen'), authorUid: S(staff.uid), authorName: S('L'), createdAt: { timestampValue: '2026-05-01T00:00:00Z' } };
  const r = await call('POST', `${srv.docs}/tavaro_gesuche`, { token: staff.idToken, body: { fields } });
  assert.equal(r.status, 200, r.text);
  const id = r.json.name.split('/').pop();
  assert.match(id, /^[A-Za-z0-9]{20}$/);
  assert.deepEqual((await get(`tavaro_gesuche/${id}`)).json.fields, fields);
  const missing = await get('tavaro_teams/nope');
  assert.equal(missing.status, 404);
  assert.equal(missing.json.error.status, 'NOT_FOUND');
  assert.equal(missing.json.error.code, 404);
});

test('listing pages through all documents in id order', async () => {
  const ids = Array.from({ length: 305 }, (_, i) => `c${String(i).padStart(3, '0')}`);
  const writes = ids.map((id, i) => ({ update: { name: name(`tavaro_categories/${id}`),
    fields: { name: S(`Spiel ${i}`), color: S('#112233'), order: I(i) } } }));
  const shuffled = [...writes].reverse();
  assert.equal((await commit(shuffled)).status, 200);
  const seen = [];
  let token = '';
  let pages = 0;
  do {
    const r = await get(`tavaro_categories?pageSize=300${token ? '&pageToken=' + encodeURIComponent(token) : ''}`);
    assert.equal(r.status, 200, r.text);
    pages++;
    for (const d of r.json.documents || []) seen.push(d.name.split('/').pop());
    token = r.json.nextPageToken || '';
  } while (token);
  assert.equal(pages, 2);
  assert.deepEqual(seen, ids);
  // Small pages give the same order.
  const r = await get('tavaro_categories?pageSize=7');
  assert.deepEqual(r.json.documents.map((d) => d.name.split('/').pop()), ids.slice(0, 7));
  // An empty collection answers no documents and no token.
  const empty = await get('tavaro_teams/none/months');
  assert.equal(empty.status, 200);
  assert.deepEqual(empty.json, {});
  assert.equal((await get('tavaro_categories?pageToken=%%%')).status, 400);
});

test('commit: 450, 451 and 500 writes pass, 501 are refused, and nothing of a refused commit is stored', async () => {
  const writes = (n, tag) => Array.from({ length: n }, (_, i) => ({
    update: { name: name('tavaro_teams/Tbig/months/2026-06'), fields: { days: M({ [`2026-06-${tag}`]: M({ m: M({ [`M${i}`]: M({ s: S('a') }) }) }) }) } },
    updateMask: { fieldPaths: [`days.\`2026-06-${tag}\`.m.M${i}`] },
  }));
  let r = await commit(writes(450, '01'));
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json.writeResults.length, 450);
  r = await commit(writes(451, '04'));
  assert.equal(r.status, 200, r.text);
  r = await commit(writes(500, '02'));
  assert.equal(r.status, 200, r.text);
  r = await commit(writes(501, '03'));
  assert.equal(r.status, 400);
  assert.equal(r.json.error.status, 'INVALID_ARGUMENT');
  assert.match(r.json.error.message, /500/);
  const days = (await get('tavaro_teams/Tbig/months/2026-06')).json.fields.days.mapValue.fields;
  assert.equal(Object.keys(days['2026-06-01'].mapValue.fields.m.mapValue.fields).length, 450);
  assert.equal(Object.keys(days['2026-06-02'].mapValue.fields.m.mapValue.fields).length, 500);
  assert.equal(Object.keys(days['2026-06-04'].mapValue.fields.m.mapValue.fields).length, 451);
  assert.equal(days['2026-06-03'], undefined);
});

test('commit is all or nothing: a bad value, a failed precondition or a refusal stores nothing', async () => {
  const good = { update: { name: name('tavaro_teams/Tatomic'), fields: { name: S('A') } } };
  assert.equal((await patch('tavaro_teams/Tkinds', { fields: { name: S('K') } })).status, 200);
  const cases = [
    { bad: { update: { name: name('tavaro_teams/Tatomic2'), fields: { x: { integerValue: '1.5' } } } }, status: 400, word: 'INVALID_ARGUMENT' },
    { bad: { update: { name: name('tavaro_teams/Tmissing'), fields: {} }, currentDocument: { exists: true } }, status: 404, word: 'NOT_FOUND' },
    { bad: { update: { name: name('tavaro_teams/Tkinds'), fields: {} }, currentDocument: { exists: false } }, status: 409, word: 'ALREADY_EXISTS' },
    { bad: { update: { name: name('tavaro_teams/Tkinds'), fields: {} }, currentDocument: { updateTime: '2000-01-01T00:00:00Z' } }, status: 400, word: 'FAILED_PRECONDITION' },
    { bad: { delete: name('tavaro_teams/../x') }, status: 400, word: 'INVALID_ARGUMENT' },
    { bad: { update: { name: 'projects/other/databases/(default)/documents/tavaro_teams/T', fields: {} } }, status: 400, word: 'INVALID_ARGUMENT' },
    { bad: { update: { name: name('tavaro_teams/T'), fields: {} }, updateMask: { fieldPaths: ['a-b'] } }, status: 400, word: 'INVALID_ARGUMENT' },
    { bad: { update: { name: name('tavaro_unknown/x'), fields: {} } }, status: 403, word: 'PERMISSION_DENIED' },
  ];
  for (const c of cases) {
    const r = await commit([good, c.bad]);
    assert.equal(r.status, c.status, JSON.stringify(c.bad) + ' ' + r.text);
    assert.equal(r.json.error.status, c.word);
    assert.equal((await get('tavaro_teams/Tatomic')).status, 404, 'first write of the commit was kept');
  }
  // With a matching updateTime the precondition passes.
  const cur = await get('tavaro_teams/Tkinds');
  const r = await commit([{ update: { name: name('tavaro_teams/Tkinds'), fields: { v: I(1) } }, updateMask: { fieldPaths: ['v'] },
    currentDocument: { updateTime: cur.json.updateTime } }]);
  assert.equal(r.status, 200, r.text);
  const deny = await call('POST', `${srv.docs}:commit`, { body: { writes: [good] } });
  assert.equal(deny.status, 403);
  assert.equal(deny.json.error.message, 'Missing or insufficient permissions.');
});

test('runQuery answers EQUAL and ARRAY_CONTAINS matches; batchGet answers found and missing', async () => {
  const team = (id, uids) => ({ update: { name: name(`tavaro_teams/${id}`), fields: {
    name: S(id), accessUids: { arrayValue: { values: uids.map(S) } } } } });
  assert.equal((await commit([team('Q1', ['u1', 'u2']), team('Q2', ['u2']), team('Q3', [])])).status, 200);
  const q = (filter) => call('POST', `${srv.docs}:runQuery`, { token: staff.idToken,
    body: { structuredQuery: { from: [{ collectionId: 'tavaro_teams' }], where: { fieldFilter: filter } } } });
  let r = await q({ field: { fieldPath: 'accessUids' }, op: 'ARRAY_CONTAINS', value: S('u2') });
  assert.equal(r.status, 200, r.text);
  assert.deepEqual(r.json.filter((x) => x.document).map((x) => x.document.name.split('/').pop()), ['Q1', 'Q2']);
  r = await q({ field: { fieldPath: 'name' }, op: 'EQUAL', value: S('Q3') });
  assert.deepEqual(r.json.map((x) => x.document && x.document.fields.name.stringValue), ['Q3']);
  r = await q({ field: { fieldPath: 'name' }, op: 'EQUAL', value: S('none') });
  assert.equal(r.json.length, 1);
  assert.equal(r.json[0].document, undefined);
  assert.ok(r.json[0].readTime);
  r = await q({ field: { fieldPath: 'name' }, op: 'SOUNDS_LIKE', value: S('x') });
  assert.equal(r.status, 400);
  assert.match(r.json.error.message, /SOUNDS_LIKE/);

  r = await call('POST', `${srv.docs}:batchGet`, { token: staff.idToken,
    body: { documents: [name('tavaro_teams/Q1'), name('tavaro_teams/absent')] } });
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json[0].found.name, name('tavaro_teams/Q1'));
  assert.equal(r.json[1].missing, name('tavaro_teams/absent'));
});

test('bad input answers 400 with a clear message and changes nothing', async () => {
  const rel = 'tavaro_teams/Tbad';
  assert.equal((await patch(rel, { fields: { keep: S('yes') } })).status, 200);
  const deep = (n) => { let v = S('x'); for (let i = 0; i < n; i++) v = M({ a: v }); return v; };
  const big = 'x'.repeat(1024 * 1024);
  const url = `${srv.docs}/${rel}`;
  const cases = [
    { what: 'malformed JSON', raw: '{"fields": {', msg: /malformed JSON/ },
    { what: 'not an object', raw: '[1]', msg: /expected an object/ },
    { what: 'invalid UTF-8', raw: Buffer.from([0x7b, 0x22, 0xff, 0x22, 0x3a, 0x31, 0x7d]), msg: /UTF-8/ },
    { what: 'wrong type', body: { fields: { keep: { stringValue: 5 } } }, msg: /stringValue must be text/ },
    { what: 'unknown kind', body: { fields: { keep: { setValue: 1 } } }, msg: /unknown value kind/ },
    { what: 'nesting 21', body: { fields: { keep: deep(20) } }, msg: /deeper than 20/ },
    { what: 'JSON nesting', raw: '['.repeat(100000), msg: /nesting deeper/ },
    { what: 'document over 1 MiB', body: { fields: { keep: S(big) } }, msg: /exceeds the maximum allowed size/ },
    { what: 'invalid mask', body: { fields: {} }, query: '?updateMask.fieldPaths=2026-05-01', msg: /backquotes/ },
    { what: 'unknown body member', body: { felds: {} }, msg: /Unknown name "felds"/ },
  ];
  for (const c of cases) {
    const r = await call('PATCH', url + (c.query || ''), { token: staff.idToken, body: c.body, raw: c.raw });
    assert.equal(r.status, 400, `${c.what}: ${r.text.slice(0, 200)}`);
    assert.equal(r.json.error.status, 'INVALID_ARGUMENT', c.what);
    assert.equal(r.json.error.code, 400, c.what);
    assert.match(r.json.error.message, c.msg, c.what);
    assert.equal(r.headers.get('access-control-allow-origin'), '*', c.what);
  }
  // A body over 10 MiB is refused by its size (413), readable by the page as well.
  const huge = await call('PATCH', url, { token: staff.idToken,
    raw: '{"fields":{"keep":{"stringValue":"' + 'y'.repeat(10 * 1024 * 1024) + '"}}}' });
  assert.equal(huge.status, 413, huge.text.slice(0, 200));
  assert.equal(huge.json.error.code, 413);
  assert.match(huge.json.error.message, /10485760/);
  assert.equal(huge.headers.get('access-control-allow-origin'), '*');
  assert.deepEqual((await get(rel)).json.fields, { keep: S('yes') });
  // Invalid resource names.
  for (const bad of ['tavaro_teams/__x__', 'tavaro_teams/a%2Fb/months/x', 'tavaro_teams%2FTbad', 'tavaro_teams//x', 'tavaro_teams/%2E%2E']) {
    const r = await get(bad);
    assert.equal(r.status, 400, bad + ' ' + r.text);
  }
  const other = await call('GET', `${srv.base}/v1/projects/other/databases/(default)/documents/tavaro_teams/x`, { token: staff.idToken });
  assert.equal(other.status, 404);
});

test('the 1 MiB limit counts the document name as the service measures it', async () => {
  // Measure of a document with one text field "keep": name + 1 + 32, then per field its name + 1
  // and the text's UTF-8 bytes + 1. At the limit it is stored; one byte more is refused, although
  // the stored text (which lacks the name) stays below 1 MiB.
  const rel = 'tavaro_teams/Tsize';
  const fixed = name(rel).length + 1 + 32 + ('keep'.length + 1) + 1;
  for (const [extra, status] of [[0, 200], [1, 400]]) {
    const text = 'x'.repeat(1024 * 1024 - fixed + extra);
    const r = await patch(rel, { fields: { keep: S(text) } });
    assert.equal(r.status, status, `${extra}: ${r.text.slice(0, 200)}`);
    if (status === 400) assert.match(r.json.error.message, /exceeds the maximum allowed size of 1048576 bytes/);
  }
  // The refused write changed nothing: the document is still the one at the limit.
  const r = await get(rel);
  assert.equal(r.json.fields.keep.stringValue.length, 1024 * 1024 - fixed);
});

test('bodies are JSON whatever their content type', async () => {
  const r = await call('PATCH', `${srv.docs}/tavaro_teams/Tplain`, { token: staff.idToken,
    raw: JSON.stringify({ fields: { name: S('plain') } }), headers: { 'Content-Type': 'text/plain;charset=UTF-8' } });
  assert.equal(r.status, 200, r.text);
  assert.deepEqual((await get('tavaro_teams/Tplain')).json.fields, { name: S('plain') });
});

test('tokens: a rejected token answers 401, a plain account is refused with 403, a viewer reads its team', async () => {
  const bad = await get('tavaro_teams/Tplain', 'not-a-token');
  assert.equal(bad.status, 401);
  assert.equal(bad.json.error.status, 'UNAUTHENTICATED');
  const plain = await signUp(srv, 'spieler@example.org');
  const r = await get('tavaro_leiter', plain.idToken);
  assert.equal(r.status, 403);
  assert.equal(r.json.error.status, 'PERMISSION_DENIED');
  assert.equal(r.json.error.message, 'Missing or insufficient permissions.');
  // Own team, listed in accessUids: readable; its missing month answers 404, not 403.
  await commit([{ update: { name: name('tavaro_teams/Tview'), fields: {
    name: S('V'), access: M({ [plain.uid]: S('view') }), accessUids: { arrayValue: { values: [S(plain.uid)] } } } } }]);
  assert.equal((await get('tavaro_teams/Tview', plain.idToken)).status, 200);
  assert.equal((await get('tavaro_teams/Tview/months/2020-01', plain.idToken)).status, 404);
  const q = await call('POST', `${srv.docs}:runQuery`, { token: plain.idToken, body: { structuredQuery: {
    from: [{ collectionId: 'tavaro_teams' }],
    where: { fieldFilter: { field: { fieldPath: 'accessUids' }, op: 'ARRAY_CONTAINS', value: S(plain.uid) } } } } });
  assert.equal(q.status, 200, q.text);
  assert.deepEqual(q.json.map((x) => x.document.name.split('/').pop()), ['Tview']);
  // Viewers never write their team.
  const w = await patch('tavaro_teams/Tview', { fields: { name: S('hack') } }, '?updateMask.fieldPaths=name', plain.idToken);
  assert.equal(w.status, 403);
  assert.equal((await get('tavaro_teams/Tview')).json.fields.name.stringValue, 'V');
});

test('CORS: preflights and answers allow any origin', async () => {
  const pre = await fetch(`${srv.docs}:commit`, { method: 'OPTIONS', headers: {
    Origin: 'http://127.0.0.1:47831', 'Access-Control-Request-Method': 'POST',
    'Access-Control-Request-Headers': 'authorization,content-type' } });
  assert.ok(pre.status === 204 || pre.status === 200);
  assert.equal(pre.headers.get('access-control-allow-origin'), '*');
  assert.match(pre.headers.get('access-control-allow-headers'), /Authorization/i);
  assert.match(pre.headers.get('access-control-allow-headers'), /Content-Type/i);
  assert.match(pre.headers.get('access-control-allow-methods'), /PATCH/);
  const r = await call('GET', `${srv.docs}/tavaro_teams/nope`, { token: staff.idToken, headers: { Origin: 'http://x' } });
  assert.equal(r.headers.get('access-control-allow-origin'), '*');
});

test('delete removes a document; a precondition on a missing one fails', async () => {
  await patch('tavaro_teams/Tdel', { fields: { name: S('d') } });
  let r = await call('DELETE', `${srv.docs}/tavaro_teams/Tdel`, { token: staff.idToken });
  assert.equal(r.status, 200, r.text);
  assert.equal((await get('tavaro_teams/Tdel')).status, 404);
  r = await call('DELETE', `${srv.docs}/tavaro_teams/Tdel?currentDocument.exists=true`, { token: staff.idToken });
  assert.equal(r.status, 404);
  assert.equal(r.json.error.status, 'NOT_FOUND');
});
