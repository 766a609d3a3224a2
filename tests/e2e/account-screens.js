#!/usr/bin/env node
// Takes the screenshots of the own-account dialogs and the roles view that are checked by eye
// (docs/screens.md). Starts its own tavaro-cloud on a temporary folder (port
// TAVARO_E2E_CLOUD_PORT, default 47820) with the club of tests/e2e/lib/club.js and writes the
// PNGs into tests/out/screens/ (or the folder given).
//   node tests/e2e/account-screens.js [folder]
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const h = require('./lib/harness');
const { seedClub, openSignedIn } = require('./lib/club');
const a = require('./lib/accounts');

const OUT = path.resolve(process.argv[2] || path.join(h.ROOT, 'tests/out/screens'));

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  const cloud = await h.startCloud();
  const shots = [];
  const shot = async (page, name) => {
    const file = path.join(OUT, `${name}.png`);
    await page.screenshot({ path: file });
    shots.push(file);
  };
  try {
    const club = await seedClub(cloud);
    await h.putDoc(cloud, club.staff.idToken, `tavaro_blocked/${club.viewer.uid}`,
      { name: h.S('Vera Viewer'), reason: h.S('Spam im Chat'), by: h.S('Sina Staff'), at: a.T(new Date().toISOString()) });
    await h.putDoc(cloud, club.lead2.idToken, `tavaro_users/${club.lead2.uid}`, {
      name: h.S('Lina Lead'), discord: h.S('lina#2024'), email: h.S(club.lead2.email), createdAt: a.T(new Date().toISOString()) });

    // the account dialogs of a staff member
    const page = await openSignedIn(cloud.base + '/', club.staff);
    await a.openAccount(page);
    await shot(page, 'account-dialog');
    await page.click('#dlgBody [data-dlg-value="pw"]');
    await a.waitDlg(page, 'Passwort ändern');
    await a.submitPassword(page, h.PASSWORD, 'neues-geheim1', 'neues-geheim2');
    await page.waitForSelector('#dlgBody .err');
    await shot(page, 'account-password');
    await a.dlgButton(page, 'Abbrechen').click();
    await a.openAccount(page);
    await page.click('#dlgBody [data-dlg-value="del"]');
    await a.waitDlg(page, 'Konto endgültig löschen?');
    await shot(page, 'account-delete-only-staff');
    await a.dlgButton(page, 'Schließen').click();
    await h.putDoc(cloud, club.staff.idToken, `tavaro_leiter/${club.lead2.uid}`, { name: h.S('Lina Lead') });
    await a.openAccount(page);
    await page.click('#dlgBody [data-dlg-value="del"]');
    await page.waitForSelector('#delPw');
    await page.fill('#delPw', 'falsch-falsch');
    await a.dlgButton(page, 'Endgültig löschen').click();
    await page.waitForSelector('#dlgBody .err');
    await shot(page, 'account-delete');
    await a.dlgButton(page, 'Abbrechen').click();

    // the roles view, and filtered
    await page.click('#navRoles');
    await page.waitForSelector('#rolesView tbody tr[data-uid]');
    await shot(page, 'roles');
    await page.click('#roleSearch');
    await page.keyboard.type('lead', { delay: 20 });
    await shot(page, 'roles-filtered');
    await page.context().close();

    // a player's account dialog, narrow
    const narrow = await openSignedIn(cloud.base + '/', club.viewer, { viewport: { width: 390, height: 844 } });
    await narrow.click('#menuBtn');
    await narrow.waitForTimeout(400);
    await a.openAccount(narrow);
    await narrow.waitForTimeout(300);
    await shot(narrow, 'narrow-account-dialog');
    await narrow.context().close();
  } finally {
    await h.closeBrowser();
    await cloud.stop();
  }
  for (const f of shots) console.log(f);
}

main().catch((e) => { console.error(e); process.exit(1); });
