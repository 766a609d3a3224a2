'use strict';
// The workspace with the real store and session scripts against an in-memory document
// service: sign-in start-up, a grid edit reaching the cloud as one masked path, and an edit
// made while a save runs surviving the poll and reaching the cloud with the next save.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadClient, fakeFetch } = require('./harness');
const { installClock, flush, mouse } = require('./app-kit');
const { FakeCloud, seedCloud, gate } = require('./store-support');

async function club(who, prepare) {
  const cloud = new FakeCloud();
  seedCloud(cloud);
  if (prepare) prepare(cloud);
  let clock;
  const fetch = fakeFetch((url, init, call) => cloud.route(url, init, call));
  const c = loadClient({ url: 'https://tavaro.example/', fetch, setup(w) { clock = installClock(w); } });
  await clock.tick(0);                                    // start-up without session: the gate
  c.window.__s = Object.assign({ idToken: 'tok', refreshToken: 'r', email: 'b@x.de', name: 'Bea', discord: '',
    exp: Date.now() + 3600e3 }, who);
  c.run('session = window.__s; viewY = 2025; viewM = 0;');
  await c.get('afterLogin()');
  await clock.tick(0);
  c.clock = clock;
  c.cloud = cloud;
  c.fetch = fetch;
  return c;
}
const $ = (c, sel) => c.window.document.querySelector(sel);
const cell = (c, day, mid) => $(c, `#gridWrap td.c[data-day="${day}"][data-mid="${mid}"]`);
const monthDoc = (c) => c.cloud.get('tavaro_teams/t1/months/2025-01');
const commitsTo = (c, path) => c.cloud.commits.filter((ws) => ws.some((w) => w.update && w.update.name.endsWith(path)));

test('a team lead edits a cell: one commit with one masked path, then "Gespeichert"', async () => {
  const c = await club({ uid: 'u2', leader: false });
  assert.equal(c.get('currentTeamId'), 't1');
  assert.equal($(c, '#saveState').textContent, 'Bereit');
  assert.ok(cell(c, '2025-01-07', 'm1'), 'the month was loaded on demand and drawn');
  assert.equal(cell(c, '2025-01-06', 'm1').textContent, '✓18–22');
  mouse(c, cell(c, '2025-01-07', 'm1'));
  mouse(c, $(c, '#pop [data-from="18:00"]'));
  mouse(c, $(c, '#pop [data-to="22:00"]'));
  mouse(c, $(c, '#pop [data-act="save"]'));
  await c.clock.tick(0);
  const before = c.cloud.commits.length;
  await c.clock.tick(500);
  assert.equal(c.cloud.commits.length, before + 1, 'one commit');
  const ws = c.cloud.commits[c.cloud.commits.length - 1];
  assert.equal(ws.length, 1);
  assert.deepEqual(ws[0].updateMask.fieldPaths, ['days.`2025-01-07`.m.m1']);
  assert.deepEqual(monthDoc(c).days['2025-01-07'].m.m1, { s: 'a', f: '18:00', t: '22:00' });
  assert.match($(c, '#saveState').textContent, /^Gespeichert · \d\d:\d\d$/);
  c.close();
});

test('an edit made while the commit runs survives the poll and is sent by the next save', async () => {
  const c = await club({ uid: 'u2', leader: false });
  c.run('db.settings.quickMode = true');
  const held = gate();
  c.cloud.hold = (call) => (call.url.endsWith(':commit') ? held : null);
  mouse(c, cell(c, '2025-01-09', 'm1'));                 // first edit: Al present
  await c.clock.tick(500);                               // the save starts and waits for its commit
  assert.equal(c.get('saving'), true);
  mouse(c, cell(c, '2025-01-09', 'm2'));                 // second edit while the commit runs: Bea present
  c.cloud.hold = null;
  held.open();
  await flush();
  await c.clock.tick(0);
  assert.equal(c.get('saving'), false);
  assert.equal(c.get('dirty'), true, 'the save did not send the second edit, so the model stays dirty');
  // a poll in this gap reads the month without Bea's entry; it must not put it over the model
  assert.equal(await c.get('pollMerge(false)'), false);
  assert.deepEqual(JSON.parse(c.get('JSON.stringify(entry(team(), "2025-01-09", "m2"))')), { s: 'a' });
  await c.clock.tick(500);
  assert.equal(c.get('dirty'), false);
  assert.deepEqual(monthDoc(c).days['2025-01-09'].m, { m1: { s: 'a' }, m2: { s: 'a' } });
  assert.equal(commitsTo(c, 'months/2025-01').length, 2);
  c.close();
});

test('a viewer gets the read-only toast and nothing is sent', async () => {
  const c = await club({ uid: 'u9', leader: false }, (cloud) => {
    const t = cloud.get('tavaro_teams/t1');
    t.members.m3 = { name: 'Vic', nick: '', role: '', active: true, order: 2, uid: 'u9', email: 'v@x.de', perm: 'view' };
    t.access.u9 = 'view';
    t.accessUids.push('u9');
    cloud.put('tavaro_teams/t1', t);
  });
  assert.equal(c.get('db.teams.length'), 1);
  assert.equal($(c, '#roleBadge').textContent, 'Nur ansehen');
  const n = c.cloud.commits.length;
  mouse(c, cell(c, '2025-01-09', 'm1'));
  assert.equal($(c, '#toast').textContent, 'Du hast für dieses Team nur Leserechte.');
  await c.clock.tick(1000);
  assert.equal(c.cloud.commits.length, n);
  c.close();
});
