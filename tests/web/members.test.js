'use strict';
// Categories, teams and members with the real store against the in-memory document service:
// the dialogs, what they change in the model and what reaches the cloud, account links, the
// members tab for each role, and member ids that try to break out of the table's markup.
const test = require('node:test');
const assert = require('node:assert/strict');
const { club, closeAll, $, $$, settle, actions, act, fill, dlgOpen, title, start, saved } = require('./club-kit');

test.afterEach(closeAll);

const STAFF = { uid: 'u1', leader: true };
const LEAD = { uid: 'u2', leader: false };            // Bea, lead of Team 1
const teamDoc = (c, id) => c.cloud.get('tavaro_teams/' + id);
const queries = (c) => c.fetch.calls.filter((x) => x.url.endsWith(':runQuery')).length;
const info = (c) => $$(c, '#dlgBody p.info').map((p) => p.textContent);
/// A second team in the first category with one month of entries, and an inactive member in
/// Team 1 (for the copy and the move).
function moreTeams(cloud) {
  cloud.put('tavaro_teams/t3', { catId: 'c1', name: 'Team 2', order: 2, lastJoin: '', members: {
    m9: { name: 'Zoe', nick: '', role: '', active: true, order: 0, uid: '', email: '', perm: '' } }, access: {}, accessUids: [] });
  cloud.put('tavaro_teams/t3/months/2025-02', { days: { '2025-02-03': { m: { m9: { s: 'a' } } } } });
  const t1 = cloud.get('tavaro_teams/t1');
  t1.members.m3 = { name: 'Cid', nick: 'c', role: 'Coach', active: false, order: 2, uid: 'u3', email: 'c@x.de', perm: 'view' };
  cloud.put('tavaro_teams/t1', t1);
}

test('"Neue Kategorie": fields, a blank name keeps the dialog open, the category with "Team 1" opens on the members tab', async () => {
  const c = await club(STAFF);
  await start(c, 'addCategory()');
  assert.equal(title(c), 'Neue Kategorie');
  assert.deepEqual(actions(c), ['Abbrechen', 'Anlegen']);
  const name = $(c, '#fName');
  assert.deepEqual([name.placeholder, name.maxLength, name.required, name.closest('label').firstChild.textContent],
    ['z. B. Valorant', 60, true, 'Name (z. B. Spiel)']);
  assert.deepEqual($$(c, '#dlgBody input[name="fColor"]').map((r) => r.value), c.json('COLORS'));
  assert.equal($(c, '#dlgBody input[name="fColor"]:checked').value, '#3b82f6');
  assert.equal($(c, '#fFirst').checked, true);
  assert.equal($(c, '#fFirst').closest('label').textContent.trim(), 'Direkt „Team 1“ darin anlegen');
  fill(c, '#fName', '   ');
  await act(c, 'Anlegen');
  assert.ok(dlgOpen(c), 'a blank name keeps the dialog open');
  assert.equal(c.get('db.categories.length'), 2);
  fill(c, '#fName', '  Valorant ');
  $(c, '#dlgBody input[value="#ef4444"]').checked = true;
  await act(c, 'Anlegen');
  assert.ok(!dlgOpen(c));
  const cat = c.json('db.categories[2]');
  assert.deepEqual([cat.name, cat.color], ['Valorant', '#ef4444']);
  const t = c.json('team()');
  assert.deepEqual([t.name, t.catId, t.members, t.days], ['Team 1', cat.id, [], {}]);
  assert.equal(c.get('currentTab'), 'members');
  assert.equal($(c, '#memberTable').textContent, 'Noch keine Mitglieder – oben hinzufügen.');
  assert.ok(!$(c, '#tab-members').classList.contains('hidden'));
  await saved(c);
  assert.deepEqual(c.cloud.get('tavaro_categories/' + cat.id), { name: 'Valorant', color: '#ef4444', order: 2 });
  assert.deepEqual([teamDoc(c, t.id).name, teamDoc(c, t.id).catId], ['Team 1', cat.id]);
  c.close();
});

test('"Neue Kategorie" without "Team 1" keeps the current team; "Abbrechen" changes nothing', async () => {
  const c = await club(STAFF);
  await start(c, 'addCategory()');
  fill(c, '#fName', 'Apex');
  $(c, '#fFirst').checked = false;
  await act(c, 'Anlegen');
  assert.deepEqual(c.json('db.categories.map((x) => x.name)'), ['Rainbow Six Siege', 'Overwatch 2', 'Apex']);
  assert.equal(c.get('db.teams.length'), 2);
  assert.equal(c.get('currentTeamId'), 't1');
  assert.equal(c.get('currentTab'), 'grid');
  assert.equal(c.json('db.categories[2].color'), '#3b82f6');
  await start(c, 'addCategory()');
  fill(c, '#fName', 'Nie');
  await act(c, 'Abbrechen');
  assert.equal(c.get('db.categories.length'), 3);
  c.close();
});

test('"Kategorie bearbeiten": rename and recolour, a blank name keeps the old one', async () => {
  const c = await club(STAFF);
  await start(c, 'editCategory("c2")');
  assert.equal(title(c), 'Kategorie bearbeiten');
  assert.deepEqual(actions(c), ['Kategorie löschen', 'Abbrechen', 'Speichern']);
  assert.ok($$(c, '#dlgActions button')[0].classList.contains('left'));
  assert.ok($$(c, '#dlgActions button')[0].classList.contains('danger'));
  assert.equal($(c, '#fName').value, 'Overwatch 2');
  assert.equal($(c, '#dlgBody input[name="fColor"]:checked').value, '#f97316');
  assert.deepEqual(info(c), ['1 Team(s) in dieser Kategorie.']);
  fill(c, '#fName', '  ');
  $(c, '#dlgBody input[value="#8b5cf6"]').checked = true;
  await act(c, 'Speichern');
  assert.deepEqual(c.json('[db.categories[1].name, db.categories[1].color]'), ['Overwatch 2', '#8b5cf6']);
  await start(c, 'editCategory("c2")');
  fill(c, '#fName', 'OW2');
  await act(c, 'Speichern');
  assert.equal(c.get('db.categories[1].name'), 'OW2');
  assert.equal($$(c, '#teamList .cat-name')[1].textContent, 'OW2');
  await saved(c);
  assert.deepEqual(c.cloud.get('tavaro_categories/c2'), { name: 'OW2', color: '#8b5cf6', order: 1 });
  c.close();
});

test('a category colour that is not among the nine preselects none and stays when none is chosen', async () => {
  const c = await club(STAFF, { prepare: (cloud) => cloud.put('tavaro_categories/c2', { name: 'Alt', color: '#123456', order: 1 }) });
  await start(c, 'editCategory("c2")');
  assert.equal($(c, '#dlgBody input[name="fColor"]:checked'), null);
  await act(c, 'Speichern');
  assert.equal(c.get('db.categories[1].color'), '#123456');
  c.close();
});

test('deleting a category with two teams names both and removes the category, the teams and all their months from the cloud', async () => {
  const c = await club(STAFF, { prepare: moreTeams });
  assert.ok(c.cloud.paths('tavaro_teams/t1/months/').length === 2 && c.cloud.paths('tavaro_teams/t3/months/').length === 1);
  await start(c, 'editCategory("c1")');
  assert.deepEqual(info(c), ['2 Team(s) in dieser Kategorie.']);
  await act(c, 'Kategorie löschen');
  assert.equal(title(c), 'Kategorie löschen?');
  assert.deepEqual(info(c), ['„Rainbow Six Siege“ und alle 2 Team(s) darin (Team 1, Team 2) mit allen Mitgliedern und Einträgen werden gelöscht.']);
  assert.deepEqual(actions(c), ['Abbrechen', 'Endgültig löschen']);
  assert.ok($$(c, '#dlgActions button')[1].classList.contains('danger'));
  await act(c, 'Endgültig löschen');
  assert.deepEqual(c.json('db.categories.map((x) => x.id)'), ['c2']);
  assert.deepEqual(c.json('db.teams.map((x) => x.id)'), ['t2']);
  assert.equal(c.get('currentTeamId'), 't2');
  await saved(c);
  assert.deepEqual(c.cloud.paths('tavaro_categories/'), ['tavaro_categories/c2']);
  assert.deepEqual(c.cloud.paths('tavaro_teams/'), ['tavaro_teams/t2']);
  c.close();
});

test('the delete questions of categories and teams point to the daily backup in the desktop program only', async () => {
  const NOTE = ' Eine tägliche Sicherung liegt im Datenordner.';
  for (const exe of [false, true]) {
    const c = await club(STAFF, { exe, prepare: (cloud) => cloud.put('tavaro_categories/c3', { name: 'Leer', color: '#ffffff', order: 2 }) });
    assert.equal(c.get('IS_EXE'), exe);
    const cases = [
      ['editCategory("c3")', 'Kategorie löschen', '„Leer“ wird gelöscht.'],
      ['editCategory("c2")', 'Kategorie löschen', '„Overwatch 2“ und alle 1 Team(s) darin (Team 1) mit allen Mitgliedern und Einträgen werden gelöscht.'],
      ['editTeam()', 'Team löschen', '„Rainbow Six Siege › Team 1“ mit allen Mitgliedern und Einträgen wird gelöscht.'],
    ];
    for (const [call, button, text] of cases) {
      await start(c, call);
      await act(c, button);
      assert.deepEqual(info(c), [text + (exe ? NOTE : '')], `${call}, desktop ${exe}`);
      await act(c, 'Abbrechen');
      assert.equal(c.get('db.teams.length'), 2, 'declined: nothing deleted');
    }
    c.close();
  }
});

test('"Neues Team": proposed name, category and copy choices; only the active members are copied, with new ids and their links', async () => {
  const c = await club(STAFF, { prepare: moreTeams });
  c.run('db.settings.collapsed.c1 = true; renderSidebar()');
  await start(c, 'addTeam("c1")');
  assert.equal(title(c), 'Neues Team');
  assert.deepEqual(actions(c), ['Abbrechen', 'Anlegen']);
  assert.equal($(c, '#fCat').value, 'c1');
  assert.deepEqual($$(c, '#fCat option').map((o) => o.textContent), ['Rainbow Six Siege', 'Overwatch 2']);
  assert.equal($(c, '#fTeam').value, 'Team 3', 'two teams in the category: Team 3');
  assert.deepEqual(info(c), ['Tipp: Mitglieder eines bestehenden Teams kannst du beim Anlegen übernehmen.']);
  assert.deepEqual($$(c, '#fCopy option').map((o) => [o.value, o.textContent]),
    [['', '– keine –'], ['t1', 'Rainbow Six Siege › Team 1'], ['t3', 'Rainbow Six Siege › Team 2'], ['t2', 'Overwatch 2 › Team 1']]);
  $(c, '#fCopy').value = 't1';
  fill(c, '#fTeam', 'Academy');
  await act(c, 'Anlegen');
  const t = c.json('team()');
  assert.equal(t.name, 'Academy');
  assert.equal(t.catId, 'c1');
  assert.deepEqual(t.days, {});
  assert.deepEqual(t.members.map((m) => [m.name, m.uid, m.email, m.perm, m.active]),
    [['Al', undefined, undefined, undefined, true], ['Bea', 'u2', 'b@x.de', 'lead', true]], 'the inactive Cid is not copied');
  const src = c.json('teamById("t1").members.map((m) => m.id)');
  assert.ok(t.members.every((m) => !src.includes(m.id)) && t.members[0].id !== t.members[1].id, 'fresh member ids');
  assert.equal(c.get('currentTab'), 'grid', 'members were copied: the grid tab');
  assert.equal(c.get('!!db.settings.collapsed.c1'), false, 'its category is unfolded');
  assert.equal(c.get('db.teams[db.teams.length - 1].id'), t.id);
  await saved(c);
  const doc = teamDoc(c, t.id);
  assert.deepEqual([doc.accessUids, doc.access], [['u2'], { u2: 'lead' }], 'the linked account gains the same access');
  assert.deepEqual(c.cloud.paths('tavaro_teams/' + t.id + '/'), [], 'no attendance copied');
  c.close();
});

test('"Neues Team" without copying opens on the members tab; the preselection follows the current team; without categories it asks for a category first', async () => {
  const c = await club(STAFF);
  c.run('currentTeamId = "t2"');
  await start(c, 'addTeam()');
  assert.equal($(c, '#fCat').value, 'c2');
  assert.equal($(c, '#fTeam').value, 'Team 2');
  $(c, '#fCat').value = 'c1';                       // another category: the proposal stays
  assert.equal($(c, '#fTeam').value, 'Team 2');
  await act(c, 'Anlegen');
  assert.deepEqual([c.json('team()').catId, c.json('team()').members, c.get('currentTab')], ['c1', [], 'members']);
  await start(c, 'addTeam()');
  fill(c, '#fTeam', ' ');
  await act(c, 'Anlegen');
  assert.ok(dlgOpen(c), 'a blank team name keeps the dialog open');
  await act(c, 'Abbrechen');
  c.run('db.categories = []; db.teams = []; currentTeamId = null; render()');
  await start(c, 'addTeam()');
  assert.equal(title(c), 'Neue Kategorie');
  c.close();
});

test('"Team bearbeiten": rename and move to another category in place; deletion removes its months from the cloud', async () => {
  const c = await club(STAFF, { prepare: moreTeams });
  await start(c, 'editTeam()');
  assert.equal(title(c), 'Team bearbeiten');
  assert.deepEqual(actions(c), ['Team löschen', 'Abbrechen', 'Speichern']);
  assert.deepEqual([$(c, '#fCat').value, $(c, '#fTeam').value, $(c, '#fTeam').maxLength], ['c1', 'Team 1', 60]);
  $(c, '#fCat').value = 'c2';
  fill(c, '#fTeam', ' Main ');
  await act(c, 'Speichern');
  assert.deepEqual(c.json('db.teams.map((t) => [t.id, t.catId, t.name])'),
    [['t1', 'c2', 'Main'], ['t2', 'c2', 'Team 1'], ['t3', 'c1', 'Team 2']], 'the team keeps its place');
  assert.match($(c, '#teamName').textContent, /^Overwatch 2›Main$/);
  await start(c, 'editTeam()');
  fill(c, '#fTeam', '');
  await act(c, 'Speichern');
  assert.ok(dlgOpen(c), 'the required name keeps the dialog open');
  await act(c, 'Team löschen');
  assert.deepEqual(info(c), ['„Overwatch 2 › Main“ mit allen Mitgliedern und Einträgen wird gelöscht.']);
  await act(c, 'Endgültig löschen');
  assert.deepEqual(c.json('db.teams.map((t) => t.id)'), ['t2', 't3']);
  assert.equal(c.get('currentTeamId'), 't3', 'the first team of the first category');
  await saved(c);
  assert.equal(teamDoc(c, 't1'), undefined);
  assert.deepEqual(c.cloud.paths('tavaro_teams/t1/'), []);
  assert.equal(c.cloud.paths('tavaro_teams/t3/').length, 1, 'other teams keep their months');
  c.close();
});

test('linkAccount: its five outcomes', async () => {
  const c = await club(STAFF);
  const linked = { id: 'q', name: 'Q', uid: 'u2', email: 'b@x.de', perm: 'view' };
  const cases = [
    // [what, member before, e-mail, right, service failure, result, member after, lookups]
    ['empty address: link removed', linked, '  ', 'lead', null, true, { id: 'q', name: 'Q' }, 0],
    ['same address in other letter case: only the right', linked, ' B@X.DE ', 'lead', null, true, { ...linked, perm: 'lead' }, 0],
    ['found (typed in capitals, stored in lower case)', { id: 'q', name: 'Q' }, 'Mia@Example.ORG', 'lead', null, true,
      { id: 'q', name: 'Q', uid: 'u7', email: 'mia@example.org', perm: 'lead' }, 2],
    ['another address replaces the link', linked, 'mia@example.org', 'nonsense', null, true,
      { id: 'q', name: 'Q', uid: 'u7', email: 'mia@example.org', perm: 'view' }, 1],
    ['lookup refused by the service', linked, 'mia@example.org', 'lead', { status: 500, body: { error: { message: 'Kaputt' } } }, false, linked, 1],
    ['lookup without network', linked, 'mia@example.org', 'lead', 'offline', false, linked, 1],
    ['no account', linked, 'Niemand@example.org', 'lead', null, false, linked, 2],
  ];
  for (const [what, before, mail, perm, failure, result, after, lookups] of cases) {
    c.cloud.fail = failure ? (call) => (call.url.endsWith(':runQuery') ? failure : null) : null;
    c.window.__m = JSON.parse(JSON.stringify(before));
    const q0 = queries(c);
    c.run('window.__r = "pending"; window.__toast = ""; linkAccount(window.__m, ' + JSON.stringify(mail) + ', ' +
      JSON.stringify(perm) + ').then((r) => { window.__r = r; })');
    await settle(c, 10);
    if (what === 'no account') {
      assert.equal(c.get('window.__r'), 'pending', 'the answer waits for the dialog');
      assert.equal(title(c), 'Kein Konto gefunden');
      assert.equal($(c, '#dlgBody b').textContent, 'Niemand@example.org');
      assert.deepEqual(info(c), ['Zu Niemand@example.org gibt es noch kein Konto.',
        'Die Person muss das Programm (oder die Web-Version) einmal öffnen und sich mit dieser E-Mail registrieren. Danach kannst du sie hier verknüpfen.']);
      assert.deepEqual(actions(c), ['OK']);
      await act(c, 'OK');
    }
    assert.equal(c.get('window.__r'), result, what);
    assert.deepEqual(c.json('window.__m'), after, what);
    assert.equal(queries(c) - q0, lookups, what + ': lookups');
    if (failure) {
      assert.match($(c, '#toast').textContent, failure === 'offline'
        ? /^Konto-Suche fehlgeschlagen: Keine Verbindung/ : /^Konto-Suche fehlgeschlagen: Kaputt/, what);
    }
  }
  c.close();
});

test('"+ Mitglied" by staff: linked by e-mail, added, form cleared and focused, toast; saved with the account access', async () => {
  const c = await club(STAFF);
  c.run('switchTab("members")');
  assert.ok(!$(c, '#memberForm').classList.contains('hidden'));
  assert.ok(!$(c, '#mMail').classList.contains('hidden') && !$(c, '#mPerm').classList.contains('hidden'));
  assert.ok($(c, '#memberNote').classList.contains('hidden'));
  fill(c, '#mName', ' Mia ');
  fill(c, '#mNick', ' mimi ');
  fill(c, '#mRole', 'Entry ');
  fill(c, '#mMail', 'MIA@example.org');
  $(c, '#mPerm').value = 'lead';
  $(c, '#memberForm').requestSubmit();
  await settle(c, 10);
  const m = c.json('team().members[2]');
  assert.deepEqual({ ...m, id: 'x' }, { id: 'x', name: 'Mia', nick: 'mimi', role: 'Entry', active: true, uid: 'u7', email: 'mia@example.org', perm: 'lead' });
  assert.deepEqual(['#mName', '#mNick', '#mRole', '#mMail'].map((s) => $(c, s).value), ['', '', '', '']);
  assert.equal($(c, '#mPerm').value, 'view');
  assert.equal(c.window.document.activeElement, $(c, '#mName'));
  assert.equal($(c, '#toast').textContent, 'Mia sieht jetzt dieses Team');
  assert.deepEqual($$(c, '#memberTable tbody .m-name').map((x) => x.textContent), ['Al', 'Bea', 'Mia']);
  await saved(c);
  const doc = teamDoc(c, 't1');
  assert.deepEqual(doc.members[m.id], { name: 'Mia', nick: 'mimi', role: 'Entry', active: true, order: 2, uid: 'u7', email: 'mia@example.org', perm: 'lead' });
  assert.deepEqual(doc.accessUids, ['u2', 'u7']);
  assert.deepEqual(c.cloud.get('tavaro_config/leads').uids, ['u2', 'u7']);
  c.close();
});

test('"+ Mitglied": a failed link keeps the form and adds nobody; a blank name adds nobody; without an e-mail no lookup', async () => {
  const c = await club(STAFF);
  c.run('switchTab("members")');
  fill(c, '#mName', 'Ole');
  fill(c, '#mMail', 'niemand@example.org');
  $(c, '#memberForm').requestSubmit();
  await settle(c, 10);
  assert.equal(title(c), 'Kein Konto gefunden');
  await act(c, 'OK');
  assert.equal(c.get('team().members.length'), 2);
  assert.deepEqual([$(c, '#mName').value, $(c, '#mMail').value], ['Ole', 'niemand@example.org']);
  c.cloud.fail = (call) => (call.url.endsWith(':runQuery') ? 'offline' : null);
  $(c, '#memberForm').requestSubmit();
  await settle(c, 10);
  assert.match($(c, '#toast').textContent, /^Konto-Suche fehlgeschlagen: /);
  assert.equal(c.get('team().members.length'), 2);
  assert.equal($(c, '#mName').value, 'Ole');
  c.cloud.fail = null;
  fill(c, '#mName', '   ');
  fill(c, '#mMail', '');
  c.run('addMember()');
  await settle(c, 10);
  assert.equal(c.get('team().members.length'), 2);
  assert.equal(c.window.document.activeElement, $(c, '#mName'));
  const q0 = queries(c);
  fill(c, '#mName', 'Ole');
  $(c, '#memberForm').requestSubmit();
  await settle(c, 10);
  assert.deepEqual(c.json('team().members[2].name'), 'Ole');
  assert.equal(c.get('team().members[2].uid'), undefined);
  assert.equal(queries(c), q0);
  c.close();
});

test('members tab by role: form, note, table columns and account column', async () => {
  const prepare = (cloud) => {
    const t1 = cloud.get('tavaro_teams/t1');
    t1.members.m3 = { name: 'Cid', nick: 'c', role: 'Coach', active: false, order: 2, uid: '', email: '', perm: '' };
    t1.members.m4 = { name: 'Ida', nick: '', role: '', active: true, order: 3, uid: 'u9', email: '', perm: 'view' };
    t1.access.u9 = 'view';
    t1.accessUids.push('u9');
    cloud.put('tavaro_teams/t1', t1);
  };
  const rows = (c) => $$(c, '#memberTable tbody tr').map((tr) => [tr.className, ...[...tr.cells].map((td) => td.textContent)]);
  const cases = [
    ['staff', STAFF, true, true, [
      ['', 'Al', 'al', 'IGL', 'kein Konto verknüpft', 'Aktiv', '↑↓Bearbeiten'],
      ['', 'Bea', '', '', 'Teamleiter🔗 b@x.de', 'Aktiv', '↑↓Bearbeiten'],
      ['inactive', 'Cid', 'c', 'Coach', 'kein Konto verknüpft', 'Inaktiv', '↑↓Bearbeiten'],
      ['', 'Ida', '', '', 'Spieler (sieht Team)🔗 Konto über Bewerbung verknüpft', 'Aktiv', '↑↓Bearbeiten']]],
    ['team lead', LEAD, true, false, [
      ['', 'Al', 'al', 'IGL', 'kein Konto verknüpft', 'Aktiv', '↑↓Bearbeiten'],
      ['', 'Bea', '', '', 'Teamleiter', 'Aktiv', '↑↓Bearbeiten'],
      ['inactive', 'Cid', 'c', 'Coach', 'kein Konto verknüpft', 'Inaktiv', '↑↓Bearbeiten'],
      ['', 'Ida', '', '', 'Spieler (sieht Team)', 'Aktiv', '↑↓Bearbeiten']]],
    ['viewer', { uid: 'u9', leader: false }, false, false, [
      ['', 'Al', 'al', 'IGL', 'kein Konto verknüpft', 'Aktiv', ''],
      ['', 'Bea', '', '', 'Teamleiter', 'Aktiv', ''],
      ['inactive', 'Cid', 'c', 'Coach', 'kein Konto verknüpft', 'Inaktiv', ''],
      ['', 'Ida', '', '', 'Spieler (sieht Team)', 'Aktiv', '']]],
  ];
  for (const [who, sess, form, mail, want] of cases) {
    const c = await club(sess, { prepare });
    c.run('switchTab("members")');
    assert.equal(!$(c, '#memberForm').classList.contains('hidden'), form, who + ': form');
    assert.equal(!$(c, '#mMail').classList.contains('hidden'), mail, who + ': e-mail field');
    assert.equal(!$(c, '#mPerm').classList.contains('hidden'), mail, who + ': right');
    assert.equal(!$(c, '#memberNote').classList.contains('hidden'), !form, who + ': note');
    assert.deepEqual($$(c, '#memberTable thead th').map((th) => th.textContent), ['Name', 'Ingame-Name', 'Rolle', 'Konto & Rechte', 'Status', '']);
    assert.deepEqual(rows(c), want, who);
    assert.ok($(c, '#memberTable .pill-lead'), who + ': the lead badge');
    assert.deepEqual($$(c, '#memberTable button').slice(0, 2).map((b) => b.title), form ? ['Nach oben', 'Nach unten'] : []);
    if (!form) {
      c.run('addMember(); editMember("m1"); moveMember(0, 1)');
      await settle(c, 10);
      assert.ok(!dlgOpen(c), who + ': no dialog');
      assert.equal(c.get('team().members[0].id'), 'm1', who + ': nothing moved');
    }
    c.close();
  }
});

test('a team without members: the table says so, with the hint to the form for staff only', async () => {
  const prepare = (cloud) => {
    const t2 = cloud.get('tavaro_teams/t2');
    Object.assign(t2, { access: { u5: 'lead' }, accessUids: ['u5'] });   // a lead from the team's access map
    cloud.put('tavaro_teams/t2', t2);
  };
  for (const [sess, text] of [[STAFF, 'Noch keine Mitglieder – oben hinzufügen.'], [{ uid: 'u5', leader: false }, 'Noch keine Mitglieder.']]) {
    const c = await club(sess, { prepare });
    c.run('currentTeamId = "t2"; switchTab("members")');
    assert.equal($(c, '#memberTable').textContent, text);
    c.close();
  }
});

test('"↑" and "↓" swap neighbours, not past either end, and the order reaches the cloud', async () => {
  const c = await club(STAFF, { prepare: moreTeams });
  c.run('switchTab("members")');
  const order = () => c.json('team().members.map((m) => m.id)');
  const press = async (row, dir) => {
    $$(c, '#memberTable tbody tr')[row].querySelector(`[data-act="${dir}"]`).click();
    await settle(c);
  };
  const cases = [[0, 'up', ['m1', 'm2', 'm3']], [2, 'down', ['m1', 'm2', 'm3']], [0, 'down', ['m2', 'm1', 'm3']], [2, 'up', ['m2', 'm3', 'm1']]];
  for (const [row, dir, want] of cases) {
    await press(row, dir);
    assert.deepEqual(order(), want, `row ${row} ${dir}`);
  }
  assert.deepEqual($$(c, '#memberTable tbody .m-name').map((x) => x.textContent), ['Bea', 'Cid', 'Al']);
  await saved(c);
  const doc = teamDoc(c, 't1');
  assert.deepEqual([doc.members.m2.order, doc.members.m3.order, doc.members.m1.order], [0, 1, 2]);
  c.close();
});

test('"Mitglied bearbeiten" by staff: fields, a new address is looked up, inactive ends the access', async () => {
  const c = await club(STAFF);
  c.run('switchTab("members")');
  $$(c, '#memberTable [data-act="edit"]')[1].click();
  await settle(c, 40);
  assert.equal(title(c), 'Mitglied bearbeiten');
  assert.deepEqual(actions(c), ['Löschen', 'Abbrechen', 'Speichern']);
  assert.deepEqual(['#fN', '#fK', '#fR', '#fMail', '#fPerm'].map((s) => $(c, s).value), ['Bea', '', '', 'b@x.de', 'lead']);
  assert.equal($(c, '#fMail').placeholder, 'leer = kein Zugriff');
  assert.equal($(c, '#fMail').type, 'email');
  assert.deepEqual($$(c, '#fPerm option').map((o) => [o.value, o.textContent]),
    [['view', 'Spieler (sieht das Team)'], ['lead', 'Teamleiter (darf eintragen)']]);
  assert.deepEqual(info(c), ['Nur mit verknüpftem Konto sieht die Person dieses Team. „Teamleiter“ darf zusätzlich Spieler verwalten und Anwesenheit eintragen.']);
  assert.equal($(c, '#fA').checked, true);
  assert.equal($(c, '#fA').closest('label').textContent.trim(), 'Aktiv (inaktive Mitglieder werden ausgeblendet und verlieren den Zugriff)');
  fill(c, '#fN', ' ');
  fill(c, '#fK', ' bee ');
  fill(c, '#fMail', 'mia@example.org');
  $(c, '#fPerm').value = 'view';
  $(c, '#fA').checked = false;
  await act(c, 'Speichern');
  assert.ok(!dlgOpen(c));
  const m = c.json('teamById("t1").members[1]');
  assert.deepEqual(m, { ...m, name: 'Bea', nick: 'bee', active: false, uid: 'u7', email: 'mia@example.org', perm: 'view' });
  assert.deepEqual($$(c, '#memberTable tbody tr')[1].className, 'inactive');
  await saved(c);
  const doc = teamDoc(c, 't1');
  assert.deepEqual([doc.members.m2.uid, doc.members.m2.active, doc.access, doc.accessUids], ['u7', false, {}, []]);
  c.run('switchTab("grid")');
  assert.equal($$(c, '#gridWrap tbody tr').length, 1, 'the inactive member leaves the grid');
  c.close();
});

test('a member linked by an admission keeps its link when the address stays blank, only the right changes; an address replaces it', async () => {
  const c = await club(STAFF, { prepare: (cloud) => {
    const t1 = cloud.get('tavaro_teams/t1');
    t1.members.m1 = { ...t1.members.m1, uid: 'u5', email: '', perm: 'view' };
    cloud.put('tavaro_teams/t1', t1);
  } });
  await start(c, 'editMember("m1")');
  assert.equal($(c, '#fMail').value, '');
  assert.equal($(c, '#fMail').placeholder, 'Konto über Bewerbung verknüpft');
  $(c, '#fPerm').value = 'lead';
  const q0 = queries(c);
  await act(c, 'Speichern');
  assert.deepEqual(c.json('["uid", "email", "perm"].map((k) => team().members[0][k])'), ['u5', '', 'lead']);
  assert.equal(queries(c), q0, 'no lookup');
  await start(c, 'editMember("m1")');
  fill(c, '#fMail', 'Mia@example.org');
  await act(c, 'Speichern');
  assert.deepEqual(c.json('["uid", "email", "perm"].map((k) => team().members[0][k])'), ['u7', 'mia@example.org', 'lead']);
  await start(c, 'editMember("m1")');
  fill(c, '#fMail', '');
  await act(c, 'Speichern');
  assert.deepEqual(c.json('["uid", "email", "perm"].map((k) => team().members[0][k] === undefined)'), [true, true, true], 'blank address: link removed');
  c.close();
});

test('"Mitglied bearbeiten": no account found shows the dialog, then the input again; a failed lookup keeps the dialog; nothing applied', async () => {
  const c = await club(STAFF);
  await start(c, 'editMember("m1")');
  fill(c, '#fN', 'Alex');
  fill(c, '#fMail', 'niemand@example.org');
  await act(c, 'Speichern');
  assert.equal(title(c), 'Kein Konto gefunden');
  await act(c, 'OK');
  await settle(c, 40);
  assert.equal(title(c), 'Mitglied bearbeiten', 'the member dialog is back');
  assert.deepEqual([$(c, '#fN').value, $(c, '#fMail').value], ['Alex', 'niemand@example.org']);
  assert.equal(c.get('team().members[0].name'), 'Al', 'nothing applied');
  c.cloud.fail = (call) => (call.url.endsWith(':runQuery') ? { status: 503, body: { error: { message: 'Später' } } } : null);
  await act(c, 'Speichern');
  assert.equal($(c, '#toast').textContent, 'Konto-Suche fehlgeschlagen: Später');
  assert.ok(dlgOpen(c));
  assert.equal($(c, '#fN').value, 'Alex');
  assert.equal(c.get('team().members[0].name'), 'Al');
  c.cloud.fail = null;
  fill(c, '#fMail', '');
  await act(c, 'Speichern');
  assert.equal(c.get('team().members[0].name'), 'Alex');
  c.close();
});

test('a team lead edits a member: the linked right is shown, the link and right never change', async () => {
  const c = await club(LEAD);
  await start(c, 'editMember("m2")');
  assert.equal($(c, '#fMail'), null);
  assert.equal($(c, '#fPerm'), null);
  assert.deepEqual(info(c), ['Verknüpftes Konto: Teamleiter – Zugriffe vergibt Staff.']);
  fill(c, '#fR', 'IGL');
  await act(c, 'Speichern');
  assert.deepEqual(c.json('["role", "uid", "email", "perm"].map((k) => team().members[1][k])'), ['IGL', 'u2', 'b@x.de', 'lead']);
  await start(c, 'editMember("m1")');
  assert.deepEqual(info(c), [], 'an unlinked member: no account line');
  await act(c, 'Abbrechen');
  const q = queries(c);
  await saved(c);
  assert.equal(queries(c), q);
  assert.equal(teamDoc(c, 't1').members.m2.role, 'IGL');
  c.close();
});

test('deleting a member reads every month first and removes its entries from all of them in the cloud', async () => {
  const c = await club(STAFF);
  assert.deepEqual(c.json('[...Store.loaded.t1]'), ['2025-01'], 'December is not loaded yet');
  // another client writes an entry of Al into the loaded month after this page read it
  const jan = c.cloud.get('tavaro_teams/t1/months/2025-01');
  jan.days['2025-01-20'] = { m: { m1: { s: 's' } } };
  c.cloud.put('tavaro_teams/t1/months/2025-01', jan);
  // and this page has an edit of its own not yet sent
  c.run('setEntry(team(), "2025-01-21", "m2", { s: "a" }); scheduleSave()');
  await start(c, 'editMember("m1")');
  await act(c, 'Löschen');
  assert.equal(title(c), 'Mitglied löschen?');
  assert.deepEqual(info(c), ['„Al“ und alle Einträge werden gelöscht. Tipp: Stattdessen auf „Inaktiv“ setzen behält die Historie.']);
  assert.deepEqual(actions(c), ['Abbrechen', 'Löschen']);
  await act(c, 'Löschen');
  assert.deepEqual(c.json('team().members.map((m) => m.id)'), ['m2']);
  assert.equal(c.get('team().days["2024-12-30"]'), undefined, 'a day left empty is cleaned up');
  await saved(c);
  const all = c.cloud.paths('tavaro_teams/t1/months/').map((p) => c.cloud.get(p));
  assert.equal(all.length, 2);
  for (const doc of all) for (const [k, d] of Object.entries(doc.days)) assert.ok(!('m1' in d.m), k);
  assert.deepEqual(c.cloud.get('tavaro_teams/t1/months/2025-01').days['2025-01-06'].m, { m2: { s: 'x' } });
  assert.deepEqual(c.cloud.get('tavaro_teams/t1/months/2025-01').days['2025-01-21'].m, { m2: { s: 'a' } }, 'the own edit was sent');
  assert.equal(teamDoc(c, 't1').members.m1, undefined);
  c.close();
});

test('deleting a linked member says the access ends; a failed month load deletes nothing; its undo records go with it', async () => {
  const c = await club(STAFF);
  c.run('undoStack.push({ teamId: "t1", day: "2025-01-09", mid: "m2", prev: { s: "a" } })');
  await start(c, 'editMember("m2")');
  await act(c, 'Löschen');
  assert.deepEqual(info(c), ['„Bea“ und alle Einträge werden gelöscht, der Zugriff auf das Team endet. Tipp: Stattdessen auf „Inaktiv“ setzen behält die Historie.']);
  c.cloud.fail = (call) => (/\/months\?/.test(call.url) ? { status: 500, body: { error: { message: 'Lesefehler' } } } : null);
  await act(c, 'Löschen');
  assert.equal($(c, '#toast').textContent, 'Konnte nicht alle Tage laden: Lesefehler');
  assert.equal(c.get('team().members.length'), 2, 'nothing deleted');
  assert.deepEqual(c.json('team().days["2025-01-06"].m.m2'), { s: 'x' });
  c.cloud.fail = null;
  await start(c, 'editMember("m2")');
  await act(c, 'Löschen');
  await act(c, 'Löschen');
  assert.deepEqual(c.json('team().members.map((m) => m.id)'), ['m1']);
  assert.equal(c.get('undoStack.length'), 0);
  await saved(c);
  assert.deepEqual(teamDoc(c, 't1').accessUids, []);
  c.close();
});

test('member ids from a shared document cannot break out of the table markup; the buttons still reach their member', async () => {
  const HOSTILE = [
    `x" onclick="window.__pwned=1" data-x="`,
    `'><img src=x onerror="window.__pwned=2">`,
    `');window.__pwned=3;('`,
    `</td></tr></table><script>window.__pwned=4</script>`,
  ];
  const c = await club(STAFF, { prepare: (cloud) => {
    const members = {};
    HOSTILE.forEach((id, i) => { members[id] = { name: `<b>N${i}</b>`, nick: '"q"', role: "'r'", active: true, order: i, uid: '', email: '', perm: '' }; });
    cloud.put('tavaro_teams/t1', { catId: 'c1', name: 'Team 1', order: 0, lastJoin: '', members, access: {}, accessUids: [] });
  } });
  c.run('switchTab("members")');
  const tbl = $(c, '#memberTable');
  assert.equal(tbl.querySelectorAll('img, script, b').length, 0, 'no markup from names or ids');
  const handlers = [...tbl.querySelectorAll('*')].flatMap((el) => [...el.attributes].map((a) => a.name)).filter((n) => n.startsWith('on'));
  assert.deepEqual(handlers, [], 'no inline handlers');
  assert.deepEqual($$(c, '#memberTable tbody .m-name').map((x) => x.textContent), ['<b>N0</b>', '<b>N1</b>', '<b>N2</b>', '<b>N3</b>']);
  assert.deepEqual($$(c, '#memberTable [data-act="edit"]').map((b) => b.dataset.mid), HOSTILE);
  for (const b of $$(c, '#memberTable button')) b.dispatchEvent(new c.window.MouseEvent('mouseover', { bubbles: true }));
  $$(c, '#memberTable [data-act="edit"]')[1].click();
  await settle(c, 40);
  assert.equal($(c, '#fN').value, '<b>N1</b>', 'the dialog of that member');
  fill(c, '#fR', 'Support');
  await act(c, 'Speichern');
  assert.equal(c.json(`team().members.find((m) => m.id === ${JSON.stringify(HOSTILE[1])}).role`), 'Support');
  $$(c, '#memberTable [data-act="down"]')[0].click();
  await settle(c);
  assert.deepEqual(c.json('team().members.map((m) => m.id)'), [HOSTILE[1], HOSTILE[0], HOSTILE[2], HOSTILE[3]]);
  assert.equal(c.get('window.__pwned'), undefined);
  await saved(c);
  assert.deepEqual(Object.keys(teamDoc(c, 't1').members).sort(), [...HOSTILE].sort());
  c.close();
});

test('a question that follows a dialog stays open when the closed dialog\'s late "close" event arrives', async () => {
  const c = await club(STAFF);
  await start(c, 'editTeam()');
  await act(c, 'Team löschen');
  assert.equal(title(c), 'Team löschen?');
  // the browser fires "close" for the closed dialog as a task of its own, after the next opened
  $(c, '#dlg').dispatchEvent(new c.window.Event('close'));
  await settle(c);
  assert.ok(dlgOpen(c), 'the question is still open');
  await act(c, 'Endgültig löschen');
  assert.deepEqual(c.json('db.teams.map((t) => t.id)'), ['t2']);
  // a dialog that the browser closed by itself still ends as Escape does
  c.run('window.__r = "pending"; openDlg("T", "", [{ label: "OK" }]).then((r) => { window.__r = r; })');
  c.run('$("#dlg").removeAttribute("open")');
  $(c, '#dlg').dispatchEvent(new c.window.Event('close'));
  await settle(c);
  assert.equal(c.get('window.__r'), null);
  c.close();
});

test('an edit made while the months are read for a member deletion is kept: the reading is dropped and done again', async () => {
  const { gate } = require('./store-support');
  const c = await club(STAFF);
  const held = gate();
  let lists = 0;
  c.cloud.hold = (call) => (/\/months\?/.test(call.url) && ++lists === 1 ? held : null);
  await start(c, 'editMember("m1")');
  await act(c, 'Löschen');
  await act(c, 'Löschen');
  assert.equal(lists, 1, 'the first reading waits');
  c.run('setEntry(team(), "2025-01-22", "m2", { s: "e" }); scheduleSave()');
  held.open();
  await settle(c, 10);
  assert.equal(lists, 2, 'read again after the edit was sent');
  assert.deepEqual(c.json('team().members.map((m) => m.id)'), ['m2']);
  assert.deepEqual(c.json('team().days["2025-01-22"].m'), { m2: { s: 'e' } }, 'the edit is still in the model');
  await saved(c);
  assert.deepEqual(c.cloud.get('tavaro_teams/t1/months/2025-01').days['2025-01-22'].m, { m2: { s: 'e' } });
  c.close();
});

test('desktop program: a category or team is deleted only once today\'s backup is in the data folder, else after asking again', async () => {
  // the desktop host's data API: the first write is refused (the backup of the start-up fails)
  const host = { version: 4, puts: [], refuse: 1 };
  const route = (url, init) => {
    if (url.endsWith('/api/ping')) return { body: { ok: true, version: host.version } };
    if (url.endsWith('/api/data') && init.method === 'PUT') {
      if (host.refuse-- > 0) return { status: 500, body: { error: 'Platte voll' } };
      const b = JSON.parse(init.body);
      host.puts.push({ base: b.baseVersion, teams: b.data.teams.map((t) => t.id) });
      return { body: { ok: true, version: ++host.version } };
    }
    return null;
  };
  const c = await club(STAFF, { exe: true, host: route });
  await settle(c, 10);
  assert.match($(c, '#toast').textContent, /^Tägliche Sicherung fehlgeschlagen: Platte voll/);
  assert.equal(host.puts.length, 0);
  await start(c, 'editTeam()');
  await act(c, 'Team löschen');
  await act(c, 'Endgültig löschen');
  await settle(c, 10);
  assert.deepEqual(host.puts, [{ base: 4, teams: ['t1', 't2'] }], 'the backup with the team, before the deletion');
  assert.deepEqual(c.json('db.teams.map((t) => t.id)'), ['t2']);

  // the backup cannot be written: the question comes again, and "Abbrechen" deletes nothing
  host.refuse = 99;
  c.run('localStorage.clear()');                    // today's backup no longer known as written
  await start(c, 'editCategory("c2")');
  await act(c, 'Kategorie löschen');
  await act(c, 'Endgültig löschen');
  await settle(c, 10);
  assert.equal(title(c), 'Ohne Sicherung löschen?');
  assert.deepEqual($$(c, '#dlgBody p.info').map((p) => p.textContent),
    ['Die tägliche Sicherung konnte nicht in den Datenordner geschrieben werden. Trotzdem endgültig löschen?']);
  await act(c, 'Abbrechen');
  assert.deepEqual(c.json('db.categories.map((x) => x.id)'), ['c1', 'c2']);
  await start(c, 'editCategory("c2")');
  await act(c, 'Kategorie löschen');
  await act(c, 'Endgültig löschen');
  await settle(c, 10);
  await act(c, 'Endgültig löschen');
  assert.deepEqual(c.json('db.categories.map((x) => x.id)'), ['c1'], 'deleted when the user says so again');
  assert.deepEqual(c.json('db.teams'), []);
  c.close();
});
