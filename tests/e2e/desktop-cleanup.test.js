// The retention clean-up in desktop mode, against the real desktop host and tavaro-cloud: it
// deletes only after that day's backup of the whole model is in the host's data file (which
// then still holds the deleted month), and deletes nothing when the backup cannot be written.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./lib/harness');
const { TEAM, seedClub } = require('./lib/club');
const a = require('./lib/accounts');

// months relative to today: one 26 months back (older than the two years), the current one
const ymBack = (n) => { const d = new Date(); const x = new Date(d.getFullYear(), d.getMonth() - n, 1, 12); return `${x.getFullYear()}-${h.pad(x.getMonth() + 1)}`; };
const OLD = ymBack(26);
const NOW_YM = ymBack(0);

let cloud;
let club;
let host;
before(async () => {
  cloud = await h.startCloud();
  club = await seedClub(cloud);
  await a.putMonth(cloud, club.staff.idToken, TEAM, NOW_YM, { [`${NOW_YM}-01`]: { mAlex: 'a' } });
});
after(async () => {
  await h.closeBrowser();
  if (host) await host.stop();
  if (cloud) await cloud.stop();
});

const dataFile = (x) => JSON.parse(fs.readFileSync(path.join(x.dataDir, 'anwesenheit-daten.json'), 'utf8'));
const months = () => a.idsOf(cloud, club.staff.idToken, `tavaro_teams/${TEAM}/months`);

test('desktop mode: the old month goes only after today\'s backup, which still holds it', async () => {
  await a.putMonth(cloud, club.staff.idToken, TEAM, OLD, { [`${OLD}-03`]: { mBea: 'x' } });
  host = await h.startHost();
  const page = await h.openPage(host.url, { cleanup: true });
  await h.signInViaGate(page, club.staff.email);
  await h.waitApp(page);
  assert.equal(await page.evaluate(() => IS_EXE), true);
  const text = await h.waitToast(page, /^Aufgeräumt:/, 20000);
  assert.equal(text, 'Aufgeräumt: 0 alte Bewerbung(en), 0 Teamsuche(n), 1 Monat(e) Anwesenheit gelöscht');
  assert.deepEqual(await months(), [NOW_YM]);
  const put = page.requests.findIndex((r) => r.method === 'PUT' && r.url.endsWith('/api/data'));
  const del = page.requests.findIndex((r) => r.method === 'DELETE');
  assert.ok(put >= 0 && put < del, `the backup (request ${put}) before the first deletion (request ${del})`);
  const team = dataFile(host).data.teams.find((t) => t.id === TEAM);
  assert.deepEqual(team.days[`${OLD}-03`], { m: { mBea: { s: 'x' } } }, 'the backup holds the deleted month');
  assert.ok(team.days[`${NOW_YM}-01`]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
  await host.stop();
  host = null;
});

test('desktop mode: when the backup cannot be written nothing is deleted and no run time stored', async () => {
  await a.putMonth(cloud, club.staff.idToken, TEAM, OLD, { [`${OLD}-04`]: { mBea: 'a' } });
  host = await h.startHost();
  const page = await h.openPage(host.url, { cleanup: true });
  await page.route('**/api/data', (route) => (route.request().method() === 'PUT'
    ? route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"Platte voll"}' })
    : route.continue()));
  await h.signInViaGate(page, club.staff.email);
  await h.waitApp(page);
  await h.waitToast(page, /^Tägliche Sicherung fehlgeschlagen/, 15000);
  await h.sleep(6000);
  assert.deepEqual(page.requests.filter((r) => r.method === 'DELETE'), []);
  assert.deepEqual(await months(), [OLD, NOW_YM].sort());
  assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('tvr_cleanup_'))), []);
  assert.ok(!(await page.toasts()).some((t) => /^Aufgeräumt/.test(t)));
  await page.context().close();
});
