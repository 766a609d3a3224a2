'use strict';
// The offline copy, sending what it holds, working from it, and the preferences of this
// browser (quick mode, folded categories, the service override).
const test = require('node:test');
const assert = require('node:assert');
const { closeAll, storeClient, loadedClient } = require('./store-support');

test.afterEach(closeAll);

const ready = (who, setup) => loadedClient({ who, setup });

const withStorage = (items) => (w) => { for (const [k, v] of Object.entries(items)) w.localStorage.setItem(k, v); };

test('the copy holds model, snapshot and loaded months under the account\'s key, and reads back', async () => {
  const c = await ready({ uid: 'u2', leader: false });
  c.run('T1.days["2025-01-09"] = { m: { m1: { s: "a" } } }; saveCache();');
  const copy = JSON.parse(c.get('localStorage.getItem("tvr_cache_u2")'));
  assert.deepStrictEqual(Object.keys(copy).sort(), ['at', 'db', 'loaded', 'pend', 'pendingDel', 'snapshot', 'times']);
  assert.strictEqual(copy.pend, 'entry', 'its unsent writes are in their own entry');
  assert.deepStrictEqual(copy.db.teams[0].days['2025-01-09'], { m: { m1: { s: 'a' } } });
  assert.strictEqual(copy.snapshot.months.t1['2025-01']['2025-01-09'], undefined);
  assert.deepStrictEqual(copy.loaded, { t1: ['2025-01'] });
  assert.strictEqual(await c.wait('loadCache().then((x) => x.db.teams[0].days["2025-01-09"].m.m1.s)'), 'a');
  // without session the key ends in x; unreadable texts and copies without model are no copy
  c.run('session = null; saveCache();');
  assert.ok(c.get('localStorage.getItem("tvr_cache_x") !== null'));
  for (const bad of ['{', '"text"', '{"snapshot":{}}', 'null', '{"db":{"teams":{},"categories":[]}}']) {
    c.run(`localStorage.setItem("tvr_cache_x", ${JSON.stringify(bad)});`);
    assert.strictEqual(await c.wait('loadCache()'), null, bad);
  }
});

test('when the browser refuses the copy, the account\'s older copy is removed, and the unsent edit, kept in its own entry, is still sent', async () => {
  const c = await ready({ uid: 'u2', leader: false });
  c.run('saveCache(); localStorage.setItem("tvr_cache_u7", "{\\"db\\":{}}");');
  assert.ok(await c.wait('loadCache().then((x) => x !== null)'));
  c.run(`var orig = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) { if (String(k).startsWith('tvr_cache_')) throw new DOMException('full', 'QuotaExceededError'); return orig.call(this, k, v); };`);
  c.run('T1.days["2025-01-09"] = { m: { m1: { s: "a" } } };');
  assert.strictEqual(c.get('saveCache()'), false, 'refused (no database of the browser here either)');
  assert.strictEqual(c.get('localStorage.getItem("tvr_cache_u2")'), null);
  assert.strictEqual(c.get('localStorage.getItem("tvr_cache_u7")'), '{"db":{}}');
  // the unsent edit is in its entry and goes out at the next start; nothing stale with it
  const entry = c.json('JSON.parse(localStorage.getItem("tvr_pending_u2"))');
  assert.deepStrictEqual(entry.writes.map((w) => w.updateMask.fieldPaths), [['days.`2025-01-09`.m.m1']]);
  assert.strictEqual(await c.wait('flushCachedPending()'), 1);
  assert.deepStrictEqual(c.cloud.commits.flat().map((w) => w.updateMask.fieldPaths), [['days.`2025-01-09`.m.m1']]);
  assert.deepStrictEqual(c.cloud.get('tavaro_teams/t1/months/2025-01').days['2025-01-09'].m.m1, { s: 'a' });
  assert.strictEqual(c.get('localStorage.getItem("tvr_pending_u2")'), null, 'sent: the entry goes');
  assert.strictEqual(await c.wait('flushCachedPending()'), 0);
});

test('edits left in the copy are sent at the next start, before the load, and the load shows them', async () => {
  for (const track of [false, true]) {
    const c1 = await ready({ uid: 'u2', leader: false });
    c1.run(`Store.track = ${track}; T1.days["2025-01-06"].m.m1 = { s: "s", f: "18:30" }; storeTouch(T1, "2025-01-06"); T1.name = "Umbenannt"; saveCache();`);
    const items = c1.json('Object.fromEntries(Object.keys(localStorage).filter((k) => /^tvr_(cache|pending)_/.test(k)).map((k) => [k, localStorage.getItem(k)]))');
    assert.strictEqual(Object.keys(items).filter((k) => k.startsWith('tvr_cache_')).length > 1, track, 'kept in parts only with the incremental image');
    assert.ok(items.tvr_pending_u2, 'the unsent writes have an entry of their own');
    c1.close();
    const c2 = await storeClient({ cloud: c1.cloud, who: { uid: 'u2', leader: false }, setup: withStorage(items) });
    assert.strictEqual(await c2.wait('flushCachedPending()'), 2);
    assert.deepStrictEqual(c1.cloud.commits.flat().map((w) => w.updateMask.fieldPaths), [['name'], ['days.`2025-01-06`.m.m1']]);
    assert.strictEqual(c2.get('localStorage.getItem("tvr_cache_u2")'), items.tvr_cache_u2); // the copy itself stays
    assert.strictEqual(c2.get('db.teams.length'), 0); // the model was put back
    await c2.wait('loadAll()');
    await c2.wait('storeEnsureMonth(db.teams[0], "2025-01")');
    assert.deepStrictEqual(c2.json('[db.teams[0].name, db.teams[0].days["2025-01-06"].m.m1]'), ['Umbenannt', { s: 's', f: '18:30' }]);
    // a copy in step sends nothing
    c2.run('saveCache();');
    const n = c2.calls.length;
    assert.strictEqual(await c2.wait('flushCachedPending()'), 0);
    assert.strictEqual(c2.calls.length, n);
    c2.close();
  }
});

test('a copy without snapshot, or another account\'s copy, sends nothing', async () => {
  const foreign = JSON.stringify({ db: { teams: [{ id: 't1', members: [], days: {} }], categories: [], types: [], settings: {} },
    snapshot: { cfg: null, cats: {}, teams: {}, months: {} }, loaded: {} });
  const cases = [
    [{ tvr_cache_u2: JSON.stringify({ db: { teams: [], categories: [], types: [], settings: {} }, snapshot: null, loaded: {} }) }, 'no snapshot'],
    [{ tvr_cache_u1: foreign }, 'copy of another account'],
  ];
  for (const [items, label] of cases) {
    const c = await storeClient({ who: { uid: 'u2', leader: false }, setup: withStorage(items) });
    assert.strictEqual(await c.wait('flushCachedPending()'), 0, label);
    assert.strictEqual(c.calls.length, 0, label);
    for (const k of Object.keys(items)) assert.strictEqual(c.get(`localStorage.getItem(${JSON.stringify(k)})`), items[k], label);
    c.close();
  }
});

test('a team deleted while offline loses its month documents too when the copy is sent', async () => {
  const c1 = await ready({ uid: 'u2', leader: false });
  c1.run('db.teams = []; saveCache();');
  const text = c1.get('localStorage.getItem("tvr_cache_u2")');
  const pend = c1.get('localStorage.getItem("tvr_pending_u2")');
  c1.close();
  // first attempt: the month listing fails; the deletion stays pending
  const cloud = c1.cloud;
  cloud.fail = (call) => (call.url.includes('/months?') ? 'offline' : null);
  const c2 = await storeClient({ cloud, who: { uid: 'u2', leader: false }, setup: withStorage({ tvr_cache_u2: text, tvr_pending_u2: pend }) });
  assert.strictEqual(await c2.wait('flushCachedPending()'), 1);
  assert.strictEqual(cloud.get('tavaro_teams/t1'), undefined);
  assert.strictEqual(cloud.paths('tavaro_teams/t1/').length, 2);
  assert.deepStrictEqual(c2.json('Store.pendingDel'), ['t1']);
  // the load and the next copy keep it pending; the next save deletes them
  await c2.wait('loadAll()');
  c2.run('saveCache();');
  assert.deepStrictEqual(JSON.parse(c2.get('localStorage.getItem("tvr_cache_u2")')).pendingDel, ['t1']);
  cloud.fail = null;
  assert.strictEqual(await c2.wait('storeSync()'), 2);
  assert.deepStrictEqual(cloud.paths('tavaro_teams/t1'), []);
  // a page started later finds nothing pending in the copy
  assert.deepStrictEqual(JSON.parse(c2.get('localStorage.getItem("tvr_cache_u2")')).pendingDel, []);
});

test('working from the copy restores model, snapshot and loaded months and goes offline', async () => {
  const c = await storeClient({ who: { uid: 'u2', leader: false } });
  assert.strictEqual(await c.wait('workOffline()'), false);
  assert.strictEqual(c.get('Store.offline'), false);
  const copy = { db: { types: ['A'], categories: [], settings: { quickMode: false, firebase: { projectId: 'fromcopy', apiKey: 'K' } },
    teams: [{ id: 't1', members: [], days: { '2025-01-02': { m: { a: { s: 'a' } } } } }] },
  snapshot: { cfg: null, cats: {}, teams: {}, months: { t1: { '2025-01': {} } } }, loaded: { t1: ['2025-01'] }, at: 1 };
  c.run(`localStorage.setItem('tvr_cache_u2', ${JSON.stringify(JSON.stringify(copy))});`);
  assert.strictEqual(await c.wait('workOffline()'), true);
  assert.strictEqual(c.get('Store.offline'), true);
  assert.strictEqual(c.get('Store.loaded.t1 instanceof Set && Store.loaded.t1.has("2025-01")'), true);
  assert.deepStrictEqual(c.json('Store.snapshot.months'), { t1: { '2025-01': {} } });
  assert.deepStrictEqual(c.json('db.teams[0].days'), copy.db.teams[0].days);
  // the copy never changes the connection of this browser
  assert.strictEqual(c.get('"firebase" in db.settings'), false);
  assert.strictEqual(c.get('FB.cfg().projectId'), 'tavaro-local');
  // the offline edit is a difference for the next save
  assert.deepStrictEqual(c.json('diffWrites(Store.snapshot, canon(db)).filter((w) => w.updateMask && w.update.name.includes("months")).map((w) => w.updateMask.fieldPaths)'), [['days.`2025-01-02`.m.a']]);
});

test('preferences: missing or unreadable read as empty; saving keeps the service override', async () => {
  const c = await storeClient();
  for (const bad of [null, '{', '[1]', '"x"']) {
    c.run(bad === null ? 'localStorage.removeItem("tvr_prefs")' : `localStorage.setItem("tvr_prefs", ${JSON.stringify(bad)})`);
    assert.deepStrictEqual(c.json('loadPrefs()'), {}, String(bad));
  }
  c.run('db = { types: [], categories: [], teams: [], settings: { quickMode: 1, collapsed: { c1: true } } };');
  c.run('setServiceOverride({ projectId: " p2 ", apiKey: "" }); savePrefs();');
  assert.deepStrictEqual(c.json('loadPrefs()'), { quickMode: true, collapsed: { c1: true }, firebase: { projectId: 'p2', apiKey: '' } });
  assert.deepStrictEqual(c.json('db.settings.firebase'), { projectId: 'p2', apiKey: '' });
  assert.deepStrictEqual(c.json('serviceOverride()'), { projectId: 'p2', apiKey: '' });
  // a model without the member does not remove it; only setServiceOverride does
  c.run('delete db.settings.firebase; db.settings.collapsed = null; savePrefs();');
  assert.deepStrictEqual(c.json('loadPrefs()'), { quickMode: true, collapsed: {}, firebase: { projectId: 'p2', apiKey: '' } });
  c.run('setServiceOverride({ projectId: "  ", apiKey: "" });');
  assert.deepStrictEqual(c.json('[loadPrefs(), serviceOverride()]'), [{ quickMode: true, collapsed: {} }, null]);
  // a refused storage is ignored
  c.run(`Storage.prototype.setItem = function () { throw new DOMException('full', 'QuotaExceededError'); };`);
  c.run('savePrefs();');
});

test('quick mode, folded categories and the service override survive the full load and the full poll, and never reach the cloud', async () => {
  const prefs = JSON.stringify({ quickMode: true, collapsed: { c2: true }, firebase: { projectId: '', apiKey: 'K9' } });
  const c = await ready(undefined, withStorage({ tvr_prefs: prefs }));
  const want = [true, { c2: true }, { projectId: '', apiKey: 'K9' }];
  assert.deepStrictEqual(c.json('[db.settings.quickMode, db.settings.collapsed, db.settings.firebase]'), want);
  c.run('currentView = "search";');
  c.cloud.put('tavaro_categories/c9', { name: 'Neu', color: '#fff', order: 5 });
  assert.strictEqual(await c.wait('pollMerge(true)'), true);
  assert.deepStrictEqual(c.json('[db.settings.quickMode, db.settings.collapsed, db.settings.firebase]'), want);
  assert.strictEqual(c.get('FB.cfg().apiKey'), 'K9');
  c.run('db.settings.quickMode = false; db.settings.collapsed.c1 = true; savePrefs();');
  assert.strictEqual(await c.wait('storeSync()'), 0);
  assert.strictEqual(c.get('JSON.stringify(canon(db)).includes("K9")'), false);
  assert.strictEqual(JSON.stringify([...c.cloud.docs.values()]).includes('K9'), false);
});

test('the copy kept in parts reads back as the same data as the plain one', async () => {
  const c = await ready({ uid: 'u2', leader: false });
  await c.wait('storeEnsureMonth(T1, "2024-12")');
  c.run(`T1.days['2025-01-06'].m.m1 = { s: 'x', n: 'spät' }; T1.days['2023-03-03'] = { m: { m1: { s: 'a' } } };
    T1.members[0].name = 'a|d|t1|2025-01';
    db.teams.push({ id: 't8', catId: 'c1', name: 'Leer', members: [] }); db.extra = { days: 1 };`);
  assert.deepStrictEqual(await c.wait('(Store.track = false, saveCache(), loadCache()).then((x) => x.db)'), c.json('db'));
  const sortDays = (d) => Object.fromEntries(Object.entries(d || {}).sort());
  for (let round = 0; round < 3; round++) {
    // what the plain copy holds: the state itself
    const plain = c.json('({ db, snapshot: Store.snapshot, loaded: loadedLists() })');
    const fast = await c.wait('(Store.track = true, saveCache(), loadCache())');
    assert.deepStrictEqual(fast.snapshot, plain.snapshot, `round ${round}`);
    assert.deepStrictEqual(fast.loaded, plain.loaded);
    assert.deepStrictEqual(fast.db.teams[0].members, plain.db.teams[0].members);
    assert.deepStrictEqual(sortDays(fast.db.teams[0].days), sortDays(plain.db.teams[0].days));
    assert.deepStrictEqual(fast.db.teams[1], plain.db.teams[1]);
    assert.deepStrictEqual(fast.db.extra, { days: 1 });
    assert.deepStrictEqual(Object.keys(fast.db).sort(), Object.keys(plain.db).sort());
    c.run(`T1.days["2025-01-0${round + 7}"] = { m: { m2: { s: "e" } } }; storeTouch(T1, "2025-01-0${round + 7}");`);
    if (round === 1) await c.wait('storeSync()');
  }
  // back to the plain form: no part is left behind
  c.run('Store.track = false; saveCache();');
  assert.deepStrictEqual(c.json('Object.keys(localStorage).filter((k) => k.startsWith("tvr_cache_u2|"))'), []);
});

test('a save rewrites only the parts that changed; a write by another page makes it rewrite all', async () => {
  const c = await ready({ uid: 'u2', leader: false });
  await c.wait('storeEnsureMonth(T1, "2024-12")');
  c.run(`Store.track = true; saveCache(); var writes = [], orig = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) { writes.push(String(k)); return orig.call(this, k, v); };`);
  c.run('setTimeout(() => 0); T1.days["2025-01-09"] = { m: { m1: { s: "a" } } }; storeTouch(T1, "2025-01-09"); saveCache();');
  // (the unsent writes first, in their own entry)
  assert.deepStrictEqual(c.json('writes'), ['tvr_pending_u2', 'tvr_cache_u2|d|t1|2025-01', 'tvr_cache_u2']);
  c.run('writes.length = 0; saveCache();');
  assert.deepStrictEqual(c.json('writes'), ['tvr_pending_u2', 'tvr_cache_u2']);
  c.run('writes.length = 0; window.dispatchEvent(new StorageEvent("storage", { key: "tvr_cache_u2|d|t1|2025-01" })); saveCache();');
  assert.deepStrictEqual(c.json('writes.slice().sort()'), ['tvr_cache_u2', 'tvr_cache_u2|d|t1|2024-12', 'tvr_cache_u2|d|t1|2025-01',
    'tvr_cache_u2|s|t1|2024-12', 'tvr_cache_u2|s|t1|2025-01', 'tvr_pending_u2']);
  // a missing part makes the copy count as missing; removeCache takes root and parts
  c.run('localStorage.removeItem("tvr_cache_u2|s|t1|2024-12");');
  assert.strictEqual(await c.wait('loadCache()'), null);
  c.run('saveCache(); removeCache("u2");');
  assert.deepStrictEqual(c.json('Object.keys(localStorage).filter((k) => k.startsWith("tvr_cache_u2"))'), []);
});

test('a copy too large for the browser is removed with its parts and not tried again until it got smaller', async () => {
  const c = await ready({ uid: 'u2', leader: false });
  c.run(`Store.track = true; saveCache(); var tries = 0, orig = Storage.prototype.setItem;
    var used = () => Object.keys(localStorage).filter((k) => k.startsWith('tvr_cache_')).reduce((n, k) => n + localStorage.getItem(k).length, 0);
    Storage.prototype.setItem = function (k, v) {
      if (String(k).startsWith('tvr_cache_')) { tries++; const old = localStorage.getItem(k); if (used() - (old ? old.length : 0) + v.length > 3000) throw new DOMException('full', 'QuotaExceededError'); }
      return orig.call(this, k, v); };`);
  assert.ok(await c.wait('loadCache().then((x) => x !== null)'));
  c.run('for (let d = 10; d < 20; d++) { T1.days["2025-01-" + d] = { m: { m1: { s: "a", n: "x".repeat(200) } } }; storeTouch(T1, "2025-01-" + d); }');
  assert.strictEqual(c.get('saveCache()'), false);
  assert.deepStrictEqual(c.json('Object.keys(localStorage).filter((k) => k.startsWith("tvr_cache_u2"))'), []);
  const n = c.get('tries');
  c.run('T1.days["2025-01-21"] = { m: { m1: { s: "a" } } }; storeTouch(T1, "2025-01-21");');
  assert.strictEqual(c.get('saveCache()'), false);
  assert.strictEqual(c.get('tries'), n);
  c.run('for (let d = 10; d < 22; d++) delete T1.days["2025-01-" + d]; storeTouch(T1, "2025-01");');
  assert.strictEqual(c.get('saveCache()'), true);
  assert.ok(c.get('tries') > n);
  assert.ok(await c.wait('loadCache().then((x) => x !== null)'));
});

test('the copy\'s root holds the model without the days kept in parts, the snapshot without months, and leaves both alone', async () => {
  const c = await ready({ uid: 'u2', leader: false });
  c.run(`T1.days['2023-03-03'] = { m: { m1: { s: 'a' } } }; db.teams.push({ id: 't9', name: 'Ohne Tage', members: [] });
    db.teams.push({ id: 't7', name: 'Tage leer', members: [], days: null }); db.extra = { days: { '2025-01-02': 1 } };
    Object.defineProperty(T1.members[0], '__proto__', { value: { x: 1 }, enumerable: true, configurable: true, writable: true });
    Store.track = true; saveCache();`);
  // the same text as a replacer over the model would give
  const replacerText = () => c.json(`(() => {
    const img = Store._img, teams = new Set(db.teams), snap = Store.snapshot;
    const dbText = JSON.stringify(db, function (k, v) {
      if (k !== 'days' || !teams.has(this) || !isObj(v)) return v;
      const tm = ownHas(img.months, String(this.id)) ? img.months[String(this.id)] : {};
      const rest = {};
      for (const dk of Object.keys(v)) if (!ownHas(tm, dk.slice(0, 7))) putOwn(rest, dk, v[dk]);
      return rest;
    });
    const snapText = JSON.stringify(snap, function (k, v) { return k === 'months' && this === snap ? {} : v; });
    return [dbText, snapText];
  })()`);
  const want = replacerText();
  const root = c.json('JSON.parse(localStorage.getItem("tvr_cache_u2"))');
  assert.strictEqual(JSON.stringify(root.db), want[0]);
  assert.strictEqual(JSON.stringify(root.snapshot), want[1]);
  assert.deepStrictEqual(Object.keys(root.db.teams[0].days), ['2023-03-03']);
  assert.deepStrictEqual(root.db.extra, { days: { '2025-01-02': 1 } });
  // the model keeps all its days, the snapshot its months
  assert.ok(c.get('Object.keys(T1.days).length > 1 && Object.keys(Store.snapshot.months.t1).length > 0'));
  assert.ok(c.get('Object.getPrototypeOf(T1.members[0]) === Object.prototype'));
  assert.deepStrictEqual((await c.wait('loadCache().then((x) => x.db.teams[0].members[0])')).__proto__, { x: 1 });
  // later copies follow what changed outside the parts: a touched day, a replaced days map,
  // a month loaded more (its days move into a part)
  const steps = [
    `T1.days['2023-03-04'] = { m: { m1: { s: 'x' } } }; storeTouch(T1, '2023-03-04');`,
    `delete T1.days['2023-03-03']; storeTouch(T1, '2023-03-03');`,
    `T1.days = Object.assign({}, T1.days, { '2023-05-01': { m: { m1: { s: 'e' } } } });`,
    `Store.loaded.t1.add('2023-03');`,
    `T1.days['2023-06-01'] = { m: { m2: { s: 'a' } } }; storeTouchAll();`,
  ];
  for (const step of steps) {
    c.run(step + ' saveCache();');
    const root2 = c.json('JSON.parse(localStorage.getItem("tvr_cache_u2"))');
    assert.strictEqual(JSON.stringify(root2.db), replacerText()[0], step);
  }
  assert.deepStrictEqual(c.json('Object.keys(JSON.parse(localStorage.getItem("tvr_cache_u2")).db.teams[0].days)'), ['2023-05-01', '2023-06-01']);
});
