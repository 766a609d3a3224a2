'use strict';
// The canonical image and the write list: each edit of the model must reach the cloud as the
// few field paths it changed, and the cloud must hold the result afterwards.
const test = require('node:test');
const assert = require('node:assert');
const { closeAll, storeClient, seedCloud, FakeCloud } = require('./store-support');

test.afterEach(closeAll);

// A client signed in as `who` with the seeded club loaded and January 2025 of t1 on screen.
async function ready(who) {
  const cloud = new FakeCloud();
  seedCloud(cloud);
  const c = await storeClient({ cloud, who });
  await c.wait('loadAll()');
  await c.wait('storeEnsureMonth(db.teams.find((t) => t.id === "t1"), "2025-01")');
  if (!who || who.leader !== false) await c.wait('storeSync()'); // brings the lead list up to date
  cloud.commits.length = 0;
  c.calls.length = 0;
  c.run('var T1 = db.teams.find((t) => t.id === "t1"), T2 = db.teams.find((t) => t.id === "t2");');
  return c;
}

const masks = (c) => c.cloud.commits.flat().map((w) => (w.delete ? 'DELETE ' + w.delete.split('/documents/')[1]
  : w.update.name.split('/documents/')[1] + (w.updateMask ? ' ' + w.updateMask.fieldPaths.join(' ') : ' (whole)')));

test('one cell is one masked update with one path; clearing it is the same path without value', async () => {
  const c = await ready();
  c.run('T1.days["2025-01-07"] = { m: { m1: { s: "a", f: "18:00", t: "22:00" } } };');
  assert.strictEqual(await c.wait('storeSync()'), 1);
  assert.strictEqual(c.calls.length, 1);
  assert.deepStrictEqual(masks(c), ['tavaro_teams/t1/months/2025-01 days.`2025-01-07`.m.m1']);
  assert.deepStrictEqual(c.cloud.get('tavaro_teams/t1/months/2025-01').days['2025-01-07'], { m: { m1: { s: 'a', f: '18:00', t: '22:00' } } });
  // an edit of one field of the entry rewrites the member's whole entry of that day
  c.run('T1.days["2025-01-06"].m.m1 = { s: "s", f: "18:30", t: "22:00" };');
  await c.wait('storeSync()');
  assert.deepStrictEqual(masks(c)[1], 'tavaro_teams/t1/months/2025-01 days.`2025-01-06`.m.m1');
  assert.deepStrictEqual(c.cloud.get('tavaro_teams/t1/months/2025-01').days['2025-01-06'].m.m1, { s: 's', f: '18:30', t: '22:00' });
  // clearing: no value in the body, and the entry disappears in the cloud
  c.run('delete T1.days["2025-01-07"];');
  await c.wait('storeSync()');
  const w = c.cloud.commits[2][0];
  assert.deepStrictEqual(w.updateMask.fieldPaths, ['days.`2025-01-07`.m.m1']);
  assert.deepStrictEqual(w.update.fields, { days: { mapValue: { fields: {} } } });
  assert.deepStrictEqual(c.cloud.get('tavaro_teams/t1/months/2025-01').days['2025-01-07'], { m: {} });
  assert.strictEqual(await c.wait('storeSync()'), 0);
  assert.strictEqual(c.cloud.commits.length, 3);
  c.close();
});

test('a day type set and another day\'s note cleared in one month give one update with both paths', async () => {
  const c = await ready();
  c.run('T1.days["2025-01-06"].type = "Match"; delete T1.days["2025-01-08"];');
  await c.wait('storeSync()');
  assert.deepStrictEqual(masks(c), ['tavaro_teams/t1/months/2025-01 days.`2025-01-06`.type days.`2025-01-08`.note']);
  const days = c.cloud.get('tavaro_teams/t1/months/2025-01').days;
  assert.strictEqual(days['2025-01-06'].type, 'Match');
  assert.deepStrictEqual(days['2025-01-08'], { m: {} });
  c.close();
});

test('the first entry of a month without document creates it', async () => {
  const c = await ready();
  assert.strictEqual(await c.wait('storeEnsureMonth(T1, "2025-02")'), true);
  assert.strictEqual(await c.wait('storeSync()'), 0);
  c.run('T1.days["2025-02-03"] = { note: "Auftakt", m: { m2: { s: "e", n: "krank" } } };');
  await c.wait('storeSync()');
  assert.deepStrictEqual(masks(c), ['tavaro_teams/t1/months/2025-02 days.`2025-02-03`.note days.`2025-02-03`.m.m2']);
  assert.deepStrictEqual(c.cloud.get('tavaro_teams/t1/months/2025-02'), { days: { '2025-02-03': { note: 'Auftakt', m: { m2: { s: 'e', n: 'krank' } } } } });
  c.close();
});

test('removing a linked member writes its team path, access, accessUids and its entries of loaded months only', async () => {
  const c = await ready();
  c.cloud.put('tavaro_teams/t1/months/2024-11', { days: { '2024-11-05': { m: { m2: { s: 'a' } } } } });
  c.run('T1.members = T1.members.filter((m) => m.id !== "m2"); for (const k of Object.keys(T1.days)) delete T1.days[k].m.m2;');
  await c.wait('storeSync()');
  assert.deepStrictEqual(masks(c), [
    'tavaro_config/leads (whole)',
    'tavaro_teams/t1 access accessUids members.m2',
    'tavaro_teams/t1/months/2025-01 days.`2025-01-06`.m.m2',
  ]);
  const t = c.cloud.get('tavaro_teams/t1');
  assert.deepStrictEqual(Object.keys(t.members), ['m1']);
  assert.deepStrictEqual([t.access, t.accessUids], [{}, []]);
  assert.deepStrictEqual(c.cloud.get('tavaro_teams/t1/months/2024-11').days['2024-11-05'].m, { m2: { s: 'a' } });
  c.close();
});

test('deleting a team deletes its document and every month document after all other writes', async () => {
  const c = await ready();
  c.run('db.categories[0].name = "R6"; db.teams = db.teams.filter((t) => t.id !== "t1"); T2.order = 0;');
  const n = await c.wait('storeSync()');
  const m = masks(c);
  assert.deepStrictEqual(m, [
    'tavaro_config/leads (whole)',
    'tavaro_categories/c1 (whole)',
    'DELETE tavaro_teams/t1',
    'tavaro_teams/t2 order',
    'DELETE tavaro_teams/t1/months/2024-12',
    'DELETE tavaro_teams/t1/months/2025-01',
  ]);
  assert.strictEqual(n, 6);
  assert.deepStrictEqual(c.cloud.paths('tavaro_teams/t1'), []);
  assert.deepStrictEqual(c.json('Store.pendingDel'), []);
  assert.deepStrictEqual(c.cloud.get('tavaro_config/leads'), { uids: [] });
  c.close();
});

test('moving teams writes order only for teams whose index changed, plus catId into another category', async () => {
  const c = await ready();
  c.cloud.put('tavaro_teams/t3', { catId: 'c2', name: 'Team 2', order: 2, members: {}, access: {}, accessUids: [], lastJoin: '' });
  await c.wait('loadAll()');
  c.cloud.commits.length = 0;
  // t3 moves to the front and into category c1
  c.run('const t3 = db.teams.pop(); t3.catId = "c1"; db.teams.unshift(t3);');
  await c.wait('storeSync()');
  assert.deepStrictEqual(masks(c), ['tavaro_teams/t1 order', 'tavaro_teams/t2 order', 'tavaro_teams/t3 catId order']);
  assert.deepStrictEqual(['t3', 't1', 't2'].map((id) => c.cloud.get('tavaro_teams/' + id).order), [0, 1, 2]);
  assert.strictEqual(c.cloud.get('tavaro_teams/t3').catId, 'c1');
  c.close();
});

test('categories are written whole and deleted when gone; settings are written whole', async () => {
  const c = await ready();
  c.run('db.categories[1].color = "#ffffff"; db.categories.push({ id: "c3", name: "Apex", color: "#ef4444" }); db.settings.defTo = "";');
  await c.wait('storeSync()');
  assert.deepStrictEqual(masks(c), ['tavaro_config/main (whole)', 'tavaro_categories/c2 (whole)', 'tavaro_categories/c3 (whole)']);
  assert.deepStrictEqual(c.cloud.get('tavaro_categories/c3'), { name: 'Apex', color: '#ef4444', order: 2 });
  assert.deepStrictEqual(c.cloud.get('tavaro_config/main'), { types: ['Training', 'Match'], excusedNeutral: true, lateCounts: false, defFrom: '18:00', defTo: '23:00' });
  c.cloud.commits.length = 0;
  c.run('db.categories.splice(2, 1);');
  await c.wait('storeSync()');
  assert.deepStrictEqual(masks(c), ['DELETE tavaro_categories/c3']);
  c.close();
});

test('the lead list: staff write it when it is missing or differs, never anyone else', async () => {
  // staff after a load without lead-list document: written even when empty
  const cloud = new FakeCloud();
  cloud.put('tavaro_teams/t9', { catId: 'c', name: 'T', order: 0, members: {} });
  cloud.put('tavaro_categories/c', { name: 'C', color: '#fff', order: 0 });
  const s = await storeClient({ cloud });
  await s.wait('loadAll()');
  assert.strictEqual(s.json('Store.snapshot.leads'), null);
  await s.wait('storeSync()');
  assert.deepStrictEqual(cloud.get('tavaro_config/leads'), { uids: [] });
  assert.strictEqual(await s.wait('storeSync()'), 0);
  s.close();
  // a team lead who links another lead: team paths only
  const c = await ready({ uid: 'u2', leader: false });
  assert.strictEqual(c.get('"leads" in Store.snapshot'), false);
  c.run('T1.members[0].uid = "u7"; T1.members[0].email = "g@x.de"; T1.members[0].perm = "lead";');
  await c.wait('storeSync()');
  assert.deepStrictEqual(masks(c), ['tavaro_teams/t1 access accessUids members.m1']);
  assert.deepStrictEqual(c.cloud.get('tavaro_teams/t1').accessUids, ['u2', 'u7']);
  assert.deepStrictEqual(c.cloud.get('tavaro_config/leads'), { uids: ['u2'] });
  c.close();
});

test('member images and access follow the linking rules', async () => {
  const c = await storeClient();
  c.run(`Store.loaded = {};
    var img = canon({ types: ['A'], settings: {}, categories: [], teams: [{ id: 't', catId: 'c', name: 'N', days: {}, members: [
      { id: 'a', name: 'A', uid: 'u1', email: 'a@x', perm: 'view', active: true },
      { id: 'b', name: 'B', uid: 'u1', email: 'a@x', perm: 'lead' },
      { id: 'c', name: 'C', uid: 'u0', email: 'c@x', perm: 'lead', active: false },
      { id: 'd', name: 'D', uid: 'u3', perm: 'admin' },
      { id: 'e', name: 'E', nick: 'ee', role: 'IGL', active: true, perm: 'lead' },
    ] }] });`);
  const t = c.json('img.teams.t');
  assert.deepStrictEqual(t.members.c, { name: 'C', nick: '', role: '', active: false, order: 2, uid: 'u0', email: 'c@x', perm: 'lead' });
  assert.deepStrictEqual(t.members.d, { name: 'D', nick: '', role: '', active: true, order: 3, uid: 'u3', email: '', perm: 'view' });
  assert.deepStrictEqual(t.members.e, { name: 'E', nick: 'ee', role: 'IGL', active: true, order: 4, uid: '', email: '', perm: '' });
  assert.deepStrictEqual(t.access, { u1: 'lead', u3: 'view' });
  assert.deepStrictEqual(t.accessUids, ['u1', 'u3']);
  assert.deepStrictEqual(c.json('img.cfg'), { types: ['A'], excusedNeutral: false, lateCounts: false, defFrom: '19:00', defTo: '23:00' });
  assert.deepStrictEqual(c.json('img.leads'), ['u1']);
  assert.deepStrictEqual(c.json('img.months'), { t: {} });
  // the lead member set inactive leaves the account "view"
  c.run('var m2 = { types: [], settings: {}, categories: [], teams: [{ id: "t", members: [{ id: "a", name: "A", uid: "u1", perm: "view" }, { id: "b", name: "B", uid: "u1", perm: "lead", active: false }] }] };');
  assert.deepStrictEqual(c.json('canon(m2).teams.t.access'), { u1: 'view' });
  c.close();
});

test('canon holds exactly the loaded months, empty ones included, with day images', async () => {
  const c = await storeClient({ who: { uid: 'u5', leader: false } });
  c.run(`Store.loaded = { t: new Set(['2025-01', '2025-03']) };
    var m = { types: [], settings: {}, categories: [], teams: [{ id: 't', members: [], days: {
      '2025-01-02': { type: '', note: 'x', m: { a: { s: 'a' } } }, '2025-01-03': { type: 'Scrim' },
      '2025-02-01': { m: { a: { s: 'x' } } } } }] };`);
  assert.deepStrictEqual(c.json('canon(m).months'), { t: {
    '2025-01': { '2025-01-02': { note: 'x', m: { a: { s: 'a' } } }, '2025-01-03': { type: 'Scrim', m: {} } },
    '2025-03': {} } });
  assert.strictEqual(c.get('"leads" in canon(m)'), false);
  assert.strictEqual(c.get('canon(m).months.t["2025-01"]["2025-01-02"].m === m.teams[0].days["2025-01-02"].m'), false);
  c.close();
});

test('the first setup against an empty image uploads everything', async () => {
  const c = await storeClient();
  c.run(`db = { types: ['Training'], settings: { excusedNeutral: true, lateCounts: true }, categories: [{ id: 'c1', name: 'R6', color: '#3b82f6' }],
      teams: [{ id: 't1', catId: 'c1', name: 'Team 1', members: [{ id: 'm1', name: 'A', uid: 'u9', email: 'a@x', perm: 'lead', active: true }],
        days: { '2024-05-01': { m: { m1: { s: 'a' } } }, '2024-06-02': { type: 'Match', m: {} } } },
        { id: 't2', catId: 'c1', name: 'Team 2', members: [], days: {} }] };
    Store.loaded = { t1: new Set(['2024-05', '2024-06']), t2: new Set() };
    Store.snapshot = { cfg: null, cats: {}, teams: {}, months: {} };`);
  await c.wait('storeSync()');
  assert.deepStrictEqual(masks(c), [
    'tavaro_config/main (whole)', 'tavaro_config/leads (whole)', 'tavaro_categories/c1 (whole)',
    'tavaro_teams/t1 (whole)', 'tavaro_teams/t1/months/2024-05 days.`2024-05-01`.m.m1',
    'tavaro_teams/t1/months/2024-06 days.`2024-06-02`.type', 'tavaro_teams/t2 (whole)',
  ]);
  assert.deepStrictEqual(c.cloud.get('tavaro_teams/t1'), { catId: 'c1', name: 'Team 1', order: 0,
    members: { m1: { name: 'A', nick: '', role: '', active: true, order: 0, uid: 'u9', email: 'a@x', perm: 'lead' } },
    access: { u9: 'lead' }, accessUids: ['u9'], lastJoin: '' });
  assert.deepStrictEqual(c.cloud.get('tavaro_config/leads'), { uids: ['u9'] });
  c.close();
});

test('ids that need quoting are quoted in every path and survive the round trip', async () => {
  const c = await ready();
  c.run('T1.members.push({ id: "9-x`y", name: "Q", active: true }); T1.days["2025-01-09"] = { m: { "9-x`y": { s: "a" } } };');
  await c.wait('storeSync()');
  assert.deepStrictEqual(masks(c), ['tavaro_teams/t1 members.`9-x\\`y`', 'tavaro_teams/t1/months/2025-01 days.`2025-01-09`.m.`9-x\\`y`']);
  assert.deepStrictEqual(c.cloud.get('tavaro_teams/t1/months/2025-01').days['2025-01-09'].m, { '9-x`y': { s: 'a' } });
  c.close();
});

test('the incremental image equals the full one after every kind of edit', async () => {
  const c = await ready();
  c.run(`Store.track = true; storeImage();
    var steps = [
      () => { T1.days['2025-01-10'] = { m: { m1: { s: 'a' } } }; storeTouch(T1, '2025-01-10'); },
      () => { T1.days['2025-01-06'].m.m2 = { s: 'e', n: 'Urlaub' }; storeTouch('t1', '2025-01'); },
      () => { T1.members[0].name = 'Alfred'; },
      () => { T1.days = Object.assign({}, T1.days); delete T1.days['2025-01-08']; },
      () => { db.teams.reverse(); },
      () => { db.settings.lateCounts = true; db.types.push('Scrim'); },
      () => { db = JSON.parse(JSON.stringify(db)); T1 = db.teams.find((t) => t.id === 't1'); },
      () => { T1.days['2025-01-11'] = { type: 'Match', m: {} }; storeTouch(T1, '2025-01-11'); },
    ];`);
  const n = c.get('steps.length');
  for (let i = 0; i < n; i++) {
    c.run(`steps[${i}]();`);
    const r = JSON.parse(c.get(`(() => { const fast = storeImage(); const full = canon(db);
      return JSON.stringify([JSON.stringify(fast) === JSON.stringify(full),
        JSON.stringify(diffWrites(Store.snapshot, fast)) === JSON.stringify(diffWrites(Store.snapshot, full))]); })()`));
    assert.deepStrictEqual(r, [true, true], `step ${i}`);
  }
  // untouched months are shared with the previous image, so the diff skips them at once
  c.run('var i1 = storeImage(); var i2 = storeImage();');
  assert.strictEqual(c.get('i1.months.t1["2025-01"] === i2.months.t1["2025-01"]'), true);
  c.close();
});
