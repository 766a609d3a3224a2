// Reset mails to a mail server as a club's server meets one on the Internet: STARTTLS with a
// certificate the system trusts and a sign-in with the password from a file (as the unit hands
// it over) or from the environment, or TLS from the first byte (smtps://). A certificate of an
// unknown authority or for another host name, and a wrong password, deliver nothing: the
// reason is logged, the link kept in the outbox, and the answer is the same as for a delivered
// mail.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const c = require('./lib');

const MAIL_HOST = 'mail.tavaro.test';
const FROM = 'tavaro@tavaro.test';
const USER = 'tavaro';
const SECRET = 'Mail-Geheim-0815';
let trusted, sinks;
before(async () => {
  c.resolveHostName({ [MAIL_HOST]: '127.0.0.1' });
  trusted = c.makeCertificates([MAIL_HOST]);
  const stranger = c.makeCertificates([MAIL_HOST]);
  // This namespace's system CAs are the test's own authority only (libcurl checks the mail
  // server's certificate against them).
  c.replaceSystemFile('/etc/ssl/certs/ca-certificates.crt', fs.readFileSync(trusted.caCert, 'utf8'));
  const auth = ['--auth', `${USER}:${SECRET}`];
  sinks = {
    starttls: await c.startSmtpSink(2587, ['--starttls', trusted.cert, trusted.key, ...auth]),
    smtps: await c.startSmtpSink(2465, ['--smtps', trusted.cert, trusted.key, ...auth]),
    stranger: await c.startSmtpSink(2588, ['--starttls', stranger.cert, stranger.key, ...auth]),
  };
});
after(async () => { for (const s of Object.values(sinks || {})) await s.stop(); });

const passwordFile = (text) => {
  const file = path.join(c.tempDir('secret'), 'smtp-password');
  fs.writeFileSync(file, `${text}\n`, { mode: 0o600 });
  return file;
};

test('reset mails over TLS with a sign-in: delivered only to a server that proves its name', async (t) => {
  const cases = [
    { name: 'STARTTLS, password from a file', sink: 'starttls', url: `smtp://${MAIL_HOST}:2587`, file: SECRET, delivered: true },
    { name: 'smtps, password from the environment', sink: 'smtps', url: `smtps://${MAIL_HOST}:2465`, env: SECRET, delivered: true },
    { name: 'a certificate of an unknown authority', sink: 'stranger', url: `smtp://${MAIL_HOST}:2588`, file: SECRET, why: /certificate/i },
    { name: 'a certificate for another host name', sink: 'starttls', url: 'smtp://127.0.0.1:2587', file: SECRET, why: /certificate|host name|subject name/i },
    { name: 'a wrong password', sink: 'starttls', url: `smtp://${MAIL_HOST}:2587`, file: 'Nicht-das-Passwort-42', why: /535/ },
  ];
  for (const [i, k] of cases.entries()) {
    await t.test(k.name, async () => {
      const sink = sinks[k.sink];
      const port = 47830 + i;
      const email = `fall${i}@example.org`;
      const args = ['--listen', `127.0.0.1:${port}`, '--smtp', k.url, '--smtp-user', USER, '--mail-from', FROM];
      if (k.file) args.push('--smtp-password-file', passwordFile(k.file));
      const cloud = await c.startCloud({ args, env: k.env ? { TAVARO_CLOUD_SMTP_PASSWORD: k.env } : {} });
      try {
        const base = `http://127.0.0.1:${port}`;
        const up = await c.request('POST', c.accountsUrl(base, 'signUp'), { body: { email, password: c.PASSWORD } });
        assert.equal(up.status, 200, up.text);
        const before = sink.sessions().length;
        const r = await c.request('POST', c.accountsUrl(base, 'sendOobCode'), { body: { requestType: 'PASSWORD_RESET', email } });
        assert.equal(r.status, 200, r.text);
        assert.equal(r.json.tavaroOutbox, undefined, 'a mail server is configured: the client promises a mail');
        const outbox = path.join(cloud.dataDir, 'outbox');
        const kept = () => (fs.existsSync(outbox) ? fs.readdirSync(outbox) : []);
        if (k.delivered) {
          await c.until(() => sink.sessions().some((s) => s.to === email), `the mail at the ${k.sink} sink`);
          const got = sink.sessions().filter((s) => s.to === email);
          assert.deepEqual(got, [{ to: email, from: FROM, tls: true, user: USER }]);
          const mail = c.parseMail(sink.mails()[sink.sessions().findIndex((s) => s.to === email)]);
          assert.match(mail.body, /https:\/\/tavaro\.test\/__\/auth\/action\?mode=resetPassword&oobCode=[\w-]+/);
          assert.deepEqual(kept(), [], 'a delivered mail is not kept in the outbox');
        } else {
          const failure = () => new RegExp(`Mail an <${email}> nicht zugestellt: .*`).exec(cloud.log());
          await c.until(() => failure() || sink.sessions().length > before, 'the logged failure');
          assert.equal(sink.sessions().length, before, 'the mail server got no mail');
          const line = failure();
          assert.ok(line, cloud.log());
          assert.match(line[0], k.why);
          assert.match(line[0], /die Nachricht liegt in .*outbox/);
          assert.equal(kept().length, 1);
        }
        assert.ok(!cloud.log().includes(k.file || k.env), 'the log never holds the SMTP password');
      } finally {
        await cloud.stop();
      }
    });
  }
});
