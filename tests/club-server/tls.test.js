// The client built for a club's own server (-DTAVARO_SERVER_URL=https://tavaro.test) against
// tavaro-cloud behind a real Caddy: sign-up and sign-in through the gate, a grid edit saved in
// the web version and read back in the desktop program of the same build, every request over
// HTTPS; plain HTTP to the server's outside address is refused; the site offers the Windows
// archive of the same configuration.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const c = require('./lib');
// The desktop program of the club build, started by the browser tests' harness.
process.env.TAVARO_HOST_BIN = process.env.TAVARO_CLUB_HOST_BIN || path.join(c.ROOT, 'build-club/tavaro-anwesenheit');
const h = require('../e2e/lib/harness');
const { TEAM, seedClub, shownMonth, cell, popButton, waitSaved, waitCell } = require('../e2e/lib/club');

let cloud, caddy, browser, seeded;
before(async () => {
  c.resolveHostName();
  cloud = await c.startCloud();
  caddy = await c.startCaddy();
  seeded = await seedClub(cloud);
  browser = await c.launchBrowser(caddy);
});
after(async () => {
  if (browser) await browser.close();
  if (caddy) await caddy.stop();
  if (cloud) await cloud.stop();
});

/// A fresh browser profile on url; page.requests records every request it makes.
async function openPage(url) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: 'de-CH', timezoneId: 'Europe/Zurich' });
  const page = await context.newPage();
  page.requests = [];
  page.errors = [];
  page.on('request', (r) => page.requests.push(r.url()));
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(url);
  return page;
}

test('sign-up, sign-in and a grid edit over HTTPS, read back in the desktop program of the same build', async () => {
  // Sign-up through the web version's gate.
  const fresh = await openPage(`${c.PUBLIC}/`);
  await h.registerViaGate(fresh, { name: 'Nora Neu', email: 'nora@example.org' });
  await fresh.waitForSelector('#app:not(.hidden)', { timeout: 15000 });
  const nora = await c.request('POST', c.accountsUrl(c.PUBLIC, 'signInWithPassword'),
    { ca: caddy.ca, body: { email: 'nora@example.org', password: h.PASSWORD, returnSecureToken: true } });
  assert.equal(nora.status, 200, nora.text);
  const profile = await c.request('GET', `${c.docsUrl(c.PUBLIC)}/tavaro_users/${nora.json.localId}`, { ca: caddy.ca, token: nora.json.idToken });
  assert.equal(profile.json.fields.name.stringValue, 'Nora Neu', 'the gate wrote the profile through the proxy');

  // Sign-in of a team lead and one edit of the grid.
  const lead = await openPage(`${c.PUBLIC}/`);
  await h.signInViaGate(lead, seeded.lead1.email);
  await h.waitApp(lead);
  await lead.waitForSelector('#gridWrap td.c[data-mid="mDana"]');
  const ym = await shownMonth(lead);
  const day = `${ym}-05`;
  await lead.click(cell(day, 'mDana'));
  await lead.waitForSelector('#pop:not(.hidden) #pF');
  await popButton(lead, 'Anwesend').click();
  if (await lead.locator('#pop:not(.hidden)').count()) await popButton(lead, 'Speichern').click();
  await waitSaved(lead);
  await lead.screenshot({ path: path.join(process.env.TAVARO_CLUB_SHOTS || c.tempDir('shots'), 'club-web-grid.png') });
  const stored = await c.request('GET', `${c.docsUrl(cloud.base)}/tavaro_teams/${TEAM}/months/${ym}`, { token: seeded.staff.idToken });
  assert.equal(stored.status, 200, stored.text);
  assert.equal(stored.json.fields.days.mapValue.fields[day].mapValue.fields.m.mapValue.fields.mDana.mapValue.fields.s.stringValue, 'a');

  // The desktop program of the club build shows it to the staff member.
  const host = await h.startHost();
  try {
    const desk = await openPage(host.url);
    await h.signInViaGate(desk, seeded.staff.email);
    await h.waitApp(desk);
    await waitCell(desk, day, 'mDana', /✓/, 10000);
    await desk.locator(cell(day, 'mDana')).scrollIntoViewIfNeeded();
    await desk.screenshot({ path: path.join(process.env.TAVARO_CLUB_SHOTS || c.tempDir('shots'), 'club-desktop-grid.png') });
    const hostOrigin = new URL(host.url).origin;
    for (const url of desk.requests) {
      assert.ok(url.startsWith(`${c.PUBLIC}/`) || url.startsWith(`${hostOrigin}/`), `desktop request to ${url}`);
    }
    assert.ok(desk.requests.some((u) => u.startsWith(`${c.PUBLIC}/v1/`)), 'the documents came from the club server');
    // The version check asks the club server's site.
    await c.until(() => desk.requests.includes(`${c.PUBLIC}/version.json`), 'the version check at the club server');
    assert.deepEqual(desk.errors, []);
  } finally {
    await host.stop();
  }
  for (const page of [fresh, lead]) {
    for (const url of page.requests) assert.ok(url.startsWith(`${c.PUBLIC}/`), `request to ${url}`);
    assert.deepEqual(page.errors, []);
  }
});

test('only HTTPS reaches the server: plain HTTP to its outside address is refused', async () => {
  for (const url of [`http://${c.HOST}/`, `http://${c.HOST}:47820/`, `http://${c.OUTSIDE}:47820/`,
    `http://${c.HOST}/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=${c.KEY}`]) {
    await assert.rejects(c.request('GET', url), /ECONNREFUSED/, url);
  }
  // Caddy's certificate is checked: a client that does not trust its CA gets no answer.
  await assert.rejects(c.request('GET', `${c.PUBLIC}/version.json`), /certificate|self.signed|issuer/i);
  const ok = await c.request('GET', `${c.PUBLIC}/version.json`, { ca: caddy.ca });
  assert.equal(ok.status, 200);
  assert.match(ok.headers['strict-transport-security'] || '', /max-age=\d+/);
});

test('the club build and the server name the public address: configuration, version check, reset link', async () => {
  const cfg = await c.request('GET', `${c.PUBLIC}/firebase-config.js`, { ca: caddy.ca });
  assert.equal(cfg.status, 200);
  for (const line of [
    "window.FIRESTORE_BASE = 'https://tavaro.test/v1';",
    "window.AUTH_BASE = 'https://tavaro.test/identitytoolkit.googleapis.com/v1';",
    "window.TOKEN_BASE = 'https://tavaro.test/securetoken.googleapis.com/v1';",
    "window.SITE_BASE = 'https://tavaro.test';",
  ]) assert.ok(cfg.text.includes(line), `${line} in\n${cfg.text}`);
  assert.doesNotMatch(cfg.text, /127\.0\.0\.1|FORCE_WEB/);

  // Without --smtp the reset link lands in the outbox, naming the public address.
  const r = await c.request('POST', c.accountsUrl(c.PUBLIC, 'sendOobCode'),
    { ca: caddy.ca, body: { requestType: 'PASSWORD_RESET', email: seeded.viewer.email } });
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json.tavaroOutbox, true);
  const outbox = path.join(cloud.dataDir, 'outbox');
  const files = await c.until(() => fs.existsSync(outbox) && fs.readdirSync(outbox).length && fs.readdirSync(outbox), 'the outbox mail');
  const mail = fs.readFileSync(path.join(outbox, files[0]), 'utf8');
  assert.match(mail, /https:\/\/tavaro\.test\/__\/auth\/action\?mode=resetPassword&oobCode=[\w-]+/);
  // The log names each request's client as Caddy reported it.
  assert.match(cloud.log(), /POST \/identitytoolkit\.googleapis\.com\/v1\/accounts:sendOobCode 200 von 127\.0\.0\.1/);
});

test('the site offers the Windows archive of the same build, which talks to the club server', async () => {
  const version = await c.request('GET', `${c.PUBLIC}/version.json`, { ca: caddy.ca });
  assert.equal(version.status, 200);
  assert.equal(version.json.download, '/download/Tavaro-Anwesenheit.zip');
  const zip = await c.request('GET', `${c.PUBLIC}${version.json.download}`, { ca: caddy.ca });
  assert.equal(zip.status, 200);
  const file = path.join(c.tempDir('archive'), 'Tavaro-Anwesenheit.zip');
  fs.writeFileSync(file, zip.raw);
  const list = spawnSync('unzip', ['-Z1', file], { encoding: 'utf8' });
  assert.equal(list.status, 0, list.stderr);
  assert.deepEqual(list.stdout.trim().split('\n'), ['Tavaro-Anwesenheit.exe']);
  const exe = spawnSync('unzip', ['-p', file, 'Tavaro-Anwesenheit.exe'], { maxBuffer: 64 << 20 }).stdout;
  assert.equal(exe.subarray(0, 2).toString('latin1'), 'MZ', 'a Windows program');
  // The client compiled into it is the club build's: every service and the version check at
  // the public address, nothing at the local stand-in's.
  const config = exe.toString('latin1');
  for (const line of [
    "window.FIRESTORE_BASE = 'https://tavaro.test/v1';",
    "window.AUTH_BASE = 'https://tavaro.test/identitytoolkit.googleapis.com/v1';",
    "window.TOKEN_BASE = 'https://tavaro.test/securetoken.googleapis.com/v1';",
    "window.SITE_BASE = 'https://tavaro.test';",
  ]) assert.ok(config.includes(line), line);
  assert.doesNotMatch(config, /window\.\w+ = 'http:\/\/127\.0\.0\.1/);
});
