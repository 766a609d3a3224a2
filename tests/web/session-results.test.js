'use strict';
// What a request brings belongs to the session that asked: every asynchronous result (a full
// load, a month load, a poll, the start-up steps, the offline copy and a save) is dropped when
// the session that started it is no longer the current one when it arrives — signed out, and
// another account signed in meanwhile.
const test = require('node:test');
const assert = require('node:assert');
const { closeAll, storeClient, seedCloud, FakeCloud, gate } = require('./store-support');

test.afterEach(closeAll);

const STAFF = { uid: 'u1', leader: true, name: 'Sina', email: 's@x.de' };
const LEAD = { idToken: 'tok-b', refreshToken: 'rb', uid: 'u2', leader: false, name: 'Bea', email: 'b@x.de', discord: '', exp: Date.now() + 3600e3 };

async function until(cond, what) {
  for (let i = 0; i < 500 && !cond(); i++) await new Promise((r) => setTimeout(r, 2));
  assert.ok(cond(), what || 'condition not reached');
}

// The staff member's client with the club loaded and January on screen.
async function staffClient() {
  const cloud = new FakeCloud();
  seedCloud(cloud);
  const c = await storeClient({ cloud, who: STAFF });
  await c.wait('loadAll()');
  c.run('currentTeamId = "t1"; viewY = 2025; viewM = 0;');
  await c.wait('storeEnsureMonth(teamById("t1"), "2025-01")');
  cloud.commits.length = 0;
  c.calls.length = 0;
  return c;
}

// Signs the staff member out and the team lead (who sees team t1 only) in, and loads the lead's data.
async function switchToLead(c) {
  c.run(`logout(); session = ${JSON.stringify(LEAD)}; saveSession();`);
  await c.wait('loadLeaderData()');
}

// What the lead's client holds after the staff member's held result arrived.
function leadState(c) {
  return c.json(`({ uid: session.uid, teams: db.teams.map((t) => t.id), snap: Object.keys(Store.snapshot.teams),
    leads: Store.snapshot.leads === undefined ? "none" : Store.snapshot.leads,
    months: Object.keys(teamById("t1").days).sort(), loaded: Object.keys(Store.loaded),
    copy: JSON.parse(localStorage.getItem("tvr_cache_u2")).db.teams.map((t) => t.id) })`);
}
const LEAD_STATE = { uid: 'u2', teams: ['t1'], snap: ['t1'], leads: 'none', months: [], loaded: [], copy: ['t1'] };

test('results that arrive after a sign-out and another account\'s sign-in are dropped', async () => {
  const cases = [
    { name: 'full load (start-up)', held: (u) => /tavaro_teams\?/.test(u), run: 'loadLeaderData()' },
    { name: 'full load', held: (u) => /tavaro_teams\?/.test(u), run: 'storeLoadAll()' },
    { name: 'month load', held: (u) => /months\/2024-12$/.test(u), run: 'storeEnsureMonth(teamById("t1"), "2024-12")' },
    { name: 'all months', held: (u) => /t1\/months\?/.test(u), run: 'storeEnsureAllMonths(teamById("t1"))' },
    { name: 'full poll', held: (u) => /tavaro_teams\?/.test(u), run: 'pollMerge(true)' },
    { name: 'month poll', held: (u) => /months\/2025-01$/.test(u), run: 'pollMerge(false)' },
  ];
  for (const k of cases) {
    const c = await staffClient();
    const g = gate();
    let held = 0;
    c.cloud.hold = (call) => (k.held(call.url) && !held++ ? g : null);
    const p = c.wait(`Promise.resolve(${k.run}).then(() => "done", (e) => "failed: " + e.message)`);
    await until(() => held === 1, k.name + ': the request is held');
    await switchToLead(c);
    g.open();
    const r = await p;
    assert.ok(r === 'done' || /^failed/.test(r), k.name);
    assert.deepStrictEqual(leadState(c), LEAD_STATE, k.name);
    c.close();
  }
});

test('a save stops at the sign-out: no later chunk goes out, nothing is kept for the next account', async () => {
  // a save of 460 writes: the first chunk of 450 is under way when the account changes
  const c = await staffClient();
  c.run('for (let d = 1; d <= 460; d++) db.teams.push({ id: "n" + d, catId: "c1", name: "N" + d, members: [], days: {} });');
  const g = gate();
  let held = 0;
  c.cloud.hold = (call) => (call.url.endsWith(':commit') && !held++ ? g : null);
  const p = c.wait('storeSync().then(() => "done", (e) => ({ stale: !!e.stale, status: "status" in e }))');
  await until(() => held === 1, 'the first chunk is under way');
  const leadCommits = c.cloud.commits.length;
  await switchToLead(c);
  g.open();
  assert.deepStrictEqual(await p, { stale: true, status: false });
  assert.strictEqual(c.cloud.commits.length, leadCommits + 1, 'only the chunk under way went out');
  assert.strictEqual(c.cloud.commits[leadCommits].length, 450);
  assert.deepStrictEqual(leadState(c), LEAD_STATE);

  // a save of few writes that ends after the switch: the lead's snapshot stays the lead's
  const k = await staffClient();
  k.run('teamById("t2").name = "Umbenannt";');
  const g2 = gate();
  k.cloud.hold = (call) => (call.url.endsWith(':commit') ? g2 : null);
  const p2 = k.wait('save()');
  await until(() => k.calls.some((x) => x.url.endsWith(':commit')), 'the commit is under way');
  k.cloud.hold = null;
  await switchToLead(k);
  g2.open();
  await p2;
  assert.deepStrictEqual(leadState(k), LEAD_STATE);
  assert.strictEqual(k.get('saving'), false);
  assert.strictEqual(k.get('document.querySelector("#saveState").textContent.includes("fehlgeschlagen")'), false);
});

test('unsent writes sent at the start stay with the account that sent them when another signs in meanwhile', async () => {
  // the staff member's unsent rename is being sent (the start-up's first step) when the staff
  // member signs out and the team lead signs in, with unsent writes of its own kept from before
  const c = await staffClient();
  c.run('teamById("t2").name = "Umbenannt"; savePending();');
  assert.ok(c.get('localStorage.getItem("tvr_pending_u1")'), 'the staff member\'s entry is written');
  const leadEntry = JSON.stringify({ writes: [{ update: { name: 'x/tavaro_teams/t1', fields: {} }, updateMask: { fieldPaths: ['name'] } }],
    alive: ['t1'], del: [], names: {}, at: 1 });
  const g = gate();
  let held = 0;
  c.cloud.hold = (call) => (call.url.endsWith(':commit') && !held++ ? g : null);
  const p = c.wait('flushCachedPending().then((n) => n, (e) => "failed: " + e.message)');
  await until(() => held === 1, 'the unsent writes are under way');
  c.window.__entry = leadEntry;
  c.run(`logout(); session = ${JSON.stringify(LEAD)}; saveSession(); localStorage.setItem("tvr_pending_u2", window.__entry);`);
  g.open();
  assert.strictEqual(await p, 1, 'the staff member\'s write went out');
  assert.strictEqual(c.cloud.get('tavaro_teams/t2').name, 'Umbenannt');
  assert.strictEqual(c.get('localStorage.getItem("tvr_pending_u2")'), leadEntry, 'the lead\'s unsent writes are kept');
  assert.strictEqual(c.get('localStorage.getItem("tvr_pending_u1")'), null, 'the sent entry is gone');
  assert.deepStrictEqual(c.json('Store.times'), {}, 'the answer\'s update times stay out of the lead\'s store');
  c.close();
});
