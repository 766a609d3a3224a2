// Backups and the settings dialog in web mode against the real tavaro-cloud: a backup exported
// from the settings dialog, the data changed, the backup imported (after the offered download
// of the current data) and the cloud's data equal to the backup again; the settings saved into
// the shared configuration and the webhook into the notify configuration.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./lib/harness');
const w = require('./lib/workspace');

let cloud;
let club;
let page;
before(async () => {
  cloud = await h.startCloud();
  club = await w.seedWorkspace(cloud);
  page = await w.openStaff(cloud.base + '/', club.staff);
});
after(async () => { await h.closeBrowser(); if (cloud) await cloud.stop(); });

/// The attendance data in the cloud: categories, teams with members, every month document.
async function cloudState() {
  const tok = club.staff.idToken;
  const cats = (await h.listDocs(cloud, tok, 'tavaro_categories')).sort((a, b) => a.order - b.order);
  const teams = (await h.listDocs(cloud, tok, 'tavaro_teams')).sort((a, b) => a.order - b.order);
  const months = {};
  for (const t of teams) {
    for (const m of await h.listDocs(cloud, tok, `tavaro_teams/${t.id}/months`)) months[`${t.id}/${m.id}`] = m.days;
  }
  return { cats, teams, months: tidy(months), cfg: await h.getDoc(cloud, tok, 'tavaro_config/main') };
}
/// Months without the day records that hold nothing (a removed entry leaves its day's empty
/// map in the document; the client reads it as no day).
function tidy(months) {
  const out = {};
  for (const [k, days] of Object.entries(months)) {
    const d = Object.fromEntries(Object.entries(days || {}).filter(([, v]) => v.type || v.note || Object.keys(v.m || {}).length));
    if (Object.keys(d).length) out[k] = d;
  }
  return out;
}
async function openSettings() {
  await page.click('#settingsBtn');
  await page.waitForSelector('#dlg[open] #sExp');
  assert.equal(await page.textContent('#dlgTitle'), 'Einstellungen & Daten');
}

test('a backup exported, the data changed, the backup imported: the data equals the backup again', async () => {
  const before = await cloudState();
  await openSettings();
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#sExp')]);
  assert.match(dl.suggestedFilename(), /^Tavaro-Anwesenheit-Sicherung \d{4}-\d{2}-\d{2}\.json$/);
  const file = path.join(h.tempDir('backup'), dl.suggestedFilename());
  await dl.saveAs(file);
  await h.waitToast(page, /^Sicherung gespeichert \(Ordner „Downloads“\)$/);
  const backup = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.deepEqual(backup.teams.map((t) => [t.id, Object.keys(t.days).length]), [[w.TEAM, 9], [w.TEAM2, 1]], 'every month of every team');
  await page.click('#dlgActions button:has-text("Schließen")');

  // change the data: an entry in the grid, a team removed (with its month) through the model
  await page.evaluate(() => { db.settings.quickMode = true; });
  await page.click(`#gridWrap td.c[data-day="${w.YEAR}-11-10"][data-mid="mOle"]`);
  await page.evaluate((id) => { db.teams = db.teams.filter((t) => t.id !== id); scheduleSave(0); render(); }, w.TEAM2);
  await h.until(async () => !(await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${w.TEAM2}`)), 'the team deleted');
  const changed = await cloudState();
  assert.notDeepEqual(changed.months, before.months);

  // import it again through the file field of the settings dialog
  await openSettings();
  await page.setInputFiles('#sFile', file);
  await page.waitForFunction(() => document.querySelector('#dlgTitle').textContent === 'Sicherung importieren?');
  assert.equal((await page.textContent('#dlgBody .info')).trim(), 'Die aktuellen Daten werden durch die Sicherung (2 Teams) ersetzt.');
  // the current data offered as a download first
  const [cur] = await Promise.all([page.waitForEvent('download'), page.click('#dlgBody [data-backup-now]')]);
  const curFile = path.join(h.tempDir('current'), 'aktuell.json');
  await cur.saveAs(curFile);
  assert.deepEqual(JSON.parse(fs.readFileSync(curFile, 'utf8')).teams.map((t) => t.id), [w.TEAM], 'the data as it is now');
  assert.ok(await page.isVisible('#dlg[open]'), 'the question stays open');
  await page.click('#dlgActions button:has-text("Ersetzen")');
  await h.waitToast(page, /^Sicherung importiert$/);
  await page.waitForFunction(() => !dirty && !saving && /^Gespeichert/.test(document.querySelector('#saveState').textContent));
  const after = await cloudState();
  assert.deepEqual(after.months, before.months, 'every month as in the backup');
  assert.deepEqual(after.teams, before.teams, 'teams and members as in the backup');
  assert.deepEqual(after.cfg, before.cfg);
  // the categories: those of the backup, and "Overwatch 2" once, as no category holds it
  assert.deepEqual(after.cats.map((c) => c.name), ['Valorant Süd', 'Overwatch 2']);
  assert.deepEqual(after.cats[0], before.cats[0]);
  assert.deepEqual(page.errors, []);
});

test('the settings dialog saves the quota rules, times and day types for everyone and the webhook in the notify configuration', async () => {
  await openSettings();
  await page.uncheck('#sE');
  await page.fill('#sDF', '1830');
  await page.fill('#sDT', '');
  await page.fill('#sT', 'Training, Scrim, , Training, Match');
  await page.fill('#sHook', 'http://discord.com/api/webhooks/1/x');
  await page.click('#dlgActions button:has-text("Speichern")');
  await h.waitToast(page, /^Das ist keine gültige Discord-Webhook-Adresse\.$/);
  await page.waitForFunction(() => !dirty && !saving && /^Gespeichert/.test(document.querySelector('#saveState').textContent));
  const cfg = await h.getDoc(cloud, club.staff.idToken, 'tavaro_config/main');
  assert.deepEqual([cfg.types, cfg.excusedNeutral, cfg.defFrom, cfg.defTo], [['Training', 'Scrim', 'Match'], false, '18:30', '23:00']);
  assert.equal(await h.getDoc(cloud, club.staff.idToken, 'tavaro_config/notify'), null, 'the refused address was not stored');
  await openSettings();
  assert.equal(await page.inputValue('#sDF'), '18:30');
  await page.fill('#sHook', 'https://discord.com/api/webhooks/123/abc');
  await page.click('#dlgActions button:has-text("Speichern")');
  await h.waitToast(page, /^Discord-Benachrichtigung gespeichert$/);
  assert.equal((await h.getDoc(cloud, club.staff.idToken, 'tavaro_config/notify')).webhook, 'https://discord.com/api/webhooks/123/abc');
  await openSettings();
  assert.equal(await page.inputValue('#sHook'), 'https://discord.com/api/webhooks/123/abc');
  assert.equal(await page.locator('#dlgActions button:has-text("Programm beenden")').count(), 0, 'web mode');
  await page.fill('#sHook', '');
  await page.click('#dlgActions button:has-text("Speichern")');
  await h.waitToast(page, /^Discord-Benachrichtigung entfernt$/);
  assert.equal((await h.getDoc(cloud, club.staff.idToken, 'tavaro_config/notify')).webhook, '');
  assert.deepEqual(page.errors, []);
});
