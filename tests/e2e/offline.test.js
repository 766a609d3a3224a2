// tavaro-cloud stops while a save is on its way: the client shows that it will save later,
// keeps the edit, and saves it once the service is back.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { TEAM, seedClub, openSignedIn, shownMonth, cell, popButton, waitSaved, waitCell } = require('./lib/club');

let cloud;
let club;
before(async () => {
  cloud = await h.startCloud();
  club = await seedClub(cloud);
});
after(async () => { await h.closeBrowser(); if (cloud) await cloud.stop(); });

test('the service stopped during a save: "Offline – wird nachgeholt", then saved after the restart', async () => {
  const page = await openSignedIn(cloud.base + '/', club.lead1, { clock: true });
  const ym = await shownMonth(page);
  const day = `${ym}-15`;

  // The commit leaves the page, and only then does the service go away.
  let stopped = false;
  await page.route('**/documents:commit', async (route) => {
    if (!stopped) { stopped = true; await cloud.stop(); }
    await route.continue();
  });
  await page.click(cell(day, 'mDana'));
  await page.waitForSelector('#pop:not(.hidden) #pF');
  await popButton(page, 'Anwesend').click();
  await page.clock.runFor(600);
  await page.waitForFunction(() => {
    const s = document.querySelector('#saveState');
    return s.textContent === 'Offline – wird nachgeholt' && s.classList.contains('err');
  }, null, { timeout: 10000 });
  assert.ok(stopped, 'the commit was under way when the service stopped');
  assert.match(await page.textContent(cell(day, 'mDana')), /✓/, 'the edit stays on screen');
  const copy = await page.evaluate(() => loadCache());
  const t = copy.db.teams.find((x) => x.id === TEAM);
  assert.deepEqual(t.days[day].m.mDana, { s: 'a' }, 'the edit is in the offline copy');

  // the page's retries wait for the test from here on, so the check below sees the service as
  // the interrupted commit left it
  await h.pauseClock(page);
  await page.unroute('**/documents:commit');
  await cloud.start();
  const missing = await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}/months/${ym}`);
  assert.ok(!missing || !(missing.days[day] && missing.days[day].m.mDana), 'the interrupted commit did not land');

  await page.clock.runFor(15000);
  await waitSaved(page);
  const doc = await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}/months/${ym}`);
  assert.deepEqual(doc.days[day].m.mDana, { s: 'a' });
  assert.equal(await page.evaluate(() => Store.offline), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a window closed with an unsent edit sends it at the next start, before loading', async () => {
  let page = await openSignedIn(cloud.base + '/', club.lead2);
  const ym = await shownMonth(page);
  const day = `${ym}-16`;
  await cloud.stop();
  await page.click(cell(day, 'mBea'));
  await page.waitForSelector('#pop:not(.hidden) #pF');
  await popButton(page, 'Zu spät').click();
  await page.waitForFunction(() => document.querySelector('#saveState').textContent === 'Offline – wird nachgeholt');
  const context = page.context();
  await page.close();

  await cloud.start();
  page = await h.reopen(context, cloud.base + '/');
  await h.waitApp(page);
  const doc = await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}/months/${ym}`);
  assert.deepEqual(doc.days[day].m.mBea, { s: 's' }, 'the edit reached the cloud');
  const docs = page.cloudRequests;
  const firstCommit = docs.findIndex((r) => r.method === 'POST' && /:commit/.test(r.url));
  const firstLoad = docs.findIndex((r) => /\/tavaro_categories/.test(r.url));
  assert.ok(firstCommit >= 0 && firstLoad > firstCommit, 'the pending edit is sent before the full load');
  const w = JSON.parse(docs[firstCommit].body).writes;
  assert.equal(w.length, 1);
  assert.deepEqual(w[0].updateMask.fieldPaths, [`days.\`${day}\`.m.mBea`]);
  await waitCell(page, day, 'mBea', /S/);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('unsent edits stay in their account\'s offline copy across a sign-out and another account\'s sign-in', async () => {
  const page = await openSignedIn(cloud.base + '/', club.lead1);
  const ym = await shownMonth(page);
  const day = `${ym}-17`;
  // The commit does not get through: the edit stays unsent.
  await page.route('**/documents:commit', (route) => route.abort('connectionrefused'));
  await page.click(cell(day, 'mAlex'));
  await page.waitForSelector('#pop:not(.hidden) #pF');
  await popButton(page, 'Entschuldigt').click();
  await page.waitForFunction(() => document.querySelector('#saveState').textContent === 'Offline – wird nachgeholt');
  await page.click('#ubLogout');
  await h.waitToast(page, /^Abgemeldet$/);
  await page.unroute('**/documents:commit');

  const from = page.cloudRequests.length;
  await h.signInViaGate(page, club.lead2.email);
  await h.waitApp(page);
  await page.waitForSelector(cell(day, 'mAlex'));
  let doc = await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}/months/${ym}`);
  assert.ok(!(doc && doc.days[day] && doc.days[day].m.mAlex), 'the cloud does not have it yet');
  assert.equal((await page.textContent(cell(day, 'mAlex'))).trim(), '', 'the other account does not see the unsent edit');
  assert.equal(h.commitsOf(page, from).length, 0, 'nor does it send it');

  await page.click('#ubLogout');
  await h.waitToast(page, /^Abgemeldet$/);
  const back = page.cloudRequests.length;
  await h.signInViaGate(page, club.lead1.email);
  await h.waitApp(page);
  const sent = h.commitsOf(page, back);
  assert.equal(sent.length, 1, 'the first account\'s edit is sent at its next sign-in');
  assert.deepEqual(sent[0].writes.map((w) => w.updateMask.fieldPaths), [[`days.\`${day}\`.m.mAlex`]]);
  doc = await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}/months/${ym}`);
  assert.deepEqual(doc.days[day].m.mAlex, { s: 'e' });
  await waitCell(page, day, 'mAlex', /E/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
