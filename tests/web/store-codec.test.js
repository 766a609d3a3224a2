'use strict';
// The two codecs of typed document values, field-path quoting, `same` and `clone`.
const test = require('node:test');
const assert = require('node:assert');
const { storeClient } = require('./store-support');

let c;
test.before(async () => { c = await storeClient({ who: null }); });
test.after(() => c.close());
const J = (expr) => c.json(expr);

test('fsEnc encodes each kind of plain value', () => {
  const cases = [
    ['null', { nullValue: null }],
    ['undefined', { nullValue: null }],
    ['true', { booleanValue: true }],
    ['false', { booleanValue: false }],
    ['0', { integerValue: '0' }],
    ['3.0', { integerValue: '3' }],
    ['-7', { integerValue: '-7' }],
    ['2.5', { doubleValue: 2.5 }],
    ['1e21', { integerValue: '1000000000000000000000' }],
    ['""', { stringValue: '' }],
    ['"Training"', { stringValue: 'Training' }],
    ['[]', { arrayValue: { values: [] } }],
    ['[1, "a", null]', { arrayValue: { values: [{ integerValue: '1' }, { stringValue: 'a' }, { nullValue: null }] } }],
    ['{}', { mapValue: { fields: {} } }],
    ['{ a: { b: [true] }, u: undefined, n: null }', { mapValue: { fields: {
      a: { mapValue: { fields: { b: { arrayValue: { values: [{ booleanValue: true }] } } } } },
      n: { nullValue: null } } } }],
  ];
  for (const [src, want] of cases) assert.deepStrictEqual(J(`fsEnc(${src})`), want, src);
});

test('fsDec takes the first kind present and decodes nested values', () => {
  const cases = [
    [{ stringValue: 'x', integerValue: '1' }, 'x'],
    [{ booleanValue: false }, false],
    [{ integerValue: '42' }, 42],
    [{ doubleValue: 0.5 }, 0.5],
    [{ timestampValue: '2025-01-02T03:04:05.000Z' }, '2025-01-02T03:04:05.000Z'],
    [{ arrayValue: {} }, []],
    [{ arrayValue: { values: [{ integerValue: '1' }, { mapValue: {} }] } }, [1, {}]],
    [{ mapValue: { fields: { a: { stringValue: 'b' } } } }, { a: 'b' }],
    [{ nullValue: null }, null],
    [{ referenceValue: 'projects/x' }, null],
    [{ geoPointValue: { latitude: 1 } }, null],
    [null, null],
  ];
  for (const [typed, want] of cases) assert.deepStrictEqual(J(`fsDec(${JSON.stringify(typed)})`), want, JSON.stringify(typed));
  assert.deepStrictEqual(J('fsObj(undefined)'), {});
});

test('a field named __proto__ stays a plain member and never changes a prototype', () => {
  const r = c.get(`(() => { const o = fsObj({ __proto__x: { stringValue: 'a' }, ['__proto__']: { mapValue: { fields: { p: { booleanValue: true } } } } });
    return JSON.stringify([Object.keys(o), Object.getPrototypeOf(o) === Object.prototype, ({}).p === undefined]); })()`);
  const [keys, protoKept, clean] = JSON.parse(r);
  assert.ok(keys.includes('__proto__'));
  assert.strictEqual(protoKept, true);
  assert.strictEqual(clean, true);
});

test('toFS writes one flat level: dates as timestamps, lists of texts, nulls left out', () => {
  const got = J(`toFS({ n: null, u: undefined, b: true, i: 3.0, d: 2.5, t: new Date(Date.UTC(2025, 0, 2, 3, 4, 5, 6)),
    l: ['a', 2], e: [], s: '', m: { a: 1 } })`);
  assert.deepStrictEqual(got, { fields: {
    b: { booleanValue: true }, i: { integerValue: '3' }, d: { doubleValue: 2.5 },
    t: { timestampValue: '2025-01-02T03:04:05.006Z' },
    l: { arrayValue: { values: [{ stringValue: 'a' }, { stringValue: '2' }] } },
    e: { arrayValue: {} }, s: { stringValue: '' }, m: { stringValue: '[object Object]' } } });
});

test('fromFS reads a document flat: id first, list elements as texts, maps as null', () => {
  const doc = { name: 'projects/p/databases/(default)/documents/tavaro_users/abc', fields: {
    name: { stringValue: 'Al' }, n: { integerValue: '7' }, ok: { booleanValue: true }, x: { doubleValue: 1.5 },
    at: { timestampValue: '2025-01-01T00:00:00Z' }, l: { arrayValue: { values: [{ stringValue: 'a' }, { integerValue: '5' }, { booleanValue: true }] } },
    e: { arrayValue: {} }, m: { mapValue: { fields: { a: { stringValue: 'b' } } } }, z: { nullValue: null } } };
  assert.deepStrictEqual(J(`fromFS(${JSON.stringify(doc)})`), {
    id: 'abc', name: 'Al', n: 7, ok: true, x: 1.5, at: '2025-01-01T00:00:00Z', l: ['a', '5', null], e: [], m: null, z: null });
});

test('the two codecs differ as documented on empty lists, nulls, maps and integer elements', () => {
  // empty list: nested writes an empty values list, flat an empty arrayValue; both read back []
  assert.deepStrictEqual(J('fsEnc([])'), { arrayValue: { values: [] } });
  assert.deepStrictEqual(J('toFS({ l: [] }).fields.l'), { arrayValue: {} });
  assert.deepStrictEqual(J('fsDec(toFS({ l: [] }).fields.l)'), []);
  assert.deepStrictEqual(J('fromFS({ name: "a/b", fields: { l: fsEnc([]) } }).l'), []);
  // integer list elements: numbers nested, texts flat
  assert.deepStrictEqual(J('fsDec(fsEnc([1, 2]))'), [1, 2]);
  assert.deepStrictEqual(J('fromFS({ name: "a/b", fields: { l: fsEnc([1, 2]) } }).l'), ['1', '2']);
  // a map survives only the nested codec
  assert.deepStrictEqual(J('fsObj(fsFields({ m: { a: [1] } }))'), { m: { a: [1] } });
  assert.strictEqual(J('fromFS({ name: "a/b", fields: fsFields({ m: { a: 1 } }) }).m'), null);
  // flat documents read back through the nested reader
  assert.deepStrictEqual(J(`fsObj(toFS({ name: 'x', at: new Date(0), ok: false, n: 2 }).fields)`),
    { name: 'x', at: '1970-01-01T00:00:00.000Z', ok: false, n: 2 });
});

test('fp leaves plain identifiers bare and quotes everything else', () => {
  const cases = [
    ['abc', 'abc'], ['_x1', '_x1'], ['A_9', 'A_9'], ['lq3k9z8abcd', 'lq3k9z8abcd'],
    ['2025-01-06', '`2025-01-06`'], ['1abc', '`1abc`'], ['a b', '`a b`'], ['', '``'],
    ['a`b', '`a\\`b`'], ['a\\b', '`a\\\\b`'], ['ä', '`ä`'], ['a.b', '`a.b`'],
  ];
  for (const [seg, want] of cases) assert.strictEqual(c.get(`fp(${JSON.stringify(seg)})`), want, seg);
});

test('same compares JSON texts with a missing value as null; clone copies deeply', () => {
  const cases = [
    ['{a:1,b:2}', '{a:1,b:2}', true],
    ['{a:1,b:2}', '{b:2,a:1}', false],
    ['undefined', 'null', true],
    ['undefined', '""', false],
    ['[1,[2]]', '[1,[2]]', true],
    ['{a:undefined}', '{}', true],
    ['0', '"0"', false],
  ];
  for (const [a, b, want] of cases) assert.strictEqual(c.get(`same(${a}, ${b})`), want, `${a} vs ${b}`);
  assert.strictEqual(c.get('(() => { const a = { x: { y: [1] } }; const b = clone(a); b.x.y.push(2); return a.x.y.length + ":" + b.x.y.length; })()'), '1:2');
  assert.strictEqual(c.get('clone(undefined)'), undefined);
});

test('IS_EXE selects desktop mode only on a loopback host with a port and without FORCE_WEB', () => {
  const { loadClient } = require('./harness');
  const cases = [
    ['http://127.0.0.1:47831/', null, true],
    ['http://localhost:47832/', null, true],
    ['http://127.0.0.1/', null, false],
    ['http://127.0.0.1:47820/', true, false],
    ['https://tavaro.example/', null, false],
  ];
  for (const [url, force, want] of cases) {
    const x = loadClient({ url, scripts: ['firebase-config.js', 'store.js'],
      setup: (w) => { if (force) w.FORCE_WEB = true; } });
    assert.strictEqual(x.get('IS_EXE'), want, url);
    x.close();
  }
});
