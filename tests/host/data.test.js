// The local data service over HTTP: /api/data with versions, conflicts and force, decoding of
// save requests, the data file's form on disk, and the daily backups.
'use strict';
const {test, before, after, beforeEach} = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const H = require('./lib/harness');

// The host runs at a fixed offset of -10:00, so that local time and UTC mostly differ in date.
const OFFSET_MIN = -600;
let sb;
let host;
let port;

before(async () => {
  await H.assertRangeFree();
  sb = H.sandbox({noAutoquit: true, tz: 'TVR+10'});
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

// Every test starts from an empty data folder (the log stays).
beforeEach(() => {
  fs.rmSync(sb.dataFile, {force: true});
  fs.rmSync(sb.dataFile + '.tmp', {force: true});
  fs.rmSync(sb.backupDir, {recursive: true, force: true});
});

const get = () => H.request(port, {path: '/api/data'});
const put = (body) => H.request(port, {method: 'PUT', path: '/api/data', body,
                                       headers: {'Content-Type': 'application/json'}});
const fileText = () => fs.readFileSync(sb.dataFile, 'utf8');
const JSON_TYPE = 'application/json; charset=utf-8';

test('GET without a data file: null data, the folder, version 0, and no file is created', async () => {
  const r = await get();
  assert.equal(r.status, 200);
  assert.equal(r.headers['content-type'], JSON_TYPE);
  assert.equal(r.headers['cache-control'], 'no-store');
  assert.equal(r.text, `${JSON.stringify({data: null, path: sb.dataDir, version: 0})}\n`);
  assert.equal(fs.existsSync(sb.dataFile), false);
});

test('round trip: versions count up, a stale base is a conflict, force overrides it', async () => {
  let r = await put('{"baseVersion": 0, "data": {"teams": [1, 2]}}');
  assert.equal(r.status, 200);
  assert.equal(r.text, '{"version":1}\n');
  assert.equal(r.headers['content-type'], JSON_TYPE);
  assert.equal(fs.existsSync(sb.backupDir), false, 'the first save without a file makes no backup');
  assert.equal(fs.existsSync(sb.dataFile + '.tmp'), false, 'temporary file left behind');
  assert.equal(fs.statSync(sb.dataFile).mode & 0o777, 0o644);

  r = await get();
  assert.equal(r.text, `${JSON.stringify({data: {teams: [1, 2]}, path: sb.dataDir, version: 1})}\n`);

  r = await put('{"baseVersion": 1, "data": "zwei"}');
  assert.equal(r.text, '{"version":2}\n');
  const stored = fileText();

  for (const stale of [0, 1, 3, -1]) {
    r = await put(`{"baseVersion": ${stale}, "data": "verloren"}`);
    assert.equal(r.status, 409, `baseVersion ${stale}`);
    assert.equal(r.text, '{"error":"conflict","version":2}\n');
    assert.equal(r.headers['content-type'], JSON_TYPE);
  }
  r = await put('{"data": "ohne Basis"}');
  assert.equal(r.status, 409, 'a missing baseVersion counts as 0');
  assert.equal(fileText(), stored, 'a conflict changed the file');

  r = await put('{"baseVersion": 0, "force": true, "data": {"neu": true}}');
  assert.equal(r.status, 200);
  assert.equal(r.text, '{"version":3}\n');
  assert.equal(JSON.parse((await get()).text).data.neu, true);
  assert.equal((await H.request(port, {method: 'POST', path: '/api/ping'})).text, '{"version":3}\n');
});

test('save requests that are not valid answer 400 "Ungültige Daten" and change nothing', async () => {
  await put('{"baseVersion":0,"data":"alt"}');
  const stored = fileText();
  const cases = [
    ['empty body', ''],
    ['not JSON', 'data=1'],
    ['the literal null', 'null'],
    ['an array', '[{"data":1}]'],
    ['a string', '"data"'],
    ['no data member', '{"baseVersion":1}'],
    ['empty object', '{}'],
    ['force as text', '{"baseVersion":1,"force":"true","data":1}'],
    ['force as number', '{"baseVersion":1,"force":1,"data":1}'],
    ['baseVersion as text', '{"baseVersion":"1","data":1}'],
    ['baseVersion with a fraction', '{"baseVersion":1.5,"data":1}'],
    ['baseVersion beyond 64 bits', '{"baseVersion":99999999999999999999,"data":1}'],
    ['cut off', '{"baseVersion":1,"data":{"a":[1,2'],
    ['invalid data value', '{"baseVersion":1,"data":tru}'],
    ['garbage after the object', '{"baseVersion":1,"data":1} x'],
    ['second value after the object', '{"baseVersion":1,"data":1}{"data":2}'],
  ];
  for (const [name, body] of cases) {
    const r = await put(body);
    assert.equal(r.status, 400, `${name}: got ${r.status} ${r.text}`);
    assert.equal(r.text, '{"error":"Ungültige Daten"}\n', name);
    assert.equal(r.headers['content-type'], JSON_TYPE, name);
  }
  assert.equal(fileText(), stored);
  assert.equal(fs.existsSync(sb.backupDir), false, 'a refused save made a backup');
});

test('accepted save requests: names in any letter case, other members ignored, data null stored', async () => {
  const cases = [
    // [body, data as GET gives it back]
    ['{"baseVersion":0,"data":null}', 'null'],
    ['{"BASEVERSION":1,"Data":[true]}', '[true]'],
    ['{"basEversion":2,"DATA":{"k":"v"},"extra":{"ignored":1},"force":false}', '{"k":"v"}'],
    ['  \n{ "data" : 0 , "baseVersion" : 3 }\n ', '0'],
    ['{"baseVersion":4,"data":"x","Force":true}', '"x"'],
  ];
  let version = 0;
  for (const [body, data] of cases) {
    const r = await put(body);
    assert.equal(r.status, 200, `${body}: ${r.text}`);
    version += 1;
    assert.equal(r.text, `{"version":${version}}\n`, body);
    const g = await get();
    assert.equal(g.text, `{"data":${data},"path":${JSON.stringify(sb.dataDir)},"version":${version}}\n`, body);
  }
});

test('data comes back token for token; < > & are escaped, member order and numbers kept', async () => {
  const sent = '{"baseVersion":0,"data":{ "z": 1.50, "a": 12345678901234567890123,\n' +
      ' "e": [1e5, -0.0, 1E+2, 0.1000], "s": "<b> & </b> \\u2028 \u2029 ü \\"q\\"", "n": null }}';
  assert.equal((await put(sent)).status, 200);
  const expectData = '{"z":1.50,"a":12345678901234567890123,"e":[1e5,-0.0,1E+2,0.1000],' +
      '"s":"\\u003cb\\u003e \\u0026 \\u003c/b\\u003e \\u2028 \\u2029 ü \\"q\\"","n":null}';
  const g = await get();
  assert.equal(g.status, 200);
  // The answer may carry the two separators raw or escaped; everything else is fixed.
  const answer = g.text.replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
  assert.equal(answer, `{"data":${expectData},"path":${JSON.stringify(sb.dataDir)},"version":1}\n`);
  assert.ok(!/[<>&]/.test(g.text.replace(sb.dataDir, '')), 'raw < > & in the answer');
});

test('the data file: two-blank indent, version, saved, data in order, escapes, no final line feed', async () => {
  const body = '{"baseVersion":0,"data":{"z":1.50,"a":[12345678901234567890123,"<&>\\u2028\u2029"],' +
      '"leer":{},"liste":[],"o":{"x":null}}}';
  const before = H.localAt(OFFSET_MIN);
  assert.equal((await put(body)).status, 200);
  const afterT = H.localAt(OFFSET_MIN);
  const text = fileText();
  const m = /^\{\n  "version": 1,\n  "saved": "([^"]*)",\n  "data": /.exec(text);
  assert.ok(m, `unexpected head of the data file:\n${text}`);
  const saved = m[1];
  assert.match(saved, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}-10:00$/, 'saved is local time with its offset');
  const stamp = saved.slice(0, 19).replace('T', ' ');
  assert.ok(stamp >= `${before.date} ${before.time}` && stamp <= `${afterT.date} ${afterT.time}`,
            `saved ${saved} is not now`);
  assert.equal(text, [
    '{',
    '  "version": 1,',
    `  "saved": "${saved}",`,
    '  "data": {',
    '    "z": 1.50,',
    '    "a": [',
    '      12345678901234567890123,',
    '      "\\u003c\\u0026\\u003e\\u2028\\u2029"',
    '    ],',
    '    "leer": {},',
    '    "liste": [],',
    '    "o": {',
    '      "x": null',
    '    }',
    '  }',
    '}',
  ].join('\n'));
});

test('saved ends in Z when local time is UTC', async () => {
  // A host of its own in UTC; this file's host makes way for it and comes back afterwards.
  await H.quit(host);
  const sb2 = H.sandbox({noAutoquit: true, tz: 'UTC'});
  const h2 = await H.startServing(sb2);
  const r = await H.request(h2.port, {method: 'PUT', path: '/api/data', body: '{"data":1}'});
  assert.equal(r.status, 200);
  const text = fs.readFileSync(sb2.dataFile, 'utf8');
  assert.match(text, /\n {2}"saved": "\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z",\n/);
  await H.quit(h2);
  host = await H.startServing(sb, {waitWindow: false});
  port = host.port;
});

test('the data file is read leniently: names in any case, unknown members ignored', async () => {
  const cases = [
    ['{"VERSION": 7, "Saved": "gestern", "DATA": {"k": [1, 2]}, "extra": true}', '{"k":[1,2]}', 7],
    ['{"version": 3}', 'null', 3],
    ['{"data": "nur Daten"}', '"nur Daten"', 0],
    ['{}', 'null', 0],
  ];
  for (const [text, data, version] of cases) {
    fs.writeFileSync(sb.dataFile, text);
    const r = await get();
    assert.equal(r.status, 200, text);
    assert.equal(r.text, `{"data":${data},"path":${JSON.stringify(sb.dataDir)},"version":${version}}\n`, text);
    const p = await put(`{"baseVersion":${version},"data":"weiter"}`);
    assert.equal(p.text, `{"version":${version + 1}}\n`, text);
  }
});

test('a corrupt data file: GET and PUT answer 500, force replaces it and the backup keeps its bytes', async () => {
  const cases = [
    ['not JSON', '{"version": 4, "data": [1,', 0],
    ['not an object', '[1, 2, 3]', 0],
    ['version of the wrong type', '{"version": "4", "data": 1}', 0],
  ];
  for (const [name, text, readVersion] of cases) {
    fs.rmSync(sb.backupDir, {recursive: true, force: true});
    fs.writeFileSync(sb.dataFile, text);
    const g = await get();
    assert.equal(g.status, 500, name);
    assert.equal(g.headers['content-type'], JSON_TYPE, name);
    const err = JSON.parse(g.text).error;
    assert.ok(err.startsWith('Datendatei ist beschädigt: ') && err.length > 27, `${name}: ${err}`);
    assert.deepEqual(Object.keys(JSON.parse(g.text)), ['error'], name);

    const p = await put(`{"baseVersion":${readVersion},"data":"neu"}`);
    assert.equal(p.status, 500, name);
    assert.ok(JSON.parse(p.text).error.startsWith('Datendatei ist beschädigt: '), name);
    assert.equal(fileText(), text, `${name}: a refused PUT changed the file`);

    const f = await put('{"baseVersion":99,"force":true,"data":"neu"}');
    assert.equal(f.status, 200, name);
    assert.equal(f.text, `{"version":${readVersion + 1}}\n`, name);
    const backups = fs.readdirSync(sb.backupDir);
    assert.equal(backups.length, 1, name);
    assert.equal(fs.readFileSync(path.join(sb.backupDir, backups[0]), 'utf8'), text, name);
    assert.equal(JSON.parse((await get()).text).data, 'neu', name);
  }
});

test('any method but GET and PUT answers 405 with no body and no JSON headers', async () => {
  await put('{"data":"bleibt"}');
  const stored = fileText();
  for (const method of ['HEAD', 'POST', 'DELETE', 'PATCH', 'OPTIONS']) {
    const r = await H.request(port, {method, path: '/api/data', body: method === 'HEAD' ? undefined : '{"data":1}'});
    assert.equal(r.status, 405, method);
    assert.equal(r.body.length, 0, `${method} has a body`);
    assert.notEqual(r.headers['content-type'], JSON_TYPE, method);
  }
  // Same letters in another case are another method.
  const raw = await H.rawRequest(port, `get /api/data HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`);
  assert.match(raw, /^HTTP\/1\.1 (405|400) /, `lower-case get: ${raw.slice(0, 60)}`);
  assert.ok(!raw.includes('"version"'), 'a lower-case get was served as GET');
  assert.equal(fileText(), stored);
});

test('one backup per day: a copy of the file as it was before the first save of the day', async () => {
  assert.equal((await put('{"data":"eins"}')).status, 200);
  const first = fileText();
  assert.equal(fs.existsSync(sb.backupDir), false);
  assert.equal((await put('{"baseVersion":1,"data":"zwei"}')).status, 200);
  const today = H.localAt(OFFSET_MIN).date;
  const name = `daten-${today}.json`;
  assert.deepEqual(fs.readdirSync(sb.backupDir), [name], 'backup named by the local date');
  const backup = path.join(sb.backupDir, name);
  assert.equal(fs.readFileSync(backup, 'utf8'), first);
  assert.equal(fs.statSync(backup).mode & 0o777, 0o644);
  // Later saves of the same day, refused or accepted, leave it alone.
  assert.equal((await put('{"baseVersion":0,"data":"alt"}')).status, 409);
  assert.equal((await put('{"baseVersion":2,"data":"drei"}')).status, 200);
  assert.equal((await put('{"baseVersion":3,"data":"vier"}')).status, 200);
  assert.deepEqual(fs.readdirSync(sb.backupDir), [name]);
  assert.equal(fs.readFileSync(backup, 'utf8'), first);
});

test('a new day\'s backup with 30 present: the oldest by name go, 30 "daten-" entries stay', async () => {
  assert.equal((await put('{"data":"vorher"}')).status, 200);
  const previous = fileText();
  fs.mkdirSync(sb.backupDir);
  const today = H.localAt(OFFSET_MIN).date;
  const dated = [];
  for (let i = 1; i <= 30; i++) {
    // Thirty days before today, none of them today.
    const d = new Date(`${today}T12:00:00Z`);
    d.setUTCDate(d.getUTCDate() - i);
    dated.push(`daten-${d.toISOString().slice(0, 10)}.json`);
  }
  for (const n of dated) fs.writeFileSync(path.join(sb.backupDir, n), n);
  // A hand-made copy sorts after every dated name and so stays; other names are not counted.
  fs.writeFileSync(path.join(sb.backupDir, 'daten-kopie.json'), 'kopie');
  fs.writeFileSync(path.join(sb.backupDir, 'notiz.txt'), 'notiz');

  assert.equal((await put('{"baseVersion":1,"data":"neu"}')).status, 200);
  const all = [...dated, 'daten-kopie.json', `daten-${today}.json`].sort();
  const want = [...all.slice(all.length - 30), 'notiz.txt'].sort();
  assert.deepEqual(fs.readdirSync(sb.backupDir).sort(), want);
  assert.equal(fs.readFileSync(path.join(sb.backupDir, `daten-${today}.json`), 'utf8'), previous);
});

test('concurrent saves on the same version: exactly one wins, the others get 409, the file stays whole', async () => {
  assert.equal((await put('{"data":"start"}')).status, 200);
  const n = 12;
  const answers = await Promise.all(Array.from({length: n}, (_, i) =>
    put(`{"baseVersion":1,"data":{"writer":${i},"fill":"${'x'.repeat(200000)}"}}`)));
  const won = answers.filter((r) => r.status === 200);
  const lost = answers.filter((r) => r.status === 409);
  assert.equal(won.length, 1, answers.map((r) => r.status).join(','));
  assert.equal(lost.length, n - 1);
  assert.equal(won[0].text, '{"version":2}\n');
  for (const r of lost) assert.equal(r.text, '{"error":"conflict","version":2}\n');
  const env = JSON.parse(fileText());
  assert.equal(env.version, 2);
  const winner = answers.indexOf(won[0]);
  assert.equal(env.data.writer, winner, 'the stored data is not the winner\'s');
});

test('a stalled upload holds up nothing: reads, saves and pings beside it answer at once; its save is judged when its body is whole', async () => {
  assert.equal((await put('{"data":"alt"}')).status, 200);
  const net = require('node:net');
  const body = '{"baseVersion":1,"data":"spaet"}';
  const sock = net.connect(port, '127.0.0.1');
  await new Promise((r) => sock.once('connect', r));
  let answer = '';
  sock.on('data', (d) => (answer += d));
  sock.on('error', () => {});
  sock.write(`PUT /api/data HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Length: ${body.length}\r\n\r\n`);
  sock.write(body.slice(0, 5));
  await H.sleep(300);
  const timedAnswer = async (what, p) => {
    const t0 = Date.now();
    const r = await p;
    return {what, r, ms: Date.now() - t0};
  };
  const answers = await Promise.all([
    timedAnswer('GET /api/data', get()),
    timedAnswer('PUT /api/data', put('{"baseVersion":1,"data":"neu"}')),
    timedAnswer('POST /api/ping', H.request(port, {method: 'POST', path: '/api/ping'})),
    timedAnswer('GET /', H.request(port, {path: '/'})),
  ]);
  for (const {what, r, ms} of answers) {
    assert.equal(r.status, 200, `${what}: ${r.status} ${r.text}`);
    assert.ok(ms < 1000, `${what} waited ${ms} ms beside the stalled upload`);
  }
  assert.equal(answers[1].r.text, '{"version":2}\n');
  assert.equal(JSON.parse(fileText()).data, 'neu');
  assert.equal(answer, '', 'the stalled upload was answered before its body was whole');
  // The rest of the body arrives: its base version is stale by now.
  sock.write(body.slice(5));
  await H.waitFor(() => answer.endsWith('}\n'), 3000, () => 'the late save\'s answer');
  sock.destroy();
  assert.match(answer, /^HTTP\/1\.1 409 /);
  assert.ok(answer.endsWith('{"error":"conflict","version":2}\n'), answer);
  assert.equal(JSON.parse(fileText()).data, 'neu');
  assert.equal((await H.request(port, {method: 'POST', path: '/api/ping'})).text, '{"version":2}\n');
});

test('a failing backup never stops a save; a failing write answers 500, is logged and keeps the file', async () => {
  assert.equal((await put('{"data":"eins"}')).status, 200);
  fs.writeFileSync(sb.backupDir, 'a file where the backup folder belongs');
  const r = await put('{"baseVersion":1,"data":"zwei"}');
  assert.equal(r.status, 200, r.text);
  assert.equal(JSON.parse(fileText()).data, 'zwei');
  fs.rmSync(sb.backupDir);

  // A folder in place of the temporary file makes the write fail even for root.
  const stored = fileText();
  fs.mkdirSync(sb.dataFile + '.tmp');
  try {
    const w = await put('{"baseVersion":2,"data":"drei"}');
    assert.equal(w.status, 500);
    const err = JSON.parse(w.text).error;
    assert.ok(err.startsWith('Speichern fehlgeschlagen: ') && err.length > 26, err);
    assert.equal(fileText(), stored, 'a failed write changed the data file');
    assert.ok(H.logLines(sb).some((l) => l.message === err), 'the failed write was not logged');
    assert.equal((await get()).status, 200);
    // The backup is made before the write, so the day has one even though the write failed.
    assert.ok(fs.existsSync(sb.backupDir), 'no backup before the failed write');
  } finally {
    fs.rmSync(sb.dataFile + '.tmp', {recursive: true, force: true});
  }
  assert.equal((await put('{"baseVersion":2,"data":"drei"}')).text, '{"version":3}\n');
});

test('large saves up to the 50 MiB limit are stored; a body over it is refused and stores nothing', async () => {
  const LIMIT = 52428800;
  const head = '{"baseVersion":0,"force":true,"data":"';
  const sizes = [1024 * 1024 + 1, 10 * 1000 * 1000, LIMIT];
  for (const size of sizes) {
    const body = head + 'A'.repeat(size - head.length - 2) + '"}';
    assert.equal(body.length, size);
    let r;
    try {
      r = await put(body);
    } catch (e) {
      assert.fail(`a body of ${size} bytes: ${e.message}`);
    }
    assert.equal(r.status, 200, `a body of ${size} bytes: ${r.status} ${r.text.slice(0, 80)}`);
    assert.equal(JSON.parse(fileText()).data.length, size - head.length - 2, `${size} bytes`);
  }
  const stored = fileText();

  // Cut at the limit the body is no longer valid JSON; the sender still gets the answer.
  const over = head + 'B'.repeat(LIMIT - head.length) + '"}';
  const refused = await put(over);
  assert.equal(refused.status, 400);
  assert.equal(refused.text, '{"error":"Ungültige Daten"}\n');
  assert.equal(fileText(), stored, 'a body over the limit changed the file');
  assert.equal((await get()).status, 200, 'the host no longer answers');
});
