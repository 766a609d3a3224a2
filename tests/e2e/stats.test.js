// The statistics tab in web mode against the real tavaro-cloud: the shown month from the grid's
// loaded month, then "Ganzes Jahr" and "Alles" loading the team's missing months with one list
// request (the tab says "Lädt …" meanwhile) and showing the right quotas, tiles and chart.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const w = require('./lib/workspace');

let cloud;
let club;
before(async () => {
  cloud = await h.startCloud();
  club = await w.seedWorkspace(cloud);
});
after(async () => { await h.closeBrowser(); if (cloud) await cloud.stop(); });

const tiles = (page) => page.$$eval('#kpis .kpi', (ks) => ks.map((k) => [k.querySelector('.l').textContent, k.querySelector('.v').textContent]));

test('year statistics load the missing months once and show the right quotas; all time needs no further request', async () => {
  const page = await w.openStaff(cloud.base + '/', club.staff);
  // the poll of the shown month every 15 s waits for the test: only the tab's own reads count
  await h.pauseClock(page);
  await page.click('#tabs [data-tab="stats"]');
  await page.waitForSelector('#statTable tbody tr');
  assert.equal(await page.textContent('#statLabel'), `November ${w.YEAR}`);
  assert.deepEqual(await w.statRows(page), [
    ['Jürgen "Jü" Groß', '3', '0', '1', '0', '12 h', '100 %'],
    ['Zoë', '2', '0', '1', '0', '8,5 h', '100 %'],
    ['Ole', '2', '1', '0', '1', '12 h', '75 %'],
  ]);
  assert.equal(await page.locator('#statChart svg').count(), 0, 'no chart for one month');

  // hold the month listing, to see the tab while it loads
  let release;
  const held = new Promise((r) => { release = r; });
  const listing = `**/documents/tavaro_teams/${w.TEAM}/months?*`;
  await page.route(listing, async (route) => { await held; await route.continue(); });
  const from = page.cloudRequests.length;
  await w.choosePeriod(page, 'year');
  await page.waitForFunction(() => document.querySelector('#statTable').textContent === 'Lädt …');
  assert.equal(await page.textContent('#statLabel'), `Jahr ${w.YEAR}`);
  assert.equal(await page.innerHTML('#kpis'), '');
  release();
  await page.waitForSelector('#statTable tbody tr td .m-name');
  await page.unroute(listing);
  assert.deepEqual(await w.statRows(page), [
    ['Jürgen "Jü" Groß', '5', '1', '1', '1', '23,5 h', '86 %'],
    ['Ole', '4', '1', '1', '2', '20 h', '71 %'],
    ['Zoë', '4', '0', '1', '2', '16,5 h', '67 %'],
  ]);
  assert.deepEqual(await tiles(page), [['Tage mit Anwesenheit', '8'], ['Ø Anwesenheit', '75 %'], ['Stunden gesamt', '60 h'],
    ['Aktive Spieler', '3'], ['Abwesend (Tage)', '5']]);
  const reads = page.cloudRequests.slice(from).filter((r) => r.method === 'GET');
  assert.deepEqual(reads.map((r) => new URL(r.url).pathname.split('/documents/')[1]), [`tavaro_teams/${w.TEAM}/months`],
    'one list request for the team, no read per month');
  // the chart: one point per month with a quota, labelled on hover, coloured by its quota
  const pts = await page.$$eval('#statChart .pt', (gs) => gs.map((g) => [g.querySelector('title').textContent, g.getAttribute('class'),
    getComputedStyle(g.querySelector('circle')).fill]));
  assert.deepEqual(pts, [
    [`Januar ${w.YEAR}: 50 %`, 'pt rate-bad', 'rgb(239, 68, 68)'],
    [`März ${w.YEAR}: 67 %`, 'pt rate-mid', 'rgb(234, 179, 8)'],
    [`November ${w.YEAR}: 92 %`, 'pt rate-good', 'rgb(34, 197, 94)'],
  ]);
  // the label of a point shows while the pointer is on it, and only then
  const shown = () => page.$$eval('#statChart .pt-label', (ls) => ls.filter((l) => getComputedStyle(l).display !== 'none').map((l) => l.textContent));
  assert.deepEqual(await shown(), []);
  await page.hover(`#statChart .pt[data-ym="${w.YEAR}-03"] circle.hit`);
  assert.deepEqual(await shown(), [`März ${w.YEAR}: 67 %`]);
  await page.mouse.move(5, 5);
  assert.deepEqual(await shown(), []);
  // the bars: width of the quota, green from 80 %, yellow from 60 %
  const bars = await page.$$eval('#statTable .bar-fill', (bs) => bs.map((b) => [b.style.width, getComputedStyle(b).backgroundColor]));
  assert.deepEqual(bars, [['86%', 'rgb(34, 197, 94)'], ['71%', 'rgb(234, 179, 8)'], ['67%', 'rgb(234, 179, 8)']]);

  const from2 = page.cloudRequests.length;
  await w.choosePeriod(page, 'all');
  await page.waitForFunction(() => document.querySelector('#statLabel').textContent === 'Alle Einträge');
  await page.waitForSelector('#statChart .pt');
  const allPts = await page.$$eval('#statChart .pt title', (ts) => ts.map((t) => t.textContent));
  assert.deepEqual(allPts, [`November ${w.YEAR - 1}: 100 %`, `Januar ${w.YEAR}: 50 %`, `März ${w.YEAR}: 67 %`, `November ${w.YEAR}: 92 %`]);
  assert.equal((await tiles(page))[0][1], '9', 'the day of the year before counts too');
  assert.equal(page.cloudRequests.slice(from2).filter((r) => r.method === 'GET' && /\/months/.test(r.url)).length, 0);
  assert.deepEqual(page.errors, []);
});
