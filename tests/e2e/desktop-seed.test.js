// Desktop mode, first start of a staff member on an empty database without uploading: the
// question declined, or no local data at all, both give the four seeded game categories.
'use strict';
const { test, afterEach, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

const OLD_TWO_TEAMS = {
  version: 2, saved: '2026-10-01T18:00:00+02:00',
  data: { teams: [{ id: 'tA', name: 'Valorant', members: [{ id: 'm1', name: 'Alex' }], days: {} },
    { id: 'tB', name: 'Fortnite', members: [], days: {} }] },
};
const SEED = [['Rainbow Six Siege', '#3b82f6'], ['Overwatch 2', '#f97316'], ['Apex Legends', '#ef4444'], ['Counter-Strike 2', '#eab308']];

let running = [];
afterEach(async () => { for (const s of running.reverse()) await s.stop(); running = []; });
after(() => h.closeBrowser());

const cases = [
  { what: 'the upload question declined', dataFile: OLD_TWO_TEAMS, question: '(2 Teams)' },
  { what: 'no local data file', dataFile: undefined, question: null },
  { what: 'a local data file without teams', dataFile: { version: 1, saved: '', data: { teams: [] } }, question: null },
];
for (const c of cases) {
  test(`first start in desktop mode with ${c.what} seeds the four game categories`, async () => {
    const cloud = await h.startCloud();
    running.push(cloud);
    const host = await h.startHost({ dataFile: c.dataFile });
    running.push(host);
    const page = await h.openPage(host.url);
    await h.registerViaGate(page, { name: 'Sina Staff', email: 'sina@example.org' });
    if (c.question) {
      await page.waitForSelector('#dlg[open]');
      assert.ok((await page.textContent('#dlgBody')).includes(c.question));
      await page.locator('#dlgActions button', { hasText: 'Leer starten' }).click();
    }
    await h.waitApp(page);
    assert.equal(await page.locator('#dlg[open]').count(), 0, 'no question is left open');
    const acc = await h.restSignIn(cloud, 'sina@example.org');
    const cats = (await h.listDocs(cloud, acc.idToken, 'tavaro_categories')).sort((a, b) => a.order - b.order);
    assert.deepEqual(cats.map((x) => [x.name, x.color]), SEED);
    const teams = await h.listDocs(cloud, acc.idToken, 'tavaro_teams');
    assert.deepEqual(teams.map((t) => t.name), ['Team 1', 'Team 1', 'Team 1', 'Team 1']);
    assert.ok(teams.every((t) => Object.keys(t.members).length === 0), 'nothing of the local data is uploaded');
    assert.ok(!(await page.toasts()).some((t) => /Daten hochgeladen/.test(t)));
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
}
