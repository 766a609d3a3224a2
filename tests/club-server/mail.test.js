// Password-reset mail of a club's own server: sent over SMTP (libcurl) to a local sink, with
// the link under the public address, which sets a new password in the browser; a sink that
// refuses the mail leaves the service answering and is logged; without --smtp-insecure a mail
// server without STARTTLS gets nothing, and the SMTP password appears in no log.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const c = require('./lib');
const h = require('../e2e/lib/harness');

const FROM = 'tavaro@tavaro.test';
let cloud, caddy, browser, sink, anna;
before(async () => {
  c.resolveHostName();
  sink = await c.startSmtpSink(2525);
  cloud = await c.startCloud({ args: ['--smtp', 'smtp://127.0.0.1:2525', '--smtp-insecure', '--mail-from', FROM] });
  caddy = await c.startCaddy();
  anna = await h.makeAccount(cloud, 'anna@example.org', 'Anna Admin');
  browser = await c.launchBrowser(caddy);
});
after(async () => {
  if (browser) await browser.close();
  for (const p of [caddy, cloud, sink]) if (p) await p.stop();
});

const outboxFiles = (dir) => (fs.existsSync(path.join(dir, 'outbox')) ? fs.readdirSync(path.join(dir, 'outbox')) : []);
const signIn = (email, password) => c.request('POST', c.accountsUrl(c.PUBLIC, 'signInWithPassword'),
  { ca: caddy.ca, body: { email, password, returnSecureToken: true } });

test('"Passwort vergessen?" sends a mail whose link names the public address and sets a new password', async () => {
  const context = await browser.newContext({ locale: 'de-CH' });
  const page = await context.newPage();
  await page.goto(`${c.PUBLIC}/`);
  await page.waitForSelector('#authGate:not(.hidden) #gForgot');
  await page.fill('#gE', 'anna@example.org');
  await page.click('#gForgot');
  await page.waitForSelector('.gate-msg.ok');
  // A mail really goes out, so the hosted service's message is true here.
  assert.equal((await page.textContent('.gate-msg.ok')).trim(), 'Wir haben dir eine E-Mail zum Zurücksetzen des Passworts geschickt.');

  const [raw] = await c.until(() => sink.mails().length === 1 && sink.mails(), 'the mail at the sink');
  const mail = c.parseMail(raw);
  assert.equal(mail.headers.to, 'anna@example.org');
  assert.equal(mail.headers.from, FROM);
  assert.equal(mail.subject, 'TAVARO: Passwort zurücksetzen');
  assert.match(mail.headers.date, /^\w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} \+0000$/);
  const link = /https:\/\/tavaro\.test\/__\/auth\/action\?mode=resetPassword&oobCode=[\w-]+/.exec(mail.body);
  assert.ok(link, mail.body);
  assert.deepEqual(outboxFiles(cloud.dataDir), [], 'a delivered mail is not kept in the outbox');
  assert.doesNotMatch(cloud.log(), /oobCode/, 'the log never holds the link');

  await page.goto(link[0]);
  await page.fill('#newPassword', 'neues-passwort1');
  await page.fill('#newPassword2', 'neues-passwort1');
  await page.click('button[type=submit]');
  await page.waitForSelector('.msg.ok');
  assert.match(await page.textContent('.msg.ok'), /Dein Passwort wurde geändert/);
  await context.close();
  assert.equal((await signIn('anna@example.org', 'neues-passwort1')).status, 200);
  assert.equal((await signIn('anna@example.org', h.PASSWORD)).json.error.message, 'INVALID_LOGIN_CREDENTIALS');
});

test('a mail server that refuses the mail: the same answer, the failure logged, the link kept in the outbox', async () => {
  const before = sink.mails().length;
  sink.refuse(true);
  try {
    const ask = (email) => c.request('POST', c.accountsUrl(c.PUBLIC, 'sendOobCode'),
      { ca: caddy.ca, body: { requestType: 'PASSWORD_RESET', email } });
    const known = await ask('anna@example.org');
    const unknown = await ask('niemand@example.org');
    assert.equal(known.status, 200, known.text);
    assert.equal(unknown.status, 200, unknown.text);
    assert.deepEqual(Object.keys(known.json).sort(), Object.keys(unknown.json).sort(), 'nothing tells the two apart');
    assert.equal(known.json.tavaroOutbox, undefined);
    const line = await c.until(() => /Mail an <anna@example\.org> nicht zugestellt: .*550.*/.exec(cloud.log()), 'the logged failure');
    assert.match(line[0], /die Nachricht liegt in .*outbox/);
    const kept = outboxFiles(cloud.dataDir);
    assert.equal(kept.length, 1);
    assert.match(fs.readFileSync(path.join(cloud.dataDir, 'outbox', kept[0]), 'utf8'), /https:\/\/tavaro\.test\/__\/auth\/action\?mode=resetPassword&oobCode=/);
    assert.equal(sink.mails().length, before);
    // The service goes on answering.
    assert.equal((await signIn('anna@example.org', 'neues-passwort1')).status, 200);
  } finally {
    sink.refuse(false);
  }
});

test('without --smtp-insecure a mail server without STARTTLS gets nothing; the password is never logged', async () => {
  const secret = 'Sehr-Geheim-4711';
  const other = await c.startCloud({
    args: ['--listen', '127.0.0.1:47821', '--smtp', 'smtp://127.0.0.1:2525', '--smtp-user', 'tavaro', '--mail-from', FROM],
    env: { TAVARO_CLOUD_SMTP_PASSWORD: secret },
  });
  try {
    const base = 'http://127.0.0.1:47821';
    const up = await c.request('POST', c.accountsUrl(base, 'signUp'), { body: { email: 'bob@example.org', password: 'geheim123' } });
    assert.equal(up.status, 200, up.text);
    const before = sink.mails().length;
    const r = await c.request('POST', c.accountsUrl(base, 'sendOobCode'), { body: { requestType: 'PASSWORD_RESET', email: 'bob@example.org' } });
    assert.equal(r.status, 200, r.text);
    await c.until(() => /Mail an <bob@example\.org> nicht zugestellt: .*STARTTLS/.test(other.log()), 'the refused plain connection in the log');
    assert.equal(sink.mails().length, before);
    assert.ok(!other.log().includes(secret), 'the log never holds the SMTP password');
    assert.ok(!fs.readFileSync(`/proc/${other.proc.pid}/cmdline`, 'utf8').includes(secret));
  } finally {
    await other.stop();
  }
});
