'use strict';
// The statistics tab: the days of the three periods, the sorted member rows and the team
// figures (the edge cases of quotas without a value, late and excused days, inactive members),
// the tab as drawn (tiles, table, quota bars, chart of the quota per month), and the loading of
// missing months with the real store against the in-memory document service.
const test = require('node:test');
const assert = require('node:assert/strict');
const { workspace, teamDoc, click } = require('./workspace-kit');

function club(cloud) {
  cloud.put('tavaro_categories/c1', { name: 'Valorant', color: '#ef4444', order: 0 });
  cloud.put('tavaro_teams/t1', teamDoc('c1', 'Team 1', 0, [['m1', 'Al', { nick: 'al' }], ['m2', 'Bea'], ['m3', 'Cem']]));
}

/// Evaluates fn(team) in the page with a team record built from `days` and `members`.
function withTeam(c, members, days, expr) {
  c.window.__t = { id: 'tx', catId: 'c1', name: 'X', members, days };
  return c.json(`(function (t) { return ${expr}; })(window.__t)`);
}
const mem = (id, extra) => Object.assign({ id, name: 'N' + id, nick: '', role: '', active: true }, extra);
const day = (m) => ({ m });

test('statDays: every day of the shown month, the shown year\'s keys, or all keys, in order', async () => {
  const c = await workspace({ prepare: club, ym: '2024-02' });
  const days = { '2025-01-06': day({}), '2024-12-30': day({}), '2024-02-10': day({}), '2023-05-01': day({}),
    '2024-02-01': day({}), notes: day({}) };
  const cases = [
    ['month', '2024-02', (k) => { assert.equal(k.length, 29); assert.equal(k[0], '2024-02-01'); assert.equal(k[28], '2024-02-29'); }],
    ['month', '2025-03', (k) => { assert.equal(k.length, 31); assert.equal(k[30], '2025-03-31'); }],
    ['year', '2024-07', (k) => assert.deepEqual(k, ['2024-02-01', '2024-02-10', '2024-12-30'])],
    ['year', '2026-01', (k) => assert.deepEqual(k, [])],
    ['all', '2024-07', (k) => assert.deepEqual(k, ['2023-05-01', '2024-02-01', '2024-02-10', '2024-12-30', '2025-01-06'])],
  ];
  for (const [period, ym, check] of cases) {
    c.run(`viewY = ${+ym.slice(0, 4)}; viewM = ${+ym.slice(5) - 1};`);
    check(withTeam(c, [], days, `statDays(t, '${period}')`));
  }
  c.run('viewY = 2024; viewM = 1;');
  assert.deepEqual(['month', 'year', 'all'].map((p) => c.get(`statLabelText('${p}')`)), ['Februar 2024', 'Jahr 2024', 'Alle Einträge']);
  c.close();
});

test('member rows: sorted by quota, members without one last, ties in model order; the average is the mean of quotas', async () => {
  const c = await workspace({ prepare: club });
  const cases = [
    {
      what: 'one of one against zero of three averages 50 %, not 1 of 4',
      members: [mem('a'), mem('b')],
      days: { '2025-01-01': day({ a: { s: 'a' }, b: { s: 'x' } }), '2025-01-02': day({ b: { s: 'x' } }), '2025-01-03': day({ b: { s: 'x' } }) },
      order: ['a', 'b'], avg: 0.5,
    },
    {
      what: 'only excused days (default settings): no quota, last, left out of the average',
      members: [mem('e'), mem('p'), mem('q')],
      days: { '2025-01-01': day({ e: { s: 'e' }, p: { s: 'a' }, q: { s: 'x' } }), '2025-01-02': day({ e: { s: 'e' }, p: { s: 'x' }, q: { s: 'a' } }),
        '2025-01-03': day({ p: { s: 'a' } }) },
      order: ['p', 'q', 'e'], avg: (2 / 3 + 1 / 2) / 2,
    },
    {
      what: 'equal quotas keep model order; members without any entry have no quota',
      members: [mem('z'), mem('y'), mem('n'), mem('x')],
      days: { '2025-01-01': day({ x: { s: 'a' }, y: { s: 'a' }, z: { s: 'a' } }) },
      order: ['z', 'y', 'x', 'n'], avg: 1,
    },
    {
      what: 'inactive members are not rows; nobody with a quota gives none',
      members: [mem('i', { active: false }), mem('k')],
      days: { '2025-01-01': day({ i: { s: 'a' }, k: { s: 'e' } }) },
      order: ['k'], avg: null,
    },
  ];
  for (const cs of cases) {
    const r = withTeam(c, cs.members, cs.days, 'statRows(t, Object.keys(t.days)).map((r) => [r.m.id, r.st.rate]).concat([["avg", avgRate(statRows(t, Object.keys(t.days)))]])');
    const avg = r.pop()[1];
    assert.deepEqual(r.map((x) => x[0]), cs.order, cs.what);
    if (cs.avg === null) assert.equal(avg, null, cs.what); else assert.ok(Math.abs(avg - cs.avg) < 1e-12, cs.what + ': ' + avg);
  }
  c.close();
});

test('team figures: days with attendance count present or late of active members only; hours and absences summed', async () => {
  const c = await workspace({ prepare: club });
  c.run('db.settings.lateCounts = false;');
  const members = [mem('a'), mem('b'), mem('off', { active: false })];
  const days = {
    '2025-01-01': day({ a: { s: 's' } }),                          // only late, lateCounts off: still a day
    '2025-01-02': day({ off: { s: 'a' }, a: { s: 'x' } }),          // only the inactive one present: not a day
    '2025-01-03': day({ a: { s: 'a', f: '18:00', t: '21:30' }, b: { s: 'a' } }),
    '2025-01-04': day({ b: { s: 'e', f: '18:00' } }),                // excused with a time adds no hours
    '2025-01-05': { type: 'Training', m: {} },
  };
  const s = withTeam(c, members, days, 'statSummary(t, Object.keys(t.days), statRows(t, Object.keys(t.days)))');
  assert.equal(s.present, 2);
  assert.equal(s.absent, 1);
  assert.equal(s.active, 2);
  assert.equal(s.hours, 4 + 3.5 + 4);        // late default 4 h, 18–21:30, present default 4 h
  // a: late (not present with lateCounts off), absent, present = 1 of 3; b: present, excused neutral = 1 of 1
  assert.ok(Math.abs(s.avg - (1 / 3 + 1) / 2) < 1e-12);
  c.close();
});

test('the tab as drawn: five tiles, the table sorted with counts, hours, bars and quotas, no chart for a month', async () => {
  const c = await workspace({ prepare(cloud) {
    club(cloud);
    cloud.put('tavaro_teams/t1/months/2025-01', { days: {
      '2025-01-06': { m: { m1: { s: 'a', f: '18:00', t: '22:00' }, m2: { s: 'x' }, m3: { s: 'e' } } },
      '2025-01-07': { m: { m1: { s: 'x' }, m2: { s: 'a' }, m3: { s: 'e' } } },
      '2025-01-08': { m: { m1: { s: 'a' }, m2: { s: 's' } } },
      '2025-01-09': { m: { m1: { s: 'a' }, m2: { s: 'x' } } },
      '2025-01-10': { m: { m1: { s: 'a' } } },
    } });
  } });
  click(c, '#tabs [data-tab="stats"]');
  await c.settle();
  assert.equal(c.$('#statLabel').textContent, 'Januar 2025');
  const tiles = c.$$('#kpis .kpi').map((k) => [k.querySelector('.l').textContent, k.querySelector('.v').textContent]);
  assert.deepEqual(tiles, [['Tage mit Anwesenheit', '5'], ['Ø Anwesenheit', '65 %'], ['Stunden gesamt', '24 h'],
    ['Aktive Spieler', '3'], ['Abwesend (Tage)', '3']]);
  assert.deepEqual(c.$$('#statTable thead th').map((th) => th.textContent),
    ['Spieler', 'Anwesend', 'Zu spät', 'Entsch.', 'Abwesend', 'Stunden', 'Quote', '']);
  const rows = c.$$('#statTable tbody tr').map((tr) => [...tr.cells].map((td) => td.textContent));
  assert.deepEqual(rows, [
    ['Alal', '4', '0', '0', '1', '16 h', '', '80 %'],
    ['Bea', '1', '1', '0', '2', '8 h', '', '50 %'],
    ['Cem', '0', '0', '2', '0', '–', '', '–'],
  ]);
  const bars = c.$$('#statTable .bar-fill').map((b) => [b.style.width, b.style.background]);
  assert.deepEqual(bars, [['80%', 'rgb(34, 197, 94)'], ['50%', 'rgb(239, 68, 68)'], ['0%', 'rgb(68, 68, 68)']]);
  assert.deepEqual(c.$$('#statTable td b').map((b) => b.className), ['rate-good', 'rate-bad', '']);
  assert.ok(c.$$('#statTable td.num').length >= 15, 'the count columns are right-aligned');
  assert.equal(c.$('#statChart').innerHTML, '', 'no chart for one month');
  c.close();
});

test('a team without active members shows the tiles and "Keine aktiven Mitglieder."', async () => {
  const c = await workspace({ prepare(cloud) {
    cloud.put('tavaro_categories/c1', { name: 'Valorant', color: '#ef4444', order: 0 });
    cloud.put('tavaro_teams/t1', teamDoc('c1', 'Team 1', 0, [['m1', 'Al', { active: false }]]));
  } });
  click(c, '#tabs [data-tab="stats"]');
  await c.settle();
  assert.equal(c.$('#statTable').textContent, 'Keine aktiven Mitglieder.');
  assert.deepEqual(c.$$('#kpis .v').map((v) => v.textContent), ['0', '–', '–', '0', '0']);
  c.close();
});

function yearClub(cloud) {
  club(cloud);
  cloud.put('tavaro_teams/t1/months/2025-03', { days: {
    '2025-03-03': { m: { m1: { s: 'a' }, m2: { s: 'a' } } },
    '2025-03-04': { m: { m1: { s: 'a' }, m2: { s: 'x' } } },
  } });
  cloud.put('tavaro_teams/t1/months/2025-01', { days: { '2025-01-06': { m: { m1: { s: 'x' }, m2: { s: 'a' } } } } });
  cloud.put('tavaro_teams/t1/months/2024-11', { days: { '2024-11-04': { m: { m1: { s: 'a' }, m2: { s: 'a' }, m3: { s: 'a' } } } } });
}
const listCalls = (c) => c.fetch.calls.filter((x) => x.method === 'GET' && /\/tavaro_teams\/t1\/months\?/.test(x.url));

test('"Ganzes Jahr" for a team whose older months are not loaded shows "Lädt …", lists the months once, then counts the whole year', async () => {
  const c = await workspace({ prepare: yearClub, ym: '2025-03' });
  click(c, '#tabs [data-tab="stats"]');
  await c.settle();
  assert.equal(c.$('#statLabel').textContent, 'März 2025');
  assert.deepEqual(c.$$('#kpis .v').map((v) => v.textContent)[0], '2');
  c.$('#statPeriod').value = 'year';
  c.$('#statPeriod').dispatchEvent(new c.window.Event('change', { bubbles: true }));
  assert.equal(c.$('#statLabel').textContent, 'Jahr 2025');
  assert.equal(c.$('#statTable').textContent, 'Lädt …');
  assert.equal(c.$('#kpis').innerHTML, '');
  c.run('renderStats()');                                    // a redraw meanwhile starts no second load
  await c.settle();
  assert.equal(listCalls(c).length, 1);
  assert.equal(c.get('Store.allLoaded.t1'), true);
  // Al: a a (March) x (January) = 2/3; Bea: a x a = 2/3; Cem nothing in 2025 (November 2024 is another year)
  assert.deepEqual(c.$$('#statTable tbody tr').map((tr) => [tr.cells[0].textContent, tr.cells[7].textContent]),
    [['Alal', '67 %'], ['Bea', '67 %'], ['Cem', '–']]);
  assert.equal(c.$$('#kpis .v')[0].textContent, '3');
  // the chart: twelve months on the axis, points for January and March only
  const pts = c.$$('#statChart .pt');
  assert.deepEqual(pts.map((g) => [g.getAttribute('data-ym'), g.querySelector('title').textContent, g.getAttribute('class')]),
    [['2025-01', 'Januar 2025: 50 %', 'pt rate-bad'], ['2025-03', 'März 2025: 75 %', 'pt rate-mid']]);
  const ax = c.$$('#statChart text.ax').map((t) => t.textContent).filter((t) => !/%/.test(t));
  assert.deepEqual(ax, ['Jan', 'Feb', 'Mär', 'Apr', 'Mai', 'Jun', 'Jul', 'Aug', 'Sep', 'Okt', 'Nov', 'Dez']);
  assert.equal(c.$$('#statChart polyline').length, 0, 'no line between months with a gap');
  // "Alles" needs no further request: every month is loaded now
  c.$('#statPeriod').value = 'all';
  c.$('#statPeriod').dispatchEvent(new c.window.Event('change', { bubbles: true }));
  await c.settle();
  assert.equal(listCalls(c).length, 1);
  assert.equal(c.$('#statLabel').textContent, 'Alle Einträge');
  const all = c.$$('#statChart .pt').map((g) => g.getAttribute('data-ym'));
  assert.deepEqual(all, ['2024-11', '2025-01', '2025-03']);
  const axAll = c.$$('#statChart text.ax').map((t) => t.textContent).filter((t) => !/%/.test(t));
  assert.deepEqual(axAll, ['Nov 24', 'Dez 24', 'Jan 25', 'Feb 25', 'Mär 25']);
  assert.equal(c.$$('#statChart polyline').length, 0, 'no two months with a quota follow each other');
  c.close();
});

test('offline, "Alles" counts only the months in the offline copy, without a loading message or request', async () => {
  const c = await workspace({ prepare: yearClub, ym: '2025-03' });
  click(c, '#tabs [data-tab="stats"]');
  await c.settle();
  c.run('Store.offline = true;');
  const before = c.fetch.calls.length;
  c.$('#statPeriod').value = 'all';
  c.$('#statPeriod').dispatchEvent(new c.window.Event('change', { bubbles: true }));
  assert.notEqual(c.$('#statTable').textContent, 'Lädt …');
  await c.settle();
  assert.equal(c.fetch.calls.length, before);
  assert.deepEqual(c.$$('#statTable tbody tr').map((tr) => tr.cells[7].textContent), ['100 %', '50 %', '–']);
  c.close();
});

test('a failed load shows "⚠ {message}" and a later drawing tries again', async () => {
  const c = await workspace({ prepare: yearClub, ym: '2025-03' });
  c.cloud.fail = (call) => (/months\?/.test(call.url) ? { status: 500, body: { error: { message: 'INTERNAL' } } } : null);
  click(c, '#tabs [data-tab="stats"]');
  await c.settle();
  c.$('#statPeriod').value = 'year';
  c.$('#statPeriod').dispatchEvent(new c.window.Event('change', { bubbles: true }));
  await c.settle();
  assert.match(c.$('#statTable').textContent, /^⚠ \S/);
  assert.equal(c.$('#statTable td').className, 'err');
  c.cloud.fail = null;
  c.run('renderStats()');
  await c.settle();
  assert.equal(c.$$('#statTable tbody tr').length, 3);
  c.close();
});

test('the chart joins consecutive months with a quota and leaves gaps open; nothing without any quota', async () => {
  const c = await workspace({ prepare: club });
  c.window.__p = [{ ym: '2025-01', rate: 0.5 }, { ym: '2025-02', rate: 0.9 }, { ym: '2025-03', rate: null },
    { ym: '2025-04', rate: 0.7 }, { ym: '2025-05', rate: 0.65 }, { ym: '2025-06', rate: 1 }];
  c.$('#statChart').innerHTML = c.get('statChart(window.__p)');
  const lines = c.$$('#statChart polyline').map((l) => l.getAttribute('points').split(' ').length);
  assert.deepEqual(lines, [2, 3]);
  assert.deepEqual(c.$$('#statChart .pt title').map((t) => t.textContent),
    ['Januar 2025: 50 %', 'Februar 2025: 90 %', 'April 2025: 70 %', 'Mai 2025: 65 %', 'Juni 2025: 100 %']);
  // higher quotas are drawn higher (smaller y)
  const ys = c.$$('#statChart .pt circle:first-child').map((e) => Number(e.getAttribute('cy')));
  assert.ok(ys[1] < ys[0] && ys[4] < ys[2] && ys[2] < ys[3]);
  c.window.__p = [{ ym: '2025-01', rate: null }, { ym: '2025-02', rate: null }];
  assert.equal(c.get('statChart(window.__p)'), '');
  c.close();
});
