'use strict';
// Saving, the full load, month loading and polling.
const test = require('node:test');
const assert = require('node:assert');
const { closeAll, storeClient, loadedClient, seedCloud, FakeCloud, gate } = require('./store-support');

test.afterEach(closeAll);

async function until(cond) {
  for (let i = 0; i < 500 && !cond(); i++) await new Promise((r) => setTimeout(r, 2));
  assert.ok(cond(), 'condition not reached');
}

const ready = (who) => loadedClient({ who });

// ---------------------------------------------------------------------------------------
// storeSync

test('edits made while a commit runs are not part of it and go out with the next save', async () => {
  const c = await ready();
  const g = gate();
  c.cloud.hold = (call) => (call.url.endsWith(':commit') ? g : null);
  c.run('T1.days["2025-01-07"] = { m: { m1: { s: "a" } } };');
  const p = c.wait('storeSync()');
  await until(() => c.calls.length === 1);
  c.run('T1.days["2025-01-07"].m.m2 = { s: "x" };');
  g.open();
  assert.strictEqual(await p, 1);
  assert.deepStrictEqual(c.json('Object.keys(Store.snapshot.months.t1["2025-01"]["2025-01-07"].m)'), ['m1']);
  c.cloud.hold = null;
  assert.strictEqual(await c.wait('storeSync()'), 1);
  assert.deepStrictEqual(c.cloud.commits[1][0].updateMask.fieldPaths, ['days.`2025-01-07`.m.m2']);
  assert.strictEqual(await c.wait('storeSync()'), 0);
});

test('a deleted team leaves the snapshot with its months, so the same team brought back has every month written again', async () => {
  const c = await ready();
  c.run('var kept = JSON.parse(JSON.stringify(T1)); db.teams = db.teams.filter((t) => t.id !== "t1");');
  await c.wait('storeSync()');
  assert.deepStrictEqual(c.json('[Object.keys(Store.snapshot.teams), Object.keys(Store.snapshot.months)]'), [['t2'], ['t2']]);
  assert.strictEqual(c.cloud.get('tavaro_teams/t1/months/2025-01'), undefined);
  // the team comes back (a restored backup keeps its id and days): its month goes up again
  c.run('db.teams.unshift(kept);');
  await c.wait('storeSync()');
  assert.deepStrictEqual(Object.keys(c.cloud.get('tavaro_teams/t1/months/2025-01').days).sort(), ['2025-01-06', '2025-01-08']);
});

test('a failing commit raises its error and keeps the snapshot, so the next save sends the same', async () => {
  for (const [fail, status] of [[{ status: 403, body: { error: { message: 'PERMISSION_DENIED: no' } } }, 403], ['offline', undefined]]) {
    const c = await ready({ uid: 'u2', leader: false });
    c.run('T1.name = "Neu";');
    c.cloud.fail = (call) => (call.url.endsWith(':commit') ? fail : null);
    const err = await c.wait('storeSync().then(() => null, (e) => [e.status === undefined ? "none" : e.status, Store.offline])');
    assert.deepStrictEqual(err, [status === undefined ? 'none' : status, false]); // the caller decides about offline
    c.run('Store.offline = true;');
    c.cloud.fail = null;
    assert.strictEqual(await c.wait('storeSync()'), 1);
    assert.deepStrictEqual(c.cloud.commits.flat().map((w) => w.updateMask.fieldPaths), [['name']]);
    assert.strictEqual(c.get('Store.offline'), false);
    assert.strictEqual(c.cloud.get('tavaro_teams/t1').name, 'Neu');
    c.close();
  }
});

test('a successful save writes the offline copy; a save without differences sends nothing', async () => {
  const c = await ready({ uid: 'u2', leader: false });
  assert.strictEqual(await c.wait('storeSync()'), 0);
  assert.strictEqual(c.calls.length, 0);
  c.run('T1.days["2025-01-06"].m.m1 = { s: "e" };');
  await c.wait('storeSync()');
  const copy = JSON.parse(c.get('localStorage.getItem("tvr_cache_u2")'));
  assert.deepStrictEqual(copy.snapshot.months.t1['2025-01']['2025-01-06'].m.m1, { s: 'e' });
  assert.deepStrictEqual(copy.loaded, { t1: ['2025-01'] });
  assert.ok(typeof copy.at === 'number');
});

test('months of a deleted team whose listing failed stay pending, are kept in the copy and retried at the next save', async () => {
  const c = await ready({ uid: 'u2', leader: false });
  c.cloud.fail = (call) => (call.url.includes('/tavaro_teams/t1/months?') ? 'offline' : null);
  c.run('db.teams = db.teams.filter((t) => t.id !== "t1"); db.categories[0].name = "X";');
  await c.wait('storeSync()');
  assert.strictEqual(c.cloud.get('tavaro_teams/t1'), undefined);
  assert.deepStrictEqual(c.cloud.paths('tavaro_teams/t1/'), ['tavaro_teams/t1/months/2024-12', 'tavaro_teams/t1/months/2025-01']);
  assert.deepStrictEqual(c.json('Store.pendingDel'), ['t1']);
  assert.deepStrictEqual(JSON.parse(c.get('localStorage.getItem("tvr_cache_u2")')).pendingDel, ['t1']);
  // the next save has nothing else to send, and still deletes them
  c.cloud.fail = null;
  assert.strictEqual(await c.wait('storeSync()'), 2);
  assert.deepStrictEqual(c.cloud.paths('tavaro_teams/t1'), []);
  assert.deepStrictEqual(c.json('Store.pendingDel'), []);
  const before = c.calls.length;
  assert.strictEqual(await c.wait('storeSync()'), 0);
  assert.strictEqual(c.calls.length, before);
});

test('a listing refused for good is given up instead of being retried at every save', async () => {
  const c = await ready({ uid: 'u2', leader: false });
  c.cloud.fail = (call) => (call.url.includes('/months?') ? { status: 403, body: { error: { message: 'PERMISSION_DENIED x' } } } : null);
  c.run('db.teams = db.teams.filter((t) => t.id !== "t1");');
  assert.strictEqual(await c.wait('storeSync()'), 1);
  assert.deepStrictEqual(c.json('Store.pendingDel'), []);
});

test('a month read while a commit runs stays in the snapshot afterwards', async () => {
  const c = await ready({ uid: 'u2', leader: false });
  const g = gate();
  c.cloud.hold = (call) => (call.url.endsWith(':commit') ? g : null);
  c.run('T1.name = "N2";');
  const p = c.wait('storeSync()');
  await until(() => c.calls.length === 1);
  assert.strictEqual(await c.wait('storeEnsureMonth(T1, "2024-12")'), true);
  g.open();
  await p;
  c.cloud.hold = null;
  assert.deepStrictEqual(c.json('Store.snapshot.months.t1["2024-12"]'), { '2024-12-30': { m: { m1: { s: 'e' } } } });
  assert.strictEqual(await c.wait('storeSync()'), 0);
});

test('a save without snapshot raises an error without writing anything', async () => {
  const c = await storeClient();
  c.run('db = { types: [], settings: {}, categories: [], teams: [] }; Store.snapshot = null;');
  const r = await c.wait('storeSync().then(() => "sent", (e) => e.status === undefined)');
  assert.strictEqual(r, true);
  assert.strictEqual(c.calls.length, 0);
});

// ---------------------------------------------------------------------------------------
// storeLoadAll (through loadAll, which makes its model the page's)

test('the full load builds the model from the documents, sorted, with defaults and preferences', async () => {
  const cloud = new FakeCloud();
  seedCloud(cloud);
  cloud.put('tavaro_teams/t0', { catId: 'c1', name: 'Ohne Ordnung', members: { z: { name: 'Z' }, y: { name: 'Y', order: 0, uid: 'u4', email: 'y@x', perm: 'view' } } });
  const c = await storeClient({ cloud, setup: (w) => w.localStorage.setItem('tvr_prefs', JSON.stringify({ quickMode: true, collapsed: { c2: true }, firebase: { projectId: '', apiKey: 'K2' } })) });
  const r = await c.wait('loadAll()');
  assert.deepStrictEqual(r, { empty: false });
  const m = c.json('db');
  assert.deepStrictEqual(m.types, ['Training', 'Match']);
  assert.deepStrictEqual(m.settings, { excusedNeutral: true, lateCounts: false, defFrom: '18:00', defTo: '22:00',
    quickMode: true, collapsed: { c2: true }, firebase: { projectId: '', apiKey: 'K2' } });
  assert.deepStrictEqual(m.categories, [{ id: 'c1', name: 'Rainbow Six Siege', color: '#3b82f6' }, { id: 'c2', name: 'Overwatch 2', color: '#f97316' }]);
  assert.deepStrictEqual(m.teams.map((t) => t.id), ['t0', 't1', 't2']); // a missing order counts as 0, listed first
  assert.deepStrictEqual(m.teams[0], { id: 't0', catId: 'c1', name: 'Ohne Ordnung', members: [
    { id: 'z', name: 'Z' }, { id: 'y', name: 'Y', uid: 'u4', email: 'y@x', perm: 'view' }], access: {}, lastJoin: '', days: {} });
  assert.deepStrictEqual(m.teams[1].members, [
    { id: 'm1', name: 'Al', nick: 'al', role: 'IGL', active: true },
    { id: 'm2', name: 'Bea', nick: '', role: '', active: true, uid: 'u2', email: 'b@x.de', perm: 'lead' }]);
  assert.deepStrictEqual(c.json('Store.snapshot.leads'), ['u2']);
  assert.deepStrictEqual(c.json('Store.snapshot.months'), { t0: {}, t1: {}, t2: {} });
  assert.deepStrictEqual(c.json('Store.loaded'), {});
  // the load read no month and the reads ran side by side
  assert.ok(c.calls.every((x) => !x.url.includes('/months')));
  assert.strictEqual(c.calls.length, 4);
  // the override of this browser is what the requests use
  assert.deepStrictEqual(c.json('FB.cfg()'), { apiKey: 'K2', projectId: 'tavaro-local' });
});

test('a service override with another project sends every document request there', async () => {
  const c = await storeClient({ setup: (w) => w.localStorage.setItem('tvr_prefs', JSON.stringify({ firebase: { projectId: 'other', apiKey: '' } })) });
  await c.wait('loadAll().catch(() => 0)');
  assert.ok(c.calls.length >= 3);
  for (const x of c.calls) assert.match(x.url, /\/v1\/projects\/other\/databases\//);
});

test('settings documents: missing gives the defaults, present without booleans reads them as off', async () => {
  const cases = [
    [null, { excusedNeutral: true, lateCounts: true, defFrom: '19:00', defTo: '23:00' }, 6],
    [{ types: [] }, { excusedNeutral: false, lateCounts: false, defFrom: '19:00', defTo: '23:00' }, 6],
    [{ types: ['X'], excusedNeutral: true, defFrom: '17:00' }, { excusedNeutral: true, lateCounts: false, defFrom: '17:00', defTo: '23:00' }, 1],
  ];
  for (const [doc, want, ntypes] of cases) {
    const cloud = new FakeCloud();
    if (doc) cloud.put('tavaro_config/main', doc);
    const c = await storeClient({ cloud });
    assert.deepStrictEqual(await c.wait('loadAll()'), { empty: true });
    const s = c.json('db.settings');
    for (const k of Object.keys(want)) assert.strictEqual(s[k], want[k], `${JSON.stringify(doc)} ${k}`);
    assert.strictEqual(c.get('db.types.length'), ntypes);
    assert.strictEqual(c.json('Store.snapshot.leads'), null);
    c.close();
  }
});

test('a user who is not staff queries its teams and never finds the database empty', async () => {
  const cloud = new FakeCloud();
  seedCloud(cloud);
  const c = await storeClient({ cloud, who: { uid: 'u2', leader: false } });
  assert.deepStrictEqual(await c.wait('loadAll()'), { empty: false });
  assert.deepStrictEqual(c.json('db.teams.map((t) => t.id)'), ['t1']);
  assert.ok(c.calls.some((x) => x.url.endsWith(':runQuery')));
  assert.ok(!c.calls.some((x) => x.url.includes('tavaro_config/leads')));
  assert.strictEqual(c.get('"leads" in Store.snapshot'), false);
  const lone = await storeClient({ cloud: new FakeCloud(), who: { uid: 'u9', leader: false } });
  assert.deepStrictEqual(await lone.wait('loadAll()'), { empty: false });
});

test('a failing read of the full load changes nothing; a failing lead-list read counts as missing', async () => {
  const c = await ready();
  c.run('var before = db;');
  c.cloud.fail = (call) => (call.url.includes('tavaro_categories') ? { status: 500, body: { error: { message: 'INTERNAL' } } } : null);
  assert.strictEqual(await c.wait('loadAll().then(() => 0, (e) => e.status)'), 500);
  assert.strictEqual(c.get('db === before && Store.loaded.t1.has("2025-01")'), true);
  c.cloud.fail = (call) => (call.url.includes('tavaro_config/leads') ? 'offline' : null);
  await c.wait('loadAll()');
  assert.strictEqual(c.json('Store.snapshot.leads'), null);
});

test('with a guard, the full load drops what it read when an edit or a save began meanwhile', async () => {
  const cases = [
    ['dirty = true;', true],
    ['Store.syncN++;', true],
    ['', false],
  ];
  for (const [during, dropped] of cases) {
    const c = await ready();
    c.cloud.put('tavaro_teams/t1', { catId: 'c1', name: 'Von anderen', order: 0, members: {} });
    const g = gate();
    c.cloud.hold = (call) => (call.url.includes('tavaro_categories') ? g : null);
    c.run('var before = db; var tok = storeGuard(editsPending);');
    const p = c.wait('loadAll({ guard: tok })');
    await until(() => c.calls.some((x) => x.url.includes('tavaro_categories')));
    c.run(during);
    g.open();
    const r = await p;
    assert.strictEqual(!!r.dropped, dropped, during);
    assert.strictEqual(c.get('db === before'), dropped, during);
    assert.strictEqual(c.get('!!(Store.loaded.t1 && Store.loaded.t1.has("2025-01"))'), dropped, during);
    c.close();
  }
});

// ---------------------------------------------------------------------------------------
// Months

test('storeEnsureMonth reads a month once; a missing document is an empty loaded month', async () => {
  const c = await ready();
  assert.strictEqual(await c.wait('storeEnsureMonth(T1, "2025-01")'), false);
  assert.strictEqual(await c.wait('storeEnsureMonth(null, "2025-01")'), false);
  assert.strictEqual(c.calls.length, 0);
  assert.strictEqual(await c.wait('storeEnsureMonth(T1, "2025-03")'), true);
  assert.deepStrictEqual(c.json('[Store.snapshot.months.t1["2025-03"], Store.loaded.t1.has("2025-03")]'), [{}, true]);
  assert.deepStrictEqual(c.json('T1.days["2025-01-08"]'), { note: 'Cup', m: {} });
  // the month in the model and in the snapshot are copies, not the same objects
  assert.strictEqual(c.get('T1.days["2025-01-06"].m === Store.snapshot.months.t1["2025-01"]["2025-01-06"].m'), false);
});

test('reads of the same month share one request; a team replaced meanwhile gets nothing', async () => {
  const c = await ready();
  const g = gate();
  c.cloud.hold = () => g;
  const p1 = c.wait('storeEnsureMonth(T1, "2024-12")');
  const p2 = c.wait('storeEnsureMonth(T1, "2024-12")');
  await until(() => c.calls.length === 1);
  g.open();
  assert.deepStrictEqual((await Promise.all([p1, p2])).sort(), [false, true]);
  assert.strictEqual(c.calls.length, 1);
  // the model was replaced while the month was read: the old team object is not filled
  const g2 = gate();
  c.cloud.hold = () => g2;
  const p3 = c.wait('storeEnsureMonth(db.teams.find((t) => t.id === "t2"), "2025-01")');
  await until(() => c.calls.length === 2);
  c.run('db = JSON.parse(JSON.stringify(db));');
  g2.open();
  assert.strictEqual(await p3, false);
  assert.strictEqual(c.get('!!Store.loaded.t2'), false);
});

test('a failing month read leaves the month unloaded', async () => {
  const c = await ready();
  c.cloud.fail = () => ({ status: 500, body: { error: { message: 'INTERNAL' } } });
  assert.strictEqual(await c.wait('storeEnsureMonth(T1, "2024-12").then(() => 0, (e) => e.status)'), 500);
  assert.strictEqual(c.get('Store.loaded.t1.has("2024-12")'), false);
});

test('storeEnsureAllMonths lists the months each time and reads only those not loaded', async () => {
  const c = await ready();
  c.run('T1.days["2025-01-06"].m.m1 = { s: "x" };'); // an unsaved edit in a loaded month
  assert.strictEqual(await c.wait('storeEnsureAllMonths(T1)'), true);
  assert.deepStrictEqual(c.json('[...Store.loaded.t1].sort()'), ['2024-12', '2025-01']);
  assert.strictEqual(c.get('Store.allLoaded.t1'), true);
  assert.deepStrictEqual(c.json('T1.days["2025-01-06"].m.m1'), { s: 'x' });
  assert.deepStrictEqual(c.json('T1.days["2024-12-30"]'), { m: { m1: { s: 'e' } } });
  // another client creates a month later: the next call still finds it
  c.cloud.put('tavaro_teams/t1/months/2023-07', { days: { '2023-07-01': { m: { m2: { s: 'a' } } } } });
  assert.strictEqual(await c.wait('storeEnsureAllMonths(T1)'), true);
  assert.deepStrictEqual(c.json('T1.days["2023-07-01"]'), { m: { m2: { s: 'a' } } });
  assert.strictEqual(await c.wait('storeEnsureAllMonths(T1)'), false);
  assert.strictEqual(await c.wait('storeEnsureAllMonths(null)'), false);
  // the unsaved edit is still the only difference
  const w = await c.wait('diffWrites(Store.snapshot, canon(db)).filter((x) => x.update && x.update.name.includes("/months/"))');
  assert.deepStrictEqual(w.map((x) => x.updateMask.fieldPaths), [['days.`2025-01-06`.m.m1']]);
});

// ---------------------------------------------------------------------------------------
// storePollAll, storePollMonth (through pollMerge, the page's poll)

test('the poll does nothing while a reason to wait holds', async () => {
  const cases = [
    ['session = null;'],
    ['dirty = true;'],
    ['saving = true;'],
    ['Store.offline = true;'],
    ['popOpen = () => true;'],
    ['dlgOpen = () => true;'],
    ['Store.snapshot = null;'],
  ];
  for (const [setup] of cases) {
    const c = await ready();
    c.run('currentTeamId = "t1"; currentView = "team"; viewY = 2025; viewM = 0;');
    c.run(setup);
    assert.strictEqual(await c.wait('pollMerge(true)'), false, setup);
    assert.strictEqual(c.calls.length, 0, setup);
    c.close();
  }
});

test('a poll merges the month on screen and tells whether it changed', async () => {
  const c = await ready();
  c.run('currentTeamId = "t1"; currentView = "team"; viewY = 2025; viewM = 0;');
  assert.strictEqual(await c.wait('pollMerge(false)'), false);
  assert.strictEqual(c.calls.length, 1);
  c.cloud.put('tavaro_teams/t1/months/2025-01', { days: { '2025-01-06': { m: { m1: { s: 'x' } } } } });
  assert.strictEqual(await c.wait('pollMerge(false)'), true);
  assert.deepStrictEqual(c.json('[T1.days["2025-01-06"], T1.days["2025-01-08"]]'), [{ m: { m1: { s: 'x' } } }, null]);
  assert.strictEqual(await c.wait('storeSync()'), 0);
  assert.deepStrictEqual(JSON.parse(c.get('localStorage.getItem("tvr_cache_u1")')).db.teams.find((t) => t.id === 't1').days['2025-01-06'], { m: { m1: { s: 'x' } } });
  // another view: no month read
  c.run('currentView = "search";');
  const n = c.calls.length;
  assert.strictEqual(await c.wait('pollMerge(false)'), false);
  assert.strictEqual(c.calls.length, n);
});

test('a month read by the poll is dropped when an edit began or another team was chosen meanwhile', async () => {
  for (const during of ['dirty = true;', 'currentTeamId = "t2";', 'Store.syncN++;']) {
    const c = await ready();
    c.run('currentTeamId = "t1"; currentView = "team"; viewY = 2025; viewM = 0;');
    c.cloud.put('tavaro_teams/t1/months/2025-01', { days: {} });
    const g = gate();
    c.cloud.hold = () => g;
    const p = c.wait('pollMerge(false)');
    await until(() => c.calls.length === 1);
    c.run(during);
    g.open();
    assert.strictEqual(await p, false, during);
    assert.deepStrictEqual(c.json('T1.days["2025-01-08"]'), { note: 'Cup', m: {} }, during);
    c.close();
  }
});

test('a full poll refreshes teams and settings, keeps loaded months and preferences, drops deleted teams', async () => {
  const c = await ready();
  c.run('localStorage.setItem("tvr_prefs", JSON.stringify({ quickMode: true, collapsed: { c1: true } }));');
  await c.wait('storeEnsureMonth(T1, "2024-12")');
  c.run('currentTeamId = "t2"; currentView = "team"; viewY = 2025; viewM = 1;');
  // others rename t1's member, delete t2 and change a setting; a month of t1 changes too
  c.cloud.put('tavaro_teams/t1', { catId: 'c1', name: 'Team 1', order: 0, lastJoin: '', members: {
    m1: { name: 'Alfred', nick: 'al', role: 'IGL', active: true, order: 0, uid: '', email: '', perm: '' } }, access: {}, accessUids: [] });
  c.cloud.docs.delete('tavaro_teams/t2');
  c.cloud.put('tavaro_config/main', { types: ['Training'], excusedNeutral: false, lateCounts: false, defFrom: '18:00', defTo: '22:00' });
  c.cloud.put('tavaro_teams/t1/months/2024-12', { days: {} });
  assert.strictEqual(await c.wait('pollMerge(true)'), true);
  const T1 = c.json('db.teams.find((t) => t.id === "t1")');
  assert.deepStrictEqual(c.json('db.teams.map((t) => t.id)'), ['t1']);
  assert.strictEqual(T1.members[0].name, 'Alfred');
  assert.deepStrictEqual(T1.days['2024-12-30'], { m: { m1: { s: 'e' } } }); // a loaded month is not read again
  assert.strictEqual(T1.days['2025-01-08'].note, 'Cup');
  assert.strictEqual(c.get('currentTeamId'), 't1'); // the selected team went away
  assert.deepStrictEqual(c.json('[db.settings.excusedNeutral, db.settings.quickMode, db.settings.collapsed, db.types]'), [false, true, { c1: true }, ['Training']]);
  assert.deepStrictEqual(c.json('[...Store.loaded.t1].sort()'), ['2024-12', '2025-01', '2025-02']); // February was on screen
  // the merged snapshot matches the model: only the lead list, which lost u2, is sent
  assert.strictEqual(c.json('Object.keys(Store.snapshot.months.t1["2025-01"]).length'), 2);
  c.cloud.commits.length = 0;
  assert.strictEqual(await c.wait('storeSync()'), 1);
  assert.deepStrictEqual(c.cloud.commits[0].map((w) => [w.update.name.split('/documents/')[1], !!w.updateMask]), [['tavaro_config/leads', false]]);
  // a quiet full poll reports no change
  c.run('currentView = "search";');
  assert.strictEqual(await c.wait('pollMerge(true)'), false);
});

test('a full poll drops what it read when an edit or a save began meanwhile', async () => {
  for (const during of ['dirty = true;', 'saving = true;', 'Store.syncN++;']) {
    const c = await ready();
    c.run('currentView = "search"; var before = db;');
    c.cloud.put('tavaro_teams/t1', { catId: 'c1', name: 'Anders', order: 0, members: {} });
    const g = gate();
    c.cloud.hold = (call) => (call.url.includes('tavaro_categories') ? g : null);
    const p = c.wait('pollMerge(true)');
    await until(() => c.calls.length >= 3);
    c.run(during);
    g.open();
    assert.strictEqual(await p, false, during);
    assert.strictEqual(c.get('db === before && T1.name'), 'Team 1', during);
    c.close();
  }
});

test('the document name and the member map key are the ids, whatever the fields say', async () => {
  const cloud = new FakeCloud();
  cloud.put('tavaro_categories/c1', { id: 'fake', name: 'A', color: '#fff', order: 0 });
  cloud.put('tavaro_teams/t1', { catId: 'c1', name: 'T', order: 0, members: { m1: { id: 'other', name: 'X', order: 0 } } });
  const c = await storeClient({ cloud });
  await c.wait('loadAll()');
  assert.deepStrictEqual(c.json('[db.categories[0], db.teams[0].members[0]]'), [{ id: 'c1', name: 'A', color: '#fff' }, { id: 'm1', name: 'X' }]);
});

test('a team deletion refused by the service leaves nothing waiting that could hit the team later', async () => {
  const c = await ready({ uid: 'u2', leader: false });
  c.cloud.fail = (call) => (call.url.includes('/months?') ? 'offline'
    : call.url.endsWith(':commit') ? { status: 403, body: { error: { message: 'PERMISSION_DENIED x' } } } : null);
  c.run('var keep = db.teams; db.teams = db.teams.filter((t) => t.id !== "t1");');
  assert.strictEqual(await c.wait('storeSync().then(() => 0, (e) => e.status)'), 403);
  assert.deepStrictEqual(c.json('Store.pendingDel'), []);
  // the team stays (the user sees it again after the next load) and its months stay too
  c.cloud.fail = null;
  c.run('db.teams = keep; T1.name = "Weiter";');
  await c.wait('storeSync()');
  assert.deepStrictEqual(c.cloud.paths('tavaro_teams/t1/'), ['tavaro_teams/t1/months/2024-12', 'tavaro_teams/t1/months/2025-01']);
});

test('a team back in the model (a restored backup keeps its id) is no longer waiting for month deletes', async () => {
  const c = await ready({ uid: 'u2', leader: false });
  c.run('Store.pendingDel = ["t1"]; Store.pendingUid = "u2"; T1.days["2025-01-09"] = { m: { m1: { s: "a" } } };');
  assert.strictEqual(await c.wait('storeSync()'), 1);
  assert.deepStrictEqual(c.json('Store.pendingDel'), []);
  assert.deepStrictEqual(c.cloud.paths('tavaro_teams/t1/'), ['tavaro_teams/t1/months/2024-12', 'tavaro_teams/t1/months/2025-01']);
  assert.ok(!c.calls.some((x) => x.url.includes('/months?')));
});
