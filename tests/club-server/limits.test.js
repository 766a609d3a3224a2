// Limits per client address of a club's server, behind Caddy: the 21st failed sign-in from one
// address within the window is refused with the hosted service's error while other addresses
// sign in as usual; the address is the one Caddy reports, and X-Forwarded-For from anyone else
// counts for nothing; sign-up attempts are capped per address too.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const c = require('./lib');
const h = require('../e2e/lib/harness');

let cloud, caddy;
before(async () => {
  c.resolveHostName();
  cloud = await c.startCloud();
  caddy = await c.startCaddy();
  await h.restSignUp(cloud, 'leitung@example.org');
  await h.restSignUp(cloud, 'spieler@example.org');
});
after(async () => { for (const p of [caddy, cloud]) if (p) await p.stop(); });

/// A sign-in through Caddy from the source address `from`.
const signIn = (from, email, password, headers = {}) => c.request('POST', c.accountsUrl(c.PUBLIC, 'signInWithPassword'),
  { ca: caddy.ca, localAddress: from, headers, body: { email, password, returnSecureToken: true } });
const message = (r) => (r.json && r.json.error ? r.json.error.message : `${r.status} ${r.text}`);

test('the 21st failed sign-in from one address is refused; other addresses are not affected', async () => {
  const attacker = '127.0.0.2';
  for (let i = 0; i < 20; i++) {
    // Mostly unknown addresses, and the real account below its own lockout of five.
    const email = i % 5 === 0 ? 'spieler@example.org' : `niemand${i}@example.org`;
    const r = await signIn(attacker, email, `falsch${i}`);
    assert.equal(message(r), 'INVALID_LOGIN_CREDENTIALS', `attempt ${i + 1}`);
  }
  const refused = await signIn(attacker, 'spieler@example.org', h.PASSWORD);
  assert.equal(refused.status, 400);
  assert.match(message(refused), /^TOO_MANY_ATTEMPTS_TRY_LATER/);
  // A header of its own changes nothing: Caddy reports the connection's address.
  const forged = await signIn(attacker, 'spieler@example.org', h.PASSWORD, { 'X-Forwarded-For': '127.0.0.9' });
  assert.match(message(forged), /^TOO_MANY_ATTEMPTS_TRY_LATER/);
  for (const other of ['127.0.0.3', '127.0.0.1']) {
    const ok = await signIn(other, 'spieler@example.org', h.PASSWORD);
    assert.equal(ok.status, 200, `${other}: ${message(ok)}`);
  }
  assert.match(cloud.log(), /Anmeldung von 127\.0\.0\.2 abgewiesen: zu viele Fehlversuche/);
  assert.match(cloud.log(), /accounts:signInWithPassword 200 von 127\.0\.0\.3/);
});

test('X-Forwarded-For counts only from the proxy: a direct client is limited by its own address', async () => {
  const direct = (from, forwardedFor, password) => c.request('POST', c.accountsUrl(cloud.base, 'signInWithPassword'),
    { localAddress: from, headers: { 'X-Forwarded-For': forwardedFor }, body: { email: 'niemand@example.org', password, returnSecureToken: true } });
  for (let i = 0; i < 20; i++) {
    // Each attempt claims another address; all of them count for the real one.
    assert.equal(message(await direct('127.0.0.4', `127.0.1.${i}`, 'x')), 'INVALID_LOGIN_CREDENTIALS');
  }
  assert.match(message(await direct('127.0.0.4', '127.0.0.5', 'x')), /^TOO_MANY_ATTEMPTS_TRY_LATER/);
  assert.equal(message(await direct('127.0.0.5', '', 'x')), 'INVALID_LOGIN_CREDENTIALS');
  assert.doesNotMatch(cloud.log(), /von 127\.0\.1\./, 'the claimed addresses appear nowhere');
});

test('sign-up attempts are capped per address: the 101st within the hour is refused', async () => {
  const signUp = (from, i) => c.request('POST', c.accountsUrl(c.PUBLIC, 'signUp'),
    { ca: caddy.ca, localAddress: from, body: { email: `neu${from.split('.').pop()}x${i}@example.org`, password: 'geheim123' } });
  for (let i = 0; i < 100; i++) {
    const r = await signUp('127.0.0.6', i);
    assert.equal(r.status, 200, `sign-up ${i + 1}: ${message(r)}`);
  }
  assert.match(message(await signUp('127.0.0.6', 100)), /^TOO_MANY_ATTEMPTS_TRY_LATER/);
  assert.equal((await signUp('127.0.0.7', 0)).status, 200);
});
