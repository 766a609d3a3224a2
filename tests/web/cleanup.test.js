'use strict';
// The retention clean-up: the months-back arithmetic, the three cuts, the due check, and runs
// against the in-memory document service (what is deleted, in the cloud and in the model, and
// when nothing may be deleted at all).
const test = require('node:test');
const assert = require('node:assert');
const { loadClient } = require('./harness');
const { closeAll, storeClient, FakeCloud, NAME_ROOT } = require('./store-support');

test.afterEach(closeAll);

// The clean-up script alone: its pure part needs no page.
const pure = loadClient({ scripts: ['cleanup.js'] });
test.after(() => pure.close());
const local = (y, m, d, h = 10, mi = 0) => `new Date(${y}, ${m - 1}, ${d}, ${h}, ${mi})`;
const parts = (expr) => pure.get(`(() => { const d = ${expr}; return [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes()].join(' '); })()`);

test('months back keep the day and time, a missing day runs on into the next month', () => {
  const cases = [
    // [from (y, m, d, h, mi), months back, expected y m d h mi]
    [[2025, 8, 31, 10, 15], 6, '2025 3 3 10 15'],   // February has 28 days: 3 days on
    [[2024, 8, 31, 10, 15], 6, '2024 3 2 10 15'],   // leap year: 29 days, 2 days on
    [[2024, 2, 29, 9, 0], 24, '2022 3 1 9 0'],      // no 29 February two years back
    [[2024, 2, 29, 9, 0], 12, '2023 3 1 9 0'],
    [[2025, 1, 31, 23, 59], 1, '2024 12 31 23 59'], // across the year
    [[2025, 3, 31, 0, 0], 1, '2025 3 3 0 0'],
    [[2025, 7, 31, 12, 0], 6, '2025 1 31 12 0'],
    [[2026, 1, 15, 8, 30], 24, '2024 1 15 8 30'],
    [[2025, 12, 31, 18, 0], 12, '2024 12 31 18 0'],
    [[2025, 5, 31, 18, 0], 12, '2024 5 31 18 0'],
    [[2026, 3, 31, 18, 0], 13, '2025 3 3 18 0'],    // 31 February 2025 → 3 March
  ];
  for (const [[y, m, d, h, mi], n, want] of cases) {
    assert.strictEqual(parts(`monthsBack(${local(y, m, d, h, mi)}, ${n})`), want, `${y}-${m}-${d} − ${n}`);
  }
});

test('the cuts: ISO texts of 6 and 12 months back, and the month id of 24 months back', () => {
  const cuts = pure.get(`JSON.stringify(cleanupCuts(${local(2026, 12, 23, 10)}))`);
  const c = JSON.parse(cuts);
  assert.strictEqual(c.month, '2024-12');
  assert.strictEqual(c.apps, pure.get(`${local(2026, 6, 23, 10)}.toISOString()`));
  assert.strictEqual(c.ts, pure.get(`${local(2025, 12, 23, 10)}.toISOString()`));
  assert.match(c.apps, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  // 31 August: the applications' cut lies on 3 March
  assert.strictEqual(JSON.parse(pure.get(`JSON.stringify(cleanupCuts(${local(2025, 8, 31, 10)}))`)).apps,
    pure.get(`${local(2025, 3, 3, 10)}.toISOString()`));
});

test('only what sorts strictly before its cut is old; exactly at the cut stays', () => {
  const cut = '2026-06-23T08:00:00.000Z';
  const cases = [
    ['2026-06-23T07:59:59.999Z', cut, true],
    ['2026-06-23T07:59:59Z', cut, true],        // the service leaves out a zero fraction
    ['2026-06-23T08:00:00.000Z', cut, false],   // exactly at the cut
    ['2026-06-23T08:00:00Z', cut, false],       // the same moment as the service writes it
    ['2026-06-23T08:00:00.001Z', cut, false],
    ['2027-01-01T00:00:00Z', cut, false],
    ['2020-01-01T00:00:00Z', cut, true],
    [null, cut, false],                          // no timestamp: never deleted
    [undefined, cut, false],
    ['', cut, false],
    [12, cut, false],
    ['2024-11', '2024-12', true],                // months
    ['2024-12', '2024-12', false],
    ['2025-01', '2024-12', false],
    ['2023-12', '2024-01', true],
  ];
  for (const [v, c, want] of cases) {
    assert.strictEqual(pure.get(`cleanupOld(${JSON.stringify(v) ?? 'undefined'}, ${JSON.stringify(c)})`), want, `${v} against ${c}`);
  }
});

test('the due check: no run, an unreadable entry, 24 hours or a time in the future are due', () => {
  const now = 1_800_000_000_000;
  const day = 86_400_000;
  const cases = [
    [null, true],
    ['', true],
    ['gestern', true],
    ['12.5', true],
    [String(now), false],
    [String(now - 1000), false],
    [String(now - day + 1), false],
    [String(now - day), true],
    [String(now - 3 * day), true],
    [String(now + 60_000), true],   // a clock that was set back since: counts as no run
  ];
  for (const [last, want] of cases) {
    assert.strictEqual(pure.get(`cleanupDue(${JSON.stringify(last)}, ${now})`), want, String(last));
  }
  assert.strictEqual(pure.get('cleanupKey("u7")'), 'tvr_cleanup_u7');
  assert.deepStrictEqual(JSON.parse(pure.get('JSON.stringify(RETENTION)')), { appsMonths: 6, teamsucheMonths: 12, attendanceYears: 2 });
});

// ---------------------------------------------------------------------------------------
// Runs

// 23 December 2026, 10:00 local time: applications before 23 June 2026 10:00, profiles before
// 23 December 2025 10:00 and months before 2024-12 are old.
const NOW = new Date(2026, 11, 23, 10, 0).getTime();
const APP_CUT = new Date(2026, 5, 23, 10, 0).toISOString();
const TS_CUT = new Date(2025, 11, 23, 10, 0).toISOString();

function seed(cloud) {
  cloud.put('tavaro_categories/c1', { name: 'R6', color: '#3b82f6', order: 0 });
  cloud.put('tavaro_config/leads', { uids: [] });
  for (const t of ['t1', 't2']) {
    cloud.put(`tavaro_teams/${t}`, { catId: 'c1', name: t, order: t === 't1' ? 0 : 1, lastJoin: '',
      members: { m1: { name: 'Al', nick: '', role: '', active: true, order: 0, uid: '', email: '', perm: '' } },
      access: {}, accessUids: [] });
  }
  const day = (k, s) => ({ [k]: { m: { m1: { s } } } });
  for (const ym of ['2022-05', '2024-11', '2024-12', '2025-06']) {
    cloud.put(`tavaro_teams/t1/months/${ym}`, { days: day(`${ym}-10`, 'a') });
  }
  cloud.put('tavaro_teams/t2/months/2024-01', { days: day('2024-01-10', 'x') });
  cloud.put('tavaro_teams/t2/months/2026-12', { days: day('2026-12-10', 'e') });
  // applications: one old, one exactly at the cut, one newer, one without createdAt
  cloud.docs.set('tavaro_bewerbungen/aOld', { uid: { stringValue: 'p1' }, createdAt: { timestampValue: '2026-01-02T03:04:05Z' } });
  cloud.docs.set('tavaro_bewerbungen/aCut', { uid: { stringValue: 'p2' }, createdAt: { timestampValue: APP_CUT } });
  cloud.docs.set('tavaro_bewerbungen/aNew', { uid: { stringValue: 'p3' }, createdAt: { timestampValue: '2026-12-01T00:00:00Z' } });
  cloud.docs.set('tavaro_bewerbungen/aNone', { uid: { stringValue: 'p4' } });
  cloud.docs.set('tavaro_teamsuche/p1', { name: { stringValue: 'Old' }, updatedAt: { timestampValue: '2025-12-23T08:59:59.999Z' } });
  cloud.docs.set('tavaro_teamsuche/p2', { name: { stringValue: 'Cut' }, updatedAt: { timestampValue: TS_CUT } });
  cloud.docs.set('tavaro_teamsuche/p3', { name: { stringValue: 'None' } });
}

async function staffClient(opts = {}) {
  const cloud = new FakeCloud();
  seed(cloud);
  const c = await storeClient({ cloud, track: true, who: opts.who, url: opts.url });
  c.run(`Date.now = () => ${opts.now || NOW};`);
  await c.wait('loadAll()');
  await c.wait('storeEnsureMonth(teamById("t1"), "2024-11")');
  await c.wait('storeEnsureMonth(teamById("t1"), "2024-12")');
  await c.wait('storeEnsureMonth(teamById("t2"), "2026-12")');
  c.calls.length = 0;
  cloud.commits.length = 0;
  return c;
}
const deletes = (c) => c.calls.filter((x) => x.method === 'DELETE').map((x) => x.url);
const toastText = (c) => c.get('document.getElementById("toast").textContent');

test('a run deletes exactly the old records and months, by their full names, and tells the counts', async () => {
  const c = await staffClient();
  assert.deepStrictEqual(await c.wait('runCleanup()'), { apps: 1, ts: 1, months: 3 });
  const base = c.get('FB.base()') + '/' + NAME_ROOT;
  assert.deepStrictEqual(deletes(c), [
    base + 'tavaro_bewerbungen/aOld',
    base + 'tavaro_teamsuche/p1',
    base + 'tavaro_teams/t1/months/2022-05',
    base + 'tavaro_teams/t1/months/2024-11',
    base + 'tavaro_teams/t2/months/2024-01',
  ]);
  for (const d of c.calls.filter((x) => x.method === 'DELETE')) assert.strictEqual(d.headers.Authorization, 'Bearer tok');
  assert.deepStrictEqual(c.cloud.paths('tavaro_bewerbungen/'), ['tavaro_bewerbungen/aCut', 'tavaro_bewerbungen/aNew', 'tavaro_bewerbungen/aNone']);
  assert.deepStrictEqual(c.cloud.paths('tavaro_teamsuche/'), ['tavaro_teamsuche/p2', 'tavaro_teamsuche/p3']);
  assert.deepStrictEqual(c.cloud.paths('tavaro_teams/t1/months/'), ['tavaro_teams/t1/months/2024-12', 'tavaro_teams/t1/months/2025-06']);
  assert.deepStrictEqual(c.cloud.paths('tavaro_teams/t2/months/'), ['tavaro_teams/t2/months/2026-12']);
  // removed in the model, from the loaded months and from the snapshot; the cut month stays
  assert.deepStrictEqual(c.json('Object.keys(teamById("t1").days).sort()'), ['2024-12-10']);
  assert.deepStrictEqual(c.json('[...Store.loaded.t1].sort()'), ['2024-12']);
  assert.deepStrictEqual(c.json('Object.keys(Store.snapshot.months.t1)'), ['2024-12']);
  assert.strictEqual(c.get('localStorage.getItem("tvr_cleanup_u1")'), String(NOW));
  assert.strictEqual(toastText(c), 'Aufgeräumt: 1 alte Bewerbung(en), 1 Teamsuche(n), 3 Monat(e) Anwesenheit gelöscht');
  // the offline copy was written without the deleted month
  const copy = await c.wait('loadCache()');
  assert.deepStrictEqual(Object.keys(copy.db.teams.find((t) => t.id === 't1').days), ['2024-12-10']);
  assert.deepStrictEqual(copy.loaded.t1, ['2024-12']);
});

test('after a run the next save writes only the edit and recreates no deleted month', async () => {
  const c = await staffClient();
  await c.wait('runCleanup()');
  c.run('setEntry(teamById("t1"), "2024-12-11", "m1", { s: "x" });');
  assert.strictEqual(await c.wait('storeSync()'), 1);
  const w = c.cloud.commits.flat();
  assert.deepStrictEqual(w.map((x) => x.update.name.slice(NAME_ROOT.length)), ['tavaro_teams/t1/months/2024-12']);
  assert.deepStrictEqual(w[0].updateMask.fieldPaths, ['days.`2024-12-11`.m.m1']);
  assert.deepStrictEqual(c.cloud.paths('tavaro_teams/t1/months/'), ['tavaro_teams/t1/months/2024-12', 'tavaro_teams/t1/months/2025-06']);
  // and the incremental image still equals the full one
  assert.strictEqual(c.get('JSON.stringify(storeImage())'), c.get('JSON.stringify(canon(db))'));
  // loading the deleted month again gives an empty month
  await c.wait('storeEnsureMonth(teamById("t1"), "2024-11")');
  assert.deepStrictEqual(c.json('Object.keys(teamById("t1").days).filter((k) => k.startsWith("2024-11"))'), []);
});

test('nothing is deleted and no time stored without staff right, offline, without session or when not due', async () => {
  const cases = [
    ['not staff', { uid: 'u2', leader: false }, ''],
    ['offline', undefined, 'Store.offline = true;'],
    ['no session', undefined, 'session = null;'],
    ['run 23 hours ago', undefined, `localStorage.setItem("tvr_cleanup_u1", String(${NOW - 23 * 3600e3}));`],
  ];
  for (const [what, who, setup] of cases) {
    const c = await staffClient({ who });
    c.run(setup);
    assert.strictEqual(await c.wait('runCleanup()'), undefined, what);
    assert.deepStrictEqual(c.calls, [], `${what}: no request`);
    const stored = c.json('Object.keys(localStorage).filter((k) => k.startsWith("tvr_cleanup_")).map((k) => localStorage.getItem(k))');
    assert.deepStrictEqual(stored, what === 'run 23 hours ago' ? [String(NOW - 23 * 3600e3)] : [], `${what}: no new time`);
    c.close();
  }
});

test('a run that finds nothing stores its time and shows no toast; a second start within a day does nothing', async () => {
  const cloud = new FakeCloud();
  cloud.put('tavaro_categories/c1', { name: 'R6', color: '#3b82f6', order: 0 });
  cloud.docs.set('tavaro_bewerbungen/aNew', { createdAt: { timestampValue: '2026-12-01T00:00:00Z' } });
  const c = await storeClient({ cloud, track: true });
  c.run(`Date.now = () => ${NOW};`);
  await c.wait('loadAll()');
  c.calls.length = 0;
  assert.deepStrictEqual(await c.wait('runCleanup()'), { apps: 0, ts: 0, months: 0 });
  assert.strictEqual(c.calls.length, 2, 'two lists, no delete');
  assert.strictEqual(c.get('localStorage.getItem("tvr_cleanup_u1")'), String(NOW));
  assert.ok(!c.get('document.getElementById("toast").textContent').startsWith('Aufgeräumt'));
  c.run(`Date.now = () => ${NOW + 86399999};`);
  c.calls.length = 0;
  assert.strictEqual(await c.wait('runCleanup()'), undefined);
  assert.strictEqual(c.calls.length, 0);
  c.run(`Date.now = () => ${NOW + 86400000};`);
  assert.deepStrictEqual(await c.wait('runCleanup()'), { apps: 0, ts: 0, months: 0 });
});

test('a delete answered 404 counts as done; another failure ends the run without a time, and the next run finishes', async () => {
  const c = await staffClient();
  c.cloud.fail = (call) => (call.method === 'DELETE' && call.url.endsWith('/aOld')
    ? { status: 404, body: { error: { code: 404, message: 'NOT_FOUND: gone' } } }
    : call.method === 'DELETE' && call.url.endsWith('/2024-11') ? { status: 500, body: { error: { message: 'INTERNAL' } } } : null);
  const r = await c.wait('runCleanup().then(() => "resolved", (e) => [e.status, e.message])');
  assert.deepStrictEqual(r, [500, 'INTERNAL']);
  assert.strictEqual(c.get('localStorage.getItem("tvr_cleanup_u1")'), null);
  // deleted before the failure: stays deleted; the month that failed is still in the model
  assert.deepStrictEqual(c.cloud.paths('tavaro_teams/t1/months/'), ['tavaro_teams/t1/months/2024-11', 'tavaro_teams/t1/months/2024-12', 'tavaro_teams/t1/months/2025-06']);
  assert.ok(c.get('Store.loaded.t1.has("2024-11")'));
  c.cloud.fail = null;
  assert.deepStrictEqual(await c.wait('runCleanup()'), { apps: 1, ts: 0, months: 2 });
  assert.deepStrictEqual(c.cloud.paths('tavaro_teams/t1/months/'), ['tavaro_teams/t1/months/2024-12', 'tavaro_teams/t1/months/2025-06']);
  assert.strictEqual(c.get('localStorage.getItem("tvr_cleanup_u1")'), String(NOW));
});

test('a failed list request ends the run before any delete of its kind and stores no time', async () => {
  const c = await staffClient();
  c.cloud.fail = (call) => (call.method === 'GET' && /\/tavaro_teamsuche\?/.test(call.url) ? 'offline' : null);
  const r = await c.wait('runCleanup().then(() => "resolved", (e) => [e.status === undefined, e.message])');
  assert.deepStrictEqual(r, [true, 'Keine Verbindung zum Internet bzw. zur Datenbank.']);
  assert.deepStrictEqual(c.cloud.paths('tavaro_teamsuche/').length, 3);
  assert.strictEqual(c.get('localStorage.getItem("tvr_cleanup_u1")'), null);
});

test('desktop mode: nothing is deleted until today\'s backup is written, and nothing when it could not be', async () => {
  for (const [ok, want] of [[false, undefined], [true, { apps: 1, ts: 1, months: 3 }]]) {
    const c = await staffClient({ url: 'http://127.0.0.1:47831/' });
    assert.strictEqual(c.get('IS_EXE'), true);
    c.run(`globalThis.__backup = []; globalThis.ensureDailyBackup = async () => {
      __backup.push(fetchCount());
      await new Promise((r) => setTimeout(r, 20));
      return ${ok};
    };`);
    c.window.fetchCount = () => c.calls.length;
    assert.deepStrictEqual(await c.wait('runCleanup()'), want);
    assert.deepStrictEqual(c.json('__backup'), [0], 'the backup is awaited before the first request');
    if (!ok) {
      assert.deepStrictEqual(c.calls, []);
      assert.strictEqual(c.get('localStorage.getItem("tvr_cleanup_u1")'), null);
      assert.strictEqual(c.cloud.paths('tavaro_bewerbungen/').length, 4);
    }
    c.close();
  }
});

test('a second call while a run is under way does nothing', async () => {
  const c = await staffClient();
  const both = await c.wait('Promise.all([runCleanup(), runCleanup()])');
  assert.deepStrictEqual(both, [{ apps: 1, ts: 1, months: 3 }, null]);
  assert.strictEqual(deletes(c).length, 5);
});
