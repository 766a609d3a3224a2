// Categories, teams and members against the real tavaro-cloud in web mode (and once through the
// real desktop host): staff set up a category with "Team 1", three members (one linked by
// e-mail as team lead, one inactive), reorder them and copy them into a new team; the linked
// account sees exactly those teams with its right; a week of statuses typed on the keyboard;
// a member deletion and a category deletion as the database shows them afterwards. The
// dialogs and the members tab are photographed into tests/out/screens/members/.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./lib/harness');
const m = require('./lib/members');

let cloud, staff, lead, page;
/// What the first test made: the category id and the two team ids.
const made = {};

before(async () => {
  cloud = await h.startCloud();
  staff = await h.makeAccount(cloud, 'staff@example.org', 'Sina Staff');       // the first account: staff
  lead = await h.makeAccount(cloud, 'lina@example.org', 'Lina Lead');
});
after(async () => { await h.closeBrowser(); if (cloud) await cloud.stop(); });

const teamDoc = (id) => h.getDoc(cloud, staff.idToken, `tavaro_teams/${id}`);
const byOrder = (members) => Object.entries(members).sort((a, b) => a[1].order - b[1].order);

test('staff create a category with "Team 1", add three members, reorder them and copy them into a new team', async () => {
  page = await h.openPage(cloud.base + '/');
  await h.signInViaGate(page, staff.email);
  await h.waitApp(page);
  assert.equal((await m.sidebar(page)).length, 4, 'the first start seeded the four game categories');

  await page.click('#addTeamBtn');
  assert.deepEqual(await m.dialog(page, 'Neue Kategorie'), ['Abbrechen', 'Anlegen']);
  await page.fill('#fName', 'Valorant');
  await page.click('#dlgBody .swatch[title="#ef4444"]');
  await m.shot(page, 'dlg-new-category');
  await m.action(page, 'Anlegen');
  await m.closed(page);
  await page.waitForFunction(() => document.querySelector('#teamName').textContent === 'Valorant›Team 1');
  assert.equal(await page.isVisible('#tab-members'), true, 'the new team opens on the members tab');
  assert.equal(await page.textContent('#memberTable'), 'Noch keine Mitglieder – oben hinzufügen.');

  // three members: one linked by e-mail as team lead (typed in other letter case), one inactive
  await m.addMember(page, { name: 'Lina', nick: 'lin', role: 'IGL', mail: 'Lina@Example.org', perm: 'lead' });
  await h.waitToast(page, /^Lina sieht jetzt dieses Team$/);
  assert.equal(await page.inputValue('#mName'), '', 'the form is cleared');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'mName', 'and the name field has the focus');
  await m.addMember(page, { name: 'Ben', role: 'Entry' });
  await m.addMember(page, { name: 'Nora', mail: 'nora@example.org' }, false);
  assert.deepEqual(await m.dialog(page, 'Kein Konto gefunden'), ['OK']);
  assert.deepEqual(await m.dialogText(page), ['Zu nora@example.org gibt es noch kein Konto.',
    'Die Person muss das Programm (oder die Web-Version) einmal öffnen und sich mit dieser E-Mail registrieren. Danach kannst du sie hier verknüpfen.']);
  await m.shot(page, 'dlg-no-account');
  await m.action(page, 'OK');
  await m.closed(page);
  assert.deepEqual([await page.inputValue('#mName'), await page.inputValue('#mMail')], ['Nora', 'nora@example.org'], 'the form keeps its input');
  await m.addMember(page, { name: 'Cleo', nick: 'cc', role: 'Coach' });
  await m.rowButton(page, 'Cleo', 'edit');
  assert.deepEqual(await m.dialog(page, 'Mitglied bearbeiten'), ['Löschen', 'Abbrechen', 'Speichern']);
  await page.uncheck('#fA');
  await m.shot(page, 'dlg-edit-member');
  await m.action(page, 'Speichern');
  await m.closed(page);

  await m.rowButton(page, 'Lina', 'down');
  await m.rowButton(page, 'Cleo', 'up');
  await m.rowButton(page, 'Ben', 'up');                      // the first row: nothing moves
  assert.deepEqual(await m.memberRows(page), [
    ['', 'Ben', '', 'Entry', 'kein Konto verknüpft', 'Aktiv', '↑↓Bearbeiten'],
    ['inactive', 'Cleo', 'cc', 'Coach', 'kein Konto verknüpft', 'Inaktiv', '↑↓Bearbeiten'],
    ['', 'Lina', 'lin', 'IGL', 'Teamleiter🔗 lina@example.org', 'Aktiv', '↑↓Bearbeiten'],
  ]);
  await m.saved(page);
  await m.shot(page, 'members-tab');
  made.cat = await page.evaluate(() => catOf(team()).id);
  made.t1 = await page.evaluate(() => currentTeamId);
  const cat = await h.getDoc(cloud, staff.idToken, `tavaro_categories/${made.cat}`);
  assert.deepEqual(cat, { name: 'Valorant', color: '#ef4444', order: 4 });
  const t1 = await teamDoc(made.t1);
  assert.deepEqual(byOrder(t1.members).map(([, x]) => [x.name, x.active, x.uid, x.email, x.perm]), [
    ['Ben', true, '', '', ''], ['Cleo', false, '', '', ''], ['Lina', true, lead.uid, 'lina@example.org', 'lead']]);
  assert.deepEqual([t1.name, t1.catId, t1.accessUids, t1.access], ['Team 1', made.cat, [lead.uid], { [lead.uid]: 'lead' }]);

  // a new team in the category with the active members copied
  await m.catButton(page, made.cat, 'add');
  await m.dialog(page, 'Neues Team');
  assert.equal(await page.inputValue('#fTeam'), 'Team 2');
  assert.equal(await page.inputValue('#fCat'), made.cat);
  await page.selectOption('#fCopy', { label: 'Valorant › Team 1' });
  await m.shot(page, 'dlg-new-team');
  await m.action(page, 'Anlegen');
  await m.closed(page);
  await page.waitForFunction(() => document.querySelector('#teamName').textContent === 'Valorant›Team 2');
  assert.equal(await page.isVisible('#tab-grid'), true, 'with copied members the new team opens on the grid');
  await page.waitForSelector('#gridWrap td.c');
  assert.deepEqual(await page.$$eval('#gridWrap tbody .m-name', (xs) => xs.map((x) => x.textContent)), ['Ben', 'Lina']);
  await m.saved(page);
  made.t2 = await page.evaluate(() => currentTeamId);
  const t2 = await teamDoc(made.t2);
  assert.deepEqual(byOrder(t2.members).map(([, x]) => [x.name, x.role, x.uid, x.email, x.perm]), [
    ['Ben', 'Entry', '', '', ''], ['Lina', 'IGL', lead.uid, 'lina@example.org', 'lead']]);
  const ids1 = Object.keys(t1.members);
  assert.ok(Object.keys(t2.members).every((id) => !ids1.includes(id)), 'fresh member ids');
  assert.deepEqual(t2.accessUids, [lead.uid]);
  assert.deepEqual(await h.listDocs(cloud, staff.idToken, `tavaro_teams/${made.t2}/months`), [], 'no attendance copied');
  assert.deepEqual(await m.sidebar(page), [['Rainbow Six Siege', ['Team 1']], ['Overwatch 2', ['Team 1']],
    ['Apex Legends', ['Team 1']], ['Counter-Strike 2', ['Team 1']], ['Valorant', ['Team 1', 'Team 2']]]);

  await page.click('#editTeamBtn');
  assert.deepEqual(await m.dialog(page, 'Team bearbeiten'), ['Team löschen', 'Abbrechen', 'Speichern']);
  await m.shot(page, 'dlg-edit-team');
  await m.action(page, 'Abbrechen');
  await m.catButton(page, made.cat, 'edit');
  assert.deepEqual(await m.dialog(page, 'Kategorie bearbeiten'), ['Kategorie löschen', 'Abbrechen', 'Speichern']);
  assert.deepEqual(await m.dialogText(page), ['2 Team(s) in dieser Kategorie.']);
  await m.shot(page, 'dlg-edit-category');
  await m.action(page, 'Abbrechen');
  await m.closed(page);
  assert.deepEqual(page.errors, []);
});

test('the linked account signs in and sees exactly those two teams, as team lead', async () => {
  const lp = await h.openPage(cloud.base + '/');
  await h.signInViaGate(lp, lead.email);
  await h.waitApp(lp);
  assert.deepEqual(await m.sidebar(lp), [['Valorant', ['Team 1', 'Team 2']]]);
  for (const name of ['Team 1', 'Team 2']) {
    await lp.click(`#teamList .team-item:has-text("${name}")`);
    await lp.waitForFunction((n) => document.querySelector('#teamName').textContent === 'Valorant›' + n, name);
    assert.equal(await lp.textContent('#roleBadge'), 'Teamleiter', name);
    assert.equal(await lp.isVisible('#roleBadge'), true);
  }
  await lp.click('#teamList .team-item:has-text("Team 1")');
  await lp.click('#tabs [data-tab="members"]');
  assert.equal(await lp.isVisible('#memberForm'), true, 'a team lead keeps the members');
  assert.equal(await lp.isVisible('#mMail'), false, 'but links no accounts');
  assert.equal(await lp.isVisible('#editTeamBtn'), false);
  assert.deepEqual((await m.memberRows(lp)).map((r) => r[4]), ['kein Konto verknüpft', 'kein Konto verknüpft', 'Teamleiter']);
  await m.shot(lp, 'members-tab-lead');
  await m.rowButton(lp, 'Lina', 'edit');
  await m.dialog(lp, 'Mitglied bearbeiten');
  assert.deepEqual(await m.dialogText(lp), ['Verknüpftes Konto: Teamleiter – Zugriffe vergibt Staff.']);
  assert.equal(await lp.$('#fMail'), null);
  await m.shot(lp, 'dlg-edit-member-lead');
  await m.action(lp, 'Abbrechen');
  assert.deepEqual(lp.errors, []);
  await lp.context().close();
});

test('a week of statuses typed on the keyboard: one masked path per cell, undo with Strg+Z, the focus kept in view', async () => {
  await page.click(`#teamList .team-item[data-team="${made.t2}"]`);
  await page.click('#tabs [data-tab="grid"]');
  await page.waitForSelector('#gridWrap td.c');
  const { ym, monday, ben } = await page.evaluate(() => {
    const days = monthDays(viewY, viewM);
    return { ym: viewYm(), monday: days.find((k) => dow(k) === 1 && days.includes(weekDays(k)[6])),
      ben: team().members.find((x) => x.name === 'Ben').id };
  });
  const week = await page.evaluate((k) => weekDays(k), monday);
  const from = page.cloudRequests.length;
  // the mouse picks the first cell (its popover is closed again), then the keys take over
  await page.click(`#gridWrap td.c[data-day="${monday}"][data-mid="${ben}"]`);
  await page.waitForSelector('#pop:not(.hidden) #pF');
  await page.keyboard.press('Escape');
  const typed = ['1', '2', '3', '4', 'a', 'X', 'e'];
  for (let i = 0; i < typed.length; i++) {
    await page.keyboard.press(typed[i]);
    if (i < typed.length - 1) await page.keyboard.press('ArrowRight');
  }
  assert.deepEqual(await page.$$eval('#gridWrap td.kf', (tds) => tds.map((td) => td.dataset.day)), [week[6]], 'the focus is on Sunday');
  await m.shot(page, 'grid-keys');
  await page.keyboard.press('Control+z');                      // Sunday's "e" undone
  const signs = () => page.$$eval('#gridWrap td.c', (tds, [days, mid]) => days.map((d) =>
    tds.find((td) => td.dataset.day === d && td.dataset.mid === mid).textContent), [week, ben]);
  await page.waitForFunction(([d, mid]) => document.querySelector(`#gridWrap td.c[data-day="${d}"][data-mid="${mid}"]`).textContent === '', [week[6], ben]);
  assert.deepEqual(await signs(), ['✓', '✗', 'E', 'S', '✓', '✗', '']);
  await m.saved(page);
  const doc = await h.getDoc(cloud, staff.idToken, `tavaro_teams/${made.t2}/months/${ym}`);
  const got = week.map((d) => doc.days[d] && doc.days[d].m[ben] ? doc.days[d].m[ben].s : null);
  assert.deepEqual(got, ['a', 'x', 'e', 's', 'a', 'x', null]);
  const paths = h.commitsOf(page, from).flatMap((c) => c.writes.flatMap((w) => w.updateMask ? w.updateMask.fieldPaths : ['(whole) ' + w.update.name]));
  const cellPaths = week.map((d) => `days.\`${d}\`.m.${ben}`);
  // Sunday's entry and its undo may both fall before the debounced save, and then nothing of it is sent
  assert.deepEqual([...new Set(paths)].filter((p) => p !== cellPaths[6]).sort(), cellPaths.slice(0, 6).sort(),
    'only the typed cells, each as its own field path');
  assert.ok(paths.filter((p) => p === cellPaths[6]).length !== 1, 'Sunday: sent twice (set, undone) or not at all');

  // the focus walks to the month's last day and stays in view, clear of the sticky columns
  for (let i = 0; i < 32; i++) await page.keyboard.press('ArrowRight');
  const seen = await page.evaluate(() => {
    const w = document.getElementById('gridWrap');
    const c = w.querySelector('td.kf');
    const row = c.parentNode;
    const wr = w.getBoundingClientRect(), cr = c.getBoundingClientRect();
    const left = wr.left + row.cells[0].getBoundingClientRect().width;
    const right = wr.left + w.clientWidth - row.cells[row.cells.length - 1].getBoundingClientRect().width - row.cells[row.cells.length - 2].getBoundingClientRect().width;
    return { day: c.dataset.day, scrolled: w.scrollLeft > 0, inView: cr.left >= left - 1 && cr.right <= right + 1 };
  });
  assert.deepEqual(seen, { day: (await page.evaluate(() => monthDays(viewY, viewM).pop())), scrolled: true, inView: true });
  assert.deepEqual(page.errors, []);
});

test('a member deletion removes its entries from every month in the database', async () => {
  await page.click(`#teamList .team-item[data-team="${made.t1}"]`);
  const { ym, ids } = await page.evaluate(() => ({ ym: viewYm(), ids: Object.fromEntries(team().members.map((x) => [x.name, x.id])) }));
  const e = (s) => h.M({ s: h.S(s) });
  // two months of the team, one of them long ago and never loaded by this page
  for (const [month, day] of [[ym, `${ym}-03`], ['2024-05', '2024-05-14']]) {
    await h.putDoc(cloud, staff.idToken, `tavaro_teams/${made.t1}/months/${month}`, {
      days: h.M({ [day]: h.M({ type: h.S('Training'), m: h.M({ [ids.Ben]: e('a'), [ids.Lina]: e('x') }) }),
        [`${month}-20`]: h.M({ m: h.M({ [ids.Ben]: e('s') }) }) }),
    });
  }
  await page.click('#tabs [data-tab="members"]');
  await m.rowButton(page, 'Ben', 'edit');
  await m.dialog(page, 'Mitglied bearbeiten');
  await m.action(page, 'Löschen');
  assert.deepEqual(await m.dialog(page, 'Mitglied löschen?'), ['Abbrechen', 'Löschen']);
  assert.deepEqual(await m.dialogText(page), ['„Ben“ und alle Einträge werden gelöscht. Tipp: Stattdessen auf „Inaktiv“ setzen behält die Historie.']);
  await m.shot(page, 'dlg-delete-member');
  await m.action(page, 'Löschen');
  await m.closed(page);
  await page.waitForFunction(() => ![...document.querySelectorAll('#memberTable .m-name')].some((x) => x.textContent === 'Ben'));
  await m.saved(page);
  for (const month of [ym, '2024-05']) {
    const doc = await h.getDoc(cloud, staff.idToken, `tavaro_teams/${made.t1}/months/${month}`);
    for (const [k, d] of Object.entries(doc.days)) assert.ok(!(ids.Ben in (d.m || {})), `${month}: ${k} still holds Ben`);
    const first = Object.keys(doc.days).sort()[0];
    assert.deepEqual(doc.days[first].m, { [ids.Lina]: { s: 'x' } }, `${month}: the others stay`);
  }
  const t1 = await teamDoc(made.t1);
  assert.deepEqual(Object.values(t1.members).map((x) => x.name).sort(), ['Cleo', 'Lina']);
  assert.deepEqual(page.errors, []);
});

test('a category deletion removes its teams and all their months from the database', async () => {
  await page.click('#editTeamBtn');
  await m.dialog(page, 'Team bearbeiten');
  await m.action(page, 'Team löschen');
  assert.deepEqual(await m.dialog(page, 'Team löschen?'), ['Abbrechen', 'Endgültig löschen']);
  assert.deepEqual(await m.dialogText(page), ['„Valorant › Team 1“ mit allen Mitgliedern und Einträgen wird gelöscht.']);
  await m.shot(page, 'dlg-delete-team');
  await m.action(page, 'Abbrechen');
  await m.closed(page);
  assert.ok((await h.listDocs(cloud, staff.idToken, `tavaro_teams/${made.t1}/months`)).length >= 2);
  assert.ok((await h.listDocs(cloud, staff.idToken, `tavaro_teams/${made.t2}/months`)).length >= 1);

  await m.catButton(page, made.cat, 'edit');
  await m.dialog(page, 'Kategorie bearbeiten');
  await m.action(page, 'Kategorie löschen');
  await m.dialog(page, 'Kategorie löschen?');
  assert.deepEqual(await m.dialogText(page), ['„Valorant“ und alle 2 Team(s) darin (Team 1, Team 2) mit allen Mitgliedern und Einträgen werden gelöscht.']);
  await m.shot(page, 'dlg-delete-category');
  await m.action(page, 'Endgültig löschen');
  await m.closed(page);
  await m.saved(page);
  assert.equal(await h.getDoc(cloud, staff.idToken, `tavaro_categories/${made.cat}`), null);
  for (const id of [made.t1, made.t2]) {
    assert.equal(await teamDoc(id), null, id);
    assert.deepEqual(await h.listDocs(cloud, staff.idToken, `tavaro_teams/${id}/months`), [], id + ': months');
  }
  assert.equal((await h.listDocs(cloud, staff.idToken, 'tavaro_teams')).length, 4, 'the seeded teams stay');
  assert.deepEqual((await m.sidebar(page)).map((c) => c[0]), ['Rainbow Six Siege', 'Overwatch 2', 'Apex Legends', 'Counter-Strike 2']);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('in the desktop program the delete question points to the daily backup, which holds the team deleted after it', async () => {
  const host = await h.startHost();
  try {
    const dp = await h.openPage(host.url);
    await h.signInViaGate(dp, staff.email);
    await h.waitApp(dp);
    assert.equal(await dp.evaluate(() => IS_EXE), true);
    await dp.click('#editTeamBtn');
    await m.dialog(dp, 'Team bearbeiten');
    await m.action(dp, 'Team löschen');
    await m.dialog(dp, 'Team löschen?');
    assert.deepEqual(await m.dialogText(dp), ['„Rainbow Six Siege › Team 1“ mit allen Mitgliedern und Einträgen wird gelöscht. Eine tägliche Sicherung liegt im Datenordner.']);
    await m.shot(dp, 'dlg-delete-team-desktop');
    const tid = await dp.evaluate(() => currentTeamId);
    await m.action(dp, 'Endgültig löschen');
    await dp.waitForFunction((id) => !teamById(id), tid, { timeout: 30000 });
    await m.saved(dp);
    // the promise of the question holds: today's backup in the data file still has the team
    const file = JSON.parse(fs.readFileSync(path.join(host.dataDir, 'anwesenheit-daten.json'), 'utf8'));
    assert.ok(file.data.teams.some((t) => t.id === tid && t.name === 'Team 1'), 'the deleted team is in the backup');
    assert.equal(await teamDoc(tid), null, 'and gone from the database');
    assert.deepEqual(dp.errors, []);
    await dp.context().close();
  } finally {
    await host.stop();
  }
});
