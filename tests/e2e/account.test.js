// The own account against the real tavaro-cloud in web mode: the name change (a blank name is
// not saved, staff keep the staff name), the password change with its refusals and a sign-in
// with the new password, a deletion interrupted by the service stopping and then completed,
// and the refusal for the only staff account, in the dialog and by the service when the other
// staff member leaves while the dialog is open; a password change and a deletion on a session
// whose sign-in is older than the service allows for them.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./lib/harness');
const { seedClub, openSignedIn } = require('./lib/club');
const a = require('./lib/accounts');

let cloud;
let club;
before(async () => {
  cloud = await h.startCloud();
  club = await seedClub(cloud);
});
after(async () => { await h.closeBrowser(); if (cloud) await cloud.stop(); });

const patches = (page, from) => page.cloudRequests.slice(from).filter((r) => r.method === 'PATCH');

test('a name change writes name, discord and updatedAt; a blank name is not saved', async () => {
  const page = await openSignedIn(cloud.base + '/', club.lead1);
  await a.openAccount(page);
  assert.equal(await page.textContent('#dlgBody .info'), 'Angemeldet als lead1@example.org');
  assert.equal(await page.inputValue('#kN'), 'Lars Lead');
  const from = page.cloudRequests.length;
  await page.fill('#kN', '   ');
  await a.dlgButton(page, 'Speichern').click();
  await page.waitForFunction(() => !document.querySelector('#dlg').open);
  await h.sleep(300);
  assert.deepEqual(patches(page, from), [], 'nothing is sent');
  assert.ok(!(await page.toasts()).includes('Profil gespeichert'));

  const t0 = new Date(Date.now() - 1000).toISOString();
  await a.openAccount(page);
  await page.fill('#kN', 'Lars Neu');
  await page.fill('#kD', 'lars#0042');
  await a.dlgButton(page, 'Speichern').click();
  await h.waitToast(page, /^Profil gespeichert$/);
  const p = patches(page, from);
  assert.equal(p.length, 1);
  assert.deepEqual(new URL(p[0].url).searchParams.getAll('updateMask.fieldPaths'), ['name', 'discord', 'updatedAt']);
  const prof = await h.getDoc(cloud, club.lead1.idToken, `tavaro_users/${club.lead1.uid}`);
  assert.equal(prof.name, 'Lars Neu');
  assert.equal(prof.discord, 'lars#0042');
  assert.equal(prof.email, 'lead1@example.org', 'the other fields stay');
  assert.ok(prof.createdAt && prof.updatedAt > t0, `updatedAt ${prof.updatedAt}`);
  assert.equal((await page.textContent('#userBox .ub-name')).trim(), '👤 Lars Neu');
  // a new page start reads the new name from the profile
  await page.reload();
  await h.waitApp(page);
  assert.equal((await page.textContent('#userBox .ub-name')).trim(), '👤 Lars Neu');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a staff member who renames themselves keeps the staff name in the user box', async () => {
  await h.putDoc(cloud, club.staff.idToken, `tavaro_leiter/${club.staff.uid}`, { name: h.S('Sina vom Staff') });
  const page = await openSignedIn(cloud.base + '/', club.staff);
  assert.equal((await page.textContent('#userBox .ub-name')).trim(), '👤 Sina vom Staff');
  await a.openAccount(page);
  assert.equal(await page.textContent('#dlgBody .info'), 'Angemeldet als staff@example.org · Staff');
  await page.fill('#kN', 'Sina Neu');
  await a.dlgButton(page, 'Speichern').click();
  await h.waitToast(page, /^Profil gespeichert$/);
  assert.equal((await h.getDoc(cloud, club.staff.idToken, `tavaro_users/${club.staff.uid}`)).name, 'Sina Neu');
  assert.equal((await page.textContent('#userBox .ub-name')).trim(), '👤 Sina vom Staff');
  await page.reload();
  await h.waitApp(page);
  assert.equal((await page.textContent('#userBox .ub-name')).trim(), '👤 Sina vom Staff');
  await page.context().close();
});

test('a password change: refusals in the dialog, then the new password signs in and the old one not', async () => {
  const page = await openSignedIn(cloud.base + '/', club.lead2);
  await a.openAccount(page);
  await page.click('#dlgBody [data-dlg-value="pw"]');
  await a.waitDlg(page, 'Passwort ändern');
  const from = page.requests.length;

  // shorter than 6 characters: the form itself refuses
  await a.submitPassword(page, h.PASSWORD, 'kurz5');
  assert.equal(await page.evaluate(() => document.querySelector('#pw1').validity.tooShort), true);
  // two different new passwords
  await page.fill('#pw1', 'neues-geheim1');
  await page.fill('#pw2', 'neues-geheim2');
  await a.dlgButton(page, 'Passwort ändern').click();
  await page.waitForSelector('#dlgBody .err');
  assert.equal(await page.textContent('#dlgBody .err'), 'Die neuen Passwörter stimmen nicht überein.');
  assert.deepEqual([await page.inputValue('#pw0'), await page.inputValue('#pw1'), await page.inputValue('#pw2')], ['', '', '']);
  await h.sleep(200);
  assert.deepEqual(a.accountCalls(page, from), [], 'no request for either');

  // a wrong current password
  await a.submitPassword(page, 'falsch-falsch', 'neues-geheim1');
  await page.waitForFunction(() => document.querySelector('#dlgBody .err').textContent === 'Das aktuelle Passwort ist falsch.');
  assert.equal(await page.evaluate(() => document.querySelector('#dlg').open), true);

  // the right one: a fresh sign-in first, then the change with its token
  const reauth = page.waitForResponse((r) => /accounts:signInWithPassword/.test(r.url()) && r.status() === 200);
  await a.submitPassword(page, h.PASSWORD, 'neues-geheim1');
  const fresh = (await (await reauth).json()).idToken;
  await h.waitToast(page, /^Passwort geändert$/);
  const calls = a.accountCalls(page, from);
  assert.deepEqual(calls.map((c) => c.op), ['signInWithPassword', 'signInWithPassword', 'update']);
  assert.equal(calls[2].body.idToken, fresh);
  assert.equal(calls[2].body.password, 'neues-geheim1');
  // the session goes on with the tokens of the change: a document read still works
  const s = await page.evaluate(() => ({ id: session.idToken, stored: JSON.parse(localStorage.getItem('tvr_session')).idToken }));
  assert.equal(s.id, s.stored);
  // (tokens issued before the change are refused from now on)
  assert.equal(await page.evaluate(() => fsGet('tavaro_users/' + session.uid).then(() => true, (e) => e.message)), true);

  await page.click('#ubLogout');
  await h.signInViaGate(page, club.lead2.email, h.PASSWORD);
  await page.waitForFunction(() => (document.querySelector('.gate-msg') || {}).textContent === 'E-Mail oder Passwort falsch.');
  // the redrawn card focuses its first field 30 ms later; typing before that would go there
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'gE');
  await page.fill('#gP', 'neues-geheim1');
  await page.click('#gSubmit');
  await page.waitForSelector('#app:not(.hidden)', { timeout: 15000 })
    .catch(async () => { throw new Error('still at the gate: ' + await page.textContent('#gateCard')); });
  await h.waitApp(page).catch(async (e) => {
    throw new Error(`${e.message}; save line "${await page.textContent('#saveState')}", toasts ${JSON.stringify(await page.toasts())}, errors ${JSON.stringify(page.errors)}`);
  });
  assert.equal((await page.textContent('#userBox .ub-name')).trim(), '👤 Lina Lead');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a deletion interrupted by the service stopping after the profile is gone completes on the next try', async () => {
  const viewer = club.viewer;
  const postId = await a.createPost(cloud, club.staff);
  const now = new Date().toISOString();
  await a.createApp(cloud, viewer, postId, now);
  await a.createApp(cloud, viewer, postId, now);
  await a.createApp(cloud, club.lead1, postId, now);
  await a.putTeamsuche(cloud, viewer, now);
  const staffTok = (await h.restSignIn(cloud, club.staff.email)).idToken;

  const page = await openSignedIn(cloud.base + '/', viewer);
  await page.evaluate(() => { localStorage.setItem('tvr_cleanup_' + session.uid, '1'); localStorage.setItem('tvr_seen_' + session.uid, '{}'); });
  await a.openAccount(page);
  await page.click('#dlgBody [data-dlg-value="del"]');
  await a.waitDlg(page, 'Konto endgültig löschen?');
  assert.equal(await page.locator('#dlgBody .warn').count(), 0, 'no staff warning for a player');
  // the service stops right after answering the profile's deletion
  await page.route('**/documents/tavaro_users/**', async (route) => {
    if (route.request().method() !== 'DELETE') return route.continue();
    const res = await route.fetch();
    await cloud.stop();
    return route.fulfill({ response: res });
  });
  await page.fill('#delPw', h.PASSWORD);
  await a.dlgButton(page, 'Endgültig löschen').click();
  await page.waitForSelector('#dlgBody .err', { timeout: 15000 });
  assert.equal(await page.textContent('#dlgBody .err'), 'Keine Verbindung zum Internet bzw. zur Datenbank.');
  assert.ok(await page.evaluate(() => !!session), 'still signed in');
  await page.unroute('**/documents/tavaro_users/**');

  await cloud.start();
  assert.equal(await h.getDoc(cloud, staffTok, `tavaro_users/${viewer.uid}`), null, 'the profile is gone');
  assert.equal(await h.getDoc(cloud, staffTok, `tavaro_teamsuche/${viewer.uid}`), null);
  assert.equal((await h.listDocs(cloud, staffTok, 'tavaro_bewerbungen')).filter((d) => d.uid === viewer.uid).length, 0);
  await h.restSignIn(cloud, viewer.email); // the account still exists

  const from = page.cloudRequests.length;
  await page.fill('#delPw', h.PASSWORD);
  await a.dlgButton(page, 'Endgültig löschen').click();
  await h.waitToast(page, /^Dein Konto wurde gelöscht\.$/);
  const dels = page.cloudRequests.slice(from).filter((r) => r.method === 'DELETE').map((r) => new URL(r.url).pathname.split('/documents/')[1]);
  assert.deepEqual(dels, [`tavaro_teamsuche/${viewer.uid}`, `tavaro_users/${viewer.uid}`], 'every step again, the gone ones through 404');
  await page.waitForSelector('#authGate:not(.hidden) #gE');
  assert.equal(await page.inputValue('#gE'), '');
  assert.equal(await page.textContent('.gate-tab.active'), 'Anmelden');
  const keys = await page.evaluate(() => Object.keys(localStorage).sort());
  assert.deepEqual(keys.filter((k) => /^tvr_(cache|seen|lastmail|session)/.test(k)), []);
  assert.ok(keys.includes(`tvr_cleanup_${viewer.uid}`), 'the clean-up date stays');

  const r = await h.call('POST', `${cloud.base}/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=${h.KEY}`,
    { body: { email: viewer.email, password: h.PASSWORD, returnSecureToken: true } });
  assert.equal(r.status, 400);
  assert.match(r.json.error.message, /^INVALID_LOGIN_CREDENTIALS/);
  const apps = await h.listDocs(cloud, staffTok, 'tavaro_bewerbungen');
  assert.deepEqual(apps.map((d) => d.uid), [club.lead1.uid], 'only the other account\'s application is left');
  assert.equal(await h.getDoc(cloud, staffTok, `tavaro_users/${viewer.uid}`), null);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the only staff account is told so and offered no deletion', async () => {
  const page = await openSignedIn(cloud.base + '/', club.staff);
  await a.openAccount(page);
  await page.click('#dlgBody [data-dlg-value="del"]');
  await a.waitDlg(page, 'Konto endgültig löschen?');
  assert.equal(await page.textContent('#dlgBody'), 'Du bist der einzige Staff. Mache zuerst eine weitere Person zu Staff.');
  assert.deepEqual(await page.locator('#dlgActions button').allTextContents(), ['Schließen']);
  assert.equal(await page.locator('#delPw').count(), 0);
  await a.dlgButton(page, 'Schließen').click();
  // with a second staff member the deletion is offered, with the staff warning
  await h.putDoc(cloud, club.staff.idToken, `tavaro_leiter/${club.lead2.uid}`, { name: h.S('Lina') });
  await a.openAccount(page);
  await page.click('#dlgBody [data-dlg-value="del"]');
  await a.waitDlg(page, 'Konto endgültig löschen?');
  await page.waitForSelector('#delPw');
  assert.equal(await page.textContent('#dlgBody .warn'), 'Du bist Staff. Stelle sicher, dass mindestens eine weitere Person Staff ist.');
  assert.deepEqual(await page.locator('#dlgActions button').allTextContents(), ['Abbrechen', 'Endgültig löschen']);
  await a.dlgButton(page, 'Abbrechen').click();
  const r = await h.call('DELETE', `${cloud.docs}/tavaro_leiter/${club.lead2.uid}`, { token: club.staff.idToken });
  assert.equal(r.status, 200, r.text);
  await page.context().close();
});

test('when the other staff member leaves while the dialog is open, the service refuses and nothing of the account is lost', async () => {
  const other = await h.restSignIn(cloud, club.lead1.email);
  await h.putDoc(cloud, club.staff.idToken, `tavaro_leiter/${other.uid}`, { name: h.S('Leo') });
  const page = await openSignedIn(cloud.base + '/', club.staff);
  await a.openAccount(page);
  await page.click('#dlgBody [data-dlg-value="del"]');
  await a.waitDlg(page, 'Konto endgültig löschen?');
  await page.waitForSelector('#delPw');
  // the other one removes their staff right meanwhile
  const r = await h.call('DELETE', `${cloud.docs}/tavaro_leiter/${other.uid}`, { token: other.idToken });
  assert.equal(r.status, 200, r.text);
  await page.fill('#delPw', h.PASSWORD);
  await a.dlgButton(page, 'Endgültig löschen').click();
  await page.waitForSelector('#dlgBody .err', { timeout: 15000 });
  assert.equal(await page.textContent('#dlgBody .err'),
    'Es muss mindestens eine Person Staff bleiben. Mache zuerst eine weitere Person zu Staff.');
  assert.ok(await page.evaluate(() => !!session), 'still signed in');
  assert.ok(await h.getDoc(cloud, club.staff.idToken, `tavaro_leiter/${club.staff.uid}`), 'still staff');
  assert.ok(await h.getDoc(cloud, club.staff.idToken, `tavaro_users/${club.staff.uid}`), 'the profile stays');
  await h.restSignIn(cloud, club.staff.email); // the account stays
  await a.dlgButton(page, 'Abbrechen').click();
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

/// The id token `token` as the service would have minted it for a sign-in `ageS` seconds ago
/// (everything else as it is), signed with the service's key from its data folder: the token
/// of a session that has been refreshed ever since its sign-in.
function agedToken(token, ageS) {
  const key = fs.readFileSync(path.join(cloud.dataDir, 'auth-signing.key'));
  const [head, body] = token.split('.');
  const claims = JSON.parse(Buffer.from(body, 'base64url').toString('utf8'));
  claims.auth_time = Math.floor(Date.now() / 1000) - ageS;
  const unsigned = head + '.' + Buffer.from(JSON.stringify(claims)).toString('base64url');
  return unsigned + '.' + crypto.createHmac('sha256', key).update(unsigned).digest('base64url');
}

test('a sign-in older than 5 minutes: the password change and the deletion sign in again first and go through', async () => {
  const acc = await h.makeAccount(cloud, 'otto@example.org', 'Otto Alt');
  const page = await h.openPage(cloud.base + '/');
  await h.signInViaGate(page, acc.email);
  await h.waitApp(page);
  const age = async () => {
    const stale = agedToken(await page.evaluate(() => session.idToken), 600);
    // the service takes the token for reads but refuses it a password change
    assert.equal((await h.call('GET', `${cloud.docs}/tavaro_users/${acc.uid}`, { token: stale })).status, 200);
    const r = await h.call('POST', `${cloud.base}/identitytoolkit.googleapis.com/v1/accounts:update?key=${h.KEY}`,
      { body: { idToken: stale, password: 'egal-egal', returnSecureToken: true } });
    assert.equal(r.status, 400);
    assert.match(r.json.error.message, /^CREDENTIAL_TOO_OLD_LOGIN_AGAIN/);
    await page.evaluate((t) => { session.idToken = t; saveSession(); }, stale);
    return stale;
  };

  let stale = await age();
  let from = page.requests.length;
  await a.openAccount(page);
  await page.click('#dlgBody [data-dlg-value="pw"]');
  await a.waitDlg(page, 'Passwort ändern');
  await a.submitPassword(page, h.PASSWORD, 'neu-und-lang');
  await h.waitToast(page, /^Passwort geändert$/).catch(async (e) => {
    throw new Error(`${e.message}; dialog: ${await page.textContent('#dlgBody')}`);
  });
  let calls = a.accountCalls(page, from);
  assert.deepEqual(calls.map((c) => c.op), ['signInWithPassword', 'update']);
  assert.notEqual(calls[1].body.idToken, stale);
  await h.restSignIn(cloud, acc.email, 'neu-und-lang');

  stale = await age();
  from = page.requests.length;
  const docFrom = page.cloudRequests.length;
  await a.openAccount(page);
  await page.click('#dlgBody [data-dlg-value="del"]');
  await a.waitDlg(page, 'Konto endgültig löschen?');
  await page.fill('#delPw', 'neu-und-lang');
  await a.dlgButton(page, 'Endgültig löschen').click();
  await h.waitToast(page, /^Dein Konto wurde gelöscht\.$/).catch(async (e) => {
    throw new Error(`${e.message}; dialog: ${await page.textContent('#dlgBody')}`);
  });
  calls = a.accountCalls(page, from);
  assert.deepEqual(calls.map((c) => c.op), ['signInWithPassword', 'delete']);
  assert.notEqual(calls[1].body.idToken, stale);
  const dels = page.cloudRequests.slice(docFrom).filter((r) => r.method === 'DELETE');
  assert.ok(dels.length >= 2 && dels.every((r) => r.auth === 'Bearer ' + calls[1].body.idToken),
    'every deletion with the fresh token');
  const gone = await h.call('POST', `${cloud.base}/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=${h.KEY}`,
    { body: { email: acc.email, password: 'neu-und-lang', returnSecureToken: true } });
  assert.equal(gone.status, 400);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
