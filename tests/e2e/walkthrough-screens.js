#!/usr/bin/env node
// A new club's first day, end to end, photographed for checking by eye (docs/screens.md): on a
// fresh tavaro-cloud (port TAVARO_E2E_CLOUD_PORT, default 47820; binaries as for
// tests/e2e/run.sh) the first account registers and becomes staff, sets the club up, enters a
// week, exports, prints and backs up; a second account works in its team as lead, a third
// applies as player and publishes a team-search profile; staff release, the lead admits, staff
// block, unblock and grant; the player changes and deletes the own account. Then the same views
// on a 390 × 844 touch screen, and the desktop program (a desktop host of its own). Everything
// goes through the page's own controls; only the clock is the machine's. Writes the PNGs into
// tests/out/screens/walkthrough/ (or the folder given) and fails on any script error of a page.
//   node tests/e2e/walkthrough-screens.js [folder]
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const h = require('./lib/harness');
const m = require('./lib/members');

const OUT = path.resolve(process.argv[2] || path.join(h.ROOT, 'tests/out/screens/walkthrough'));
const NARROW = { width: 390, height: 844 };
const shots = [];
const pages = [];

/// A screenshot of the page into OUT/NAME.png, after the dialog's focus and transitions.
async function shot(page, name, opts = {}) {
  const file = path.join(OUT, `${name}.png`);
  await page.waitForTimeout(200);
  await page.screenshot({ path: file, ...opts });
  shots.push(file);
}
async function open(url, opts) {
  const page = await h.openPage(url, opts);
  pages.push(page);
  return page;
}
const dlgOpen = (page, title) => page.waitForFunction((t) => document.querySelector('#dlg').open &&
  document.querySelector('#dlgTitle').textContent === t, title, { timeout: 10000 });
const popShown = (page) => page.waitForSelector('#pop:not(.hidden)');
const popHidden = (page) => page.waitForSelector('#pop.hidden', { state: 'attached' });
const cell = (mid, day) => `#gridWrap td.c[data-mid="${mid}"][data-day="${day}"]`;
const memberId = (page, name) => page.evaluate((n) => team().members.find((x) => x.name === n).id, name);
const catId = (page, name) => page.evaluate((n) => db.categories.find((c) => c.name === n).id, name);
/// A day key of the shown month: day d.
const day = (page, d) => page.evaluate((n) => viewYm() + '-' + String(n).padStart(2, '0'), d);
/// Opens the drawer on a narrow screen and waits until it has slid in.
async function drawer(page) {
  await page.click('#menuBtn');
  await page.waitForFunction(() => document.body.classList.contains('menu-open'));
  await page.waitForTimeout(300);
}

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  // a site that offers the Windows version, as one built with the archive does
  const site = h.siteWith({ 'version.json': JSON.stringify({ version: '1.0.0', download: '/download/Tavaro-Anwesenheit.zip' }) });
  const cloud = await h.startCloud({ siteDir: site });
  const url = cloud.base + '/';
  try {
    const club = await webDay(url);
    await narrowDay(url, club);
    await desktopDay(club);
  } finally {
    await h.closeBrowser();
    await cloud.stop();
  }
  const errors = pages.flatMap((p) => p.errors);
  for (const f of shots) console.log(f);
  if (errors.length) throw new Error('script errors in the pages:\n' + errors.join('\n'));
}

/// The web version at 1400 × 900: staff, lead and player through their first day.
async function webDay(url) {
  const staff = await open(url);
  await staff.waitForSelector('#authGate:not(.hidden) #gE', { state: 'attached' });
  await shot(staff, 'web-01-gate');
  await staff.click('.gate-tab[data-gate-mode="register"]');
  await staff.waitForFunction(() => document.activeElement && document.activeElement.id === 'gN');
  await shot(staff, 'web-02-register');
  await h.registerViaGate(staff, { name: 'Sina Staff', discord: 'sina', email: 'sina@club.example' });
  await h.waitApp(staff);
  await shot(staff, 'web-03-first-setup');

  // the start categories: one renamed and recoloured, the long names stay whole
  const apex = await catId(staff, 'Apex Legends');
  await staff.hover(`#teamList [data-cat-head="${apex}"]`);
  await shot(staff, 'web-04-category-hover', { clip: { x: 0, y: 140, width: 260, height: 340 } });
  await m.catButton(staff, apex, 'edit');
  await m.dialog(staff, 'Kategorie bearbeiten');
  await staff.fill('#fName', 'Valorant');
  await staff.click('#dlgBody label.swatch[title="#ef4444"]');
  await shot(staff, 'web-05-edit-category');
  await m.action(staff, 'Speichern');
  await m.closed(staff);
  const val = apex;

  // a second team in the category, then its members
  await m.catButton(staff, val, 'add');
  await m.dialog(staff, 'Neues Team');
  await staff.fill('#fTeam', 'Akademie');
  await shot(staff, 'web-06-new-team');
  await m.action(staff, 'Anlegen');
  await m.closed(staff);

  const lead = await open(url);
  await h.registerViaGate(lead, { name: 'Lars Lead', discord: 'lars', email: 'Lars.Lead@club.example' });
  await lead.waitForFunction(() => /Aktuell sind keine Plätze ausgeschrieben\./.test(document.querySelector('#searchBody').textContent));
  await shot(lead, 'web-07-lead-without-team');

  const team1 = await staff.evaluate((c) => db.teams.find((t) => t.catId === c && t.name === 'Team 1').id, val);
  await staff.click(`#teamList [data-team="${team1}"]`);
  await staff.click('#tabs [data-tab="members"]');
  await shot(staff, 'web-08-members-empty');
  await m.addMember(staff, { name: 'Lars Lead', nick: 'LarsL', role: 'IGL', mail: 'lars.lead@club.example', perm: 'lead' });
  await m.addMember(staff, { name: 'Mia Müller', nick: 'mimi', role: 'Entry' });
  await m.addMember(staff, { name: 'Tom Test', nick: 'tt', role: 'Support' });
  await m.addMember(staff, { name: 'Noah Neu', role: 'Coach', mail: 'niemand@club.example' }, false);
  await m.dialog(staff, 'Kein Konto gefunden');
  await shot(staff, 'web-09-no-account');
  await m.action(staff, 'OK');
  await m.closed(staff);
  await staff.fill('#mMail', '');
  await staff.click('#memberForm button[type="submit"]');
  await staff.waitForFunction(() => document.querySelectorAll('#memberTable tbody .m-name').length === 4);
  await m.rowButton(staff, 'Tom Test', 'edit');
  await m.dialog(staff, 'Mitglied bearbeiten');
  await staff.uncheck('#fA');
  await shot(staff, 'web-10-edit-member');
  await m.action(staff, 'Speichern');
  await m.closed(staff);
  await m.rowButton(staff, 'Mia Müller', 'up');
  await m.saved(staff);
  await shot(staff, 'web-11-members');

  // a week in the grid: the popover, the week fill, the day popover, the keys
  await staff.click('#tabs [data-tab="grid"]');
  const mia = await memberId(staff, 'Mia Müller');
  const lars = await memberId(staff, 'Lars Lead');
  const noah = await memberId(staff, 'Noah Neu');
  const mon = await day(staff, 14);
  await staff.click(cell(mia, mon));
  await popShown(staff);
  await staff.click('#pop button:has-text("ab 18")');
  await staff.click('#pop button:has-text("bis 22")');
  await staff.check('#pWk');
  await shot(staff, 'web-12-cell-popover');
  await staff.click('#pop button:has-text("Speichern")');
  await popHidden(staff);
  await h.waitToast(staff, /^7 Tage eingetragen$/);
  await staff.click(`#gridWrap th.day-h[data-day="${await day(staff, 16)}"]`);
  await popShown(staff);
  await staff.selectOption('#dY', 'Scrim');
  await staff.fill('#dN', 'Gegner: Team Nord');
  await shot(staff, 'web-13-day-popover');
  await staff.click('#pop button:has-text("Abwesend")');
  await h.waitToast(staff, /Felder gesetzt$/);
  await staff.click(cell(lars, mon));
  await popShown(staff);
  await staff.keyboard.press('Escape');
  await popHidden(staff);
  for (const k of ['1', 'ArrowRight', '2', 'ArrowRight', 'ArrowRight', '3', 'ArrowRight', 's', 'ArrowRight', 'a', 'ArrowRight', 'x', 'ArrowDown', 'e']) {
    await staff.keyboard.press(k);
  }
  await m.saved(staff);
  await shot(staff, 'web-14-grid-week');

  // quick mode through the settings, a quick clear with its undo
  await staff.click('#settingsBtn');
  await staff.waitForSelector('#dlg[open] #sExp');
  await shot(staff, 'web-15-settings');
  await staff.click('#dlg summary');
  await staff.evaluate(() => { document.querySelector('#dlg').scrollTop = 1e6; });
  await shot(staff, 'web-16-settings-advanced');
  await staff.check('#sQ');
  await m.action(staff, 'Speichern');
  await m.closed(staff);
  const tue = await day(staff, 22);
  for (let i = 0; i < 2; i++) await staff.click(cell(noah, tue));
  await staff.click(cell(mia, mon), { modifiers: ['Control'] });
  await h.waitToast(staff, /^Feld geleert/);
  await shot(staff, 'web-17-quick-mode-undo');
  await staff.click('#toast button');
  await h.waitToast(staff, /^Wiederhergestellt$/);

  // statistics, CSV, print, backup
  await staff.click('#tabs [data-tab="stats"]');
  await staff.waitForSelector('#statTable tbody tr');
  await shot(staff, 'web-18-stats-month');
  await staff.selectOption('#statPeriod', 'year');
  await staff.waitForSelector('#statChart .pt');
  await shot(staff, 'web-19-stats-year');
  await staff.click('#tabs [data-tab="grid"]');
  const [csv] = await Promise.all([staff.waitForEvent('download'), staff.click('#exportCsvBtn')]);
  const csvFile = path.join(OUT, 'web-export.csv');
  await csv.saveAs(csvFile);
  if (!fs.readFileSync(csvFile, 'utf8').startsWith('\uFEFF"Spieler";"Ingame-Name";"Rolle"')) throw new Error('CSV without its header');
  await staff.evaluate(() => { window.print = () => { window.__printed = (window.__printed || 0) + 1; }; });
  await staff.click('#printBtn');
  await staff.waitForFunction(() => window.__printed === 1 && /Tavaro eSports – Valorant › Team 1/.test(document.querySelector('#printArea').textContent));
  await staff.click('#settingsBtn');
  await staff.waitForSelector('#dlg[open] #sExp');
  const [bak] = await Promise.all([staff.waitForEvent('download'), staff.click('#sExp')]);
  const bakFile = path.join(OUT, 'web-backup.json');
  await bak.saveAs(bakFile);
  await staff.setInputFiles('#sFile', bakFile);
  await dlgOpen(staff, 'Sicherung importieren?');
  await shot(staff, 'web-20-import-question');
  await m.action(staff, 'Ersetzen');
  await h.waitToast(staff, /^Sicherung importiert$/);
  await m.saved(staff);

  // the lead signs in again and finds the team
  await lead.click('#ubLogout');
  await h.signInViaGate(lead, 'Lars.Lead@club.example');
  await h.waitApp(lead);
  await shot(lead, 'web-21-lead-grid');
  await lead.click(cell(mia, await day(lead, 21)));
  await popShown(lead);
  await lead.click('#pop button:has-text("Zu spät")');
  await popHidden(lead);
  await m.saved(lead);
  await lead.click('#tabs [data-tab="members"]');
  await m.addMember(lead, { name: 'Ella Ersatz', nick: 'ellie', role: 'Flex' });
  await m.saved(lead);
  await shot(lead, 'web-22-lead-members');
  await m.rowButton(lead, 'Lars Lead', 'edit');
  await m.dialog(lead, 'Mitglied bearbeiten');
  await shot(lead, 'web-23-lead-edit-member');
  await m.action(lead, 'Abbrechen');
  await m.closed(lead);

  // the lead posts an open place
  await lead.click('#navSearch');
  await lead.waitForSelector('#sNew');
  await lead.click('#sNew');
  await lead.waitForSelector('#dlg[open] #pRoles');
  await lead.fill('#pRoles', 'Duelist, Sentinel');
  await lead.fill('#pReq', 'ab Platin, KD 1.1+');
  await lead.fill('#pTimes', 'Di + Do 19–22 Uhr');
  await lead.fill('#pAge', '16+');
  await lead.fill('#pContact', 'lars auf Discord');
  await lead.fill('#pDesc', 'Wir spielen Liga.\nFreundliches Team.');
  await shot(lead, 'web-24-post-dialog');
  await m.action(lead, 'Veröffentlichen');
  await h.waitToast(lead, /^Ausschreibung veröffentlicht$/);
  await lead.waitForSelector('#searchBody [data-edit]');
  await shot(lead, 'web-25-lead-posts');

  // a player applies and publishes a team-search profile
  const player = await open(url);
  await h.registerViaGate(player, { name: 'Paul Player', discord: 'paul#7', email: 'paul@club.example' });
  await player.waitForSelector('#searchBody [data-apply]');
  await shot(player, 'web-26-player-posts');
  await player.click('#searchBody [data-apply]');
  await player.waitForSelector('#dlg[open] #aTrk');
  await player.fill('#aTrk', 'ftp://tracker.example/paul');
  await player.fill('#aKd', '1.2');
  await player.fill('#aRank', 'Platin 2');
  await player.fill('#aAge', '18');
  await player.fill('#aRoles', 'Duelist');
  await player.fill('#aMsg', 'Hallo, ich spiele seit drei Jahren.');
  await m.action(player, 'Bewerbung absenden');
  await h.waitToast(player, /^Der Tracker-Link muss mit https:\/\/ beginnen$/);
  await shot(player, 'web-27-apply-refused');
  await player.fill('#aTrk', 'https://tracker.example/paul');
  await m.action(player, 'Bewerbung absenden');
  await h.waitToast(player, /^Bewerbung abgeschickt/);
  await player.click('#sMine');
  await player.waitForSelector('#dlg[open] #tGame');
  await player.fill('#tGame', 'Valorant');
  await player.fill('#tRoles', 'Duelist, Flex');
  await player.fill('#tRank', 'Platin 2');
  await player.fill('#tTimes', 'Mo–Fr ab 18 Uhr');
  await shot(player, 'web-28-teamsuche-dialog');
  await m.action(player, 'Teamsuche veröffentlichen');
  await h.waitToast(player, /^Teamsuche eingereicht/);
  await player.waitForSelector('#searchBody .ts-banner');
  await shot(player, 'web-29-player-waiting');

  // staff release; the lead admits
  await staff.click('#navSearch');
  await staff.waitForSelector('#searchHead [data-mode="apps"]');
  await staff.click('#sReload');
  await staff.waitForFunction(() => !searchLoading && apps.length === 1 && tsList.length === 1);
  await staff.click('#searchHead [data-mode="apps"]');
  await shot(staff, 'web-30-staff-apps');
  await staff.click('#searchBody [data-app-ok]');
  await h.waitToast(staff, /^Freigegeben – die Teamleitung sieht die Bewerbung jetzt$/);
  await staff.click('#searchHead [data-mode="players"]');
  await shot(staff, 'web-31-staff-players');
  await staff.click('#searchBody [data-ts-ok]');
  await h.waitToast(staff, /^Teamsuche freigegeben/);
  await lead.click('#sReload');
  await lead.waitForFunction(() => !searchLoading && apps.length === 1);
  await lead.click('#searchHead [data-mode="apps"]');
  await lead.click('#searchBody [data-accept]');
  await lead.waitForSelector('#dlg[open] #acTeam');
  await lead.check('#acFill');
  await shot(lead, 'web-32-accept-dialog');
  await m.action(lead, 'Annehmen & aufnehmen');
  await h.waitToast(lead, /^Paul Player ist jetzt im Team Team 1$/);
  await lead.waitForSelector('#searchBody .pill-ok');
  await shot(lead, 'web-33-lead-accepted');

  // roles: block and unblock the player, make the lead staff
  await staff.click('#navRoles');
  await staff.waitForSelector('#rolesView tbody tr[data-uid]');
  await shot(staff, 'web-34-roles');
  const paulRow = staff.locator('#rolesView tr', { hasText: 'Paul Player' });
  await paulRow.locator('button', { hasText: '⛔ Blockieren' }).click();
  await dlgOpen(staff, 'Paul Player blockieren?');
  await staff.fill('#blReason', 'Spam im Chat');
  await shot(staff, 'web-35-block-dialog');
  await m.action(staff, 'Blockieren');
  await h.waitToast(staff, /^Paul Player wurde blockiert$/);
  await staff.waitForSelector('#rolesView .pill-no');
  await shot(staff, 'web-36-roles-blocked');
  await player.click('#sReload');
  await player.waitForSelector('#searchBody .ts-banner.blocked');
  await player.waitForFunction(() => /Angenommen/.test(document.querySelector('#searchBody').textContent));
  await shot(player, 'web-37-player-blocked');
  await paulRow.locator('[data-unblock]').click();
  await m.dialog(staff, 'Entsperren?');
  await m.action(staff, 'Entsperren');
  await h.waitToast(staff, /^Entsperrt$/);
  await staff.locator('#rolesView tr', { hasText: 'Lars Lead' }).locator('[data-staff]').click();
  await m.dialog(staff, 'Zu Staff machen?');
  await shot(staff, 'web-38-grant-question');
  await m.action(staff, 'Zu Staff machen');
  await h.waitToast(staff, /^Ist jetzt Staff$/);
  await staff.click('#roleSearch');
  await staff.keyboard.type('lead', { delay: 30 });
  await staff.waitForFunction(() => document.querySelectorAll('#rolesView tbody tr[data-uid]:not(.hidden)').length === 1);
  await shot(staff, 'web-39-roles-filtered');
  await staff.fill('#roleSearch', '');

  // the player's own account: name, a wrong and a right password change, the deletion
  await player.click('#ubAccount');
  await m.dialog(player, 'Mein Konto');
  await player.fill('#kN', 'Paul P.');
  await shot(player, 'web-40-account');
  await m.action(player, 'Speichern');
  await h.waitToast(player, /^Profil gespeichert$/);
  await player.click('#ubAccount');
  await m.dialog(player, 'Mein Konto');
  await player.click('#dlgBody button:has-text("Passwort ändern")');
  await m.dialog(player, 'Passwort ändern');
  await player.fill('#pw0', 'falsch123');
  await player.fill('#pw1', 'neuesPW1');
  await player.fill('#pw2', 'neuesPW1');
  await m.action(player, 'Passwort ändern');
  await player.waitForFunction(() => /Das aktuelle Passwort ist falsch\./.test(document.querySelector('#dlgBody').textContent));
  await shot(player, 'web-41-password-wrong');
  await player.fill('#pw0', h.PASSWORD);
  await player.fill('#pw1', 'neuesPW1');
  await player.fill('#pw2', 'neuesPW1');
  await m.action(player, 'Passwort ändern');
  await h.waitToast(player, /^Passwort geändert$/);
  await player.click('#ubAccount');
  await m.dialog(player, 'Mein Konto');
  await player.click('#dlgBody button:has-text("Konto löschen")');
  await m.dialog(player, 'Konto endgültig löschen?');
  await player.fill('#delPw', 'neuesPW1');
  await shot(player, 'web-42-delete-account');
  await m.action(player, 'Endgültig löschen');
  await h.waitToast(player, /^Dein Konto wurde gelöscht\.$/, 15000);
  await player.waitForSelector('#authGate:not(.hidden)');
  await shot(player, 'web-43-deleted');

  // the sidebar's lower block of the web version, then signing out
  await shot(staff, 'web-44-sidebar-bottom', { clip: { x: 0, y: 640, width: 260, height: 260 } });
  await staff.click('#ubLogout');
  await staff.waitForSelector('#authGate:not(.hidden)');
  await h.waitToast(staff, /^Abgemeldet$/);
  await shot(staff, 'web-45-signed-out');
  return { val, team1, mia };
}

/// The same views on a 390 × 844 touch screen.
async function narrowDay(url, { val, team1, mia }) {
  const n = await open(url, { viewport: NARROW, touch: true });
  await n.waitForSelector('#authGate:not(.hidden) #gE', { state: 'attached' });
  await shot(n, 'narrow-01-gate');
  await h.signInViaGate(n, 'sina@club.example');
  await h.waitApp(n);
  await drawer(n);
  await n.tap(`#teamList [data-team="${team1}"]`);
  await n.waitForFunction(() => !document.body.classList.contains('menu-open'));
  await n.waitForSelector(cell(mia, await day(n, 14)));
  await shot(n, 'narrow-02-grid');
  await drawer(n);
  await shot(n, 'narrow-03-drawer');
  await n.tap(`#teamList [data-cat-head="${val}"] [data-edit-cat]`);
  await m.dialog(n, 'Kategorie bearbeiten');
  await shot(n, 'narrow-04-edit-category');
  await m.action(n, 'Abbrechen');
  await m.closed(n);
  await n.tap('#drawerShade', { position: { x: 360, y: 420 } });
  await n.waitForFunction(() => !document.body.classList.contains('menu-open'));
  await n.tap(cell(mia, await day(n, 30)));
  await popShown(n);
  await shot(n, 'narrow-05-cell-popover');
  await n.keyboard.press('Escape');
  await n.click('#tabs [data-tab="members"]');
  await shot(n, 'narrow-06-members', { fullPage: true });
  await n.click('#tabs [data-tab="stats"]');
  await n.waitForSelector('#statTable tbody tr');
  await shot(n, 'narrow-07-stats', { fullPage: true });
  await drawer(n);
  await n.tap('#navSearch');
  await n.waitForSelector('#searchHead [data-mode]');
  await shot(n, 'narrow-08-search', { fullPage: true });
  await n.click('#sNew');
  await n.waitForSelector('#dlg[open] #pRoles');
  await shot(n, 'narrow-09-post-dialog');
  await m.action(n, 'Abbrechen');
  await m.closed(n);
  await drawer(n);
  await n.tap('#navRoles');
  await n.waitForSelector('#rolesView tbody tr[data-uid]');
  await shot(n, 'narrow-10-roles', { fullPage: true });
  await drawer(n);
  await n.tap('#settingsBtn');
  await n.waitForSelector('#dlg[open] #sExp');
  await shot(n, 'narrow-11-settings');
  await m.action(n, 'Schließen');
  await m.closed(n);
  await drawer(n);
  await n.tap('#ubAccount');
  await m.dialog(n, 'Mein Konto');
  await shot(n, 'narrow-12-account');
  await m.action(n, 'Schließen');
  await m.closed(n);
}

/// The desktop program: its own host, a category's deletion question with the backup note, the
/// settings with "Programm beenden", and the page after quitting.
async function desktopDay({ val }) {
  const host = await h.startHost({});
  try {
    const d = await open(host.url);
    await h.signInViaGate(d, 'sina@club.example');
    await h.waitApp(d);
    // the day's backup of the model in the host's data file, written after the load
    await h.until(() => fs.existsSync(path.join(host.dataDir, 'anwesenheit-daten.json')), 'the daily backup', 20000);
    await d.waitForFunction(() => /^(Bereit|Gespeichert)/.test(document.querySelector('#saveState').textContent));
    await shot(d, 'desktop-01-grid');
    await m.catButton(d, val, 'edit');
    await m.dialog(d, 'Kategorie bearbeiten');
    await m.action(d, 'Kategorie löschen');
    await m.dialog(d, 'Kategorie löschen?');
    await shot(d, 'desktop-02-delete-category');
    await m.action(d, 'Abbrechen');
    await m.closed(d);
    await d.click('#settingsBtn');
    await d.waitForSelector('#dlg[open] #sExp');
    await shot(d, 'desktop-03-settings');
    await m.action(d, 'Programm beenden');
    await d.waitForSelector('body > .quit-note');
    await shot(d, 'desktop-04-quit');
    const end = await Promise.race([host.proc.exited, h.sleep(10000).then(() => null)]);
    if (!end) throw new Error('the desktop host still runs after "Programm beenden"');
  } finally {
    await host.stop();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
