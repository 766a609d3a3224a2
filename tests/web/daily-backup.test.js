'use strict';
// The daily backup of desktop mode: after a staff member's data loaded, the whole model (all
// months loaded, the backup file's content) goes once a day into the desktop host's data file
// through PUT /api/data under its version check, in the background with its progress in the
// save line; failures are reported once and never leave a partial backup.
const test = require('node:test');
const assert = require('node:assert/strict');
const { workspace, teamDoc, FakeHost, click } = require('./workspace-kit');
const { gate } = require('./store-support');

function club(cloud) {
  cloud.put('tavaro_categories/c1', { name: 'Rainbow Six Siege', color: '#3b82f6', order: 0 });
  cloud.put('tavaro_teams/t1', teamDoc('c1', 'Team 1', 0, [['m1', 'Al'], ['m2', 'Bea', { uid: 'u2', email: 'b@x.de', perm: 'lead' }]]));
  cloud.put('tavaro_teams/t2', teamDoc('c1', 'Team 2', 1, [['m3', 'Cem']]));
  cloud.put('tavaro_teams/t3', teamDoc('c1', 'Team 3', 2, []));
  cloud.put('tavaro_teams/t1/months/2025-01', { days: { '2025-01-06': { m: { m1: { s: 'a' }, m2: { s: 'x' } } } } });
  cloud.put('tavaro_teams/t1/months/2024-11', { days: { '2024-11-04': { m: { m1: { s: 'e' } } } } });
  cloud.put('tavaro_teams/t2/months/2023-05', { days: { '2023-05-02': { note: 'Alt', m: { m3: { s: 'a' } } } } });
}
const apiCalls = (c, path) => c.fetch.calls.filter((x) => x.url.endsWith(path));
const record = (c) => c.json('JSON.parse(localStorage.getItem("tvr_daily_backup"))');

test('after a staff member\'s data loaded, the whole model with all months goes into the host\'s data file once', async () => {
  const host = new FakeHost();
  const c = await workspace({ prepare: club, exe: true, host });
  await c.settle();
  assert.equal(host.puts.length, 1);
  const put = host.puts[0];
  assert.deepEqual([put.baseVersion, put.force], [0, false]);
  assert.deepEqual(put.data, c.json('backupData()'), 'the backup file\'s content');
  assert.deepEqual(put.data.teams.map((t) => [t.id, Object.keys(t.days).sort()]),
    [['t1', ['2024-11-04', '2025-01-06']], ['t2', ['2023-05-02']], ['t3', []]], 'every month of every team');
  assert.equal(host.version, 1);
  assert.deepEqual(record(c), { day: c.get('todayISO()'), version: 1 });
  assert.equal(c.$('#saveState').textContent, 'Bereit', 'the save line shows again what it showed');
  assert.deepEqual(c.toasts.filter((t) => /Sicherung/.test(t)), []);
  // the same day again: one ping to read the version, nothing written
  const pings = apiCalls(c, '/api/ping').length;
  assert.equal(await c.get('ensureDailyBackup()'), true);
  assert.equal(host.puts.length, 1);
  assert.equal(apiCalls(c, '/api/ping').length, pings + 1);
  // another writer changed the file since: today's backup is written again, on its version
  host.version = 7;
  assert.equal(await c.get('ensureDailyBackup()'), true);
  assert.deepEqual(host.puts.map((p) => p.baseVersion), [0, 7]);
  assert.equal(record(c).version, 8);
  c.close();
});

test('a new day: the check every ten minutes writes the day\'s backup, and the host keeps the previous file as its copy', async () => {
  const host = new FakeHost();
  const c = await workspace({ prepare: club, exe: true, host });
  await c.settle();
  assert.equal(host.puts.length, 1);
  await c.clock.tick(10 * 60 * 1000);
  assert.equal(host.puts.length, 1, 'nothing to do on the same day');
  c.run('localStorage.setItem("tvr_daily_backup", JSON.stringify({ day: "2000-01-01", version: 1 }))');
  host.day = 'd2';
  await c.clock.tick(10 * 60 * 1000);
  await c.settle();
  assert.equal(host.puts.length, 2);
  assert.equal(host.backups.length, 1, 'the first save of the new day copied the previous file away');
  assert.deepEqual(host.backups[0], host.puts[0].data);
  c.close();
});

test('the backup runs in the background: progress in the save line, editing goes on, a save\'s state is not overwritten', async () => {
  const host = new FakeHost();
  const held = gate();
  const c = await workspace({ prepare(cloud) {
    club(cloud);
    cloud.hold = (call) => (/tavaro_teams\/t2\/months\?/.test(call.url) ? held : null);
  }, exe: true, host, ym: '2025-01' });
  await c.settle();
  assert.equal(c.$('#saveState').textContent, 'Tägliche Sicherung … 2/3');
  assert.equal(host.puts.length, 0);
  // an edit in the grid while the backup waits
  c.run('db.settings.quickMode = true');
  click(c, '#gridWrap td.c[data-day="2025-01-07"][data-mid="m1"]');
  assert.equal(c.$('#saveState').textContent, 'Speichert …');
  await c.settle(500);
  assert.match(c.$('#saveState').textContent, /^Gespeichert · \d\d:\d\d$/);
  assert.deepEqual(c.cloud.get('tavaro_teams/t1/months/2025-01').days['2025-01-07'].m.m1, { s: 'a' });
  const saved = c.$('#saveState').textContent;
  c.cloud.hold = null;
  held.open();
  await c.settle();
  assert.equal(host.puts.length, 1);
  assert.deepEqual(host.puts[0].data.teams[0].days['2025-01-07'].m.m1, { s: 'a' }, 'the edit is in the backup');
  assert.equal(c.$('#saveState').textContent, saved, 'the save line shows the save\'s own state again');
  c.close();
});

test('a write refused because another window wrote meanwhile is tried once more on the new version, never forced', async () => {
  const host = new FakeHost();
  let refusals = 1;
  host.fail = (p, method) => {
    if (method !== 'PUT' || refusals <= 0) return null;
    refusals--;
    host.version = 5;
    return { status: 409, body: { error: 'conflict', version: 5 } };
  };
  const c = await workspace({ prepare: club, exe: true, host });
  await c.settle();
  assert.equal(host.version, 6);
  assert.deepEqual(host.puts.map((p) => [p.baseVersion, p.force]), [[5, false]]);
  assert.deepEqual(record(c).version, 6);
  // refused twice in a row: reported, nothing forced
  refusals = 2;
  c.run('localStorage.removeItem("tvr_daily_backup")');
  host.fail = (p, method) => (method === 'PUT' ? { status: 409, body: { error: 'conflict', version: host.version } } : null);
  assert.equal(await c.get('ensureDailyBackup()'), false);
  assert.equal(c.toasts[c.toasts.length - 1], 'Tägliche Sicherung fehlgeschlagen: Die Datendatei wurde gleichzeitig von anderer Stelle geändert.');
  c.close();
});

test('failures are reported once; months that cannot be loaded leave the data file alone', async () => {
  const host = new FakeHost();
  host.fail = (p, method) => (method === 'PUT' ? { status: 500, body: { error: 'Datendatei ist beschädigt: [json.exception.parse_error.101]' } } : null);
  const c = await workspace({ prepare: club, exe: true, host });
  await c.settle();
  assert.deepEqual(c.toasts.filter((t) => /Sicherung/.test(t)), ['Tägliche Sicherung fehlgeschlagen: Datendatei ist beschädigt: [json.exception.parse_error.101]']);
  assert.equal(record(c), null);
  assert.equal(await c.get('ensureDailyBackup()'), false);
  assert.equal(c.toasts.filter((t) => /Sicherung/.test(t)).length, 1, 'not reported a second time');
  assert.ok(host.puts.every((p) => p.force === false));
  host.fail = null;
  c.cloud.fail = (call) => (/tavaro_teams\/t3\/months\?/.test(call.url) ? { status: 503, body: { error: { message: 'UNAVAILABLE' } } } : null);
  const n = host.puts.length;
  c.run('Store.allLoaded = {}');
  assert.equal(await c.get('ensureDailyBackup()'), false);
  assert.equal(host.puts.length, n, 'no partial backup');
  assert.equal(c.$('#saveState').textContent, 'Bereit');
  c.cloud.fail = null;
  assert.equal(await c.get('ensureDailyBackup()'), true);
  assert.equal(host.puts.length, n + 1);
  c.close();
});

test('a host that takes the write but never answers: the backup fails after its time limit, reported once, and the save line is freed', async () => {
  const host = new FakeHost();
  let held = 0;
  host.fail = (p, method) => (method === 'PUT' ? (held++, new Promise(() => {})) : null);
  const c = await workspace({ prepare: club, exe: true, host });
  await c.settle();
  assert.equal(held, 1);
  assert.match(c.$('#saveState').textContent, /Tägliche Sicherung wird geschrieben/);
  await c.clock.tick(c.get('HOST_WRITE_MS') - 1000);
  assert.deepEqual(c.toasts.filter((t) => /Sicherung/.test(t)), [], 'a long write is no failure yet');
  await c.clock.tick(1000);
  await c.settle();
  assert.deepEqual(c.toasts.filter((t) => /Sicherung/.test(t)), ['Tägliche Sicherung fehlgeschlagen: Keine Verbindung zum Programm.']);
  assert.equal(c.$('#saveState').textContent, 'Bereit');
  assert.equal(record(c), null, 'not marked as written');
  c.close();
});

test('only for staff in desktop mode, online and signed in: web mode has nothing to do, others write nothing', async () => {
  const web = await workspace({ prepare: club });
  await web.settle();
  assert.equal(await web.get('ensureDailyBackup()'), true);
  assert.deepEqual(web.fetch.calls.filter((x) => /\/api\//.test(x.url)), []);
  web.close();

  const host = new FakeHost();
  const lead = await workspace({ prepare: club, exe: true, host, who: { uid: 'u2', leader: false, email: 'b@x.de', name: 'Bea' } });
  await lead.settle();
  assert.equal(await lead.get('ensureDailyBackup()'), false);
  assert.equal(host.puts.length, 0, 'a team lead\'s model is not the whole data');
  lead.close();

  const host2 = new FakeHost();
  const held = gate();
  const c = await workspace({ prepare(cloud) {
    club(cloud);
    cloud.hold = (call) => (/tavaro_teams\/t1\/months\?/.test(call.url) ? held : null);
  }, exe: true, host: host2 });
  await c.settle();
  c.run('logout()');                               // signed out while the months load
  c.cloud.hold = null;
  held.open();
  await c.settle();
  assert.equal(host2.puts.length, 0, 'nothing written for a session that ended');
  c.close();

  const host3 = new FakeHost();
  const off = await workspace({ prepare: club, exe: true, host: host3 });
  await off.settle();
  off.run('localStorage.removeItem("tvr_daily_backup"); Store.offline = true;');
  const before = off.toasts.length;
  assert.equal(await off.get('ensureDailyBackup()'), false);
  assert.equal(host3.puts.length, 1, 'only the first one, written while online');
  assert.equal(off.toasts.length, before, 'offline is no failure to report');
  off.close();
});
