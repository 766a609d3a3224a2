'use strict';
// Writes of team documents carry the condition that the team is as last read or written
// (its update time, else that it exists). A team another client deleted is never created
// again by a late write: its unsent changes are dropped, the user is told once, the rest is
// sent. A team another client changed gets the writer's own changes rebased on the fresh
// document with `access` and `accessUids` derived anew: nothing entered is lost, nothing of
// the others undone. Both ways a service may refuse a missing document are covered.
const test = require('node:test');
const assert = require('node:assert');
const { closeAll, storeClient, seedCloud, FakeCloud } = require('./store-support');

test.afterEach(closeAll);

async function ready(who, cloud) {
  const c = await storeClient({ cloud, who });
  await c.wait('loadAll()');
  c.run('currentTeamId = "t1"; viewY = 2025; viewM = 0;');
  await c.wait('storeEnsureMonth(teamById("t1"), "2025-01")');
  cloud.commits.length = 0;
  c.calls.length = 0;
  c.run('globalThis.__toasts = []; { const shown = toast; toast = (t) => { __toasts.push(t); shown(t); }; }');
  return c;
}
const STAFF = { uid: 'u1', leader: true };
const LEAD = { uid: 'u2', leader: false };

test('the writes of a loaded team document carry its update time; new teams and month documents none', async () => {
  const cloud = new FakeCloud();
  seedCloud(cloud);
  const c = await ready(STAFF, cloud);
  const read = cloud.times.get('tavaro_teams/t1');
  assert.strictEqual(c.json('Store.times.t1'), read);
  c.run(`teamById("t1").name = "Neu"; teamById("t1").days["2025-01-09"] = { m: { m1: { s: "a" } } };
    db.teams.push({ id: "t9", catId: "c1", name: "Frisch", members: [], days: {} });`);
  await c.wait('save()');
  const w = cloud.commits.flat();
  const byName = (re) => w.find((x) => re.test(x.update.name));
  assert.deepStrictEqual(byName(/tavaro_teams\/t1$/).currentDocument, { updateTime: read }, 'the time as read');
  assert.strictEqual(byName(/t1\/months\/2025-01$/).currentDocument, undefined);
  assert.strictEqual(byName(/tavaro_teams\/t9$/).currentDocument, undefined);
  // the answer's time is the next condition: a second save is accepted
  assert.strictEqual(c.json('Store.times.t1'), cloud.times.get('tavaro_teams/t1'));
  c.run('teamById("t1").name = "Neuer";');
  await c.wait('save()');
  assert.strictEqual(cloud.get('tavaro_teams/t1').name, 'Neuer');
  assert.strictEqual(c.get('dirty'), false);
});

test('a loaded team whose update time is not known (an offline copy kept without the times) is written on the condition that it exists', async () => {
  const cloud = new FakeCloud();
  seedCloud(cloud);
  const c = await ready(STAFF, cloud);
  c.run('delete Store.times.t1;');
  // another client deletes team t1 meanwhile
  for (const p of cloud.paths('tavaro_teams/t1')) { cloud.docs.delete(p); cloud.times.delete(p); }
  c.run('teamById("t1").members[0].nick = "spät"; teamById("t2").name = "Bleibt"; scheduleSave();');
  await c.wait('save()');
  const first = (cloud.refused || [])[0] || [];
  const t1 = first.find((w) => w.update && /tavaro_teams\/t1$/.test(w.update.name));
  assert.ok(t1, 'the first commit, with the write of t1, was refused');
  assert.deepStrictEqual(t1.currentDocument, { exists: true });
  assert.strictEqual(cloud.get('tavaro_teams/t1'), undefined, 'no ghost team');
  assert.strictEqual(cloud.get('tavaro_teams/t2').name, 'Bleibt', 'the other change went out');
  assert.deepStrictEqual(c.json('__toasts'), ['Team „Team 1“ wurde inzwischen gelöscht.']);
  assert.strictEqual(c.get('dirty'), false);
  // the next save sends nothing of it again
  const n = cloud.commits.length;
  c.run('scheduleSave();');
  await c.wait('save()');
  assert.ok(!JSON.stringify(cloud.commits.slice(n)).includes('tavaro_teams/t1'));
  assert.deepStrictEqual(cloud.paths('tavaro_teams/t1'), []);
  c.close();
});

test('a team another client deleted meanwhile: no ghost document, its changes dropped, told once, the rest sent', async () => {
  for (const old of [false, true]) {
    const cloud = new FakeCloud();
    cloud.oldPreconditions = old;
    seedCloud(cloud);
    const c = await ready(STAFF, cloud);
    // another client deletes team t1 (and its months)
    for (const p of cloud.paths('tavaro_teams/t1')) { cloud.docs.delete(p); cloud.times.delete(p); }
    c.run(`teamById("t1").members[0].nick = "spät"; teamById("t1").days["2025-01-10"] = { m: { m1: { s: "x" } } };
      teamById("t2").name = "Bleibt"; scheduleSave();`);
    await c.wait('save()');
    const label = old ? 'old answers' : 'hosted answers';
    assert.strictEqual(cloud.get('tavaro_teams/t1'), undefined, label + ': no ghost team');
    assert.deepStrictEqual(cloud.paths('tavaro_teams/t1'), [], label + ': no ghost month');
    assert.strictEqual(cloud.get('tavaro_teams/t2').name, 'Bleibt', label + ': the other change went out');
    assert.deepStrictEqual(c.json('__toasts'), ['Team „Team 1“ wurde inzwischen gelöscht.'], label);
    assert.deepStrictEqual(c.json('[db.teams.map((t) => t.id), currentTeamId, dirty, Object.keys(Store.snapshot.teams)]'),
      [['t2'], 't2', false, ['t2']], label);
    assert.ok(!c.get('$("#saveState").classList.contains("err")'), label + ': the save is not stuck');
    // nothing of it is sent again (the next save brings the lead list and the team order up
    // to date without it)
    const n = cloud.commits.length;
    c.run('scheduleSave();');
    await c.wait('save()');
    assert.ok(!JSON.stringify(cloud.commits.slice(n)).includes('tavaro_teams/t1'), label);
    assert.deepStrictEqual(cloud.paths('tavaro_teams/t1'), [], label);
    assert.deepStrictEqual(c.json('__toasts').length, 1, label + ': told once');
    c.close();
  }
});

test('a team lead\'s out-of-date model: the member edit is rebased on the fresh team, the access derived anew, staff\'s change kept', async () => {
  const cloud = new FakeCloud();
  seedCloud(cloud);
  const t1 = cloud.get('tavaro_teams/t1');
  t1.members.m3 = { name: 'Cem', nick: '', role: '', active: true, order: 2, uid: 'u3', email: 'c@x.de', perm: 'view' };
  t1.members.m4 = { name: 'Dora', nick: '', role: '', active: true, order: 3, uid: 'u4', email: 'd@x.de', perm: 'view' };
  t1.access = { u2: 'lead', u3: 'view', u4: 'view' };
  t1.accessUids = ['u2', 'u3', 'u4'];
  cloud.put('tavaro_teams/t1', t1);
  const c = await ready(LEAD, cloud);
  // staff unlinks Cem (u3) in another client and adds a member
  const fresh = cloud.get('tavaro_teams/t1');
  fresh.members.m3 = Object.assign({}, fresh.members.m3, { uid: '', email: '', perm: '' });
  fresh.members.m5 = { name: 'Eli', nick: '', role: '', active: true, order: 4, uid: '', email: '', perm: '' };
  fresh.access = { u2: 'lead', u4: 'view' };
  fresh.accessUids = ['u2', 'u4'];
  cloud.put('tavaro_teams/t1', fresh);
  // the lead, not knowing it, sets Dora inactive: its access and accessUids change with it
  c.run('teamById("t1").members.find((m) => m.id === "m4").active = false; teamById("t1").members[0].nick = "neu"; scheduleSave();');
  await c.wait('save()');
  assert.strictEqual(cloud.refused.length, 1, 'the stale write was refused');
  assert.ok(cloud.refused[0][0].updateMask.fieldPaths.includes('access'), 'it held the stale access');
  const doc = cloud.get('tavaro_teams/t1');
  assert.deepStrictEqual(doc.access, { u2: 'lead' }, 'u3 stays out, u4 is out now');
  assert.deepStrictEqual(doc.accessUids, ['u2']);
  assert.strictEqual(doc.members.m3.uid, '', 'staff\'s unlink kept');
  assert.ok(doc.members.m5, 'staff\'s new member kept');
  assert.strictEqual(doc.members.m4.active, false, 'the lead\'s change is in');
  assert.strictEqual(doc.members.m1.nick, 'neu');
  const sent = cloud.commits.flat().find((w) => /tavaro_teams\/t1$/.test(w.update.name));
  assert.deepStrictEqual(sent.updateMask.fieldPaths.sort(), ['access', 'accessUids', 'members.m1', 'members.m4']);
  // the model knows the merged team, and the snapshot equals the cloud: nothing more to send
  assert.deepStrictEqual(c.json('teamById("t1").members.map((m) => m.id)').sort(), ['m1', 'm2', 'm3', 'm4', 'm5']);
  assert.strictEqual(c.get('dirty'), false);
  const n = cloud.commits.length;
  c.run('scheduleSave();');
  await c.wait('save()');
  assert.strictEqual(cloud.commits.length, n, 'nothing left to send');
});

test('unsent writes sent at the next sign-in meet the same conditions: rebased on a changed team, dropped for a deleted one', async () => {
  const cloud = new FakeCloud();
  seedCloud(cloud);
  const c1 = await ready(STAFF, cloud);
  c1.run(`teamById("t1").members[0].role = "Coach"; teamById("t2").name = "Weg";
    teamById("t2").days = {}; saveCache();`);
  const items = c1.json('Object.fromEntries(Object.keys(localStorage).filter((k) => /^tvr_(cache|pending)_/.test(k)).map((k) => [k, localStorage.getItem(k)]))');
  c1.close();
  // meanwhile another client renames t1 and deletes t2
  const t1 = cloud.get('tavaro_teams/t1');
  t1.name = 'Umbenannt';
  cloud.put('tavaro_teams/t1', t1);
  cloud.docs.delete('tavaro_teams/t2');
  const c2 = await storeClient({ cloud, who: STAFF, setup: (w) => { for (const [k, v] of Object.entries(items)) w.localStorage.setItem(k, v); } });
  assert.strictEqual(await c2.wait('flushCachedPending()'), 1);
  assert.deepStrictEqual([cloud.get('tavaro_teams/t1').name, cloud.get('tavaro_teams/t1').members.m1.role], ['Umbenannt', 'Coach']);
  assert.strictEqual(cloud.get('tavaro_teams/t2'), undefined, 'no ghost team');
  assert.deepStrictEqual(c2.json('Store.syncNotes'), { gone: ['Weg'], merged: [] });
});

test('a team lead whose team was deleted meanwhile: the refusals by the access rules drop its changes, told once, never stuck', async () => {
  // the access rules answer a non-staff account's write to and read of a missing team with 403
  // before any condition is looked at, also for a write of a month document alone
  const denied = { status: 403, body: { error: { code: 403, status: 'PERMISSION_DENIED', message: 'Missing or insufficient permissions.' } } };
  const cases = [
    { name: 'member and day', edit: 'teamById("t1").members[0].nick = "spät"; teamById("t1").days["2025-01-10"] = { m: { m1: { s: "x" } } };' },
    { name: 'a day only', edit: 'teamById("t1").days["2025-01-10"] = { m: { m1: { s: "x" } } };' },
  ];
  for (const k of cases) {
    const cloud = new FakeCloud();
    seedCloud(cloud);
    cloud.fail = (call) => {
      if (cloud.docs.has('tavaro_teams/t1')) return null;
      const path = decodeURIComponent(new URL(call.url).pathname);
      if (/:commit$/.test(path) && /tavaro_teams\/t1[/"]/.test(String(call.body))) return denied;
      if (call.method === 'GET' && /tavaro_teams\/t1(\/|$)/.test(path)) return denied;
      return null;
    };
    const c = await ready(LEAD, cloud);
    for (const p of cloud.paths('tavaro_teams/t1')) { cloud.docs.delete(p); cloud.times.delete(p); }
    c.run(k.edit + ' scheduleSave();');
    await c.wait('save()');
    assert.deepStrictEqual(cloud.paths('tavaro_teams/t1'), [], k.name + ': nothing written');
    assert.deepStrictEqual(c.json('__toasts'), ['Team „Team 1“ wurde inzwischen gelöscht.'], k.name);
    assert.deepStrictEqual(c.json('[db.teams.map((t) => t.id), dirty, Object.keys(Store.snapshot.teams)]'), [[], false, []], k.name);
    assert.ok(!c.get('$("#saveState").classList.contains("err")'), k.name + ': the save is not stuck');
    const n = c.calls.length;
    c.run('scheduleSave();');
    await c.wait('save()');
    assert.ok(!c.calls.slice(n).some((x) => /:commit/.test(x.url)), k.name + ': nothing left to send');
    assert.strictEqual(c.json('__toasts').length, 1, k.name + ': told once');
    c.close();
  }
});
