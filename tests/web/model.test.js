'use strict';
// The attendance model: tables, dates, hours, quotas, migrations, entry primitives, access.
const test = require('node:test');
const assert = require('node:assert/strict');
const { boot, model, useModel, STAFF, LEAD, VIEWER } = require('./app-kit');

let c;
test.before(async () => { c = await boot(); });
test.after(() => c.close());
const J = (expr) => JSON.parse(JSON.stringify(c.get(expr)));
const call = (fn, ...args) => { c.window.__a = args; return c.get(`${fn}(...window.__a)`); };

test('status table, cycle, colours and day types', () => {
  assert.deepEqual(J('Object.keys(STATUS)'), ['a', 'x', 'e', 's']);
  assert.deepEqual(J('Object.values(STATUS).map(s => [s.label, s.short, s.cls])'), [
    ['Anwesend', '✓', 'st-a'], ['Abwesend', '✗', 'st-x'], ['Entschuldigt', 'E', 'st-e'], ['Zu spät', 'S', 'st-s']]);
  assert.deepEqual(J('CYCLE'), ['', 'a', 'x', 'e']);
  assert.equal(c.get('COLORS.length'), 9);
  assert.equal(c.get('COLORS[8]'), '#ec4899');
  assert.deepEqual(J('DEFAULT_TYPES'), ['Training', 'Scrim', 'Match', 'Turnier', 'Meeting', 'VOD-Review']);
});

test('normTime: typed times become HH:MM on the 24-hour clock, anything else is refused', () => {
  const cases = [
    ['', ''], ['   ', ''], [null, ''], ['18', '18:00'], ['8', '08:00'], ['0', '00:00'], ['18:30', '18:30'],
    ['8:05', '08:05'], ['18.30', '18:30'], ['1830', '18:30'], ['830', '08:30'], ['0000', '00:00'],
    [' 19:00 ', '19:00'], ['23:59', '23:59'], ['24', '00:00'], ['24:00', '00:00'],
    ['24:01', null], ['25', null], ['18:60', null], ['7:5', null], ['183', null], ['12345', null],
    ['6 PM', null], ['6:00 PM', null], ['abc', null], ['18:', null], [':30', null], ['-1', null],
  ];
  for (const [v, want] of cases) assert.equal(call('normTime', v), want, JSON.stringify(v));
});

test('uid: base-36 time followed by up to five random characters, unique', () => {
  const ids = new Set();
  for (let i = 0; i < 200; i++) ids.add(c.get('uid()'));
  assert.equal(ids.size, 200);
  const id = c.get('uid()');
  assert.match(id, /^[0-9a-z]+$/);
  const t = Date.now().toString(36);
  assert.ok(id.length >= t.length && id.length <= t.length + 5, id);
});

test('date functions', () => {
  const cases = [
    ['pad(7)', '07'], ['pad(12)', '12'], ['iso(2026, 0, 5)', '2026-01-05'], ['iso(2025, 11, 31)', '2025-12-31'],
    ['fmtDate("2026-03-09")', '09.03.2026'], ['dow("2026-03-29")', 0], ['dow("2026-03-30")', 1],
    ['dow("2026-10-25")', 0], ['daysInMonth(2024, 1)', 29], ['daysInMonth(2025, 1)', 28],
    ['daysInMonth(2026, 11)', 31], ['monthDays(2026, 1).length', 28], ['monthDays(2026, 1)[27]', '2026-02-28'],
    ['todayISO() === iso(new Date().getFullYear(), new Date().getMonth(), new Date().getDate())', true],
  ];
  for (const [expr, want] of cases) assert.equal(c.get(expr), want, expr);
});

test('ISO weeks, also across year ends', () => {
  const cases = [['2021-01-01', 53], ['2021-01-04', 1], ['2024-12-30', 1], ['2024-12-29', 52],
    ['2020-12-31', 53], ['2026-01-01', 1], ['2025-12-28', 52], ['2027-01-03', 53], ['2026-06-15', 25]];
  for (const [k, w] of cases) assert.equal(call('isoWeek', k), w, k);
});

test('short times and time spans', () => {
  const cases = [['shortT("18:00")', '18'], ['shortT("09:00")', '9'], ['shortT("00:00")', '0'],
    ['shortT("07:30")', '7:30'], ['shortT("18:45")', '18:45'], ['shortT("")', ''],
    ['minutes("18:30")', 1110], ['minutes("")', null], ['minutes("00:00")', 0],
    ['timeText({s:"a"})', ''], ['timeText({f:"18:00",t:"22:00"})', '18–22'], ['timeText({f:"18:00"})', '18–?'],
    ['timeText({t:"22:00"})', '?–22'], ['timeText({f:"18:00",t:"00:00"})', '18–0'], ['timeText(null)', '']];
  for (const [expr, want] of cases) assert.equal(c.get(expr), want, expr);
});

test('hours of an entry with default and changed settings', () => {
  useModel(c, model([['m1']]), []);
  const cases = [
    [{ s: 'a' }, 4], [{ s: 'a', f: '20:00', t: '00:00' }, 4], [{ s: 'a', f: '22:00', t: '02:00' }, 4],
    [{ s: 'a', f: '20:00', t: '20:00' }, 24], [{ s: 'x' }, 0], [{ s: 'e', f: '18:00' }, 5],
    [{ s: 'a', f: '21:00' }, 2], [{ s: 'a', t: '20:00' }, 1], [{ s: 's' }, 4], [{ f: '18:00', t: '19:30' }, 1.5],
    [{ n: 'nur Notiz' }, 0], [null, 0]];
  for (const [e, h] of cases) assert.equal(call('hoursOf', e), h, JSON.stringify(e));
  c.run('db.settings.defFrom = "18:00"; db.settings.defTo = "21:00"');
  assert.equal(call('hoursOf', { s: 'a' }), 3);
  c.run('db.settings.defFrom = ""; db.settings.defTo = ""');
  assert.equal(call('hoursOf', { s: 'a' }), 4, 'empty settings fall back to 19:00–23:00');
});

test('hours, rate class and percent texts', () => {
  const cases = [['fmtH(0)', '–'], ['fmtH(4)', '4 h'], ['fmtH(4.5)', '4,5 h'], ['fmtH(3.25)', '3,3 h'],
    ['fmtH(1.15)', '1,2 h'], ['fmtH(24)', '24 h'], ['rateCls(null)', ''], ['rateCls(0.8)', 'rate-good'],
    ['rateCls(0.79)', 'rate-mid'], ['rateCls(0.6)', 'rate-mid'], ['rateCls(0.59)', 'rate-bad'], ['rateCls(0)', 'rate-bad'],
    ['pct(null)', '–'], ['pct(0.8)', '80 %'], ['pct(4/6)', '67 %'], ['pct(0)', '0 %'], ['pct(1)', '100 %']];
  for (const [expr, want] of cases) assert.equal(c.get(expr), want, expr);
});

test('member statistics: quotas under excusedNeutral and lateCounts', () => {
  const m = model([['m1'], ['m2']]);
  const days = { '2026-03-02': 'a', '2026-03-03': 'a', '2026-03-04': 'a', '2026-03-05': 's', '2026-03-06': 'x', '2026-03-07': 'e' };
  for (const [k, s] of Object.entries(days)) m.teams[0].days[k] = { m: { m1: { s }, m2: { s: 'e' } } };
  m.teams[0].days['2026-03-08'] = { m: { m1: { f: '18:00', t: '20:00' } } };     // hours without status
  useModel(c, m, ['2026-03']);
  const keys = c.get('monthDays(2026, 2)');
  const stats = (settings) => {
    c.window.__st = settings;
    c.run('Object.assign(db.settings, window.__st)');
    c.window.__k = keys;
    return JSON.parse(JSON.stringify(c.get('memberStats(db.teams[0], db.teams[0].members[0], window.__k)')));
  };
  const cases = [
    [{ excusedNeutral: true, lateCounts: true }, 0.8, '80 %', 'rate-good'],
    [{ excusedNeutral: true, lateCounts: false }, 0.6, '60 %', 'rate-mid'],
    [{ excusedNeutral: false, lateCounts: true }, 4 / 6, '67 %', 'rate-mid'],
  ];
  for (const [st, rate, text, cls] of cases) {
    const r = stats(st);
    assert.equal(r.a, 3); assert.equal(r.s, 1); assert.equal(r.x, 1); assert.equal(r.e, 1);
    assert.equal(r.h, 4 * 4 + 2, 'present and late days at 4 h, the time-only entry 2 h; x and e add nothing');
    assert.ok(Math.abs(r.rate - rate) < 1e-9, JSON.stringify(st));
    assert.equal(c.get(`pct(${r.rate})`), text);
    assert.equal(c.get(`rateCls(${r.rate})`), cls);
  }
  stats({ excusedNeutral: true, lateCounts: true });
  const only = JSON.parse(JSON.stringify(c.get('memberStats(db.teams[0], "m2", window.__k)')));
  assert.equal(only.rate, null, 'only excused days give no rate');
  assert.equal(c.get('pct(null) + "|" + rateCls(null)'), '–|');
});

test('setEntry and cleanupDay keep the invariants', () => {
  useModel(c, model([['m1'], ['m2']]), ['2026-03']);
  c.run('setEntry(db.teams[0], "2026-03-10", "m1", {s: "a"})');
  assert.deepEqual(J('db.teams[0].days["2026-03-10"]'), { m: { m1: { s: 'a' } } });
  c.run('setEntry(db.teams[0], "2026-03-10", "m1", {n: ""})');
  assert.equal(c.get('"2026-03-10" in db.teams[0].days'), false, 'an entry of only an empty note goes, the day too');
  c.run('db.teams[0].days["2026-03-11"] = {type: "Match", m: {}}; setEntry(db.teams[0], "2026-03-11", "m1", {s: "x"}); setEntry(db.teams[0], "2026-03-11", "m1", null)');
  assert.deepEqual(J('db.teams[0].days["2026-03-11"]'), { type: 'Match', m: {} }, 'a day with a type stays');
  c.run('setEntry(db.teams[0], "2026-03-12", "m2", {f: "18:00"})');
  assert.deepEqual(J('entry(db.teams[0], "2026-03-12", "m2")'), { f: '18:00' });
  assert.equal(c.get('entry(db.teams[0], "2026-03-13", "m2")'), undefined);
});

test('seed: four game categories with one empty team each', () => {
  const s = J('seed()');
  assert.deepEqual(s.categories.map((x) => [x.name, x.color]), [['Rainbow Six Siege', '#3b82f6'],
    ['Overwatch 2', '#f97316'], ['Apex Legends', '#ef4444'], ['Counter-Strike 2', '#eab308']]);
  assert.deepEqual(s.teams.map((t) => [t.name, t.catId, t.members.length, Object.keys(t.days).length]),
    s.categories.map((x) => ['Team 1', x.id, 0, 0]));
  assert.equal(new Set(s.categories.map((x) => x.id).concat(s.teams.map((t) => t.id))).size, 8);
  assert.deepEqual(s.types, J('DEFAULT_TYPES'));
  assert.deepEqual(s.settings, { excusedNeutral: true, lateCounts: true, quickMode: false });
});

test('normalize: one team per game, one-time Overwatch insertion, idempotent', () => {
  const cases = [
    { name: 'old one-team-per-game data', in: { teams: [{ id: 'a', name: 'Valorant', color: '#ef4444' },
      { id: 'b', name: 'League' }, { id: 'c', name: 'Rocket League', color: '#3b82f6' }] },
      cats: [['Valorant', '#ef4444'], ['Overwatch 2', '#f97316'], ['League', '#ffffff'], ['Rocket League', '#3b82f6']] },
    { name: 'a category naming overwatch in another case', in: { categories: [{ id: 'k', name: 'OVERWATCH', color: '#fff' }],
      teams: [{ id: 'a', catId: 'k', name: 'Main' }] }, cats: [['OVERWATCH', '#fff']] },
    { name: 'empty object', in: {}, cats: [['Overwatch 2', '#f97316']] },
    { name: 'marker set before', in: { categories: [], teams: [], settings: { owAdded: true } }, cats: [] },
  ];
  for (const k of cases) {
    c.window.__in = k.in;
    const out = J('normalize(JSON.parse(JSON.stringify(window.__in)))');
    assert.deepEqual(out.categories.map((x) => [x.name, x.color]), k.cats, k.name);
    for (const t of out.teams) {
      assert.ok(out.categories.some((x) => x.id === t.catId), k.name + ': team in a category');
      assert.ok(!('color' in t));
      assert.deepEqual([Array.isArray(t.members), typeof t.days], [true, 'object']);
    }
    assert.equal(out.settings.owAdded, true);
    c.window.__out = out;
    const again = J('normalize(JSON.parse(JSON.stringify(window.__out)))');
    assert.deepEqual(again.categories, out.categories, k.name + ': normalising again inserts nothing');
  }
  const old = J('normalize({teams: [{id: "a", name: "Valorant"}]})');
  assert.equal(old.teams[0].name, 'Team 1');
  assert.equal(old.categories[0].name, 'Valorant');
  assert.equal(old.teams[0].catId, old.categories[0].id);
});

test('normalize: non-objects, defaults, stored false values, members', () => {
  for (const v of ['null', '42', '"x"', '[1,2]']) {
    const out = J(`normalize(${v})`);
    assert.equal(out.categories.length, 4, v + ' becomes the seed');
  }
  const out = J('normalize({categories: 5, teams: [{id: "t", catId: "c", name: "T", members: [{id: "m", name: "A"}, {id: "n", name: "B", active: false}]}], types: [], settings: {lateCounts: false}})');
  assert.deepEqual(out.types, J('DEFAULT_TYPES'));
  assert.equal(out.settings.lateCounts, false);
  assert.equal(out.settings.excusedNeutral, true);
  assert.deepEqual(out.teams[0].members.map((m) => m.active), [true, false]);
});

test('normalize repairs ids: members, teams and categories without an id of their own get fresh ones', () => {
  const out = J(`normalize({categories: [{id: "c", name: "Overwatch 2"}, {name: "Ohne"}, {id: "c", name: "Doppelt"}],
    teams: [{id: "t", catId: "c", name: "T", members: [{name: "Ohne Id"}, {id: "m1", name: "A"}, {id: "", name: "Leer"},
      {id: "m1", name: "Doppelt"}, null, {id: 7, name: "Zahl"}], days: {"2025-05-02": {m: {m1: {s: "a"}}}}},
      {catId: "c", name: "Ohne"}, {id: "t", catId: "c", name: "Doppelt"}]})`);
  const idsOk = (list, what) => {
    const ids = list.map((x) => x.id);
    assert.ok(ids.every((id) => typeof id === 'string' && id !== ''), what + ': every id a non-empty text ' + JSON.stringify(ids));
    assert.equal(new Set(ids).size, ids.length, what + ': no id twice ' + JSON.stringify(ids));
  };
  idsOk(out.categories, 'categories');
  idsOk(out.teams, 'teams');
  const t = out.teams[0];
  idsOk(t.members, 'members');
  assert.deepEqual(t.members.map((m) => m.name), ['Ohne Id', 'A', 'Leer', 'Doppelt', 'Zahl'], 'a member that is no record goes');
  assert.deepEqual([t.members[1].id, t.members[4].id], ['m1', '7'], 'good ids stay');
  assert.deepEqual(t.days['2025-05-02'].m, { m1: { s: 'a' } }, 'the entries stay with the first member of the id');
  assert.equal(out.teams[0].id, 't');
  assert.equal(out.teams[2].catId, 'c', 'a team stays in the first category of its id');
});

test('normalize converts the old session format', () => {
  const out = J(`normalize({categories: [{id: "c", name: "Overwatch 2", color: "#f97316"}], teams: [{id: "t", catId: "c", name: "T",
    members: [{id: "m1", name: "A"}, {id: "m2", name: "B"}, {id: "m3", name: "C"}],
    days: {"2025-05-02": {note: "schon da", m: {m1: {s: "x"}}}},
    sessions: [{id: "s1", date: "2025-05-02", type: "Scrim", note: "neu", time: "19:30"},
               {id: "s2", date: "2025-05-09", type: "Match", note: ""}, {id: "s3", date: "2025-05-10"}],
    att: {s1: {m1: "a", m2: "u", m3: "e"}, s2: {m1: "s", m2: "q"}}}]})`);
  const t = out.teams[0];
  assert.ok(!('sessions' in t) && !('att' in t));
  assert.deepEqual(t.days['2025-05-02'], { note: 'schon da', type: 'Scrim',
    m: { m1: { s: 'x' }, m2: { s: 'x', f: '19:30' }, m3: { s: 'e', f: '19:30' } } });
  assert.deepEqual(t.days['2025-05-09'], { type: 'Match', m: { m1: { s: 's' }, m2: { s: 'q' } } });
  assert.ok(!('2025-05-10' in t.days), 'a session without anything leaves no empty day');
});

test('lookups: team, catOf, teamsOf, firstTeamId', () => {
  const m = model([]);
  m.categories.unshift({ id: 'c0', name: 'Leer', color: '#fff' });
  m.categories.push({ id: 'c2', name: 'Zwei', color: '#fff' });
  m.teams.push({ id: 't2', catId: 'c2', name: 'B', members: [], days: {} }, { id: 't3', catId: 'c1', name: 'C', members: [], days: {} },
    { id: 'tz', catId: 'gone', name: 'Z', members: [], days: {} });
  m.teams.unshift(m.teams.pop());               // the orphan first in the list
  useModel(c, m, []);
  assert.equal(c.get('firstTeamId()'), 't1', 'skips the empty first category and the orphan');
  assert.deepEqual(J('teamsOf(db.categories[1]).map(t => t.id)'), ['t1', 't3']);
  assert.equal(c.get('catOf(team()).name'), 'Valorant');
  c.run('currentTeamId = "nope"');
  assert.equal(c.get('team()'), null);
  c.run('db.categories = []');
  assert.equal(c.get('firstTeamId()'), null);
});

test('access rules: strongest right of linked active members, staff wins, loaded map as fallback', () => {
  const m = model([['m1', { uid: 'u-lead', email: 'l@x.ch', perm: 'view' }], ['m2', { uid: 'u-lead', email: 'l@x.ch', perm: 'lead' }],
    ['m3', { uid: 'u-view', email: 'v@x.ch', perm: 'view' }], ['m4', { uid: 'u-off', email: 'o@x.ch', perm: 'lead', active: false }]]);
  m.teams[0].access = { 'u-old': 'view', 'u-view': 'lead' };
  useModel(c, m, []);
  assert.deepEqual(J('accessOf(db.teams[0])'), { 'u-lead': 'lead', 'u-view': 'view' });
  const cases = [
    [STAFF, 'admin', true, true, true], [LEAD, 'lead', true, true, true], [VIEWER, 'view', false, false, false],
    [{ uid: 'u-old', leader: false }, 'view', false, false, false], [{ uid: 'u-off', leader: false }, '', false, false, false],
    [null, '', false, false, false]];
  for (const [s, role, edit, members, anyLead] of cases) {
    c.window.__s = s;
    c.run('session = window.__s');
    const who = s ? s.uid : 'nobody';
    assert.equal(c.get('myRole(db.teams[0])'), role, who);
    assert.equal(c.get('canEdit(db.teams[0])'), edit, who);
    assert.equal(c.get('canEditMembers(db.teams[0])'), members, who);
    assert.equal(c.get('hasAnyLead()'), anyLead, who);
  }
  c.run('session = window.__s = ' + JSON.stringify(LEAD) + '; db.teams[0].members[1].active = false');
  assert.equal(c.get('myRole(db.teams[0])'), 'view', 'the lead member set inactive leaves view');
  assert.equal(c.get('myRole(null)'), '');
  c.run('session = null');
});

test('guardEdit shows the read-only toast to viewers only', () => {
  useModel(c, model([['m3', { uid: 'u-view', email: 'v@x.ch', perm: 'view' }]]), []);
  c.window.__s = VIEWER;
  c.run('session = window.__s');
  assert.equal(c.get('guardEdit()'), false);
  assert.equal(c.get('$("#toast").textContent'), 'Du hast für dieses Team nur Leserechte.');
  c.run('$("#toast").textContent = ""; session = Object.assign({}, window.__s, {leader: true})');
  assert.equal(c.get('guardEdit()'), true);
  assert.equal(c.get('$("#toast").textContent'), '');
  c.run('session = null');
});
