// The roles view against the real tavaro-cloud in web mode: the service refuses the three
// listings to a team lead and a player, staff see every account with "(du)" on their own row,
// a staff grant shows at that account's next sign-in, blocking through the block dialog and
// unblocking, quick typing in the search field, and a long list drawn as it scrolls into view.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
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

async function openRoles(page) {
  await page.click('#navRoles');
  await page.waitForSelector('#rolesView:not(.hidden) tbody tr[data-uid]');
}
const rows = (page) => page.$$eval('#rolesView tbody tr[data-uid]:not(.hidden)', (trs) => trs.map((tr) =>
  [...tr.cells].map((td) => td.textContent.replace(/\s+/g, ' ').trim())));
const tiles = (page) => page.$$eval('#rolesView .tile', (ts) => ts.map((t) => t.textContent));

test('listing all profiles, the staff collection and the block records is refused to a lead and a player', async () => {
  for (const col of ['tavaro_users', 'tavaro_leiter', 'tavaro_blocked']) {
    for (const who of [club.lead1, club.viewer]) {
      const r = await h.call('GET', `${cloud.docs}/${col}?pageSize=300`, { token: who.idToken });
      assert.equal(r.status, 403, `${who.email} lists ${col}: ${r.text}`);
    }
    const s = await h.call('GET', `${cloud.docs}/${col}?pageSize=300`, { token: club.staff.idToken });
    assert.equal(s.status, 200, `staff lists ${col}`);
  }
  // a lead's client has no roles view: the entry is hidden and the view not reachable
  const page = await openSignedIn(cloud.base + '/', club.lead1);
  assert.equal(await page.isVisible('#navRoles'), false);
  await page.evaluate(() => { currentView = 'roles'; render(); });
  assert.equal(await page.evaluate(() => currentView), 'search');
  assert.equal(await page.isVisible('#rolesView'), false);
  await page.context().close();
});

test('staff see every account with its role; the own row reads "(du)" and has no actions', async () => {
  await h.putDoc(cloud, club.staff.idToken, `tavaro_blocked/${club.viewer.uid}`,
    { name: h.S('Vera Viewer'), reason: h.S('Spam im Chat'), by: h.S('Sina Staff'), at: a.T(new Date().toISOString()) });
  const page = await openSignedIn(cloud.base + '/', club.staff);
  // the player search's quiet load after sign-in lists applications too; let it finish first
  await page.waitForFunction(() => !searchLoading);
  const from = page.cloudRequests.length;
  await openRoles(page);
  const lists = page.cloudRequests.slice(from).filter((r) => r.method === 'GET').map((r) => new URL(r.url).pathname.split('/').pop());
  assert.deepEqual(lists.sort(), ['tavaro_blocked', 'tavaro_leiter', 'tavaro_users']);
  assert.deepEqual(await rows(page), [
    ['Lars Lead', 'lead1@example.org', '', 'Teamleiter', 'Rainbow Six Siege › Main (Leitung)', 'Zu Staff machen ⛔ Blockieren'],
    ['Lina Lead', 'lead2@example.org', '', 'Teamleiter', 'Rainbow Six Siege › Main (Leitung)', 'Zu Staff machen ⛔ Blockieren'],
    ['Sina Staff (du)', 'staff@example.org', '', 'Staff', '–', ''],
    ['Vera Viewer', 'viewer@example.org', '', '⛔ Gesperrt', 'Rainbow Six Siege › Main', 'Zu Staff machen Entsperren'],
  ]);
  assert.deepEqual(await tiles(page), ['1Staff', '2Teamleiter', '1Mitglieder / Spieler']);
  assert.equal(await page.getAttribute(`#rolesView tr[data-uid="${club.viewer.uid}"] .pill-no`, 'title'), 'Spam im Chat');

  // unblock
  await page.click(`[data-unblock="${club.viewer.uid}"]`);
  await a.waitDlg(page, 'Entsperren?');
  assert.equal(await page.textContent('#dlgBody'), 'Vera Viewer kann sich danach wieder bewerben und eine Teamsuche erstellen.');
  await a.dlgButton(page, 'Entsperren').click();
  await h.waitToast(page, /^Entsperrt$/);
  await page.waitForSelector(`[data-block="${club.viewer.uid}"]`);
  assert.equal(await h.getDoc(cloud, club.staff.idToken, `tavaro_blocked/${club.viewer.uid}`), null);
  assert.equal((await rows(page))[3][3], 'Spieler');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a staff grant to a lead shows "Staff" at that account\'s next sign-in, and the revoke takes it back', async () => {
  const page = await openSignedIn(cloud.base + '/', club.staff);
  await openRoles(page);
  await page.click(`[data-staff="${club.lead1.uid}"]`);
  await a.waitDlg(page, 'Zu Staff machen?');
  assert.equal(await page.textContent('#dlgBody'), 'Lars Lead bekommt volle Rechte: alle Teams sehen und bearbeiten, Rollen vergeben, löschen.');
  await a.dlgButton(page, 'Zu Staff machen').click();
  await h.waitToast(page, /^Ist jetzt Staff$/);
  await page.waitForSelector(`[data-unstaff="${club.lead1.uid}"]`);
  assert.deepEqual(await h.getDoc(cloud, club.staff.idToken, `tavaro_leiter/${club.lead1.uid}`), { name: 'Lars Lead' });
  assert.deepEqual(await tiles(page), ['2Staff', '1Teamleiter', '1Mitglieder / Spieler']);

  const lead = await openSignedIn(cloud.base + '/', club.lead1);
  assert.equal((await lead.textContent('#userBox .ub-role')).trim(), 'Staff');
  assert.equal(await lead.isVisible('#navRoles'), true);
  await lead.context().close();

  await page.click(`[data-unstaff="${club.lead1.uid}"]`);
  await a.waitDlg(page, 'Staff entfernen?');
  assert.equal(await page.textContent('#dlgBody'), 'Lars Lead verliert die vollen Rechte. Zugriffe auf einzelne Teams bleiben bestehen.');
  await a.dlgButton(page, 'Entfernen').click();
  await h.waitToast(page, /^Staff-Rechte entfernt$/);
  await page.waitForSelector(`[data-staff="${club.lead1.uid}"]`);
  assert.equal(await h.getDoc(cloud, club.staff.idToken, `tavaro_leiter/${club.lead1.uid}`), null);
  const again = await openSignedIn(cloud.base + '/', club.lead1);
  assert.equal((await again.textContent('#userBox .ub-role')).trim(), 'Teamleiter');
  await again.context().close();
  await page.context().close();
});

test('typing quickly in the search field keeps focus and caret and filters as it goes', async () => {
  const page = await openSignedIn(cloud.base + '/', club.staff);
  await openRoles(page);
  await page.click('#roleSearch');
  await page.keyboard.type('LEAD', { delay: 0 });
  const st = () => page.evaluate(() => {
    const f = document.activeElement;
    return [f.id, f.value, f.selectionStart, f.selectionEnd];
  });
  assert.deepEqual(await st(), ['roleSearch', 'LEAD', 4, 4]);
  assert.deepEqual((await rows(page)).map((r) => r[0]), ['Lars Lead', 'Lina Lead']);
  // typing in the middle: the caret stays where the character went in
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.type('x', { delay: 0 });
  assert.deepEqual(await st(), ['roleSearch', 'LExAD', 3, 3]);
  assert.deepEqual(await rows(page), []);
  assert.equal(await page.isVisible('#rolesView tr.roles-none'), true);
  assert.equal(await page.textContent('#rolesView tr.roles-none'), 'Keine Konten gefunden.');
  assert.deepEqual(await tiles(page), ['1Staff', '2Teamleiter', '1Mitglieder / Spieler'], 'the counters do not follow the filter');
  await page.keyboard.press('Backspace');
  await page.keyboard.type('@EXAMPLE', { delay: 0 });
  assert.deepEqual(await st(), ['roleSearch', 'LE@EXAMPLEAD', 10, 10]);
  // the query survives a reload of the view
  await page.fill('#roleSearch', 'vera');
  await page.click('#roleReload');
  await page.waitForFunction(() => document.querySelector('#roleSearch').value === 'vera');
  assert.deepEqual((await rows(page)).map((r) => r[0]), ['Vera Viewer']);
  await page.context().close();
});

test('with many accounts the table draws the rows near the window and the rest as they scroll into view', async () => {
  const made = [];
  for (let i = 0; i < 60; i++) made.push(h.makeAccount(cloud, `mitglied${i}@example.org`, `Zoe ${String(i).padStart(2, '0')}`));
  await Promise.all(made);
  const page = await openSignedIn(cloud.base + '/', club.staff);
  await openRoles(page);
  const drawn = () => page.$$eval('#rolesView tbody tr[data-uid]', (trs) => trs.map((tr) => tr.cells[0].textContent));
  await h.sleep(300);
  // the first block and those within reach below it, not all
  const first = (await drawn()).length;
  assert.ok(first >= 25 && first < 64 && first % 25 === 0, `${first} rows drawn`);
  assert.ok(await page.locator('#rolesView tr.roles-gap').count() > 0);
  // scrolling the main area down fills the gaps, in order
  for (let i = 0; i < 20 && await page.locator('#rolesView tr.roles-gap').count(); i++) {
    await page.evaluate(() => { const m = document.querySelector('#main'); m.scrollTop = m.scrollHeight; });
    await h.sleep(100);
  }
  assert.equal(await page.locator('#rolesView tr.roles-gap').count(), 0);
  const names = await drawn();
  assert.equal(names.length, 64);
  assert.deepEqual(names.slice(-3), ['Zoe 57', 'Zoe 58', 'Zoe 59']);
  // typing while scrolled draws the listed accounts anew
  await page.fill('#roleSearch', 'zoe 5');
  assert.deepEqual((await drawn()), ['Zoe 50', 'Zoe 51', 'Zoe 52', 'Zoe 53', 'Zoe 54', 'Zoe 55', 'Zoe 56', 'Zoe 57', 'Zoe 58', 'Zoe 59']);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('blocking from the roles view goes through the block dialog, and unblocking takes it back', async () => {
  const page = await openSignedIn(cloud.base + '/', club.staff);
  await openRoles(page);
  await page.click(`[data-block="${club.lead2.uid}"]`);
  await a.waitDlg(page, 'Lina Lead blockieren?');
  await page.fill('#blReason', 'Beleidigungen im Chat');
  await a.dlgButton(page, 'Blockieren').click();
  await h.waitToast(page, /^Lina Lead wurde blockiert$/);
  await page.waitForSelector(`#rolesView tr[data-uid="${club.lead2.uid}"] .pill-no`);
  assert.equal(await page.getAttribute(`#rolesView tr[data-uid="${club.lead2.uid}"] .pill-no`, 'title'), 'Beleidigungen im Chat');
  const rec = await h.getDoc(cloud, club.staff.idToken, `tavaro_blocked/${club.lead2.uid}`);
  assert.equal(rec.name, 'Lina Lead');
  assert.equal(rec.reason, 'Beleidigungen im Chat');
  assert.ok(rec.by && rec.at);
  await page.click(`[data-unblock="${club.lead2.uid}"]`);
  await a.waitDlg(page, 'Entsperren?');
  await a.dlgButton(page, 'Entsperren').click();
  await h.waitToast(page, /^Entsperrt$/);
  await page.waitForSelector(`[data-block="${club.lead2.uid}"]`);
  assert.equal(await h.getDoc(cloud, club.staff.idToken, `tavaro_blocked/${club.lead2.uid}`), null);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
