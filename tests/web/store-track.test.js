'use strict';
// The incremental image together with the page's own model primitives: every edit made
// through them must reach the image (and the cloud) exactly as the full image would have it.
const test = require('node:test');
const assert = require('node:assert');
const { closeAll, storeClient, seedCloud, FakeCloud } = require('./store-support');

test.afterEach(closeAll);

test('edits through setEntry keep the incremental image equal to the full one, and the cloud equal to the model', async (t) => {
  const cloud = new FakeCloud();
  seedCloud(cloud);
  const c = await storeClient({ cloud, track: true });
  if (c.get('typeof setEntry') !== 'function') {
    t.skip('the model primitives are not there yet');
    return;
  }
  await c.wait('loadAll()');
  c.run('var T1 = db.teams.find((t) => t.id === "t1");');
  await c.wait('storeEnsureMonth(T1, "2025-01")');
  await c.wait('storeEnsureMonth(T1, "2024-12")');
  await c.wait('storeSync()');
  // a fixed pseudo-random sequence of edits over two months, two members and a few days
  let seed = 7;
  const rnd = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const days = ['2025-01-06', '2025-01-07', '2025-01-08', '2024-12-30', '2024-12-31'];
  const entries = ['null', '{ s: "a" }', '{ s: "x" }', '{ s: "a", f: "18:00", t: "22:00" }', '{ n: "Notiz" }', '{ s: "e", n: "krank" }'];
  for (let i = 0; i < 60; i++) {
    const day = days[rnd(days.length)];
    const mid = rnd(2) ? 'm1' : 'm2';
    c.run(`setEntry(T1, ${JSON.stringify(day)}, ${JSON.stringify(mid)}, ${entries[rnd(entries.length)]});`);
    // the offline copy builds the month images alone in between, sometimes: both must agree
    const monthsFirst = rnd(2) === 0;
    if (monthsFirst) {
      const m = c.get('JSON.stringify(storeMonthsImage()) === JSON.stringify(canon(db).months)');
      assert.strictEqual(m, true, `months of edit ${i}`);
    }
    const eq = c.get('JSON.stringify(storeImage()) === JSON.stringify(canon(db))');
    assert.strictEqual(eq, true, `edit ${i}${monthsFirst ? ' (after the month images alone)' : ''}`);
    if (rnd(3) === 0) await c.wait('storeSync()');
  }
  await c.wait('storeSync()');
  for (const ym of ['2025-01', '2024-12']) {
    const inCloud = cloud.get('tavaro_teams/t1/months/' + ym).days;
    const model = c.json(`Object.fromEntries(Object.entries(T1.days).filter(([k]) => k.startsWith(${JSON.stringify(ym)})))`);
    // the cloud may keep emptied days as { m: {} }; readers treat them as days without anything
    for (const k of Object.keys(inCloud)) {
      const d = inCloud[k];
      if (!Object.keys(d.m || {}).length && !d.type && !d.note) delete inCloud[k];
      else if (!d.m) d.m = {};
    }
    for (const k of Object.keys(model)) model[k] = Object.assign(model[k].type ? { type: model[k].type } : {}, model[k].note ? { note: model[k].note } : {}, { m: model[k].m });
    assert.deepStrictEqual(inCloud, model, ym);
  }
});
