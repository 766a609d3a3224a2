'use strict';
// Unsent writes are kept apart from the offline copy, in a small entry of their own written
// before the copy, so a copy the browser refuses takes no edit with it; a copy too large for
// browser storage goes into the browser's database (here an in-memory stand-in of its seam,
// `cacheDb`) and is read back from there after a restart.
const test = require('node:test');
const assert = require('node:assert');
const { closeAll, storeClient, loadedClient, seedCloud, FakeCloud } = require('./store-support');

test.afterEach(closeAll);

function ready(opts = {}) {
  return loadedClient({ cloud: opts.cloud, who: { uid: 'u2', leader: false }, setup: opts.setup, track: opts.track,
    prepare: opts.db && ((c) => installDb(c, opts.db)) });
}

// The browser's database as a Map shared across page loads; `log` records each transaction.
function fakeDb() {
  return { map: new Map(), log: [] };
}
function installDb(c, d) {
  c.window.__idb = d;
  c.run(`cacheDb.available = () => true;
    cacheDb.write = async (puts, dels) => { window.__idb.log.push({ puts: puts.map((p) => p[0]), dels: dels.slice() });
      for (const k of dels) window.__idb.map.delete(k); for (const [k, v] of puts) window.__idb.map.set(k, v); };
    cacheDb.read = async (root) => new Map([...window.__idb.map].filter(([k]) => k === root || k.startsWith(root + '|')));
    cacheDb.drop = async (root) => { for (const k of [...window.__idb.map.keys()]) if (k === root || k.startsWith(root + '|')) window.__idb.map.delete(k); };`);
}
// Browser storage that refuses every offline copy (a club too large for it), but not the rest.
const REFUSE_COPIES = `var orig = Storage.prototype.setItem;
  Storage.prototype.setItem = function (k, v) {
    if (String(k).startsWith('tvr_cache_') && v.length > 200) throw new DOMException('full', 'QuotaExceededError');
    return orig.call(this, k, v); };`;

test('which unsent writes the next start sends: the entry, else a copy whose writes are only in it', async () => {
  // a copy written with an unsent edit, and its entry
  const c1 = await ready();
  c1.run('T1.days["2025-01-06"].m.m1 = { s: "s" }; T1.name = "Umbenannt"; saveCache();');
  const copy = JSON.parse(c1.get('localStorage.getItem("tvr_cache_u2")'));
  const entry = c1.get('localStorage.getItem("tvr_pending_u2")');
  c1.close();
  const legacy = Object.assign({}, copy);
  delete legacy.pend;
  const cases = [
    { name: 'the entry', items: { tvr_cache_u2: JSON.stringify(copy), tvr_pending_u2: entry }, sent: 2 },
    { name: 'the entry alone (the copy was refused)', items: { tvr_pending_u2: entry }, sent: 2 },
    { name: 'an older copy without entry marker', items: { tvr_cache_u2: JSON.stringify(legacy) }, sent: 2 },
    { name: 'a copy whose entry was refused', items: { tvr_cache_u2: JSON.stringify(Object.assign({}, copy, { pend: 'copy' })) }, sent: 2 },
    // the entry was sent (and removed) but the copy in step could not be written after it:
    // the old copy is not replayed
    { name: 'a stale copy after its entry was sent', items: { tvr_cache_u2: JSON.stringify(copy) }, sent: 0 },
  ];
  for (const k of cases) {
    const cloud = new FakeCloud();
    seedCloud(cloud);
    const c = await storeClient({ cloud, who: { uid: 'u2', leader: false },
      setup: (w) => { for (const [key, v] of Object.entries(k.items)) w.localStorage.setItem(key, v); } });
    assert.strictEqual(await c.wait('flushCachedPending()'), k.sent, k.name);
    if (k.sent) {
      assert.strictEqual(cloud.get('tavaro_teams/t1').name, 'Umbenannt', k.name);
      assert.deepStrictEqual(cloud.get('tavaro_teams/t1/months/2025-01').days['2025-01-06'].m.m1, { s: 's' }, k.name);
    }
    assert.strictEqual(c.get('localStorage.getItem("tvr_pending_u2")'), null, k.name + ': no entry left');
    c.close();
  }
});

test('the entry is written before the copy at every scheduled save and removed once everything is sent', async () => {
  const c = await ready();
  c.run(`var order = [], orig = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) { order.push(String(k).split('|')[0]); return orig.call(this, k, v); };`);
  c.run('T1.days["2025-01-07"] = { m: { m1: { s: "a" } } }; saveCache();');
  assert.deepStrictEqual(c.json('order'), ['tvr_pending_u2', 'tvr_cache_u2']);
  assert.strictEqual(await c.wait('storeSync()'), 1);
  assert.strictEqual(c.get('localStorage.getItem("tvr_pending_u2")'), null, 'in step: no entry');
  // an edit made while a commit runs stays in the entry after that save
  c.run('T1.days["2025-01-08"].m = { m2: { s: "x" } }; saveCache();');
  assert.ok(c.get('localStorage.getItem("tvr_pending_u2")'));
  c.close();
});

test('a copy too large for browser storage goes into the browser\'s database, changed parts only, and a restart works from it offline', async () => {
  const idb = fakeDb();
  const c = await ready({ db: idb, track: true, setup: (w) => { w.__refuse = true; } });
  await c.wait('storeEnsureMonth(T1, "2024-12")');
  c.run(REFUSE_COPIES);
  c.run('T1.days["2025-01-09"] = { m: { m1: { s: "a", n: "x".repeat(300) } } }; storeTouch(T1, "2025-01-09");');
  assert.strictEqual(c.get('saveCache()'), true, 'handed to the database');
  await c.wait('Store._bigRun');
  // browser storage keeps only the small root that points to the database, and the entry
  assert.deepStrictEqual(c.json('JSON.parse(localStorage.getItem("tvr_cache_u2"))').in, 'idb');
  assert.ok(c.get('localStorage.getItem("tvr_pending_u2")'));
  assert.deepStrictEqual([...idb.map.keys()].sort(), ['tvr_cache_u2', 'tvr_cache_u2|d|t1|2024-12', 'tvr_cache_u2|d|t1|2025-01',
    'tvr_cache_u2|s|t1|2024-12', 'tvr_cache_u2|s|t1|2025-01']);
  const back = await c.wait('loadCache()');
  assert.deepStrictEqual(back.db.teams[0].days['2025-01-09'].m.m1.s, 'a');
  // the next save writes the changed month and the root, nothing else
  idb.log.length = 0;
  c.run('T1.days["2025-01-10"] = { m: { m2: { s: "e" } } }; storeTouch(T1, "2025-01-10"); saveCache();');
  await c.wait('Store._bigRun');
  assert.deepStrictEqual(JSON.parse(JSON.stringify(idb.log)), [{ puts: ['tvr_cache_u2|d|t1|2025-01', 'tvr_cache_u2'], dels: [] }]);
  const storage = c.json('Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]))');
  c.close();

  // a restart without network: the copy comes back from the database
  const cloud = new FakeCloud();
  cloud.fail = () => 'offline';
  const r = await storeClient({ cloud, who: { uid: 'u2', leader: false }, track: true,
    setup: (w) => { for (const [k, v] of Object.entries(storage)) w.localStorage.setItem(k, v); } });
  installDb(r, idb);
  assert.strictEqual(await r.wait('workOffline()'), true);
  assert.deepStrictEqual(r.json('[Store.offline, db.teams[0].days["2025-01-10"].m.m2, db.teams[0].days["2024-12-30"].m.m1, [...Store.loaded.t1].sort()]'),
    [true, { s: 'e' }, { s: 'e' }, ['2024-12', '2025-01']]);
  // removing the account's copy takes both forms and the entry
  r.run('removeCache("u2")');
  await new Promise((res) => setTimeout(res, 10));
  assert.deepStrictEqual([...idb.map.keys()], []);
  assert.deepStrictEqual(r.json('Object.keys(localStorage).filter((k) => /^tvr_(cache|pending)_u2/.test(k))'), []);
});
