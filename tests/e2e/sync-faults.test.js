// Saving against a real tavaro-cloud when the browser or other clients get in the way: the
// browser's storage quota refuses the offline copy (the unsent edit survives in its own entry
// and the copy goes into IndexedDB), a large club kept offline through IndexedDB across a
// restart, a team deleted by another client while this one holds an unsent change of it, a
// team lead's out-of-date model meeting a staff change of the team's links, and a team lead whose
// team was deleted (the access rules refuse before any condition).
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { TEAM, CAT, seedClub, openSignedIn, shownMonth, cell, popButton, waitSaved, waitCell } = require('./lib/club');
const { putMonth } = require('./lib/workspace');

let cloud;
let club;
before(async () => {
  cloud = await h.startCloud();
  club = await seedClub(cloud);
  await h.putDoc(cloud, club.staff.idToken, `tavaro_teams/tZweit`, h.teamFields({
    catId: CAT, name: 'Zweit', order: 1, members: [{ id: 'mZed', name: 'Zed' }],
  }));
});
after(async () => { await h.closeBrowser(); if (cloud) await cloud.stop(); });

// Fills the page's browser storage until little more than `free` characters fit.
async function fillStorage(page, free) {
  return page.evaluate((room) => {
    // the copy written so far goes first, so that the next one needs new room
    for (const k of Object.keys(localStorage)) if (k.startsWith('tvr_cache_')) localStorage.removeItem(k);
    let i = 0;
    for (let size = 1 << 20; size >= 256; size >>= 1) {
      for (;;) {
        try { localStorage.setItem('fill' + i, 'x'.repeat(size)); i++; } catch (e) { break; }
      }
    }
    // give back a little room: enough for a small entry, not for the offline copy
    let back = 0;
    for (let k = i - 1; k >= 0 && back < room; k--) { back += localStorage.getItem('fill' + k).length; localStorage.removeItem('fill' + k); }
    return back;
  }, free);
}
const idbKeys = (page, root) => page.evaluate((r) => cacheDb.read(r).then((m) => [...m.keys()]), root);

test('the storage quota refuses the offline copy: the unsent edit survives in its own entry, a closed window and a restart, the copy goes to IndexedDB', async () => {
  const page = await openSignedIn(cloud.base + '/', club.lead1, { clock: true });
  const ym = await shownMonth(page);
  const day = `${ym}-13`;
  const root = `tvr_cache_${club.lead1.uid}`;
  assert.ok((await page.evaluate((r) => localStorage.getItem(r), root)).length > 2000, 'the copy is in browser storage first');
  await fillStorage(page, 1000);
  // the commit does not get through: the edit stays unsent
  await page.route('**/documents:commit', (route) => route.abort('connectionrefused'));
  await page.click(cell(day, 'mDana'));
  await page.waitForSelector('#pop:not(.hidden) #pF');
  await popButton(page, 'Anwesend').click();
  await page.clock.runFor(600);
  await page.waitForFunction(() => document.querySelector('#saveState').textContent === 'Offline – wird nachgeholt');
  await page.evaluate(() => Store._bigRun);
  const state = await page.evaluate(([r, uid]) => ({
    root: JSON.parse(localStorage.getItem(r)),
    pending: JSON.parse(localStorage.getItem('tvr_pending_' + uid)).writes.map((w) => w.updateMask.fieldPaths),
  }), [root, club.lead1.uid]);
  assert.equal(state.root.in, 'idb', 'browser storage holds only the pointer to IndexedDB');
  assert.deepEqual(state.pending, [[`days.\`${day}\`.m.mDana`]]);
  assert.ok((await idbKeys(page, root)).includes(root), 'the copy is in IndexedDB');
  const context = page.context();
  await page.close();

  // a new window: the edit goes out before the load, and shows
  const again = await h.reopen(context, cloud.base + '/');
  await h.waitApp(again);
  const sent = h.commitsOf(again);
  assert.deepEqual(sent[0].writes.map((w) => w.updateMask.fieldPaths), [[`days.\`${day}\`.m.mDana`]]);
  await waitCell(again, day, 'mDana', /✓/);
  const doc = await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}/months/${ym}`);
  assert.deepEqual(doc.days[day].m.mDana, { s: 'a' });
  assert.equal(await again.evaluate((uid) => localStorage.getItem('tvr_pending_' + uid), club.lead1.uid), null, 'nothing left unsent');
  assert.deepEqual(again.errors, []);
  await context.close();
});

test('a large club kept offline through IndexedDB: loaded, saved, the service gone, the window restarted', async () => {
  // 12 teams of 20 members with 24 months each: far more than browser storage takes
  const tok = club.staff.idToken;
  const now = new Date();
  const months = [];
  for (let k = 0; k < 24; k++) {
    const d = new Date(now.getFullYear(), now.getMonth() - k, 1);
    months.push(`${d.getFullYear()}-${h.pad(d.getMonth() + 1)}`);
  }
  const teams = [];
  for (let t = 0; t < 12; t++) {
    const id = `tBig${t}`;
    const members = Array.from({ length: 20 }, (_, i) => ({ id: `m${t}x${i}`, name: `Spieler ${t}.${i}` }));
    await h.putDoc(cloud, tok, `tavaro_teams/${id}`, h.teamFields({ catId: CAT, name: `Gross ${t}`, order: 10 + t, members }));
    for (const ym of months) {
      const days = {};
      for (let d = 1; d <= 20; d++) {
        const m = {};
        for (const x of members) m[x.id] = { s: 'a', f: '18:00', t: '22:00', n: 'Training mit Notiz' };
        days[`${ym}-${h.pad(d)}`] = { type: 'Training', m };
      }
      await putMonth(cloud, tok, id, ym, days);
    }
    teams.push(id);
  }
  const page = await openSignedIn(cloud.base + '/', club.staff);
  const root = `tvr_cache_${club.staff.uid}`;
  const t0 = Date.now();
  // every month of every team loaded (as statistics over all time or a backup do), then saved
  await page.evaluate(async () => {
    for (const t of db.teams) await storeEnsureAllMonths(t);
    saveCache();
    await Store._bigRun;
  });
  const chars = await page.evaluate(() => JSON.stringify(db).length);
  assert.ok(chars > 5e6, `a large club (${chars} characters)`);
  assert.equal(JSON.parse(await page.evaluate((r) => localStorage.getItem(r), root)).in, 'idb');
  const keys = await idbKeys(page, root);
  assert.ok(keys.length > 12 * 24 * 2, `the copy in parts in IndexedDB (${keys.length} keys, ${Date.now() - t0} ms)`);
  // an edit: only its month and the root are written again
  await page.click('#teamList .team-item[data-team="tBig3"]');
  await page.waitForSelector('#gridWrap td.c[data-mid="m3x0"]');
  const ym = await shownMonth(page);
  await page.click(cell(`${ym}-21`, 'm3x0'));
  await page.waitForSelector('#pop:not(.hidden) #pF');
  await popButton(page, 'Entschuldigt').click();
  await waitSaved(page);
  await page.evaluate(() => Store._bigRun);

  // the service's documents go away; the window starts again and works from the copy
  const context = page.context();
  await page.close();
  await context.route(/\/v1\/projects\//, (route) => route.abort('connectionrefused'));
  const again = await h.reopen(context, cloud.base + '/');
  await again.waitForFunction(() => document.querySelector('#saveState').textContent === 'Offline', null, { timeout: 15000 });
  await again.click('#teamList .team-item[data-team="tBig3"]');
  await waitCell(again, `${ym}-21`, 'm3x0', /E/);
  await waitCell(again, `${ym}-02`, 'm3x5', /✓/);
  // a month two years back is in the copy too
  const past = await again.evaluate(() => Object.keys(teamById('tBig7').days).filter((k) => k.endsWith('-05')).length);
  assert.equal(past, 24);
  assert.deepEqual(again.errors, []);
  await context.close();
});

test('a team deleted by another client while this one holds an unsent change: no ghost team, told once, the other change sent', async () => {
  const page = await openSignedIn(cloud.base + '/', club.staff);
  await page.click('#teamList .team-item[data-team="tZweit"]');
  await page.waitForSelector('#gridWrap td.c[data-mid="mZed"]');
  // another client deletes the team shown
  const del = await h.call('DELETE', `${cloud.docs}/tavaro_teams/tZweit`, { token: club.staff.idToken });
  assert.equal(del.status, 200, del.text);
  const from = page.cloudRequests.length;
  // this client changes a member of it and another team's name in one save
  await page.evaluate(() => {
    teamById('tZweit').members[0].nick = 'spät';
    teamById('tMain').members[3].nick = 'Dee2';
    scheduleSave();
  });
  await h.waitToast(page, /^Team „Zweit“ wurde inzwischen gelöscht\.$/);
  await waitSaved(page);
  assert.equal(await h.getDoc(cloud, club.staff.idToken, 'tavaro_teams/tZweit'), null, 'no ghost team');
  assert.equal((await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}`)).members.mDana.nick, 'Dee2');
  const commits = h.commitsOf(page, from);
  assert.equal(commits.length, 2, 'the refused commit and the one without the deleted team');
  assert.ok(!JSON.stringify(commits[1]).includes('tZweit'));
  assert.equal(await page.evaluate(() => !!teamById('tZweit')), false);
  assert.ok(!(await page.$$eval('#teamList .team-item', (els) => els.map((e) => e.dataset.team))).includes('tZweit'));
  assert.equal((await page.toasts()).filter((t) => /gelöscht/.test(t)).length, 1, 'told once');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a team lead\'s out-of-date model cannot give back rights that staff removed', async () => {
  const page = await openSignedIn(cloud.base + '/', club.lead2);
  // staff removes the viewer's link in another client
  const cur = await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}`);
  const members = Object.entries(cur.members).sort((a, b) => a[1].order - b[1].order).map(([id, m]) => ({
    id, name: m.name, nick: m.nick, role: m.role, active: m.active,
    uid: id === 'mCem' ? '' : m.uid, email: id === 'mCem' ? '' : m.email, perm: m.perm,
  }));
  await h.putDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}`, h.teamFields({ catId: CAT, name: 'Main', order: 0, members }));
  const before = await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}`);
  assert.deepEqual(before.accessUids.includes(club.viewer.uid), false);
  // the lead, not knowing it, sets a team lead inactive: the access is derived anew with it
  const from = page.requests.length;
  await page.evaluate(() => { teamById('tMain').members.find((m) => m.id === 'mAlex').active = false; scheduleSave(); });
  await waitSaved(page);
  const doc = await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}`);
  assert.equal(doc.members.mAlex.active, false, 'the lead\'s change is in');
  assert.equal(doc.members.mCem.uid, '', 'staff\'s change is not undone');
  assert.deepEqual(doc.accessUids, [club.lead2.uid].sort(), 'the viewer stays out');
  assert.equal(doc.access[club.viewer.uid], undefined);
  const refusals = page.requests.slice(from).filter((r) => /:commit/.test(r.url)).length;
  assert.equal(refusals, 2, 'one refused commit, one rebased');
  assert.deepEqual(await page.evaluate(() => teamById('tMain').members.find((m) => m.id === 'mCem').uid || ''), '');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a team lead holding an unsent day of a team deleted meanwhile: the access rules refuse, the change is dropped, told once, the save not stuck', async () => {
  await h.putDoc(cloud, club.staff.idToken, 'tavaro_teams/tDritt', h.teamFields({
    catId: CAT, name: 'Dritt', order: 2,
    members: [{ id: 'mLars', name: 'Lars', uid: club.lead1.uid, email: club.lead1.email, perm: 'lead' }, { id: 'mYve', name: 'Yve' }],
  }));
  const page = await h.openPage(cloud.base + '/');
  await h.signInViaGate(page, club.lead1.email);
  await h.waitApp(page);
  await page.click('#teamList .team-item[data-team="tDritt"]');
  await page.waitForSelector('#gridWrap td.c[data-mid="mYve"]');
  const ym = await shownMonth(page);
  const del = await h.call('DELETE', `${cloud.docs}/tavaro_teams/tDritt`, { token: club.staff.idToken });
  assert.equal(del.status, 200, del.text);
  const from = page.cloudRequests.length;
  // a day entry alone: only the month document is written, which the rules refuse (403)
  await page.click(cell(`${ym}-14`, 'mYve'));
  await page.waitForSelector('#pop:not(.hidden) #pF');
  await popButton(page, 'Anwesend').click();
  await h.waitToast(page, /^Team „Dritt“ wurde inzwischen gelöscht\.$/);
  await waitSaved(page);
  assert.equal(await h.getDoc(cloud, club.staff.idToken, 'tavaro_teams/tDritt'), null, 'no ghost team');
  assert.equal(await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/tDritt/months/${ym}`), null, 'no ghost month');
  assert.equal(h.commitsOf(page, from).length, 1, 'the refused commit only');
  assert.equal(await page.evaluate(() => [!!teamById('tDritt'), dirty].join()), 'false,false');
  assert.ok(!(await page.$$eval('#teamList .team-item', (els) => els.map((e) => e.dataset.team))).includes('tDritt'));
  assert.ok(!(await page.toasts()).some((t) => /fehlgeschlagen|Berechtigung/.test(t)), JSON.stringify(await page.toasts()));
  assert.equal((await page.toasts()).filter((t) => /gelöscht/.test(t)).length, 1, 'told once');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
