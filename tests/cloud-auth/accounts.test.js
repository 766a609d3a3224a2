'use strict';
// The accounts, token and reset-page calls of tavaro-cloud over HTTP, as the browser client makes
// them, and their effect on the document service (a revoked token is refused there too).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const KEY = 'AIzaHttpTestKey-0123456789abcdefghijklm';
const PROJECT = 'tavaro-http-test';
const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'cloud-auth-'));
let server = null;
let base = '';

function start() {
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.TAVARO_CLOUD_BIN,
      ['--data', dataDir, '--listen', '127.0.0.1:0', '--project', PROJECT, '--api-key', KEY],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('server did not start')); }, 15000);
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error('server ended: ' + code + ' ' + stderr)); });
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(line);
      if (m) {
        clearTimeout(timer);
        server = child;
        base = 'http://127.0.0.1:' + m[1];
        resolve();
      }
    });
  });
}

function stop() {
  return new Promise((resolve) => {
    if (!server || server.exitCode !== null) { server = null; resolve(); return; }
    const child = server;
    server = null;
    child.removeAllListeners('exit');
    child.on('exit', () => resolve());
    child.kill('SIGTERM');
    setTimeout(() => child.kill('SIGKILL'), 5000).unref();
  });
}

// However the run ends, the server does not outlive it.
process.on('exit', () => { if (server) server.kill('SIGKILL'); });

before(start);
after(async () => {
  await stop();
  fs.rmSync(dataDir, { recursive: true, force: true });
});

async function accounts(op, body, key = KEY) {
  const res = await fetch(`${base}/identitytoolkit.googleapis.com/v1/accounts:${op}?key=${encodeURIComponent(key)}`,
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return { status: res.status, headers: res.headers, body: await res.json() };
}

async function refresh(token, key = KEY) {
  const res = await fetch(`${base}/securetoken.googleapis.com/v1/token?key=${encodeURIComponent(key)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: 'grant_type=refresh_token&refresh_token=' + encodeURIComponent(token),
  });
  return { status: res.status, body: await res.json() };
}

/** Status of reading the shared settings document with `idToken` (401 = token refused). */
async function docStatus(idToken) {
  const res = await fetch(`${base}/v1/projects/${PROJECT}/databases/(default)/documents/tavaro_config/main`,
    { headers: { Authorization: 'Bearer ' + idToken } });
  await res.text();
  return res.status;
}

/** The code word as the client reads it: the message up to its first blank. */
function code(answer) {
  return String(answer.body.error && answer.body.error.message).split(' ')[0];
}

async function signUp(email, password) {
  const a = await accounts('signUp', { email, password, returnSecureToken: true });
  assert.equal(a.status, 200, JSON.stringify(a.body));
  return a.body;
}

function outboxFiles() {
  const dir = path.join(dataDir, 'outbox');
  return fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.txt')).sort().map((f) => path.join(dir, f)) : [];
}

test('sign-up and sign-in answer the fields the client reads; e-mail case does not matter', async () => {
  const up = await signUp('Lena.Kraft@Example.DE', 'geheim1');
  assert.equal(up.email, 'lena.kraft@example.de');
  assert.equal(up.expiresIn, '3600');
  assert.match(up.localId, /^[A-Za-z0-9]{28}$/);
  assert.ok(up.idToken.split('.').length === 3 && up.refreshToken.length >= 43);

  const a = await accounts('signInWithPassword', { email: 'LENA.kraft@example.de', password: 'geheim1', returnSecureToken: true });
  assert.equal(a.status, 200);
  assert.equal(a.headers.get('access-control-allow-origin'), '*');
  assert.equal(a.body.localId, up.localId);
  assert.equal(a.body.email, 'lena.kraft@example.de');
  assert.equal(a.body.expiresIn, '3600');
  const claims = JSON.parse(Buffer.from(a.body.idToken.split('.')[1], 'base64url').toString());
  assert.equal(claims.aud, PROJECT);
  assert.equal(claims.iss, 'https://securetoken.google.com/' + PROJECT);
  assert.equal(claims.sub, up.localId);
  assert.equal(claims.exp - claims.iat, 3600);
  assert.notEqual(await docStatus(a.body.idToken), 401);
});

test('refusals carry the code words of the client table', async () => {
  await signUp('taken@example.de', 'richtig1');
  const cases = [
    [() => accounts('signUp', { email: 'taken@example.de', password: 'geheim1' }), 400, 'EMAIL_EXISTS'],
    [() => accounts('signUp', { email: 'kein-at', password: 'geheim1' }), 400, 'INVALID_EMAIL'],
    [() => accounts('signUp', { email: 'neu@example.de' }), 400, 'MISSING_PASSWORD'],
    [() => accounts('signUp', { email: 'neu@example.de', password: '12345' }), 400, 'WEAK_PASSWORD'],
    [() => accounts('signInWithPassword', { email: 'taken@example.de', password: 'falsch1' }), 400, 'INVALID_LOGIN_CREDENTIALS'],
    [() => accounts('signInWithPassword', { email: 'niemand@example.de', password: 'richtig1' }), 400, 'INVALID_LOGIN_CREDENTIALS'],
    [() => accounts('update', { idToken: 'x.y.z', password: 'geheim2' }), 400, 'INVALID_ID_TOKEN'],
    [() => accounts('delete', { idToken: '' }), 400, 'INVALID_ID_TOKEN'],
    [() => accounts('signUp', { email: 'neu@example.de', password: 'geheim1' }, 'AIzaWrong'), 400, 'API'],
    [() => refresh('nicht-bekannt'), 400, 'INVALID_REFRESH_TOKEN'],
    [() => refresh(''), 400, 'MISSING_REFRESH_TOKEN'],
  ];
  for (const [call, status, word] of cases) {
    const a = await call();
    assert.equal(a.status, status, JSON.stringify(a.body));
    assert.equal(code(a), word, JSON.stringify(a.body));
  }
  const weak = await accounts('signUp', { email: 'neu@example.de', password: '12345' });
  assert.equal(weak.body.error.message, 'WEAK_PASSWORD : Password should be at least 6 characters');
  const grant = await fetch(`${base}/securetoken.googleapis.com/v1/token?key=${KEY}`, {
    method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'grant_type=password',
  });
  assert.equal(grant.status, 400);
  assert.equal((await grant.json()).error.message, 'INVALID_GRANT_TYPE');
  // None of the refused sign-ups made an account.
  assert.equal(code(await accounts('signInWithPassword', { email: 'neu@example.de', password: 'geheim1' })), 'INVALID_LOGIN_CREDENTIALS');
});

test('the same refresh token serves several parallel refreshes', async () => {
  const up = await signUp('parallel@example.de', 'geheim1');
  const answers = await Promise.all(Array.from({ length: 6 }, () => refresh(up.refreshToken)));
  for (const a of answers) {
    assert.equal(a.status, 200, JSON.stringify(a.body));
    assert.equal(a.body.refresh_token, up.refreshToken);
    assert.equal(a.body.expires_in, '3600');
    assert.equal(a.body.token_type, 'Bearer');
    assert.equal(a.body.user_id, up.localId);
    assert.notEqual(await docStatus(a.body.id_token), 401);
  }
});

test('a password change revokes earlier tokens; the new ones work', async () => {
  const up = await signUp('wechsel@example.de', 'altes-pw');
  const other = await accounts('signInWithPassword', { email: 'wechsel@example.de', password: 'altes-pw', returnSecureToken: true });
  const ch = await accounts('update', { idToken: up.idToken, password: 'neues-pw', returnSecureToken: true });
  assert.equal(ch.status, 200, JSON.stringify(ch.body));
  assert.equal(ch.body.expiresIn, '3600');

  assert.equal(await docStatus(up.idToken), 401);
  assert.equal(await docStatus(other.body.idToken), 401);
  assert.equal(code(await refresh(up.refreshToken)), 'INVALID_REFRESH_TOKEN');
  assert.equal(code(await refresh(other.body.refreshToken)), 'INVALID_REFRESH_TOKEN');
  assert.notEqual(await docStatus(ch.body.idToken), 401);
  assert.equal((await refresh(ch.body.refreshToken)).status, 200);
  assert.equal(code(await accounts('signInWithPassword', { email: 'wechsel@example.de', password: 'altes-pw' })), 'INVALID_LOGIN_CREDENTIALS');
  assert.equal((await accounts('signInWithPassword', { email: 'wechsel@example.de', password: 'neues-pw' })).status, 200);
});

test('deleting the account ends every token', async () => {
  const up = await signUp('weg@example.de', 'geheim1');
  const d = await accounts('delete', { idToken: up.idToken });
  assert.equal(d.status, 200, JSON.stringify(d.body));
  assert.equal(await docStatus(up.idToken), 401);
  assert.equal(code(await refresh(up.refreshToken)), 'INVALID_REFRESH_TOKEN');
  assert.equal(code(await accounts('delete', { idToken: up.idToken })), 'USER_NOT_FOUND');
  assert.equal(code(await accounts('signInWithPassword', { email: 'weg@example.de', password: 'geheim1' })), 'INVALID_LOGIN_CREDENTIALS');
});

test('repeated wrong passwords lock sign-in for the account', async () => {
  await signUp('sperre@example.de', 'richtig1');
  await signUp('nachbar@example.de', 'richtig1');
  const words = [];
  for (let i = 0; i < 5; i++) {
    words.push(code(await accounts('signInWithPassword', { email: 'sperre@example.de', password: 'falsch' + i })));
  }
  assert.deepEqual(words, ['INVALID_LOGIN_CREDENTIALS', 'INVALID_LOGIN_CREDENTIALS', 'INVALID_LOGIN_CREDENTIALS',
    'INVALID_LOGIN_CREDENTIALS', 'TOO_MANY_ATTEMPTS_TRY_LATER']);
  assert.equal(code(await accounts('signInWithPassword', { email: 'sperre@example.de', password: 'richtig1' })), 'TOO_MANY_ATTEMPTS_TRY_LATER');
  assert.equal((await accounts('signInWithPassword', { email: 'nachbar@example.de', password: 'richtig1' })).status, 200);
});

test('a reset goes through the outbox and the reset page', async () => {
  const up = await signUp('vergessen@example.de', 'altes-pw');
  const before = outboxFiles().length;
  const s = await accounts('sendOobCode', { requestType: 'PASSWORD_RESET', email: 'Vergessen@example.de' });
  assert.equal(s.status, 200, JSON.stringify(s.body));
  const files = outboxFiles();
  assert.equal(files.length, before + 1);
  assert.equal(fs.statSync(files.at(-1)).mode & 0o777, 0o600);
  const mail = fs.readFileSync(files.at(-1), 'utf8');
  const m = /(http:\/\/127\.0\.0\.1:\d+\/__\/auth\/action\?mode=resetPassword&oobCode=([A-Za-z0-9_-]+))/.exec(mail);
  assert.ok(m, mail);
  const [link, oobCode] = [m[1], m[2]];
  assert.ok(link.startsWith(base + '/'), link);

  const page = await fetch(link);
  assert.equal(page.status, 200);
  assert.match(page.headers.get('content-type'), /^text\/html/);
  const html = await page.text();
  assert.match(html, /vergessen@example\.de/);
  assert.match(html, /<form method="post"/);

  const mismatch = await fetch(`${base}/__/auth/action?mode=resetPassword`, {
    method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ oobCode, newPassword: 'neues-pw', newPassword2: 'anderes' }).toString(),
  });
  assert.equal(mismatch.status, 400);
  assert.match(await mismatch.text(), /Die Passwörter stimmen nicht überein\./);

  const set = await fetch(`${base}/__/auth/action?mode=resetPassword`, {
    method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ oobCode, newPassword: 'neues-pw', newPassword2: 'neues-pw' }).toString(),
  });
  assert.equal(set.status, 200);
  assert.match(await set.text(), /Dein Passwort wurde geändert\./);

  assert.equal(code(await refresh(up.refreshToken)), 'INVALID_REFRESH_TOKEN');
  assert.equal(await docStatus(up.idToken), 401);
  assert.equal((await accounts('signInWithPassword', { email: 'vergessen@example.de', password: 'neues-pw' })).status, 200);
  assert.equal(code(await accounts('resetPassword', { oobCode, newPassword: 'drittes-pw' })), 'INVALID_OOB_CODE');
  assert.equal((await fetch(link)).status, 400);

  // The log names the outbox file but never holds the code.
  const logs = fs.readdirSync(dataDir).filter((f) => f.endsWith('.log')).map((f) => fs.readFileSync(path.join(dataDir, f), 'utf8')).join('');
  assert.ok(logs.includes(path.basename(files.at(-1))), logs);
  assert.ok(!logs.includes(oobCode));
});

test('accounts, tokens and the signing key survive a restart', async () => {
  const up = await signUp('bleibt@example.de', 'geheim1');
  const keyFile = path.join(dataDir, 'auth-signing.key');
  assert.equal(fs.statSync(keyFile).mode & 0o777, 0o600);
  const key = fs.readFileSync(keyFile);
  await stop();
  await start();
  assert.deepEqual(fs.readFileSync(keyFile), key);
  assert.notEqual(await docStatus(up.idToken), 401);
  assert.equal((await refresh(up.refreshToken)).status, 200);
  assert.equal((await accounts('signInWithPassword', { email: 'bleibt@example.de', password: 'geheim1' })).status, 200);
});
