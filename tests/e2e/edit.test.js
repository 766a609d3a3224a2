// Editing the month grid in web mode against the real tavaro-cloud: the typical edit as one
// masked update of one field path, another browser picking it up with its next poll, two team
// leads editing the same day at once, and a viewer's read-only team.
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

async function monthDoc(ym) {
  return h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}/months/${ym}`);
}
function localHHMM(date) {
  return date.toLocaleTimeString('de-CH', { hour: '2-digit', minute: '2-digit', timeZone: 'Europe/Zurich' });
}

test('the typical edit arrives as one commit with one masked field path; a second browser sees it after one poll', async () => {
  const a = await openSignedIn(cloud.base + '/', club.staff);
  const b = await openSignedIn(cloud.base + '/', club.lead1, { clock: true });
  const ym = await shownMonth(a);
  const day = `${ym}-05`;
  assert.equal((await b.textContent(cell(day, 'mDana'))).trim(), '', 'the other browser starts with an empty cell');

  // The staff client's start-up sync writes the missing lead list: the uids with "lead", sorted.
  const leads = await h.until(() => h.getDoc(cloud, club.staff.idToken, 'tavaro_config/leads'), 'the lead list');
  assert.deepEqual(leads.uids, [club.lead1.uid, club.lead2.uid].sort());
  assert.ok(!h.commitsOf(b).some((c) => c.writes.some((w) => /tavaro_config/.test(w.update ? w.update.name : w.delete))),
    'a team lead\'s client writes no shared settings or lead list');
  await a.waitForTimeout(300);
  const from = a.cloudRequests.length;
  await a.click(cell(day, 'mDana'));
  await a.waitForSelector('#pop:not(.hidden) #pF');
  await popButton(a, 'ab 18').click();
  await popButton(a, 'bis 22').click();
  await popButton(a, 'Anwesend').click();
  assert.ok(await a.locator('#pop:not(.hidden)').count(), 'with times filled a status click only selects');
  const before = new Date();
  await popButton(a, 'Speichern').click();
  // the closed popover keeps its box but is invisible, out of the window, and takes no focus
  const closed = await a.evaluate(() => {
    const p = document.getElementById('pop');
    const st = getComputedStyle(p);
    const r = p.getBoundingClientRect();
    document.getElementById('pN').focus();
    return { hidden: p.classList.contains('hidden'), display: st.display, visibility: st.visibility,
      outside: r.right <= 0 || r.bottom <= 0, focus: document.activeElement && document.activeElement.id };
  });
  assert.deepEqual(closed, { hidden: true, display: 'flex', visibility: 'hidden', outside: true, focus: '' }, JSON.stringify(closed));
  const line = await waitSaved(a);
  const afterSave = new Date();
  assert.ok([localHHMM(before), localHHMM(afterSave)].includes(line.slice('Gespeichert · '.length)),
    `save line ${line} shows the local time`);

  const commits = h.commitsOf(a, from);
  assert.equal(commits.length, 1, 'one commit');
  assert.equal(commits[0].writes.length, 1, 'one write');
  const w = commits[0].writes[0];
  assert.match(w.update.name, new RegExp(`/documents/tavaro_teams/${TEAM}/months/${ym}$`));
  assert.deepEqual(w.updateMask.fieldPaths, [`days.\`${day}\`.m.mDana`]);
  assert.deepEqual(h.dec(w.update.fields.days), { [day]: { m: { mDana: { s: 'a', f: '18:00', t: '22:00' } } } });
  assert.equal(a.cloudRequests.slice(from).filter((r) => r.method !== 'GET').length, 1, 'no other write request');

  const doc = await monthDoc(ym);
  assert.deepEqual(doc.days[day].m.mDana, { s: 'a', f: '18:00', t: '22:00' });
  assert.match(await a.textContent(cell(day, 'mDana')), /✓\s*18–22/);

  // The other browser polls every 15 s; one step of its clock is one poll.
  await b.clock.runFor(15000);
  await waitCell(b, day, 'mDana', /✓\s*18–22/, 3000);
  assert.deepEqual(a.errors, []);
  assert.deepEqual(b.errors, []);
  await a.context().close();
  await b.context().close();
});

test('two team leads editing different members of the same day at the same time both keep their edit', async () => {
  const p1 = await openSignedIn(cloud.base + '/', club.lead1, { clock: true });
  const p2 = await openSignedIn(cloud.base + '/', club.lead2, { clock: true });
  const ym = await shownMonth(p1);
  const day = `${ym}-08`;
  const before = (await monthDoc(ym)) || { days: {} };

  // Hold both commits until both have been sent, so neither client saw the other's edit.
  const held = [];
  let release;
  const bothSent = new Promise((r) => { release = r; });
  for (const p of [p1, p2]) {
    await p.route('**/documents:commit', async (route) => {
      held.push(route);
      if (held.length === 2) release();
      await bothSent;
      await route.continue();
    });
  }
  await p1.click(cell(day, 'mAlex'));
  await p2.click(cell(day, 'mBea'));
  await p1.waitForSelector('#pop:not(.hidden) #pF');
  await p2.waitForSelector('#pop:not(.hidden) #pF');
  await Promise.all([popButton(p1, 'Abwesend').click(), popButton(p2, 'Entschuldigt').click()]);
  await Promise.all([p1.clock.runFor(600), p2.clock.runFor(600)]);
  await h.until(() => held.length === 2, 'both commits to be sent');
  await Promise.all([waitSaved(p1), waitSaved(p2)]);

  const doc = await monthDoc(ym);
  assert.deepEqual(doc.days[day].m.mAlex, { s: 'x' });
  assert.deepEqual(doc.days[day].m.mBea, { s: 'e' });
  for (const [k, v] of Object.entries(before.days)) {
    assert.deepEqual(doc.days[k], v, `day ${k} written earlier is untouched`);
  }
  for (const [p, other, sign] of [[p1, 'mBea', 'E'], [p2, 'mAlex', '✗']]) {
    await p.clock.runFor(15000);
    await waitCell(p, day, other, new RegExp(sign), 3000);
  }
  assert.deepEqual(p1.errors, []);
  assert.deepEqual(p2.errors, []);
  await p1.context().close();
  await p2.context().close();
});

test('a viewer gets the read-only toast on every edit gesture and writes nothing', async () => {
  const v = await openSignedIn(cloud.base + '/', club.viewer);
  assert.equal((await v.textContent('#roleBadge')).trim(), 'Nur ansehen');
  assert.match(await v.textContent('#userBox'), /Spieler/);
  const ym = await shownMonth(v);
  const day = `${ym}-12`;
  const from = v.cloudRequests.length;
  const gestures = [
    ['click on a cell', () => v.click(cell(day, 'mCem'))],
    ['right click on a cell', () => v.click(cell(day, 'mDana'), { button: 'right' })],
    ['Ctrl+click on a cell', () => v.click(cell(day, 'mAlex'), { modifiers: ['Control'] })],
    ['click on a day header', () => v.click(`#gridWrap th.day-h[data-day="${day}"]`)],
  ];
  for (const [what, act] of gestures) {
    await v.evaluate(() => { window.__e2eToasts.length = 0; });
    await act();
    await h.waitToast(v, /^Du hast für dieses Team nur Leserechte\.$/).catch(() => assert.fail(`${what}: no read-only toast`));
    assert.equal(await v.locator('#pop:not(.hidden)').count(), 0, `${what}: no popover`);
  }
  await v.waitForTimeout(800);
  assert.equal(v.cloudRequests.slice(from).filter((r) => r.method !== 'GET').length, 0, 'nothing is written');
  assert.equal((await v.textContent('#saveState')).trim(), 'Bereit');
  assert.deepEqual(v.errors, []);
  await v.context().close();
});

test('"Für die ganze Woche" on the 30th fills seven days across the month end in one commit', async () => {
  // Wednesday 30 December 2026: its week runs from Monday the 28th to Sunday 3 January 2027.
  const p = await openSignedIn(cloud.base + '/', club.lead2, { clock: new Date('2026-12-30T10:00:00+01:00') });
  assert.equal(await shownMonth(p), '2026-12');
  const from = p.cloudRequests.length;
  await p.click(cell('2026-12-30', 'mBea'));
  await p.waitForSelector('#pop:not(.hidden) #pF');
  await p.check('#pWk');
  await popButton(p, 'Entschuldigt').click();
  assert.ok(await p.locator('#pop:not(.hidden)').count(), 'with a box ticked a status click only selects');
  await popButton(p, 'Speichern').click();
  await h.waitToast(p, /^7 Tage eingetragen$/);
  await p.clock.runFor(600);
  await waitSaved(p);

  const reads = p.cloudRequests.slice(from).filter((r) => r.method === 'GET' && /\/months\/2027-01$/.test(r.url));
  assert.equal(reads.length, 1, 'the next month is read before it is filled');
  const commits = h.commitsOf(p, from);
  assert.equal(commits.length, 1);
  const byDoc = Object.fromEntries(commits[0].writes.map((w) => [w.update.name.split('/months/')[1], w.updateMask.fieldPaths]));
  assert.deepEqual(byDoc, {
    '2026-12': ['28', '29', '30', '31'].map((d) => `days.\`2026-12-${d}\`.m.mBea`),
    '2027-01': ['01', '02', '03'].map((d) => `days.\`2027-01-${d}\`.m.mBea`),
  });
  const jan = await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}/months/2027-01`);
  assert.deepEqual(Object.keys(jan.days).sort(), ['2027-01-01', '2027-01-02', '2027-01-03']);
  for (const d of Object.values(jan.days)) assert.deepEqual(d.m, { mBea: { s: 'e' } });
  const dec = await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}/months/2026-12`);
  for (const d of ['28', '29', '30', '31']) assert.deepEqual(dec.days[`2026-12-${d}`].m.mBea, { s: 'e' });
  assert.deepEqual(p.errors, []);
  await p.context().close();
});

test('Ctrl+click clears an entry in the cloud by its path without value; Ctrl+Z brings it back', async () => {
  const p = await openSignedIn(cloud.base + '/', club.lead1, { clock: true });
  const ym = await shownMonth(p);
  const day = `${ym}-05`; // the typical edit's entry of Dana
  assert.deepEqual((await monthDoc(ym)).days[day].m.mDana, { s: 'a', f: '18:00', t: '22:00' });
  let from = p.cloudRequests.length;
  await p.click(cell(day, 'mDana'), { modifiers: ['Control'] });
  await h.waitToast(p, /^Feld geleert/);
  await p.clock.runFor(600);
  await waitSaved(p);
  let w = h.commitsOf(p, from)[0].writes;
  assert.equal(w.length, 1);
  assert.deepEqual(w[0].updateMask.fieldPaths, [`days.\`${day}\`.m.mDana`]);
  const body = h.dec(w[0].update.fields.days || { mapValue: {} }) || {};
  assert.ok(!(body[day] && body[day].m && body[day].m.mDana), 'the cleared entry has no value in the body');
  let doc = await monthDoc(ym);
  assert.ok(!(doc.days[day] && doc.days[day].m && doc.days[day].m.mDana), 'the entry is gone in the cloud');

  from = p.cloudRequests.length;
  await p.locator('#gridWrap').click({ position: { x: 5, y: 5 } }); // focus on the page, not in a field
  await p.keyboard.press('Control+z');
  await h.waitToast(p, /^Wiederhergestellt$/);
  await p.clock.runFor(600);
  await waitSaved(p);
  w = h.commitsOf(p, from)[0].writes;
  assert.deepEqual(w[0].updateMask.fieldPaths, [`days.\`${day}\`.m.mDana`]);
  doc = await monthDoc(ym);
  assert.deepEqual(doc.days[day].m.mDana, { s: 'a', f: '18:00', t: '22:00' });
  assert.deepEqual(p.errors, []);
  await p.context().close();
});

test('an edit made while a save is under way stays pending, survives a poll and is saved next', async () => {
  const p = await openSignedIn(cloud.base + '/', club.lead2, { clock: true });
  const ym = await shownMonth(p);
  const [d1, d2] = [`${ym}-22`, `${ym}-23`];
  // From here on the page's timers run only when the test moves its clock.
  await h.pauseClock(p, 2000);
  let release;
  const held = new Promise((r) => { release = r; });
  let first = true;
  await p.route('**/documents:commit', async (route) => {
    if (first) { first = false; await held; }
    await route.continue();
  });
  await p.click(cell(d1, 'mBea'));
  await p.waitForSelector('#pop:not(.hidden) #pF');
  await popButton(p, 'Anwesend').click();
  await p.clock.runFor(600); // the first save builds its target and its commit is held
  await h.until(() => h.commitsOf(p).length === 1, 'the first commit to be sent');
  await p.click(cell(d2, 'mBea'));
  await p.waitForSelector('#pop:not(.hidden) #pF');
  await popButton(p, 'Abwesend').click(); // scheduled, but its timer waits for the clock
  release();
  await p.waitForFunction(() => !saving, null, { timeout: 5000 }).catch(async (e) => {
    throw new Error(e.message + ' ' + JSON.stringify(await p.evaluate(() => ({ saving, dirty, line: document.querySelector('#saveState').textContent }))));
  });
  assert.equal(await p.evaluate(() => dirty), true, 'the edit made during the save is still pending');

  // A poll in the gap before the next save must not put the cloud's month over the edit.
  await p.evaluate(() => pollMerge(false));
  assert.match(await p.textContent(cell(d2, 'mBea')), /✗/, 'the pending edit is still on screen');
  await p.clock.runFor(600);
  await h.until(async () => {
    const doc = await monthDoc(ym);
    return doc.days[d2] && doc.days[d2].m.mBea;
  }, 'the second edit to reach the cloud');
  const doc = await monthDoc(ym);
  assert.deepEqual(doc.days[d1].m.mBea, { s: 'a' });
  assert.deepEqual(doc.days[d2].m.mBea, { s: 'x' });
  assert.deepEqual(p.errors, []);
  await p.context().close();
});
