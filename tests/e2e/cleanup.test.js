// The retention clean-up against the real tavaro-cloud in web mode, with the browser's clock
// set to 23 December 2026, 10:00 in Zurich: 4 s after a staff member's start-up it deletes
// exactly the applications, team-search profiles and months older than their periods, in the
// cloud and in the loaded model, tells so in a toast, and a later save recreates nothing; a
// second start within a day and a team lead's start delete nothing.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { TEAM, CAT, seedClub, cell, popButton, waitSaved } = require('./lib/club');
const a = require('./lib/accounts');

const NOW = Date.parse('2026-12-23T10:00:00+01:00');
// applications before 23 June 2026 10:00 (summer time) go, profiles before 23 December 2025
// 10:00, months before 2024-12. The clock runs for a few seconds before the clean-up starts,
// so the records that must stay lie a minute after their cut (the cut itself is a unit test's).
const APP_CUT = '2026-06-23T08:00:00.000Z';
const TS_CUT = '2025-12-23T09:00:00.000Z';
const plus = (iso, ms) => new Date(Date.parse(iso) + ms).toISOString();

let cloud;
let club;
let staffTok;
const ids = {};
before(async () => {
  cloud = await h.startCloud();
  club = await seedClub(cloud);
  staffTok = club.staff.idToken;
  await h.putDoc(cloud, staffTok, 'tavaro_teams/tAcad', h.teamFields({ catId: CAT, name: 'Academy', order: 1, members: [{ id: 'mEli', name: 'Eli' }] }));
  const post = await a.createPost(cloud, club.staff);
  ids.oldV = await a.createApp(cloud, club.viewer, post, '2026-06-23T07:59:59Z');
  ids.cutV = await a.createApp(cloud, club.viewer, post, plus(APP_CUT, 60000));
  ids.newV = await a.createApp(cloud, club.viewer, post, '2026-12-01T12:00:00Z');
  ids.oldL = await a.createApp(cloud, club.lead1, post, '2025-01-01T00:00:00Z');
  await a.putTeamsuche(cloud, club.viewer, '2025-12-23T08:59:59.999Z');
  await a.putTeamsuche(cloud, club.lead2, plus(TS_CUT, 60000));
  for (const ym of ['2022-05', '2024-11', '2024-12', '2026-12']) {
    await a.putMonth(cloud, staffTok, TEAM, ym, { [`${ym}-05`]: { mAlex: 'a', mBea: 'x' } });
  }
  await a.putMonth(cloud, staffTok, 'tAcad', '2023-03', { '2023-03-07': { mEli: 'a' } });
  await a.putMonth(cloud, staffTok, 'tAcad', '2025-01', { '2025-01-07': { mEli: 'e' } });
});
after(async () => { await h.closeBrowser(); if (cloud) await cloud.stop(); });

const deletesOf = (page, from = 0) => page.cloudRequests.slice(from).filter((r) => r.method === 'DELETE')
  .map((r) => decodeURIComponent(new URL(r.url).pathname.split('/documents/')[1]));

test('4 s after a staff start-up the old records and months go, in the cloud and the model, with a toast', async () => {
  const page = await h.openPage(cloud.base + '/', { clock: NOW, cleanup: true });
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'gE');
  // time stands still from here on: the clean-up runs only when the test lets 4 s pass, however
  // long the start-up takes on this machine
  await h.pauseClock(page);
  await h.signInViaGate(page, club.staff.email);
  await h.waitApp(page);
  // November 2024, shown and loaded, is one of the months that will go
  for (let i = 0; i < 25; i++) await page.click('#prevMonth');
  await h.until(() => page.evaluate(() => viewY === 2024 && viewM === 10), 'November 2024 on screen');
  await page.waitForFunction((sel) => /✓/.test((document.querySelector(sel) || {}).textContent || ''), cell('2024-11-05', 'mAlex'));
  assert.deepEqual(deletesOf(page), [], 'nothing before the 4 s');
  const uid = club.staff.uid;
  assert.equal(await page.evaluate((u) => localStorage.getItem('tvr_cleanup_' + u), uid), null);

  await page.clock.runFor(4100);
  const text = await h.waitToast(page, /^Aufgeräumt:/);
  assert.equal(text, 'Aufgeräumt: 2 alte Bewerbung(en), 1 Teamsuche(n), 3 Monat(e) Anwesenheit gelöscht');
  assert.deepEqual(deletesOf(page).sort(), [
    `tavaro_bewerbungen/${ids.oldL}`, `tavaro_bewerbungen/${ids.oldV}`,
    `tavaro_teams/${TEAM}/months/2022-05`, `tavaro_teams/${TEAM}/months/2024-11`,
    `tavaro_teams/tAcad/months/2023-03`, `tavaro_teamsuche/${club.viewer.uid}`,
  ].sort());
  assert.deepEqual(await a.idsOf(cloud, staffTok, 'tavaro_bewerbungen'), [ids.cutV, ids.newV].sort());
  assert.deepEqual(await a.idsOf(cloud, staffTok, 'tavaro_teamsuche'), [club.lead2.uid]);
  assert.deepEqual(await a.idsOf(cloud, staffTok, `tavaro_teams/${TEAM}/months`), ['2024-12', '2026-12']);
  assert.deepEqual(await a.idsOf(cloud, staffTok, 'tavaro_teams/tAcad/months'), ['2025-01']);
  const [stored, clock] = await page.evaluate((u) => [localStorage.getItem('tvr_cleanup_' + u), Date.now()], uid);
  assert.equal(stored, String(clock), 'the run time is stored');
  assert.ok(clock > NOW && clock < NOW + 60000);

  // the grid renders again without the deleted month's entries
  await page.waitForFunction((sel) => { const el = document.querySelector(sel); return el && el.textContent.trim() === ''; }, cell('2024-11-05', 'mAlex'));
  const local = await page.evaluate((t) => ({
    days: Object.keys(teamById(t).days).filter((k) => k < '2024-12'),
    snap: Object.keys(Store.snapshot.months[t] || {}).filter((k) => k < '2024-12'),
  }), TEAM);
  assert.deepEqual(local.days, []);
  assert.deepEqual(local.snap, ['2024-11'], 'the month read again after the clean-up is empty');

  // a later save writes only its own change and recreates none of the deleted months
  await page.click('#todayBtn');
  await page.waitForSelector(cell('2026-12-21', 'mCem'));
  const from = page.cloudRequests.length;
  await page.click(cell('2026-12-21', 'mCem'));
  await page.waitForSelector('#pop:not(.hidden) #pF');
  await popButton(page, 'Anwesend').click();
  await page.clock.runFor(600);
  await waitSaved(page);
  const writes = h.commitsOf(page, from).flatMap((c) => c.writes);
  assert.deepEqual(writes.map((w) => w.update.name.split('/documents/')[1]), [`tavaro_teams/${TEAM}/months/2026-12`]);
  assert.deepEqual(await a.idsOf(cloud, staffTok, `tavaro_teams/${TEAM}/months`), ['2024-12', '2026-12']);
  assert.deepEqual(page.errors, []);

  // a second start of this browser within the day deletes nothing, also what became old since
  const again = await a.createApp(cloud, club.viewer, (await h.listDocs(cloud, staffTok, 'tavaro_gesuche'))[0].id, '2020-01-01T00:00:00Z');
  const p2 = await page.context().newPage();
  await p2.clock.install({ time: NOW + 3 * 3600e3 });
  const p2dels = [];
  p2.on('request', (r) => { if (r.method() === 'DELETE') p2dels.push(r.url()); });
  await p2.goto(cloud.base + '/');
  await h.waitApp(p2);
  await p2.clock.runFor(5000);
  await h.sleep(500);
  assert.deepEqual(p2dels, []);
  assert.ok((await a.idsOf(cloud, staffTok, 'tavaro_bewerbungen')).includes(again));
  await page.context().close();
});

test('a team lead\'s start-up deletes nothing and stores no run time', async () => {
  const page = await h.openPage(cloud.base + '/', { clock: NOW, cleanup: true });
  await h.signInViaGate(page, club.lead1.email);
  await h.waitApp(page);
  await page.clock.runFor(6000);
  await h.sleep(500);
  assert.deepEqual(deletesOf(page), []);
  assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('tvr_cleanup_'))), []);
  assert.ok((await h.listDocs(cloud, staffTok, 'tavaro_bewerbungen')).some((d) => d.createdAt < APP_CUT), 'an old application is still there');
  await page.context().close();
});
