'use strict';
// The first setup of an empty database: old local data with members lacking ids (or sharing
// one) is uploaded with fresh ids; a refused first upload shows its error and offers to try
// again instead of leaving a dead screen; without network it waits offline and is sent later.
const test = require('node:test');
const assert = require('node:assert/strict');
const { closeAll, storeClient, FakeCloud, plainFields } = require('./store-support');
const { boot, STAFF, flush } = require('./app-kit');

test.afterEach(closeAll);

const LOCAL = { teams: [
  { id: 'a', name: 'Valorant', members: [{ name: 'Ohne Id' }, { id: 'm1', name: 'A' }, { id: 'm1', name: 'Doppelt' }],
    days: { '2025-04-02': { m: { m1: { s: 'a' } } } } },
  { name: 'League', members: [{ id: '', name: 'Leer' }] }] };

test('old local data with members lacking ids is uploaded whole in the first setup', async () => {
  const cloud = new FakeCloud();
  const c = await storeClient({ cloud, who: { uid: 'u1', leader: true },
    url: 'http://127.0.0.1:47831/', setup: (w) => { w.__local = LOCAL; } });
  c.fetch.calls.length = 0;
  const orig = c.get('fetchText');
  c.window.__orig = orig;
  c.run(`fetchText = (url, init, ms) => (String(url).endsWith('/api/data')
    ? Promise.resolve({ status: 200, ok: true, statusText: '', text: JSON.stringify({ version: 1, saved: 'x', data: window.__local }) })
    : window.__orig(url, init, ms));`);
  const p = c.wait('firstSetup()');
  for (let i = 0; i < 100 && c.get('document.querySelector("#dlgTitle").textContent') !== 'Vorhandene Daten übernehmen?'; i++) {
    await new Promise((r) => setTimeout(r, 5));
  }
  c.get('document.querySelectorAll("#dlgActions button")[1]').click();
  assert.deepEqual(await p, { ok: true });
  const teams = cloud.paths('tavaro_teams/').filter((x) => x.split('/').length === 2).map((x) => cloud.get(x));
  const members = teams.flatMap((t) => Object.keys(t.members));
  assert.equal(members.length, 4, 'every member went up');
  assert.ok(members.every((k) => k !== ''), 'no empty member key');
  assert.equal(new Set(members).size, 4);
  assert.equal(c.get('$("#toast").textContent'), 'Daten hochgeladen – jetzt für alle Teamleiter sichtbar');
});

// The app's side against the store stand-in: the first upload refused or without network.
async function staffAtSetup(sync) {
  const c = await boot();
  c.run('globalThis.runCleanup = async () => null;'); // (cleanup.js is not loaded here)
  const impl = c.get('impl');
  impl.storeLoadAll = () => ({ empty: true });
  impl.storeSync = sync;
  c.window.__s = STAFF;
  c.run('session = window.__s;');
  return c;
}
const dlg = (c) => c.get('$("#dlg").open ? $("#dlgTitle").textContent + " | " + $("#dlgBody").textContent : ""');
const line = (c) => [c.get('$("#saveState").textContent'), c.get('$("#saveState").classList.contains("err")')];
const refusal = () => { throw Object.assign(new Error('Die Datenbank hat die Anfrage als ungültig abgelehnt.'), { status: 400 }); };

test('a refused first upload shows its error with "Erneut versuchen"; a second try that succeeds uploads', async () => {
  let n = 0;
  const c = await staffAtSetup(() => { if (n++ === 0) refusal(); return 12; });
  const p = c.get('afterLogin()');
  await c.clock.tick(0);
  assert.equal(dlg(c), 'Hochladen fehlgeschlagen | Die Daten konnten nicht in die gemeinsame Datenbank hochgeladen werden: Die Datenbank hat die Anfrage als ungültig abgelehnt.');
  const labels = [...c.window.document.querySelectorAll('#dlgActions button')].map((b) => b.textContent);
  assert.deepEqual(labels, ['Später', 'Erneut versuchen']);
  c.window.document.querySelectorAll('#dlgActions button')[1].click();
  await p;
  assert.equal(c.calls('storeSync').length, 2);
  assert.deepEqual(line(c), ['Bereit', false]);
  assert.equal(c.get('dirty'), false);
  assert.equal(c.get('currentTeamId'), c.get('db.teams[0].id'), 'the first team is shown, not the welcome screen');
  await c.close();
});

test('a first upload declined after its refusal stays unsent: dirty, the failure in the save line, the team on screen, sent by the next save', async () => {
  const c = await staffAtSetup(refusal);
  const p = c.get('afterLogin()');
  await c.clock.tick(0);
  c.window.document.querySelectorAll('#dlgActions button')[0].click();
  await p;
  assert.deepEqual(line(c), ['Speichern fehlgeschlagen!', true]);
  assert.equal(c.get('dirty'), true);
  assert.ok(c.calls('saveCache').length >= 1, 'the unsent model is in the offline copy');
  assert.equal(c.get('currentTeamId'), c.get('db.teams[0].id'));
  assert.equal(c.get('$("#teamView").classList.contains("hidden")'), false);
  c.get('impl').storeSync = () => 12;
  await c.get('save()');
  assert.deepEqual(line(c)[1], false);
  assert.equal(c.get('dirty'), false);
  await c.close();
});

test('a first upload without network waits offline and is retried by the save timer', async () => {
  let n = 0;
  // (the store clears its offline flag after a successful save)
  const c = await staffAtSetup(() => {
    if (n++ === 0) throw new Error('Keine Verbindung zum Internet bzw. zur Datenbank.');
    c.run('Store.offline = false;');
    return 12;
  });
  await c.get('afterLogin()');
  assert.equal(dlg(c), '', 'no question without network');
  assert.deepEqual(line(c), ['Offline – wird nachgeholt', true]);
  assert.deepEqual([c.get('dirty'), c.get('Store.offline')], [true, true]);
  await c.clock.tick(15000);
  await flush();
  // (the save timer and the offline poll fall due together: both save, the second has nothing left)
  assert.ok(c.calls('storeSync').length >= 2, 'sent again');
  assert.equal(c.get('dirty'), false);
  assert.match(line(c)[0], /^Gespeichert · \d\d:\d\d$/);
  await c.close();
});
