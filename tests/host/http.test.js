// The local HTTP surface of a running host: the guard in front of every request, the route
// table, the embedded client files, /api/hello, /api/ping, /api/events and /api/quit.
'use strict';
const {test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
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

const FORBIDDEN = 'forbidden\n';

test('the guard admits only 127.0.0.1 or localhost with a port, the own origin and same-origin fetches', async () => {
  const own = () => `http://127.0.0.1:${port}`;
  const cases = [
    // [name, headers, admitted]
    ['numeric host with port', {}, true],
    ['localhost with port', {Host: `localhost:${port}`}, true],
    ['numeric host without port', {Host: '127.0.0.1'}, false],
    ['localhost without port', {Host: 'localhost'}, false],
    ['localhost in capitals', {Host: `LOCALHOST:${port}`}, false],
    ['IPv6 loopback with port', {Host: `[::1]:${port}`}, false],
    ['other name for the machine', {Host: `example.test:${port}`}, false],
    ['other loopback address', {Host: `127.0.0.2:${port}`}, false],
    ['numeric host with trailing dot', {Host: `127.0.0.1.:${port}`}, false],
    ['numeric host on another port', {Host: `127.0.0.1:${port + 1}`}, false],
    ['localhost on port 80', {Host: 'localhost:80'}, false],
    ['own port with a leading zero', {Host: `127.0.0.1:0${port}`}, false],
    ['numeric host with an empty port', {Host: '127.0.0.1:'}, false],
    ['own origin, numeric', {Origin: own()}, true],
    ['own origin, localhost', {Origin: `http://localhost:${port}`}, true],
    ['origin of another web site', {Origin: 'https://evil.example'}, false],
    ['origin "null" (sandboxed page, file)', {Origin: 'null'}, false],
    ['own host on another port', {Origin: `http://127.0.0.1:${port + 1}`}, false],
    ['own host without port', {Origin: 'http://127.0.0.1'}, false],
    ['own address over https', {Origin: `https://127.0.0.1:${port}`}, false],
    ['fetch from the same origin', {'Sec-Fetch-Site': 'same-origin'}, true],
    ['navigation typed by the user', {'Sec-Fetch-Site': 'none'}, true],
    ['cross-site image or link', {'Sec-Fetch-Site': 'cross-site'}, false],
    ['same-site but other origin', {'Sec-Fetch-Site': 'same-site'}, false],
    ['own origin but cross-site fetch', {Origin: own(), 'Sec-Fetch-Site': 'cross-site'}, false],
    ['own origin and same-origin fetch', {Origin: own(), 'Sec-Fetch-Site': 'same-origin'}, true],
  ];
  for (const [name, headers, admitted] of cases) {
    for (const p of ['/api/hello', '/']) {
      const r = await H.request(port, {path: p, headers});
      if (admitted) {
        assert.equal(r.status, 200, `${name} ${p}: expected to pass, got ${r.status} ${r.text}`);
      } else {
        assert.equal(r.status, 403, `${name} ${p}: expected 403, got ${r.status}`);
        assert.equal(r.text, FORBIDDEN, `${name} ${p}`);
        assert.match(r.headers['content-type'], /^text\/plain; ?charset=utf-8$/i, name);
      }
    }
  }
});

test('a repeated Host, Origin or Sec-Fetch-Site header is a bad request, whatever the copies say', async () => {
  const hostLine = `Host: 127.0.0.1:${port}\r\n`;
  const origin = `Origin: http://127.0.0.1:${port}\r\n`;
  const cases = [
    ['Host twice, the same', hostLine + hostLine],
    ['Host twice, a foreign one second', hostLine + `host: evil.example:${port}\r\n`],
    ['Host twice, a foreign one first', `Host: evil.example:80\r\n` + hostLine],
    ['Origin twice, the same', hostLine + origin + origin],
    ['Origin twice, a foreign one second', hostLine + origin + 'origin: https://evil.example\r\n'],
    ['Sec-Fetch-Site twice', hostLine + 'Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n'],
  ];
  for (const [name, headers] of cases) {
    for (const p of ['/api/quit', '/api/data', '/']) {
      const text = await H.rawRequest(port, `GET ${p} HTTP/1.1\r\n${headers}Connection: close\r\n\r\n`);
      assert.match(text, /^HTTP\/1\.1 400 /, `${name} ${p}: ${text.slice(0, 60)}`);
      assert.ok(text.endsWith('\r\n\r\nbad request\n'), `${name} ${p}: ${JSON.stringify(text)}`);
    }
  }
  assert.ok(H.alive(host), 'a refused /api/quit ended the host');
  // Other headers may repeat.
  const text = await H.rawRequest(port, `GET /api/hello HTTP/1.1\r\n${hostLine}Accept: a\r\nAccept: b\r\n` +
                                  'Connection: close\r\n\r\n');
  assert.match(text, /^HTTP\/1\.1 200 /);
});

test('requests without a usable Host are refused', async () => {
  const cases = [
    `GET /api/hello HTTP/1.0\r\n\r\n`,
    `GET /api/hello HTTP/1.1\r\nHost: \r\nConnection: close\r\n\r\n`,
    `GET /api/hello HTTP/1.1\r\nHost: :${port}\r\nConnection: close\r\n\r\n`,
  ];
  for (const raw of cases) {
    const text = await H.rawRequest(port, raw);
    assert.match(text, /^HTTP\/1\.[01] (403|400) /, JSON.stringify(raw));
    assert.ok(!text.includes('tavaro-anwesenheit-v1'), `${JSON.stringify(raw)} passed the guard`);
  }
});

test('a refused request has no effect: quit and open-folder from another site do nothing', async () => {
  const refused = [
    {Origin: 'https://evil.example'},
    {'Sec-Fetch-Site': 'cross-site'},
    {Host: `evil.example:${port}`},
  ];
  for (const headers of refused) {
    for (const p of ['/api/quit', '/api/open-folder']) {
      const r = await H.request(port, {method: 'POST', path: p, headers});
      assert.equal(r.status, 403, `${p} ${JSON.stringify(headers)}`);
      assert.equal(r.text, FORBIDDEN);
    }
  }
  const put = await H.request(port, {
    method: 'PUT', path: '/api/data', headers: {Origin: 'https://evil.example'},
    body: '{"baseVersion":0,"data":{"x":1}}',
  });
  assert.equal(put.status, 403);
  await H.sleep(800);
  assert.ok(H.alive(host), 'a refused /api/quit ended the host');
  assert.equal(fs.existsSync(sb.dataFile), false, 'a refused PUT wrote the data file');
  const hello = await H.request(port, {path: '/api/hello'});
  assert.equal(hello.status, 200);
});

test('keep-alive: pipelined requests are answered in order; a body never counts as a request', async () => {
  const hostHdr = `Host: 127.0.0.1:${port}\r\n`;
  // The bodies of a refused method, a refused origin and a static file request look like a
  // quit request; reading them as one would end the host.
  const smuggled = `POST /api/quit HTTP/1.1\r\n${hostHdr}\r\n`;
  const withBody = (head) => `${head}${hostHdr}Content-Length: ${smuggled.length}\r\n\r\n${smuggled}`;
  const raw = withBody('POST /api/data HTTP/1.1\r\n') +
      withBody('DELETE /api/hello HTTP/1.1\r\nOrigin: https://evil.example\r\n') +
      withBody('POST /style.css HTTP/1.1\r\n') +
      `GET /api/hello HTTP/1.1\r\n${hostHdr}Connection: close\r\n\r\n`;
  const text = await H.rawRequest(port, raw, {quietMs: 1500});
  const answers = text.split(/(?=HTTP\/1\.1 \d{3} )/).filter(Boolean);
  const statuses = answers.map((a) => Number(a.slice(9, 12)));
  assert.ok(!text.includes('"ok":true'), 'a body was taken for a quit request');
  // The static file server may answer any method, so the third status is open. The host may
  // close the connection after an answer that says so; otherwise every request is answered.
  const expected = [405, 403, null, 200];
  statuses.forEach((st, i) => {
    if (expected[i] !== null) assert.equal(st, expected[i], `answer ${i + 1}:\n${text}`);
  });
  if (statuses.length < 4) {
    assert.match(answers.at(-1), /\r\nconnection: close\r\n/i, `the connection ended early:\n${text}`);
  } else {
    assert.equal(statuses.length, 4, text);
    assert.ok(answers[3].includes('{"app":"tavaro-anwesenheit-v1"}'), text);
  }
  await H.sleep(600);
  assert.ok(H.alive(host), 'the host ended');
});

test('/api/hello answers the instance marker for any method, also with a query', async () => {
  for (const [method, p] of [['GET', '/api/hello'], ['POST', '/api/hello'], ['PUT', '/api/hello'],
                             ['DELETE', '/api/hello'], ['GET', '/api/hello?probe=1']]) {
    const r = await H.request(port, {method, path: p});
    assert.equal(r.status, 200, method);
    assert.equal(r.text, '{"app":"tavaro-anwesenheit-v1"}\n', method);
    assert.equal(r.headers['content-type'], 'application/json; charset=utf-8');
    assert.equal(r.headers['cache-control'], 'no-store');
  }
});

test('unlisted paths and listed paths with a slash added fall to the static files and answer 404', async () => {
  for (const p of ['/api/hello/', '/api/data/', '/api/ping/', '/api/quit/', '/api/events/',
                   '/api/unknown', '/api/', '/api', '/nope.html', '/web/index.html',
                   '/index.htm', '/APP.JS', '/app.js/x', '/api/hello/?x=1']) {
    const r = await H.request(port, {path: p});
    assert.equal(r.status, 404, `${p} gave ${r.status}`);
    assert.equal(r.headers['cache-control'], 'no-store', p);
  }
  assert.ok(H.alive(host), 'GET /api/quit/ must not quit');
});

test('"/" is index.html with no-store, and /index.html is redirected to "/"', async () => {
  const index = fs.readFileSync(path.join(H.WEB_DIR, 'index.html'));
  const r = await H.request(port, {path: '/'});
  assert.equal(r.status, 200);
  assert.equal(r.headers['cache-control'], 'no-store');
  assert.match(r.headers['content-type'], /^text\/html; ?charset=utf-8$/i);
  assert.ok(r.body.equals(index), 'body of "/" differs from web/index.html');

  const red = await H.request(port, {path: '/index.html'});
  assert.ok(red.status >= 300 && red.status < 400, `expected a redirect, got ${red.status}`);
  const target = new URL(red.headers.location, `http://127.0.0.1:${port}/index.html`);
  assert.equal(target.pathname, '/');
  assert.equal(target.host, `127.0.0.1:${port}`);
});

test('every embedded client file is served byte for byte with its content type', async () => {
  const types = {
    '.html': /^text\/html; ?charset=utf-8$/i,
    '.js': /^(text|application)\/javascript(; ?charset=utf-8)?$/i,
    '.css': /^text\/css(; ?charset=utf-8)?$/i,
    '.svg': /^image\/svg\+xml(; ?charset=utf-8)?$/i,
    '.json': /^application\/json(; ?charset=utf-8)?$/i,
  };
  const files = ['app.js', 'store.js', 'search.js', 'roles.js', 'notify.js', 'account.js',
                 'cleanup.js', 'firebase-config.js', 'datenschutz.html', 'style.css', 'icon.svg',
                 'version.json'];
  for (const f of files) {
    const r = await H.request(port, {path: `/${f}`});
    assert.equal(r.status, 200, f);
    assert.equal(r.headers['cache-control'], 'no-store', f);
    assert.match(r.headers['content-type'] || '', types[path.extname(f)], f);
    assert.ok(r.body.equals(fs.readFileSync(path.join(H.WEB_DIR, f))), `${f} differs from web/${f}`);
  }
});

test('the client files come from the executable, not from the disk', async () => {
  // A copy of the executable in a folder of its own, its working folder in the sandbox. In a
  // private mount namespace (run.sh as root) the web folder is also covered by an empty one
  // while this host runs, so no path into the repository can serve the files either.
  const names = fs.readdirSync(H.WEB_DIR);
  const expected = new Map(names.map((n) => [n, fs.readFileSync(path.join(H.WEB_DIR, n))]));
  const dir = H.tmpDir();
  const bin = path.join(dir, 'tavaro-anwesenheit');
  fs.copyFileSync(H.HOST_BIN, bin);
  fs.chmodSync(bin, 0o755);
  await H.quit(host);
  const covered = process.env.TAVARO_HOST_TESTS_PRIVATE_MOUNTS === '1';
  if (covered) {
    require('node:child_process').execFileSync('mount', ['--bind', H.tmpDir(), H.WEB_DIR]);
    assert.deepEqual(fs.readdirSync(H.WEB_DIR), []);
  }
  try {
    const sb2 = H.sandbox({noAutoquit: true});
    host = H.startHost(sb2, {bin});
    port = await H.waitServing(host);
    await H.waitStream(sb2.stubDir);
    for (const [name, bytes] of expected) {
      const r = await H.request(port, {path: name === 'index.html' ? '/' : `/${name}`});
      assert.equal(r.status, 200, name);
      assert.ok(r.body.equals(bytes), `${name} differs`);
    }
  } finally {
    if (covered) require('node:child_process').execFileSync('umount', [H.WEB_DIR]);
  }
});

test('/api/ping answers the stored version for any method', async () => {
  for (const method of ['POST', 'GET']) {
    const r = await H.request(port, {method, path: '/api/ping'});
    assert.equal(r.status, 200);
    assert.equal(r.text, '{"version":0}\n');
    assert.equal(r.headers['content-type'], 'application/json; charset=utf-8');
  }
  const dataFile = path.join(host.sb.dataDir, 'anwesenheit-daten.json');
  fs.writeFileSync(dataFile, '{"version": 41, "saved": "", "data": null}');
  assert.equal((await H.request(port, {method: 'POST', path: '/api/ping'})).text, '{"version":41}\n');
  // Errors are not reported: text that is not JSON reads as version 0, a member of the wrong
  // type after the version leaves the version as read.
  for (const [text, want] of [['{"version": 7, "data": [1,', 0], ['{"version": 7, "saved": 5}', 7]]) {
    fs.writeFileSync(dataFile, text);
    const bad = await H.request(port, {method: 'POST', path: '/api/ping'});
    assert.equal(bad.status, 200, text);
    assert.equal(bad.text, `{"version":${want}}\n`, text);
  }
  fs.rmSync(dataFile);
});

test('/api/events sends ": hallo" at once with the stream headers', async () => {
  const s = await H.openStream(port);
  try {
    assert.equal(s.res.statusCode, 200);
    assert.match(s.res.headers['content-type'], /^text\/event-stream/);
    assert.equal(s.res.headers['cache-control'], 'no-store');
    await H.waitFor(() => s.text().length >= 9, 2000, () => `": hallo" (got ${JSON.stringify(s.text())})`);
    assert.equal(s.text(), ': hallo\n\n');
  } finally {
    s.close();
  }
});

test('the stub window got the seven app-window arguments and the log names it', () => {
  const calls = H.stubCalls(host.sb.stubDir);
  assert.equal(calls.length, 1, 'exactly one window started');
  assert.deepEqual(calls[0].args, H.windowArgs(`http://127.0.0.1:${port}/`, host.sb.profile));
  assert.ok(H.hasLog(host.sb, `Fenster geöffnet mit ${host.sb.stub}`),
            `log: ${JSON.stringify(H.logLines(host.sb).map((l) => l.message))}`);
});

test('/api/quit answers ok, then the process ends with status 0 about 300 ms later', async () => {
  const s = await H.openStream(port);
  const r = await H.request(port, {method: 'POST', path: '/api/quit'});
  const answeredAt = Date.now();
  assert.equal(r.status, 200);
  assert.equal(r.text, '{"ok":true}\n');
  assert.equal(r.headers['content-type'], 'application/json; charset=utf-8');
  assert.ok(H.alive(host), 'ended before its answer was read');
  const exit = await H.waitExit(host, 3000);
  assert.deepEqual(exit, {code: 0, signal: null});
  const after = host.exitedAt - answeredAt;
  assert.ok(after >= 200 && after <= 1500, `ended ${after} ms after the answer`);
  s.close();
  // quit writes no log line
  const last = H.logLines(host.sb).at(-1).message;
  assert.ok(!/beende/.test(last), `quit logged ${last}`);
});
