// Desktop mode: the client served by the real desktop host (which gets a stub browser; the
// test's own headless browser is the app window) against the real tavaro-cloud. The first
// start of a staff member uploads the old local data file of three teams, and closing the
// window ends the host.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

// The older local data of the desktop host: one team per game, no categories, one team still
// in the old session format.
const OLD_DATA = {
  version: 7,
  saved: '2026-11-30T20:15:00+01:00',
  data: {
    types: ['Training', 'Scrim', 'Match'],
    settings: { excusedNeutral: true, lateCounts: false },
    teams: [
      {
        id: 'tR6', name: 'Rainbow Six Siege', color: '#3b82f6',
        members: [
          { id: 'm1', name: 'Alex', nick: 'Ace', role: 'IGL', active: true },
          { id: 'm2', name: 'Bea', nick: '', role: '', active: false },
        ],
        days: {
          '2026-11-03': { type: 'Training', m: { m1: { s: 'a', f: '19:00', t: '22:00' }, m2: { s: 'e' } } },
          '2026-12-01': { note: 'Bootcamp', m: { m1: { s: 'x' } } },
        },
      },
      { id: 'tVal', name: 'Valorant', color: '#ef4444', members: [{ id: 'm3', name: 'Cem' }], days: {} },
      {
        id: 'tCS', name: 'Counter-Strike 2',
        members: [{ id: 'm4', name: 'Dana', active: true }],
        sessions: [{ id: 's1', date: '2026-10-20', type: 'Match', note: 'gegen Nord', time: '20:00' }],
        att: { s1: { m4: 'u' } },
      },
    ],
  },
};

let cloud;
let host;
let page;
// The web version's site offers a newer desktop program than the one the host embeds.
const SITE_VERSION = { version: '99.2.0', download: '/download/Neu/Tavaro-Anwesenheit.zip' };
before(async () => {
  cloud = await h.startCloud({ siteDir: h.siteWith({ 'version.json': JSON.stringify(SITE_VERSION) }) });
  host = await h.startHost({ dataFile: OLD_DATA });
});
after(async () => { await h.closeBrowser(); if (cloud) await cloud.stop(); });

test('the host starts the browser it finds in app mode on its own address', () => {
  const args = host.stubCalls().split('\n');
  assert.ok(args.includes(`--app=${host.url}`), host.stubCalls());
  assert.match(host.url, /^http:\/\/127\.0\.0\.1:478(3[1-9]|4\d|50)\/$/);
});

test('a staff member\'s first start uploads the old local data of three teams with "Overwatch 2" added', async () => {
  page = await h.openPage(host.url, { clock: true });
  assert.equal(await page.evaluate(() => IS_EXE), true, 'the page served by the host runs in desktop mode');
  // The window keeps the host alive from the start, while the gate still shows.
  const api = (p) => page.requests.filter((r) => r.url === new URL(p, host.url).href);
  await h.until(() => api('/api/events').length >= 1 && api('/api/ping').length >= 1, 'the event stream and a ping at the gate', 8000);
  assert.ok(await page.locator('#authGate:not(.hidden)').count(), 'still at the gate');
  assert.equal(api('/api/ping')[0].method, 'POST');
  await h.registerViaGate(page, { name: 'Sina Staff', email: 'sina@example.org' });
  await page.waitForSelector('#dlg[open]');
  assert.equal((await page.textContent('#dlgTitle')).trim(), 'Vorhandene Daten übernehmen?');
  assert.equal((await page.textContent('#dlgBody')).trim(),
    'Die gemeinsame Datenbank ist noch leer. Auf diesem PC gibt es Anwesenheitslisten (3 Teams). ' +
    'Sollen sie jetzt hochgeladen werden, damit alle Teamleiter sie sehen?');
  await page.locator('#dlgActions button', { hasText: 'Hochladen' }).click();
  await h.waitApp(page);
  await h.waitToast(page, /^Daten hochgeladen – jetzt für alle Teamleiter sichtbar$/);
  assert.equal(await page.evaluate(() => document.body.classList.contains('is-web')), false);

  const acc = await h.restSignIn(cloud, 'sina@example.org');
  const cats = (await h.listDocs(cloud, acc.idToken, 'tavaro_categories')).sort((a, b) => a.order - b.order);
  assert.deepEqual(cats.map((c) => [c.name, c.color, c.order]), [
    ['Rainbow Six Siege', '#3b82f6', 0], ['Overwatch 2', '#f97316', 1],
    ['Valorant', '#ef4444', 2], ['Counter-Strike 2', '#ffffff', 3],
  ]);
  const catName = Object.fromEntries(cats.map((c) => [c.id, c.name]));
  const teams = await h.listDocs(cloud, acc.idToken, 'tavaro_teams');
  assert.deepEqual(teams.map((t) => [catName[t.catId], t.name]).sort(),
    [['Counter-Strike 2', 'Team 1'], ['Rainbow Six Siege', 'Team 1'], ['Valorant', 'Team 1']]);
  const byCat = Object.fromEntries(teams.map((t) => [catName[t.catId], t]));
  const r6 = byCat['Rainbow Six Siege'];
  assert.deepEqual(Object.values(r6.members).map((m) => [m.name, m.nick, m.role, m.active, m.order, m.uid, m.perm]).sort(),
    [['Alex', 'Ace', 'IGL', true, 0, '', ''], ['Bea', '', '', false, 1, '', '']]);
  assert.equal(Object.values(byCat.Valorant.members)[0].active, true, 'a member without flag is active');

  const month = async (t, ym) => h.getDoc(cloud, acc.idToken, `tavaro_teams/${t.id}/months/${ym}`);
  const alexId = Object.keys(r6.members).find((k) => r6.members[k].name === 'Alex');
  assert.deepEqual((await month(r6, '2026-11')).days['2026-11-03'].type, 'Training');
  assert.deepEqual((await month(r6, '2026-11')).days['2026-11-03'].m[alexId], { s: 'a', f: '19:00', t: '22:00' });
  assert.equal((await month(r6, '2026-12')).days['2026-12-01'].note, 'Bootcamp');
  const cs = byCat['Counter-Strike 2'];
  const csDay = (await month(cs, '2026-10')).days['2026-10-20'];
  assert.equal(csDay.type, 'Match');
  assert.equal(csDay.note, 'gegen Nord');
  assert.deepEqual(Object.values(csDay.m), [{ s: 'x', f: '20:00' }], 'the old session became an entry');

  const main = await h.getDoc(cloud, acc.idToken, 'tavaro_config/main');
  assert.deepEqual(main.types, ['Training', 'Scrim', 'Match']);
  assert.equal(main.lateCounts, false);
  const sidebar = await page.textContent('#teamList');
  assert.ok(sidebar.indexOf('Rainbow Six Siege') < sidebar.indexOf('Overwatch 2') &&
    sidebar.indexOf('Overwatch 2') < sidebar.indexOf('Valorant'), sidebar);
  assert.deepEqual(page.errors, []);
});

test('the desktop program finds the newer version on the web version\'s site', async () => {
  assert.ok(page, 'the window of the previous test is open');
  await page.waitForSelector('#updBanner:not(.hidden) a');
  assert.equal((await page.innerText('#updBanner')).replace(/\s+/g, ' ').trim(),
    '⬆ Neue Version 99.2.0 verfügbar Jetzt herunterladen');
  const link = page.locator('#updBanner a');
  assert.equal(await link.getAttribute('href'), `${cloud.base}${SITE_VERSION.download}`);
  assert.equal(await link.getAttribute('target'), '_blank');
  const reads = page.requests.filter((r) => /\/version\.json(\?|$)/.test(r.url)).map((r) => new URL(r.url).origin);
  assert.deepEqual(reads.sort(), [new URL(host.url).origin, cloud.base].sort(), 'the local and the site\'s version.json, once each');
});

test('a start while the service is away works from the offline copy and comes back online with the poll', async () => {
  assert.ok(page, 'the window of the previous test is open');
  // The grid of the current month is in the offline copy; the next one is not.
  await page.waitForSelector('#gridWrap table');
  const before = await page.innerHTML('#gridWrap');
  await cloud.stop();
  await page.reload();
  await page.waitForFunction(() => {
    const s = document.querySelector('#saveState');
    return s.textContent === 'Offline' && s.classList.contains('err');
  }, null, { timeout: 10000 });
  await h.waitToast(page, /^Offline – du siehst den zuletzt gespeicherten Stand$/);
  assert.ok(await page.locator('#authGate.hidden').count(), 'the stored session is kept');
  await page.waitForSelector('#gridWrap table');
  assert.equal(await page.innerHTML('#gridWrap'), before, 'the month of the copy is shown as before');
  await page.click('#nextMonth');
  assert.equal((await page.textContent('#gridWrap')).trim(), 'Offline – dieser Monat ist nicht in der Offline-Kopie.');

  await cloud.start();
  await page.clock.runFor(15000);
  await page.waitForFunction(() => document.querySelector('#saveState').textContent === 'Wieder online', null, { timeout: 5000 });
  await page.waitForSelector('#gridWrap table'); // the month not in the copy is read now
  assert.deepEqual(page.errors, []);
});

test('the open window keeps the host alive; closing it ends the host within 12 s', async () => {
  assert.ok(page, 'the window of the previous test is open');
  // The host ends 10 s after the last event stream closed; the window has been open longer.
  const openFor = Date.now() - host.startedAt;
  if (openFor < 12500) await h.sleep(12500 - openFor);
  assert.equal(host.proc.exitCode, null, `the host still runs while its window is open: ${host.log()}`);
  // the event stream ends somewhere while the window closes, which takes a while on a loaded
  // machine: the wait is measured from the end of the closing, at least from its start
  const closing = Date.now();
  await page.context().close();
  const closed = Date.now();
  page = null;
  const result = await Promise.race([host.proc.exited, h.sleep(20000).then(() => null)]);
  const ended = Date.now();
  assert.ok(result, 'the host ended');
  assert.equal(result.code, 0);
  assert.ok(ended - closed <= 12500, `the host ended ${ended - closed} ms after the window closed`);
  assert.ok(ended - closing >= 9500, `the host waited for the window to come back (${ended - closing} ms)`);
  assert.match(host.log(), /Fenster geschlossen, beende\./);
});
