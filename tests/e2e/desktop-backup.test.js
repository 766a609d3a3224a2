// Desktop mode against the real desktop host and tavaro-cloud: the daily backup of the whole
// model lands in the host's data file (progress in the save line meanwhile, the old file kept
// in "Sicherungen"), and the next day's first save keeps it in "Sicherungen"; the backup
// import writes the current model there first, and a day's copy from "Sicherungen" imports
// back; "Programm beenden" ends the host.
//
// The host's day is set by TZ: the first host runs twelve hours behind UTC, the second one
// fourteen hours ahead, so that their calendar days always differ.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./lib/harness');
const w = require('./lib/workspace');

const OLD_FILE = { version: 3, saved: '2026-10-01T18:00:00+02:00', data: { teams: [{ id: 'alt1', name: 'Altes Team', members: [], days: {} }] } };
const dayAt = (hours) => new Date(Date.now() + hours * 3600e3).toISOString().slice(0, 10);

let cloud;
let club;
let hostA;
let hostB;
let page2;
before(async () => {
  cloud = await h.startCloud();
  club = await w.seedWorkspace(cloud);
});
after(async () => {
  await h.closeBrowser();
  for (const x of [hostA, hostB]) if (x) await x.stop();
  if (cloud) await cloud.stop();
});

const dataFile = (host) => JSON.parse(fs.readFileSync(path.join(host.dataDir, 'anwesenheit-daten.json'), 'utf8'));
const backupsOf = (host) => (fs.existsSync(path.join(host.dataDir, 'Sicherungen')) ? fs.readdirSync(path.join(host.dataDir, 'Sicherungen')).sort() : []);
const puts = (page) => page.requests.filter((r) => r.method === 'PUT' && r.url.endsWith('/api/data')).map((r) => JSON.parse(r.body));

test('the daily backup lands in the host\'s data file, and the next day in "Sicherungen"', async () => {
  hostA = await h.startHost({ dataFile: OLD_FILE, env: { TZ: 'Etc/GMT+12' } });
  const dayA = dayAt(-12);
  const page = await h.openPage(hostA.url, { clock: new Date(`${w.YEAR}-11-20T12:00:00+01:00`) });
  // hold the month listing of one team, to see the progress while the backup loads
  let release;
  const held = new Promise((r) => { release = r; });
  const listing = `**/documents/tavaro_teams/${w.TEAM2}/months?*`;
  await page.route(listing, async (route) => { await held; await route.continue(); });
  await h.signInViaGate(page, club.staff.email);
  await page.waitForFunction(() => /^Tägliche Sicherung … 2\/2$/.test(document.querySelector('#saveState').textContent), null, { timeout: 15000 });
  assert.equal(fs.readFileSync(path.join(hostA.dataDir, 'anwesenheit-daten.json'), 'utf8').includes('Altes Team'), true, 'nothing written yet');
  release();
  await h.until(() => dataFile(hostA).version === 4, 'the backup in the data file', 15000);
  await page.unroute(listing);
  await page.waitForFunction(() => document.querySelector('#saveState').textContent === 'Bereit');
  const env = dataFile(hostA);
  const model = await page.evaluate(() => backupData());
  assert.deepEqual(env.data, model, 'the data file holds the backup file\'s content');
  assert.deepEqual(env.data.teams.map((t) => [t.id, Object.keys(t.days).length]), [[w.TEAM, 9], [w.TEAM2, 1]], 'with all months');
  assert.deepEqual(puts(page).map((p) => [p.baseVersion, p.force]), [[3, false]], 'one write, on the version read, not forced');
  assert.deepEqual(backupsOf(hostA), [`daten-${dayA}.json`]);
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(hostA.dataDir, 'Sicherungen', `daten-${dayA}.json`), 'utf8')).data, OLD_FILE.data,
    'the file as it was before is kept');
  // the same day once more: nothing written
  assert.equal(await page.evaluate(() => ensureDailyBackup()), true);
  assert.equal(puts(page).length, 1);
  assert.deepEqual(page.errors, []);
  await page.context().close();
  await hostA.stop();

  // the next day (another host start on the same data folder, another browser profile)
  hostB = await h.startHost({ dataDir: hostA.dataDir, env: { TZ: 'Etc/GMT-14' } });
  const dayB = dayAt(14);
  page2 = await w.openStaff(hostB.url, club.staff);
  await h.until(() => dataFile(hostB).version === 5, 'the next day\'s backup', 15000);
  assert.deepEqual(backupsOf(hostB), [`daten-${dayA}.json`, `daten-${dayB}.json`]);
  const kept = JSON.parse(fs.readFileSync(path.join(hostB.dataDir, 'Sicherungen', `daten-${dayB}.json`), 'utf8'));
  assert.equal(kept.version, 4);
  assert.deepEqual(kept.data, model, 'the first day\'s backup is in "Sicherungen"');
  assert.deepEqual(page2.errors, []);
});

test('desktop import: the current model goes into the data file first; "Programm beenden" ends the host', async () => {
  assert.ok(page2, 'the window of the previous test is open');
  const backupFile = path.join(h.tempDir('imp'), 'sicherung.json');
  fs.writeFileSync(backupFile, JSON.stringify({
    types: ['Training'], settings: {}, categories: [{ id: 'kNeu', name: 'Overwatch 2', color: '#f97316' }],
    teams: [{ id: 'tNeu', catId: 'kNeu', name: 'Neu', members: [{ id: 'p1', name: 'Pia', active: true }],
      days: { [`${w.YEAR}-11-05`]: { m: { p1: { s: 'a' } } } } }],
  }));
  const before = await page2.evaluate(() => backupData());
  const v = dataFile(hostB).version;
  await page2.click('#settingsBtn');
  await page2.waitForSelector('#dlg[open] #sImp');
  assert.equal((await page2.textContent('#dlgActions button.left')).trim(), 'Programm beenden');
  await page2.setInputFiles('#sFile', backupFile);
  await page2.waitForFunction(() => document.querySelector('#dlgTitle').textContent === 'Sicherung importieren?');
  assert.match(await page2.textContent('#dlgBody .note'), /„anwesenheit-daten\.json“, ab dem nächsten Tag auch im Ordner „Sicherungen“/);
  assert.equal(await page2.locator('#dlgBody [data-backup-now]').count(), 1, 'a download of the current data is offered too');
  await page2.click('#dlgActions button:has-text("Ersetzen")');
  await h.waitToast(page2, /^Sicherung importiert$/);
  const env = dataFile(hostB);
  assert.equal(env.version, v + 1);
  assert.deepEqual(env.data, before, 'the replaced data is in the data file');
  await page2.waitForFunction(() => !dirty && !saving && /^Gespeichert/.test(document.querySelector('#saveState').textContent));
  const teams = await h.listDocs(cloud, club.staff.idToken, 'tavaro_teams');
  assert.deepEqual(teams.map((t) => t.id), ['tNeu']);

  // a day's copy in "Sicherungen" (the first day's backup) imported as it lies there
  const months = async () => {
    const out = {};
    for (const t of await h.listDocs(cloud, club.staff.idToken, 'tavaro_teams')) {
      for (const mo of await h.listDocs(cloud, club.staff.idToken, `tavaro_teams/${t.id}/months`)) {
        const days = Object.entries(mo.days || {}).filter(([, d]) => Object.keys(d.m || {}).length || d.type || d.note);
        if (days.length) out[`${t.id}/${mo.id}`] = Object.fromEntries(days);
      }
    }
    return out;
  };
  const copy = path.join(hostB.dataDir, 'Sicherungen', backupsOf(hostB).pop());
  assert.deepEqual(JSON.parse(fs.readFileSync(copy, 'utf8')).data.teams.map((t) => t.id), [w.TEAM, w.TEAM2]);
  await page2.click('#settingsBtn');
  await page2.waitForSelector('#dlg[open] #sImp');
  await page2.setInputFiles('#sFile', copy);
  await page2.waitForFunction(() => document.querySelector('#dlgTitle').textContent === 'Sicherung importieren?');
  assert.equal((await page2.textContent('#dlgBody .info')).trim(), 'Die aktuellen Daten werden durch die Sicherung (2 Teams) ersetzt.');
  await page2.click('#dlgActions button:has-text("Ersetzen")');
  await h.waitToast(page2, /^Sicherung importiert$/);
  const teamIds = async () => (await h.listDocs(cloud, club.staff.idToken, 'tavaro_teams')).map((t) => t.id).sort().join(',');
  await h.until(async () => (await teamIds()) === [w.TEAM, w.TEAM2].sort().join(','), 'the teams of the copy in the cloud', 15000);
  await page2.waitForFunction(() => !dirty && !saving && /^Gespeichert/.test(document.querySelector('#saveState').textContent));
  const restored = await months();
  const wanted = new Set(before.teams.flatMap((t) => Object.keys(t.days).map((k) => `${t.id}/${k.slice(0, 7)}`)));
  assert.deepEqual(Object.keys(restored).sort(), [...wanted].sort(), 'every month of the copy, no other');
  for (const t of before.teams) {
    for (const [k, d] of Object.entries(t.days)) {
      assert.deepEqual(restored[`${t.id}/${k.slice(0, 7)}`][k].m, d.m, k);
    }
  }

  await page2.click('#settingsBtn');
  await page2.waitForSelector('#dlg[open] #sImp');
  await page2.click('#dlgActions button:has-text("Programm beenden")');
  const exit = await Promise.race([hostB.proc.exited, h.sleep(5000).then(() => null)]);
  assert.ok(exit, 'the host ended');
  assert.equal(exit.code, 0);
  await page2.waitForSelector('body > .quit-note');
  assert.equal((await page2.innerText('body')).trim().replace(/\s+/g, ' '), 'Beendet Du kannst dieses Fenster schließen.');
});
