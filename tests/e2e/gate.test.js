// The sign-in gate against the real tavaro-cloud in web mode: registration with the consents
// stored in the profile, the first start of a staff member on an empty database, sign-in in a
// fresh browser, and the service's refusals shown in the gate.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

let cloud;
before(async () => { cloud = await h.startCloud(); });
after(async () => { await h.closeBrowser(); if (cloud) await cloud.stop(); });

const STAFF = { name: 'Lea Leitung', discord: 'lea#0001', email: 'Lea.Leitung@Example.org' };

test('registration through the gate signs in and stores the profile with both consents', async () => {
  const page = await h.openPage(cloud.base + '/');
  const t0 = new Date(Date.now() - 1000).toISOString();
  await h.registerViaGate(page, STAFF);
  await h.waitApp(page);
  const t1 = new Date(Date.now() + 1000).toISOString();
  await h.waitToast(page, /^Willkommen, .+!$/);
  assert.match(await page.textContent('#userBox'), /Staff/, 'the first account of an empty service is staff');
  assert.equal(await page.evaluate(() => localStorage.getItem('tvr_lastmail')), STAFF.email,
    'the last address is kept as typed');

  const acc = await h.restSignIn(cloud, STAFF.email);
  const profile = await h.getDoc(cloud, acc.idToken, `tavaro_users/${acc.uid}`);
  assert.ok(profile, 'the profile document exists');
  assert.equal(profile.name, STAFF.name);
  assert.equal(profile.discord, STAFF.discord);
  assert.equal(profile.email, STAFF.email.toLowerCase());
  for (const f of ['createdAt', 'privacyAccepted', 'ageConfirmed']) {
    assert.ok(typeof profile[f] === 'string' && profile[f] >= t0 && profile[f] <= t1,
      `${f} is a timestamp of the registration (${profile[f]} not within ${t0}..${t1})`);
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the staff member\'s first start on the empty database seeds the four game categories', async () => {
  const acc = await h.restSignIn(cloud, STAFF.email);
  const cats = (await h.listDocs(cloud, acc.idToken, 'tavaro_categories')).sort((a, b) => a.order - b.order);
  assert.deepEqual(cats.map((c) => [c.name, c.color, c.order]), [
    ['Rainbow Six Siege', '#3b82f6', 0], ['Overwatch 2', '#f97316', 1],
    ['Apex Legends', '#ef4444', 2], ['Counter-Strike 2', '#eab308', 3],
  ]);
  const teams = await h.listDocs(cloud, acc.idToken, 'tavaro_teams');
  assert.equal(teams.length, 4);
  assert.deepEqual(teams.map((t) => t.catId).sort(), cats.map((c) => c.id).sort(), 'one team per category');
  for (const t of teams) {
    assert.equal(t.name, 'Team 1');
    assert.deepEqual(t.members, {});
    assert.deepEqual(t.accessUids, []);
  }
  const main = await h.getDoc(cloud, acc.idToken, 'tavaro_config/main');
  assert.deepEqual(main.types, ['Training', 'Scrim', 'Match', 'Turnier', 'Meeting', 'VOD-Review']);
  assert.equal(main.excusedNeutral, true);
  assert.equal(main.lateCounts, true);
  const leads = await h.getDoc(cloud, acc.idToken, 'tavaro_config/leads');
  assert.ok(leads, 'the lead list is written');
  assert.deepEqual(leads.uids || [], []);
});

test('sign-in in a fresh browser loads the seeded data and sets nothing up again', async () => {
  const page = await h.openPage(cloud.base + '/');
  await h.signInViaGate(page, STAFF.email.toUpperCase(), 'falsch-falsch');
  await page.waitForSelector('.gate-msg');
  assert.equal((await page.textContent('.gate-msg')).trim(), 'E-Mail oder Passwort falsch.');
  assert.equal(await page.inputValue('#gE'), STAFF.email.toUpperCase(), 'the typed e-mail stays');
  assert.equal(await page.inputValue('#gP'), '', 'the password is emptied');

  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'gE');
  await page.fill('#gP', h.PASSWORD);
  await page.click('#gSubmit');
  await h.waitApp(page);
  await h.waitToast(page, /^Angemeldet als /);
  const sidebar = await page.textContent('#teamList');
  for (const name of ['Rainbow Six Siege', 'Overwatch 2', 'Apex Legends', 'Counter-Strike 2']) {
    assert.ok(sidebar.includes(name), `${name} in the sidebar`);
  }
  assert.equal(h.commitsOf(page).filter((c) => (c.writes || []).some((w) => /tavaro_categories|tavaro_teams\/[^/]+$/.test((w.update && w.update.name) || w.delete || ''))).length, 0,
    'a second start writes no categories or teams');
  const acc = await h.restSignIn(cloud, STAFF.email);
  assert.equal((await h.listDocs(cloud, acc.idToken, 'tavaro_categories')).length, 4);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the service\'s refusals appear in the gate and keep the typed values', async () => {
  const cases = [
    { what: 'an address that already has an account', email: STAFF.email, text: 'Mit dieser E-Mail gibt es schon ein Konto – bitte anmelden.' },
    { what: 'an address the service does not accept', email: 'kein-punkt@localhost', text: 'Die E-Mail-Adresse ist ungültig.' },
  ];
  const page = await h.openPage(cloud.base + '/');
  for (const c of cases) {
    await page.reload();
    await h.registerViaGate(page, { name: 'Zweit Konto', discord: 'zwei', email: c.email });
    await page.waitForSelector('.gate-msg');
    assert.equal((await page.textContent('.gate-msg')).trim(), c.text, c.what);
    assert.equal(await page.inputValue('#gN'), 'Zweit Konto', `${c.what}: name kept`);
    assert.equal(await page.inputValue('#gD'), 'zwei', `${c.what}: chat name kept`);
    assert.equal(await page.inputValue('#gE'), c.email, `${c.what}: e-mail kept`);
    assert.equal(await page.inputValue('#gP'), '', `${c.what}: password emptied`);
    assert.deepEqual([await page.isChecked('#gPriv'), await page.isChecked('#gAge')], [true, true], `${c.what}: consent boxes kept`);
  }
  assert.ok(await page.locator('#app.hidden').count(), 'the application stays hidden');
  await page.context().close();
});

test('an account without staff right and without team lands in the player search as "Mitglied"', async () => {
  const page = await h.openPage(cloud.base + '/');
  await h.registerViaGate(page, { name: 'Noah Neu', email: 'noah@example.org' });
  await page.waitForFunction(() => !document.querySelector('#app').classList.contains('hidden'));
  await page.waitForFunction(() => /Mitglied/.test(document.querySelector('#userBox').textContent));
  // (the user box shows before the start-up's load; the page is drawn after it)
  await page.waitForFunction(() => document.body.classList.contains('no-teams'));
  assert.match(await page.textContent('#userBox'), /Noah Neu/);
  assert.ok(await page.evaluate(() => document.body.classList.contains('no-leader') && document.body.classList.contains('no-teams')));
  assert.equal(await page.evaluate(() => currentView), 'search');
  assert.equal(h.commitsOf(page).length, 0, 'a user without team writes nothing shared');
  await page.context().close();
});

test('"Passwort vergessen?" sends the reset mail; its link sets a new password that the gate accepts', async () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const outbox = path.join(cloud.dataDir, 'outbox');
  const mails = () => (fs.existsSync(outbox) ? fs.readdirSync(outbox) : []);
  const page = await h.openPage(cloud.base + '/');
  await page.waitForSelector('#authGate:not(.hidden) #gForgot');
  await page.click('#gForgot');
  assert.equal((await page.textContent('.gate-msg')).trim(), 'Bitte zuerst deine E-Mail eingeben.');
  assert.equal(mails().length, 0, 'nothing is sent without an address');

  await page.fill('#gE', 'noah@example.org');
  await page.click('#gForgot');
  await page.waitForSelector('.gate-msg.ok');
  // The local service sends no mail, and the message says where the link is instead.
  assert.equal((await page.textContent('.gate-msg.ok')).trim(), 'Der Link zum Zurücksetzen des Passworts liegt im Ordner outbox des lokalen Dienstes.');
  const files = await h.until(() => mails().length === 1 && mails(), 'the reset mail');
  const mail = fs.readFileSync(path.join(outbox, files[0]), 'utf8');
  const link = /(https?:\/\/\S+oobCode=\S+)/.exec(mail);
  assert.ok(link, mail);

  const reset = await page.context().newPage();
  await reset.goto(link[1]);
  await reset.fill('input[name="newPassword"]', 'neues-passwort');
  await reset.fill('input[name="newPassword2"]', 'neues-passwort');
  await Promise.all([reset.waitForNavigation(), reset.click('form [type="submit"]')]);
  await reset.close();

  await page.reload();
  await h.signInViaGate(page, 'noah@example.org', h.PASSWORD);
  await page.waitForSelector('.gate-msg');
  assert.equal((await page.textContent('.gate-msg')).trim(), 'E-Mail oder Passwort falsch.', 'the old password no longer works');
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'gE');
  await page.fill('#gP', 'neues-passwort');
  await page.click('#gSubmit');
  await page.waitForFunction(() => !document.querySelector('#app').classList.contains('hidden'));
  await h.waitToast(page, /^Angemeldet als Noah Neu$/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
