'use strict';
// Backups: the export (every month loaded first, with one list request per team not loaded),
// reading and normalising a backup file, the import with its question and safety copy, and the
// daily backup into the desktop host's data file, all with the real store against the
// in-memory document service (and, in desktop mode, a stand-in of the host's data API).
const test = require('node:test');
const assert = require('node:assert/strict');
const { workspace, teamDoc, click, FakeHost } = require('./workspace-kit');
const { gate } = require('./store-support');

function club(cloud) {
  cloud.put('tavaro_config/main', { types: ['Training', 'Match'], excusedNeutral: true, lateCounts: false, defFrom: '18:00', defTo: '22:00' });
  cloud.put('tavaro_categories/c1', { name: 'Rainbow Six Siege', color: '#3b82f6', order: 0 });
  cloud.put('tavaro_categories/c2', { name: 'Overwatch 2', color: '#f97316', order: 1 });
  cloud.put('tavaro_teams/t1', teamDoc('c1', 'Team 1', 0, [['m1', 'Al'], ['m2', 'Bea']]));
  cloud.put('tavaro_teams/t2', teamDoc('c2', 'Team 1', 1, [['m3', 'Cem']]));
  cloud.put('tavaro_teams/t3', teamDoc('c2', 'Team 2', 2, []));
  cloud.put('tavaro_teams/t1/months/2025-01', { days: { '2025-01-06': { type: 'Training', m: { m1: { s: 'a', f: '18:00' }, m2: { s: 'x' } } } } });
  cloud.put('tavaro_teams/t1/months/2024-12', { days: { '2024-12-30': { m: { m1: { s: 'e' } } } } });
  cloud.put('tavaro_teams/t2/months/2024-06', { days: { '2024-06-03': { note: 'Cup', m: { m3: { s: 'a' } } } } });
}
const monthLists = (c) => c.fetch.calls.filter((x) => x.method === 'GET' && /\/months\?/.test(x.url)).map((x) => x.url.match(/tavaro_teams\/([^/]+)\/months/)[1]);
const monthReads = (c) => c.fetch.calls.filter((x) => x.method === 'GET' && /\/months\/\d{4}-\d{2}/.test(x.url));
const teamsIn = (cloud) => cloud.paths('tavaro_teams/').filter((p) => p.split('/').length === 2).sort();
const monthsIn = (cloud) => cloud.paths('tavaro_teams/').filter((p) => p.includes('/months/')).sort();

/// Chooses a file with this text in the settings dialog's file field (the dialog opened first).
async function choose(c, text, name = 'sicherung.json') {
  click(c, '#settingsBtn');
  await c.settle();
  const f = c.$('#sFile');
  assert.ok(f, 'the settings dialog shows the file field');
  Object.defineProperty(f, 'files', { value: [new c.window.File([text], name, { type: 'application/json' })], configurable: true });
  f.dispatchEvent(new c.window.Event('change', { bubbles: true }));
  await c.settle();
}
const dlgButton = (c, label) => [...c.$$('#dlgActions button')].find((b) => b.textContent === label);

test('backup export: every month of every team loaded first (one list per team), then the whole model as indented JSON', async () => {
  const c = await workspace({ prepare: club });
  assert.deepEqual(monthLists(c), []);
  const reads = monthReads(c).length;
  c.run('exportBackup()');
  await c.settle();
  assert.deepEqual(monthLists(c).sort(), ['t1', 't2', 't3']);
  assert.equal(monthReads(c).length, reads, 'no read per month: the listing brings their content');
  const d = await c.download();
  assert.equal(d.name, 'Tavaro-Anwesenheit-Sicherung ' + c.get('todayISO()') + '.json');
  assert.equal(d.type, 'application/json');
  assert.equal(d.text, JSON.stringify(JSON.parse(d.text), null, 2), 'indented by two blanks');
  const b = JSON.parse(d.text);
  assert.deepEqual(Object.keys(b), ['types', 'settings', 'categories', 'teams']);
  assert.deepEqual(b.types, ['Training', 'Match']);
  assert.equal(b.settings.lateCounts, false);
  assert.equal(b.settings.defFrom, '18:00');
  assert.deepEqual(b.categories.map((x) => x.name), ['Rainbow Six Siege', 'Overwatch 2']);
  assert.deepEqual(b.teams.map((t) => [t.id, t.name, t.members.map((m) => m.name)]), [['t1', 'Team 1', ['Al', 'Bea']], ['t2', 'Team 1', ['Cem']], ['t3', 'Team 2', []]]);
  assert.deepEqual(Object.keys(b.teams[0].days).sort(), ['2024-12-30', '2025-01-06']);
  assert.deepEqual(b.teams[1].days['2024-06-03'], { note: 'Cup', m: { m3: { s: 'a' } } });
  assert.deepEqual(b, c.json('backupData()'), 'backupData gives the same content');
  assert.deepEqual(c.toasts.slice(-1), ['Sicherung gespeichert (Ordner „Downloads“)']);
  assert.ok(c.toasts.includes('Sicherung wird erstellt …'));
  assert.ok(c.toasts.includes('Sicherung wird erstellt … (Team 2 von 3)'), 'progress: ' + c.toasts.join(' | '));
  // a second export lists nothing again
  c.run('exportBackup()');
  await c.settle();
  assert.equal(monthLists(c).length, 3);
  c.close();
});

test('backup export with months that cannot be loaded: the toast says so and the file holds what is loaded', async () => {
  const c = await workspace({ prepare: club });
  c.cloud.fail = (call) => (/tavaro_teams\/t2\/months\?/.test(call.url) ? { status: 500, body: { error: { message: 'INTERNAL' } } } : null);
  c.run('exportBackup()');
  await c.settle();
  assert.ok(c.toasts.some((t) => /^Nicht alle Monate geladen: \S/.test(t)), c.toasts.join(' | '));
  assert.ok(!c.toasts.includes('Sicherung gespeichert (Ordner „Downloads“)'));
  const b = JSON.parse((await c.download()).text);
  assert.equal(Object.keys(b.teams[0].days).length, 2, 'the other teams are complete');
  assert.deepEqual(b.teams[1].days, {}, 'the team whose months failed has what is loaded');
  c.close();
});

test('reading a backup file: clear errors for what is no backup, the one-time category again, preferences from this browser', async () => {
  const c = await workspace({ prepare: club });
  c.run('localStorage.setItem("tvr_prefs", JSON.stringify({ quickMode: true, collapsed: { cx: true } }))');
  const errs = [['{"teams": 3', 'Die Datei ist kein gültiges JSON.'], ['{"categories": []}', 'Keine gültige Sicherung'],
    ['[1, 2]', 'Keine gültige Sicherung'], ['{"teams": {"a": 1}}', 'Keine gültige Sicherung'], ['"x"', 'Keine gültige Sicherung'], ['', 'Die Datei ist kein gültiges JSON.'],
    // the desktop program's data file (and its copies in "Sicherungen") holds the backup as `data`
    ['{"version": 4, "saved": "2026-12-30T10:00:00Z", "data": {"categories": []}}', 'Keine gültige Sicherung'],
    ['{"version": 4, "data": {"teams": "x"}}', 'Keine gültige Sicherung'],
    ['{"teams": null, "data": {"teams": []}}', 'Keine gültige Sicherung']];
  for (const [text, msg] of errs) {
    assert.equal(c.get(`(() => { try { parseBackup(${JSON.stringify(text)}); return 'ok'; } catch (e) { return e.message; } })()`), msg, text);
  }
  const inFile = { types: ['Training'], categories: [{ id: 'k', name: 'Overwatch 2', color: '#f97316' }],
    teams: [{ id: 'tF', catId: 'k', name: 'F', members: [], days: {} }] };
  c.window.__f = JSON.stringify({ version: 9, saved: '2026-12-30T10:00:00Z', data: inFile });
  assert.deepEqual(c.json('parseBackup(window.__f)'), inFile, 'a data file is read as the backup it holds');
  const model = (backup) => {
    c.window.__b = JSON.stringify(backup);
    return c.json('importModel(parseBackup(window.__b))');
  };
  // marker removed: without an overwatch category "Overwatch 2" comes in at the second place
  const m1 = model({ teams: [{ id: 'tA', catId: 'cA', name: 'A', members: [{ id: 'x', name: 'X' }], days: {} }],
    categories: [{ id: 'cA', name: 'Valorant', color: '#ef4444' }, { id: 'cB', name: 'CS2', color: '#eab308' }],
    settings: { owAdded: true, quickMode: false, collapsed: {}, lateCounts: false, firebase: { projectId: 'other', apiKey: 'k' } } });
  assert.deepEqual(m1.categories.map((x) => x.name), ['Valorant', 'Overwatch 2', 'CS2']);
  assert.equal(m1.settings.owAdded, true);
  assert.equal(m1.settings.lateCounts, false, 'club settings from the file');
  assert.equal(m1.settings.excusedNeutral, true, 'missing ones get their default');
  assert.equal(m1.settings.quickMode, true, 'quick mode from this browser');
  assert.deepEqual(m1.settings.collapsed, { cx: true });
  assert.equal(m1.settings.firebase, undefined, 'the file never changes the connection');
  assert.equal(m1.teams[0].members[0].active, true);
  assert.deepEqual(m1.types, ['Training', 'Scrim', 'Match', 'Turnier', 'Meeting', 'VOD-Review']);
  // an overwatch category present: nothing inserted
  const m2 = model({ teams: [], categories: [{ id: 'c', name: 'overwatch 2 (EU)', color: '#fff' }] });
  assert.deepEqual(m2.categories.map((x) => x.name), ['overwatch 2 (EU)']);
  // old data of one team per game, ids missing, day keys that are no dates
  const m3 = model({ teams: [{ name: 'Apex', color: '#ef4444', members: [{ name: 'NoId' }],
    days: { '2025-02-03': { m: {} , note: 'ok' }, 'foo': { m: {} }, '2025-02-30x': { m: {} }, '2025-02-04': 7 } }], categories: 'x', types: [] });
  assert.deepEqual(m3.categories.map((x) => x.name), ['Apex', 'Overwatch 2']);
  assert.equal(m3.teams[0].name, 'Team 1');
  assert.equal(m3.teams[0].catId, m3.categories[0].id);
  assert.ok(m3.teams[0].id && m3.teams[0].members[0].id, 'fresh ids for records without one');
  assert.deepEqual(Object.keys(m3.teams[0].days), ['2025-02-03']);
  // a member with a numeric id keeps its entries
  const m4 = model({ teams: [{ id: 7, catId: 'c', name: 'T', members: [{ id: 5, name: 'Fünf' }], days: { '2025-02-03': { m: { 5: { s: 'a' } } } } }],
    categories: [{ id: 'c', name: 'Overwatch' }] });
  assert.deepEqual([m4.teams[0].id, m4.teams[0].members[0].id], ['7', '5']);
  assert.deepEqual(m4.teams[0].days['2025-02-03'].m['5'], { s: 'a' });
  c.close();
});

test('import: the settings dialog closes unapplied, "Abbrechen" changes nothing', async () => {
  const c = await workspace({ prepare: club });
  click(c, '#settingsBtn');
  await c.settle();
  c.$('#sL').checked = true;                       // a change in the dialog that must not be applied
  c.$('#sT').value = 'Nur, Das';
  const f = c.$('#sFile');
  Object.defineProperty(f, 'files', { value: [new c.window.File([JSON.stringify({ teams: [{ id: 'n1', name: 'N', catId: 'c1', members: [], days: {} }], categories: [] })], 's.json')] });
  f.dispatchEvent(new c.window.Event('change', { bubbles: true }));
  await c.settle();
  assert.equal(c.$('#dlgTitle').textContent, 'Sicherung importieren?');
  assert.equal(c.$('#dlgBody .info').textContent, 'Die aktuellen Daten werden durch die Sicherung (1 Teams) ersetzt.');
  assert.deepEqual(c.$$('#dlgActions button').map((b) => [b.textContent, b.className]), [['Abbrechen', 'btn ghost'], ['Ersetzen', 'btn danger']]);
  assert.ok(c.$('#dlgBody [data-backup-now]'), 'web mode offers the current data as a download');
  assert.equal(c.get('db.settings.lateCounts'), false, 'the settings dialog closed without applying its inputs');
  assert.deepEqual(c.json('db.types'), ['Training', 'Match']);
  const commits = c.cloud.commits.length;
  click(c, dlgButton(c, 'Abbrechen'));
  await c.settle(600);
  assert.deepEqual(c.json('db.teams.map((t) => t.id)'), ['t1', 't2', 't3']);
  assert.equal(c.cloud.commits.length, commits);
  assert.equal(c.get('dlgOpen()'), false);
  c.close();
});

test('import of a backup of two teams into three with other ids leaves exactly the two, and the old teams\' months are gone', async () => {
  const c = await workspace({ prepare: club });
  const backup = {
    types: ['Scrim'], settings: { excusedNeutral: false, lateCounts: true, defFrom: '17:00', defTo: '21:00', owAdded: true },
    categories: [{ id: 'k1', name: 'Valorant', color: '#ef4444' }],
    teams: [
      { id: 'b1', catId: 'k1', name: 'Alpha', members: [{ id: 'p1', name: 'Pia', nick: '', role: '', active: true }],
        days: { '2025-03-03': { m: { p1: { s: 'a' } } } } },
      { id: 'b2', catId: 'k1', name: 'Beta', members: [], days: {} },
    ],
  };
  await choose(c, JSON.stringify(backup));
  const from = c.fetch.calls.length;
  const held = gate();
  c.cloud.hold = (call) => (/:commit$/.test(call.url) ? held : null);   // the save's commit waits
  click(c, dlgButton(c, 'Ersetzen'));
  await c.settle(0);
  const lists = c.fetch.calls.slice(from).filter((x) => x.method === 'GET' && /\/months\?/.test(x.url));
  assert.deepEqual(lists.map((x) => x.url.match(/tavaro_teams\/([^/]+)\/months/)[1]).sort(), ['t1', 't2', 't3', 't1', 't2', 't3'].sort(),
    'every month of the current model loaded first, then the deleted teams\' months listed by the save');
  c.cloud.hold = null;
  held.open();
  assert.equal(c.toasts[c.toasts.length - 1], 'Sicherung importiert');
  assert.equal(c.get('currentTeamId'), 'b1');
  assert.equal(c.$('#teamName').textContent, 'Valorant›Alpha');
  await c.settle(10);                              // the save is scheduled without delay
  assert.equal(c.get('dirty'), false);
  assert.deepEqual(teamsIn(c.cloud), ['tavaro_teams/b1', 'tavaro_teams/b2']);
  assert.deepEqual(monthsIn(c.cloud), ['tavaro_teams/b1/months/2025-03']);
  assert.deepEqual(c.cloud.get('tavaro_teams/b1/months/2025-03').days, { '2025-03-03': { m: { p1: { s: 'a' } } } });
  assert.deepEqual(c.cloud.paths('tavaro_categories/').sort(), ['tavaro_categories/k1', 'tavaro_categories/' + c.get('db.categories[1].id')].sort());
  assert.deepEqual(c.json('db.categories.map((x) => x.name)'), ['Valorant', 'Overwatch 2'], 'the one-time category again');
  const cfg = c.cloud.get('tavaro_config/main');
  assert.deepEqual([cfg.types, cfg.excusedNeutral, cfg.defFrom], [['Scrim'], false, '17:00']);
  c.close();
});

test('a backup exported and imported again leaves the data unchanged', async () => {
  const c = await workspace({ prepare: club });
  c.run('exportBackup()');
  await c.settle();
  const exported = (await c.download()).text;
  const before = c.cloud.paths('').map((p) => [p, c.cloud.get(p)]);
  // change the data after the export: an entry, a member, a team
  // (a team with a loaded month deleted, so that its import must write that month anew)
  c.run('setEntry(teamById("t1"), "2025-01-06", "m2", { s: "a" }); teamById("t3").members.push({ id: "m9", name: "Neu", active: true }); db.teams.splice(1, 1); scheduleSave(0);');
  await c.settle(10);
  assert.equal(c.cloud.get('tavaro_teams/t2'), undefined);
  assert.equal(c.cloud.get('tavaro_teams/t2/months/2024-06'), undefined);
  await choose(c, exported);
  click(c, dlgButton(c, 'Ersetzen'));
  await c.settle(10);
  await c.settle(10);
  const after = c.cloud.paths('').map((p) => [p, c.cloud.get(p)]);
  assert.deepEqual(after, before, 'the cloud holds again what it held at the export');
  c.close();
});

test('web mode: "Aktuelle Daten vorher sichern" downloads the current data and leaves the question open', async () => {
  const c = await workspace({ prepare: club });
  await choose(c, JSON.stringify({ teams: [], categories: [] }));
  click(c, '#dlgBody [data-backup-now]');
  await c.settle();
  const d = await c.download();
  assert.match(d.name, /^Tavaro-Anwesenheit-Sicherung \d{4}-\d{2}-\d{2}\.json$/);
  assert.deepEqual(JSON.parse(d.text).teams.map((t) => t.id), ['t1', 't2', 't3']);
  assert.equal(Object.keys(JSON.parse(d.text).teams[1].days).length, 1, 'with all months');
  assert.equal(c.get('dlgOpen()'), true);
  assert.equal(c.$('#dlgTitle').textContent, 'Sicherung importieren?');
  c.close();
});

test('import failures: a file that is no backup, or months that cannot be loaded, change nothing', async () => {
  const c = await workspace({ prepare: club });
  await choose(c, '{"teams": 1}');
  assert.equal(c.toasts[c.toasts.length - 1], 'Import fehlgeschlagen: Keine gültige Sicherung');
  assert.equal(c.get('dlgOpen()'), true, 'the settings dialog stays for another try');
  c.run('finishDlg(null)');
  await choose(c, 'not json');
  assert.equal(c.toasts[c.toasts.length - 1], 'Import fehlgeschlagen: Die Datei ist kein gültiges JSON.');
  c.run('finishDlg(null)');
  c.cloud.fail = (call) => (/tavaro_teams\/t3\/months\?/.test(call.url) ? 'offline' : null);
  await choose(c, JSON.stringify({ teams: [] }));
  click(c, dlgButton(c, 'Ersetzen'));
  await c.settle(600);
  assert.match(c.toasts[c.toasts.length - 1], /^Import fehlgeschlagen: Nicht alle Monate der aktuellen Daten geladen: /);
  assert.deepEqual(c.json('db.teams.map((t) => t.id)'), ['t1', 't2', 't3']);
  assert.deepEqual(teamsIn(c.cloud), ['tavaro_teams/t1', 'tavaro_teams/t2', 'tavaro_teams/t3']);
  c.close();
});

test('desktop mode: the import writes the current model into the host\'s data file first, and stops when it cannot', async () => {
  const host = new FakeHost();
  const c = await workspace({ prepare: club, exe: true, host });
  await c.settle();
  host.puts.length = 0;
  await choose(c, JSON.stringify({ teams: [{ id: 'b1', catId: 'k', name: 'B', members: [], days: {} }], categories: [{ id: 'k', name: 'X' }] }));
  assert.equal(c.$('#dlgBody .note').textContent, 'Die aktuellen Daten werden vorher im Datenordner gesichert (in „anwesenheit-daten.json“, ' +
    'ab dem nächsten Tag auch im Ordner „Sicherungen“); diese Dateien lassen sich hier wieder importieren.');
  assert.ok(c.$('#dlgBody [data-backup-now]'), 'the download is offered too (a second import on the same day writes over the data file)');
  host.fail = (p, method) => (method === 'PUT' ? { status: 500, body: { error: 'Datendatei ist beschädigt: syntax error' } } : null);
  click(c, dlgButton(c, 'Ersetzen'));
  await c.settle(600);
  assert.equal(c.toasts[c.toasts.length - 1],
    'Import fehlgeschlagen: Die aktuellen Daten konnten nicht gesichert werden: Datendatei ist beschädigt: syntax error');
  assert.deepEqual(c.json('db.teams.map((t) => t.id)'), ['t1', 't2', 't3'], 'nothing replaced');
  assert.ok(host.puts.every((p) => p.force === false), 'never forced');
  host.fail = null;
  const v = host.version;
  c.run('finishDlg(null)');
  await choose(c, JSON.stringify({ teams: [{ id: 'b1', catId: 'k', name: 'B', members: [], days: {} }], categories: [{ id: 'k', name: 'X' }] }));
  click(c, dlgButton(c, 'Ersetzen'));
  await c.settle(10);
  assert.equal(host.version, v + 1);
  const last = host.puts[host.puts.length - 1];
  assert.deepEqual([last.force, last.baseVersion], [false, v]);
  assert.deepEqual(host.data.teams.map((t) => [t.id, Object.keys(t.days).length]), [['t1', 2], ['t2', 1], ['t3', 0]],
    'the model as it was before the import, with all its months');
  assert.equal(c.toasts[c.toasts.length - 1], 'Sicherung importiert');
  assert.deepEqual(c.json('db.teams.map((t) => t.id)'), ['b1']);
  await c.settle(10);
  assert.deepEqual(teamsIn(c.cloud), ['tavaro_teams/b1']);
  // the replaced data comes back from the data file, chosen as it lies in the data folder
  await choose(c, JSON.stringify({ version: host.version, saved: '2026-12-30T10:00:00Z', data: host.data }), 'anwesenheit-daten.json');
  assert.equal(c.$('#dlgBody .info').textContent, 'Die aktuellen Daten werden durch die Sicherung (3 Teams) ersetzt.');
  click(c, dlgButton(c, 'Ersetzen'));
  await c.settle(10);
  assert.equal(c.toasts[c.toasts.length - 1], 'Sicherung importiert');
  assert.deepEqual(teamsIn(c.cloud), ['tavaro_teams/t1', 'tavaro_teams/t2', 'tavaro_teams/t3']);
  assert.deepEqual(monthsIn(c.cloud), ['tavaro_teams/t1/months/2024-12', 'tavaro_teams/t1/months/2025-01', 'tavaro_teams/t2/months/2024-06']);
  assert.deepEqual(c.cloud.get('tavaro_teams/t1/months/2025-01').days['2025-01-06'].m.m1, { s: 'a', f: '18:00' });
  c.close();
});
