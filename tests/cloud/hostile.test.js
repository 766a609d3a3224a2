// tavaro-cloud under broken and hostile input over real sockets: preconditions answered as the
// hosted service answers them, malformed HTTP answered before the connection closes, JSON bodies
// read to their end, and integers outside 64 bits refused in both directions.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { startWithStaff, call, name, S, KEY } = require('./server.js');

let srv, staff;
test.before(async () => { ({ srv, staff } = await startWithStaff()); });
test.after(async () => { await srv.stop(); });

const get = (rel) => call('GET', `${srv.docs}/${rel}`, { token: staff.idToken });
const patch = (rel, body, query = '') => call('PATCH', `${srv.docs}/${rel}${query}`, { token: staff.idToken, body });
const commit = (writes) => call('POST', `${srv.docs}:commit`, { token: staff.idToken, body: { writes } });

/// Sends `bytes` on a fresh connection and collects everything the server sends until it closes
/// the connection; resolves with { status, json, closed }.
function raw(bytes, { timeoutMs = 15000 } = {}) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(srv.port, '127.0.0.1');
    const chunks = [];
    const timer = setTimeout(() => { sock.destroy(); reject(new Error('no close within ' + timeoutMs + ' ms')); }, timeoutMs);
    sock.on('data', (d) => chunks.push(d));
    sock.on('error', () => {});  // a reset after the answer is read is fine
    sock.on('close', () => {
      clearTimeout(timer);
      const text = Buffer.concat(chunks).toString('latin1');
      const m = /^HTTP\/1\.1 (\d{3}) /.exec(text);
      const body = text.slice(text.indexOf('\r\n\r\n') + 4);
      let json = null;
      try { json = JSON.parse(body); } catch {}
      resolve({ status: m ? Number(m[1]) : null, json, text });
    });
    sock.write(bytes);
  });
}

test('preconditions answer as the hosted service does, and a failing one stores nothing', async () => {
  assert.equal((await patch('tavaro_teams/Pthere', { fields: { name: S('da') } })).status, 200);
  const there = await get('tavaro_teams/Pthere');
  const missing = name('tavaro_teams/Pmissing');
  const existing = name('tavaro_teams/Pthere');
  const old = '2000-01-01T00:00:00Z';
  const cases = [
    { what: 'PATCH exists:true, missing', req: () => patch('tavaro_teams/Pmissing', { fields: {} }, '?currentDocument.exists=true'),
      status: 404, word: 'NOT_FOUND', message: `No document to update: ${missing}` },
    { what: 'commit exists:true, missing', req: () => commit([{ update: { name: missing, fields: {} }, currentDocument: { exists: true } }]),
      status: 404, word: 'NOT_FOUND', message: `No document to update: ${missing}` },
    { what: 'DELETE exists:true, missing', req: () => call('DELETE', `${srv.docs}/tavaro_teams/Pmissing?currentDocument.exists=true`, { token: staff.idToken }),
      status: 404, word: 'NOT_FOUND', message: `No document to update: ${missing}` },
    { what: 'PATCH exists:false, existing', req: () => patch('tavaro_teams/Pthere', { fields: {} }, '?currentDocument.exists=false'),
      status: 409, word: 'ALREADY_EXISTS', message: `Document already exists: ${existing}` },
    { what: 'commit exists:false, existing', req: () => commit([{ update: { name: existing, fields: {} }, currentDocument: { exists: false } }]),
      status: 409, word: 'ALREADY_EXISTS', message: `Document already exists: ${existing}` },
    { what: 'PATCH old updateTime', req: () => patch('tavaro_teams/Pthere', { fields: {} }, `?currentDocument.updateTime=${old}`),
      status: 400, word: 'FAILED_PRECONDITION' },
    { what: 'commit old updateTime', req: () => commit([{ update: { name: existing, fields: {} }, currentDocument: { updateTime: old } }]),
      status: 400, word: 'FAILED_PRECONDITION' },
    { what: 'commit updateTime on a missing document', req: () => commit([{ delete: missing, currentDocument: { updateTime: there.json.updateTime } }]),
      status: 400, word: 'FAILED_PRECONDITION' },
    { what: 'DELETE old updateTime', req: () => call('DELETE', `${srv.docs}/tavaro_teams/Pthere?currentDocument.updateTime=${old}`, { token: staff.idToken }),
      status: 400, word: 'FAILED_PRECONDITION' },
  ];
  for (const c of cases) {
    const r = await c.req();
    assert.equal(r.status, c.status, `${c.what}: ${r.text}`);
    assert.equal(r.json.error.code, c.status, c.what);
    assert.equal(r.json.error.status, c.word, c.what);
    if (c.message) assert.equal(r.json.error.message, c.message, c.what);
  }
  // Nothing of the refused writes is stored: the document is as it was, the missing one absent.
  const after = await get('tavaro_teams/Pthere');
  assert.deepEqual(after.json, there.json);
  assert.equal((await get('tavaro_teams/Pmissing')).status, 404);
  // A commit whose last write fails its precondition keeps none of the writes before it.
  const r = await commit([
    { update: { name: name('tavaro_teams/Pfirst'), fields: { name: S('1') } } },
    { update: { name: existing, fields: { name: S('neu') } }, updateMask: { fieldPaths: ['name'] } },
    { update: { name: missing, fields: {} }, currentDocument: { exists: true } },
  ]);
  assert.equal(r.status, 404, r.text);
  assert.equal((await get('tavaro_teams/Pfirst')).status, 404);
  assert.deepEqual((await get('tavaro_teams/Pthere')).json, there.json);
  // The matching preconditions pass.
  const ok = await commit([
    { update: { name: existing, fields: { name: S('neu') } }, updateMask: { fieldPaths: ['name'] }, currentDocument: { updateTime: there.json.updateTime } },
    { update: { name: missing, fields: { name: S('frisch') } }, currentDocument: { exists: false } },
  ]);
  assert.equal(ok.status, 200, ok.text);
});

test('malformed HTTP is answered before the connection closes', async () => {
  const docPath = `/v1/projects/tavaro-local/databases/(default)/documents/tavaro_teams/Hraw`;
  const head = (method, extra) => `${method} ${docPath} HTTP/1.1\r\nHost: 127.0.0.1\r\n${extra}\r\n`;
  const cases = [
    { what: 'bad request line', bytes: 'HELLO THERE\r\n\r\n', status: 400 },
    { what: 'bad HTTP version', bytes: `GET ${docPath} HTTP/7.x\r\nHost: a\r\n\r\n`, status: 400 },
    { what: 'bad header line', bytes: `GET ${docPath} HTTP/1.1\r\nHost a\r\n\r\n`, status: 400 },
    { what: 'bad chunk size', bytes: head('PATCH', 'Transfer-Encoding: chunked\r\n') + 'zz\r\n{}\r\n0\r\n\r\n', status: 400 },
    { what: 'chunk size beyond any length', bytes: head('PATCH', 'Transfer-Encoding: chunked\r\n') + 'fffffffffffffffffffff\r\n{}\r\n0\r\n\r\n', status: 400 },
    { what: 'Content-Length with chunked', bytes: head('PATCH', 'Content-Length: 2\r\nTransfer-Encoding: chunked\r\n') + '2\r\n{}\r\n0\r\n\r\n', status: 400 },
    { what: 'chunked with Content-Length', bytes: head('PATCH', 'Transfer-Encoding: chunked\r\nContent-Length: 2\r\n') + '2\r\n{}\r\n0\r\n\r\n', status: 400 },
    { what: 'two different Content-Lengths', bytes: head('PATCH', 'Content-Length: 2\r\nContent-Length: 3\r\n') + '{} ', status: 400 },
    { what: 'a Content-Length that is no number', bytes: head('PATCH', 'Content-Length: 2x\r\n') + '{}', status: 400 },
    { what: 'a coding other than chunked last', bytes: head('PATCH', 'Transfer-Encoding: gzip\r\n') + '{}', status: 400 },
    { what: 'header section over 64 KiB', bytes: head('GET', `X-Filler: ${'a'.repeat(70 * 1024)}\r\n`), status: 431 },
    { what: 'declared body over 10 MiB', bytes: head('PATCH', `Content-Length: ${20 * 1024 * 1024}\r\n`) + '{"fields":', status: 413 },
  ];
  for (const c of cases) {
    const r = await raw(c.bytes);
    assert.equal(r.status, c.status, `${c.what}: ${r.text.slice(0, 300)}`);
    assert.equal(r.json.error.code, c.status, c.what);
    assert.match(r.text, /\r\nConnection: close\r\n/i, c.what);
    assert.match(r.text, /\r\nAccess-Control-Allow-Origin: \*\r\n/i, c.what);
  }
  // A chunked body that grows over the limit is refused as soon as it does.
  const chunk = 'x'.repeat(1024 * 1024);
  let body = head('PATCH', 'Transfer-Encoding: chunked\r\n');
  for (let i = 0; i < 11; i++) body += `${chunk.length.toString(16)}\r\n${chunk}\r\n`;
  const big = await raw(body + '0\r\n\r\n');
  assert.equal(big.status, 413, big.text.slice(0, 300));
  assert.match(big.json.error.message, /10485760/);
  // Equal repeated lengths are one length, and the server is still serving.
  const same = await raw(head('GET', 'Content-Length: 0\r\nContent-Length: 0\r\nConnection: close\r\n'));
  assert.equal(same.status, 403, same.text.slice(0, 300));  // no token: refused by the rules
  assert.equal((await get('tavaro_teams/Hraw')).status, 404);
});

test('a JSON body is read to its end: a NUL byte and more text are malformed JSON', async () => {
  assert.equal((await patch('tavaro_teams/Jnul', { fields: { keep: S('ja') } })).status, 200);
  const valid = JSON.stringify({ fields: { keep: S('nein') } });
  const bodies = [
    { what: 'NUL and text after the value', raw: Buffer.concat([Buffer.from(valid), Buffer.from([0]), Buffer.from('{"more":1}')]) },
    { what: 'NUL right after the value', raw: Buffer.concat([Buffer.from(valid), Buffer.from([0])]) },
    { what: 'NUL inside the value', raw: Buffer.from('{"fields":\u0000{}}') },
    { what: 'a second value', raw: Buffer.from(valid + ' {}') },
  ];
  for (const b of bodies) {
    const r = await call('PATCH', `${srv.docs}/tavaro_teams/Jnul`, { token: staff.idToken, raw: b.raw });
    assert.equal(r.status, 400, `${b.what}: ${r.text}`);
    assert.match(r.json.error.message, /malformed JSON/, b.what);
    const q = await call('POST', `${srv.docs}:commit`, { token: staff.idToken,
      raw: Buffer.concat([Buffer.from(JSON.stringify({ writes: [] })), Buffer.from([0]), Buffer.from('x')]) });
    assert.equal(q.status, 400, `commit ${b.what}: ${q.text}`);
  }
  assert.deepEqual((await get('tavaro_teams/Jnul')).json.fields, { keep: S('ja') });
  // The accounts calls read their bodies the same way.
  const signUp = await call('POST', `${srv.base}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=${KEY}`,
    { raw: Buffer.concat([Buffer.from(JSON.stringify({ email: 'nul@example.org', password: 'geheim123' })), Buffer.from([0]), Buffer.from('x')]) });
  assert.equal(signUp.status, 400, signUp.text);
  assert.match(signUp.json.error.message, /Invalid JSON payload/);
  const token = await call('POST', `${srv.base}/securetoken.googleapis.com/v1/token?key=${KEY}`,
    { raw: Buffer.concat([Buffer.from('{"grant_type":"refresh_token","refresh_token":"x"}'), Buffer.from([0]), Buffer.from('x')]),
      headers: { 'Content-Type': 'application/json' } });
  assert.equal(token.status, 400, token.text);
  assert.match(token.json.error.message, /Invalid JSON payload/);
});

test('integerValue outside 64 bits is refused in both directions, as JSON number and as text', async () => {
  const rel = 'tavaro_teams/Int';
  assert.equal((await patch(rel, { fields: { n: { integerValue: '7' } } })).status, 200);
  // [literal as written in the body, stored text or null for a refusal, message when refused]
  const cases = [
    ['-9223372036854775809', null, /64-bit range/],
    ['"-9223372036854775809"', null, /64-bit range/],
    ['-99999999999999999999', null, /64-bit range/],
    ['"-99999999999999999999"', null, /64-bit range/],
    ['9223372036854775808', null, /64-bit range/],
    ['"9223372036854775808"', null, /64-bit range/],
    ['18446744073709551616', null, /64-bit range/],
    ['-9.223372036854775809e18', null, /64-bit range/],
    ['1e30', null, /64-bit range/],
    ['1.5', null, /whole number/],
    ['-9223372036854775808', '-9223372036854775808'],
    ['"-9223372036854775808"', '-9223372036854775808'],
    ['-9.223372036854775808e18', '-9223372036854775808'],
    ['9223372036854775807', '9223372036854775807'],
    ['"9223372036854775807"', '9223372036854775807'],
    ['9223372036854775807.0', '9223372036854775807'],
    ['1.5e3', '1500'],
    ['-0', '0'],
  ];
  for (const [literal, stored, message] of cases) {
    const r = await call('PATCH', `${srv.docs}/${rel}`, { token: staff.idToken,
      raw: `{"fields":{"n":{"integerValue":${literal}}}}`, headers: { 'Content-Type': 'application/json' } });
    if (stored === null) {
      assert.equal(r.status, 400, `${literal}: ${r.text}`);
      assert.match(r.json.error.message, message, literal);
      assert.deepEqual((await get(rel)).json.fields, { n: { integerValue: '7' } }, literal);
    } else {
      assert.equal(r.status, 200, `${literal}: ${r.text}`);
      assert.deepEqual(r.json.fields, { n: { integerValue: stored } }, literal);
      assert.equal((await patch(rel, { fields: { n: { integerValue: '7' } } })).status, 200);
    }
  }
  // The same codec reads query values.
  const q = await call('POST', `${srv.docs}:runQuery`, { token: staff.idToken, headers: { 'Content-Type': 'application/json' },
    raw: '{"structuredQuery":{"from":[{"collectionId":"tavaro_teams"}],"where":{"fieldFilter":{"field":{"fieldPath":"n"},"op":"EQUAL","value":{"integerValue":-9223372036854775809}}}}}' });
  assert.equal(q.status, 400, q.text);
  assert.match(q.json.error.message, /64-bit range/);
});
