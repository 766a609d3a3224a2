// The session and the request wrapper against a real tavaro-cloud that misbehaves: a listing
// held until another account signed in, a token refused after the password was changed
// elsewhere, and a service that stops answering (SIGSTOP) while a save is on its way; and the
// grid scrolled to today again after signing in again.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { TEAM, CAT, seedClub, openSignedIn, shownMonth, cell, popButton, waitSaved, waitCell } = require('./lib/club');

const SECRET = 'tGeheim';
let cloud;
let club;
before(async () => {
  cloud = await h.startCloud();
  club = await seedClub(cloud);
  // a team only staff sees: nobody of it is linked to an account
  await h.putDoc(cloud, club.staff.idToken, `tavaro_teams/${SECRET}`, h.teamFields({
    catId: CAT, name: 'Geheim', order: 1, members: [{ id: 'mZed', name: 'Zed' }],
  }));
});
after(async () => {
  if (cloud && cloud.proc) { try { process.kill(cloud.proc.pid, 'SIGCONT'); } catch { /* gone */ } }
  await h.closeBrowser();
  if (cloud) await cloud.stop();
});

const sidebarTeams = (page) => page.$$eval('#teamList .team-item .t-name', (els) => els.map((e) => e.textContent));

test('a team listing held until staff signed out and a viewer signed in reaches neither the viewer\'s screen nor its offline copy', async () => {
  const page = await h.openPage(cloud.base + '/');
  let held = 0;
  let released = false;
  // the staff member's team listing (staff list all teams; the viewer queries its own)
  await page.route(/\/documents\/tavaro_teams\?pageSize=/, async (route) => {
    if (held++) return route.continue();
    await h.sleep(4000);
    released = true;
    await route.continue();
  });
  await h.signInViaGate(page, club.staff.email);
  await h.until(() => held > 0, 'the staff listing to be under way');
  await page.waitForSelector('#app:not(.hidden) #ubLogout');
  await page.click('#ubLogout');
  await h.waitToast(page, /^Abgemeldet$/);
  await h.signInViaGate(page, club.viewer.email);
  await h.waitApp(page);
  await h.until(() => released, 'the held listing to arrive', 8000);
  await h.sleep(500);
  const state = await page.evaluate(() => ({
    uid: session.uid, teams: db.teams.map((t) => t.name), snapshot: Object.keys(Store.snapshot.teams),
    copy: JSON.parse(localStorage.getItem('tvr_cache_' + session.uid)).db.teams.map((t) => t.name),
  }));
  assert.deepEqual(state, { uid: club.viewer.uid, teams: ['Main'], snapshot: [TEAM], copy: ['Main'] });
  assert.deepEqual(await sidebarTeams(page), ['Main']);
  assert.equal(await page.evaluate(() => localStorage.getItem('tvr_cache_' + session.uid).includes('Geheim')), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a password changed elsewhere: the next save refreshes once, is refused, ends the session with the German notice; the edit is sent after signing in again', async () => {
  const page = await openSignedIn(cloud.base + '/', club.lead1, { clock: true });
  const ym = await shownMonth(page);
  const day = `${ym}-11`;
  // the page's poll and background checks wait for the test: the save below is the first request
  // that meets the refused token, however long this machine takes to get there
  await h.pauseClock(page);
  // the password changes in another browser: tokens issued before are refused from now on
  const other = await h.restSignIn(cloud, club.lead1.email);
  await h.sleep(1100);
  const ch = await h.call('POST', `${cloud.base}/identitytoolkit.googleapis.com/v1/accounts:update?key=${h.KEY}`,
    { body: { idToken: other.idToken, password: 'anderes-geheim1', returnSecureToken: true } });
  assert.equal(ch.status, 200, ch.text);

  const from = page.requests.length;
  await page.click(cell(day, 'mDana'));
  await page.waitForSelector('#pop:not(.hidden) #pF');
  await popButton(page, 'Anwesend').click();
  await page.clock.runFor(600);
  await page.waitForFunction(() => !document.querySelector('#authGate').classList.contains('hidden'), null, { timeout: 10000 });
  assert.equal((await page.textContent('.gate-msg')).trim(), 'Deine Anmeldung ist abgelaufen – bitte neu anmelden.');
  await page.clock.runFor(20000); // no retry of either later on
  const calls = page.requests.slice(from).map((r) => (/:commit/.test(r.url) ? 'commit' : /\/token\?/.test(r.url) ? 'refresh' : null)).filter(Boolean);
  assert.deepEqual(calls, ['commit', 'refresh'], 'one refused commit, one refused refresh, no loop');
  const toasts = await page.toasts();
  assert.ok(!toasts.some((t) => /Request had|credentials|fehlgeschlagen/.test(t)), JSON.stringify(toasts));
  assert.equal(await page.evaluate(() => localStorage.getItem('tvr_session')), null);
  // (the copy of the signed-out account, as its next sign-in reads it)
  const copy = await page.evaluate((uid) => { session = { uid }; const c = loadCache(); session = null; return c; }, club.lead1.uid);
  assert.deepEqual(copy.db.teams.find((t) => t.id === TEAM).days[day].m.mDana, { s: 'a' }, 'the edit waits in the offline copy');

  // a fresh start with the new password sends it
  const back = page.cloudRequests.length;
  await page.clock.resume();
  await h.signInViaGate(page, club.lead1.email, 'anderes-geheim1');
  await h.waitApp(page);
  const sent = h.commitsOf(page, back);
  assert.deepEqual(sent.map((c) => c.writes.map((w) => w.updateMask.fieldPaths)), [[[`days.\`${day}\`.m.mDana`]]]);
  await waitCell(page, day, 'mDana', /✓/);
  const doc = await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}/months/${ym}`);
  assert.deepEqual(doc.days[day].m.mDana, { s: 'a' });
  assert.equal((await page.textContent('#userBox .ub-role')).trim(), 'Teamleiter');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a reload after the password changed elsewhere: the gate with the German notice, no failed load, no demoted staff session', async () => {
  const page = await openSignedIn(cloud.base + '/', club.staff);
  const other = await h.restSignIn(cloud, club.staff.email);
  await h.sleep(1100);
  const ch = await h.call('POST', `${cloud.base}/identitytoolkit.googleapis.com/v1/accounts:update?key=${h.KEY}`,
    { body: { idToken: other.idToken, password: 'staff-neu-123', returnSecureToken: true } });
  assert.equal(ch.status, 200, ch.text);
  await page.reload();
  await page.waitForFunction(() => !document.querySelector('#authGate').classList.contains('hidden')
    && (document.querySelector('.gate-msg') || {}).textContent, null, { timeout: 10000 });
  assert.equal((await page.textContent('.gate-msg')).trim(), 'Deine Anmeldung ist abgelaufen – bitte neu anmelden.');
  assert.equal(await page.evaluate(() => localStorage.getItem('tvr_session')), null);
  const toasts = await page.toasts();
  assert.ok(!toasts.some((t) => /Laden fehlgeschlagen|Request had/.test(t)), JSON.stringify(toasts));
  // signed in again, still staff
  await h.signInViaGate(page, club.staff.email, 'staff-neu-123');
  await h.waitApp(page);
  assert.equal((await page.textContent('#userBox .ub-role')).trim(), 'Staff');
  assert.deepEqual(await sidebarTeams(page), ['Main', 'Geheim']);
  club.staff.idToken = (await h.restSignIn(cloud, club.staff.email, 'staff-neu-123')).idToken;
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a service that stops answering during a save: after 20 s "Offline – wird nachgeholt", and the retry saves once it answers again', async () => {
  const page = await openSignedIn(cloud.base + '/', club.lead2, { clock: true });
  const ym = await shownMonth(page);
  const day = `${ym}-12`;
  // the retry waits for the test's clock, not for the real time this machine takes
  await h.pauseClock(page);
  let stopped = false;
  await page.route('**/documents:commit', async (route) => {
    if (!stopped) { stopped = true; process.kill(cloud.proc.pid, 'SIGSTOP'); }
    await route.continue();
  });
  try {
    await page.click(cell(day, 'mBea'));
    await page.waitForSelector('#pop:not(.hidden) #pF');
    await popButton(page, 'Entschuldigt').click();
    await page.clock.runFor(600);
    await h.until(() => stopped, 'the commit to leave the page');
    await h.sleep(300);
    assert.equal(await page.textContent('#saveState'), 'Speichert …', 'no answer yet');
    await page.clock.runFor(19000);
    assert.equal(await page.textContent('#saveState'), 'Speichert …', 'still within the 20 s');
    await page.clock.runFor(1500);
    await page.waitForFunction(() => {
      const s = document.querySelector('#saveState');
      return s.textContent === 'Offline – wird nachgeholt' && s.classList.contains('err');
    }, null, { timeout: 5000 });
    assert.equal(await page.evaluate(() => dirty), true);
  } finally {
    process.kill(cloud.proc.pid, 'SIGCONT');
  }
  await page.unroute('**/documents:commit');
  await h.sleep(500); // the held request's late answer, if any, arrives now and is ignored
  assert.equal(await page.textContent('#saveState'), 'Offline – wird nachgeholt');
  await page.clock.runFor(15000);
  await waitSaved(page);
  const doc = await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}/months/${ym}`);
  assert.deepEqual(doc.days[day].m.mBea, { s: 'e' });
  assert.equal(await page.evaluate(() => Store.offline), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('after signing out and in again the grid scrolls to today, as on a first start', async () => {
  const page = await openSignedIn(cloud.base + '/', club.lead2, { clock: new Date('2026-03-28T12:00:00+01:00'),
    viewport: { width: 900, height: 700 } });
  const scroll = () => page.evaluate(() => {
    const w = document.querySelector('#gridWrap');
    const th = w.querySelector('.day-h.today');
    const wr = w.getBoundingClientRect(), tr = th.getBoundingClientRect();
    return { left: w.scrollLeft, visible: tr.left >= wr.left && tr.right <= wr.right };
  });
  await page.waitForSelector('#gridWrap .day-h.today');
  await page.clock.runFor(100);
  const first = await scroll();
  assert.ok(first.left > 0 && first.visible, `today's column in view at the start ${JSON.stringify(first)}`);
  // the user scrolls back to the first days of the month
  await page.evaluate(() => { const w = document.querySelector('#gridWrap'); w.scrollLeft = 0; w.dispatchEvent(new Event('scroll')); });
  await page.clock.runFor(100);
  assert.equal((await scroll()).visible, false);
  await page.click('#ubLogout');
  await h.waitToast(page, /^Abgemeldet$/);
  await h.signInViaGate(page, club.lead2.email);
  await h.waitApp(page);
  await page.waitForSelector('#gridWrap .day-h.today');
  await page.clock.runFor(100);
  const again = await scroll();
  assert.ok(again.visible && again.left > 0, `today's column in view again ${JSON.stringify(again)}`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
