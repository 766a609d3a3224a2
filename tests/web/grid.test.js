'use strict';
// The month grid on the jsdom page: markup classes, footer counts, popovers, quick mode, undo.
const test = require('node:test');
const assert = require('node:assert/strict');
const { boot, model, useModel, mouse, key, STAFF, LEAD, VIEWER } = require('./app-kit');

const $$ = (c, sel) => [...c.window.document.querySelectorAll(sel)];
const $ = (c, sel) => c.window.document.querySelector(sel);
const cell = (c, day, mid) => $(c, `#gridWrap td.c[data-day="${day}"][data-mid="${mid}"]`);
const ent = (c, day, mid) => { const e = c.get(`entry(db.teams[0], "${day}", "${mid}")`); return e ? JSON.parse(JSON.stringify(e)) : undefined; };

async function grid(sess, members, opts = {}) {
  const c = await boot();
  c.window.__s = sess;
  c.run('session = window.__s');
  const m = model(members || [['m1', { name: 'Alpha', nick: 'alf', role: 'IGL' }], ['m2', { name: 'Beta' }],
    ['m3', { name: 'Gamma', active: false }]]);
  if (opts.days) m.teams[0].days = opts.days;
  if (opts.quick) m.settings.quickMode = true;
  useModel(c, m, opts.months || ['2026-03'], 2026, 2);
  c.run('render()');
  return c;
}

test('March 2026: day classes, ISO week header runs and separators', async () => {
  const c = await grid(STAFF);
  const heads = $$(c, '#gridWrap tr.days th.day-h');
  assert.equal(heads.length, 31);
  const cls = (k) => $(c, `#gridWrap th.day-h[data-day="2026-03-${k}"]`).className.split(' ').filter((x) => x !== 'today');
  const cases = [['01', ['day-h', 'day', 'sun']], ['02', ['day-h', 'day', 'wk']], ['07', ['day-h', 'day', 'sat']],
    ['08', ['day-h', 'day', 'sun']], ['09', ['day-h', 'day', 'wk']], ['11', ['day-h', 'day']]];
  for (const [k, want] of cases) assert.deepEqual(cls(k), want, k);
  const kw = $$(c, '#gridWrap tr.kw th.kw-cell').map((th) => [th.textContent, th.colSpan, th.classList.contains('wk')]);
  assert.deepEqual(kw, [['KW 9', 1, false], ['KW 10', 7, true], ['KW 11', 7, true], ['KW 12', 7, true], ['KW 13', 7, true], ['KW 14', 2, true]]);
  assert.equal($(c, '#monthLabel').textContent, 'März 2026');
  // body and footer cells carry the same column classes
  assert.ok(cell(c, '2026-03-09', 'm1').classList.contains('wk'));
  assert.ok($$(c, '#gridWrap tfoot td')[1].classList.contains('sun'));
  c.close();
});

test('a month that starts on a Monday has no separator in its first column; today is marked', async () => {
  const now = new Date();
  const c = await grid(STAFF, null, { months: ['2026-03', '2026-06', `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}`] });
  c.run('viewY = 2026; viewM = 5; renderGrid()');
  const first = $(c, '#gridWrap th.day-h[data-day="2026-06-01"]');
  assert.ok(!first.classList.contains('wk'));
  assert.ok($(c, '#gridWrap th.day-h[data-day="2026-06-08"]').classList.contains('wk'));
  assert.ok(!$(c, '#gridWrap tr.kw th.kw-cell').classList.contains('wk'));
  c.run('viewY = new Date().getFullYear(); viewM = new Date().getMonth(); renderGrid()');
  assert.deepEqual($$(c, '#gridWrap th.today').map((th) => th.dataset.day), [c.get('todayISO()')]);
  c.close();
});

test('cells: status sign, placeholder, times, tooltips; header tags; sums and footer', async () => {
  const days = {
    '2026-03-02': { type: 'Training', note: 'gegen <X>', m: { m1: { s: 'a', f: '18:00', t: '22:00', n: 'früh' }, m2: { s: 's' } } },
    '2026-03-03': { m: { m1: { n: 'nur Notiz' }, m2: { f: '18:00' } } },
    '2026-03-04': { m: { m1: { s: 'x' }, m2: { s: 'e' }, m3: { s: 'a' } } },
  };
  const c = await grid(STAFF, null, { days });
  const a = cell(c, '2026-03-02', 'm1');
  assert.equal(a.innerHTML, '<span class="st-a">✓</span><span class="tm">18–22</span>');
  assert.equal(a.title, 'Anwesend · 18–22 Uhr · früh');
  assert.equal(cell(c, '2026-03-03', 'm1').innerHTML, '<span class="none"></span>', 'a note alone shows the placeholder');
  assert.equal(cell(c, '2026-03-03', 'm1').title, 'nur Notiz');
  assert.equal(cell(c, '2026-03-03', 'm2').innerHTML, '<span class="tm">18–?</span>', 'times without status: no sign');
  assert.equal(cell(c, '2026-03-05', 'm1').innerHTML, '<span class="none"></span>');
  assert.equal(cell(c, '2026-03-05', 'm1').title, '');
  const h = $(c, '#gridWrap th.day-h[data-day="2026-03-02"]');
  assert.equal(h.title, 'Montag, 02.03.2026 · Training · gegen <X>');
  assert.equal(h.querySelector('.wd').textContent + '|' + h.querySelector('.dn').textContent, 'Mo|2');
  assert.equal(h.querySelector('.tg').textContent, 'Training\u00a0');
  assert.ok($(c, '#gridWrap th.day-h[data-day="2026-03-03"] .tg').classList.contains('none'));
  // rows: inactive hidden by default; name and sub line
  const rows = $$(c, '#gridWrap tbody tr');
  assert.equal(rows.length, 2);
  assert.equal(rows[0].querySelector('.m-name').textContent, 'Alpha');
  assert.equal(rows[0].querySelector('.m-sub').textContent, 'alf · IGL');
  const sums = rows.map((r) => [r.querySelector('.sumcol.h').textContent, r.querySelector('.sumcol.q').textContent, r.querySelector('.sumcol.q').className]);
  assert.deepEqual(sums, [['4 h', '50 %', 'sumcol q rate-bad'], ['9 h', '100 %', 'sumcol q rate-good']], 'late 4 h plus a from-only time 18–23 of 5 h');
  const foot = $$(c, '#gridWrap tfoot td').map((td) => td.textContent);
  assert.equal(foot[0], 'Anwesend');
  assert.deepEqual(foot.slice(1, 5), ['', '2', '', ''], 'late counts as present; the hidden inactive member is not listed');
  c.run('db.settings.lateCounts = false; $("#showInactive").checked = true; renderGrid()');
  assert.equal($$(c, '#gridWrap tbody tr').length, 3);
  assert.ok($$(c, '#gridWrap tbody tr')[2].classList.contains('inactive'));
  const foot2 = $$(c, '#gridWrap tfoot td').map((td) => td.textContent);
  assert.deepEqual(foot2.slice(1, 5), ['', '2', '', '1'], 'late still counted with lateCounts off; shown inactive member listed');
  c.close();
});

test('user texts are escaped in the grid', async () => {
  const c = await grid(STAFF, [['m1', { name: '<img src=x onerror=alert(1)>', nick: '"q"' }]],
    { days: { '2026-03-02': { type: '<b>', m: { m1: { s: 'a', n: '<i>' } } } } });
  assert.equal($$(c, '#gridWrap img').length, 0);
  assert.equal($$(c, '#gridWrap b').length, 0);
  assert.equal($(c, '#gridWrap .m-name').textContent, '<img src=x onerror=alert(1)>');
  c.close();
});

test('placeholders: loading, offline, load failure, no members, all members inactive', async () => {
  const c = await grid(STAFF, null, { months: [] });
  assert.equal($(c, '#gridWrap').textContent, 'Lädt März …');
  const loads = c.calls('storeEnsureMonth');
  assert.equal(loads.length, 1);
  assert.equal(loads[0].args[1], '2026-03');
  c.run('renderGrid()');
  await c.clock.tick(0);
  assert.equal(c.calls('storeEnsureMonth').length, 1, 'one load per team and month');
  assert.equal($$(c, '#gridWrap tbody tr').length, 2, 'drawn after the load');
  c.run('viewM = 3; Store.offline = true; renderGrid()');
  assert.equal($(c, '#gridWrap').textContent, 'Offline – dieser Monat ist nicht in der Offline-Kopie.');
  assert.equal(c.calls('storeEnsureMonth').length, 1);
  c.run('Store.offline = false');
  c.get('impl').storeEnsureMonth = () => Promise.reject(Object.assign(new Error('Zugriff <verweigert>'), { status: 403 }));
  c.run('renderGrid()');
  await c.clock.tick(0);
  assert.equal($(c, '#gridWrap').textContent, '⚠ Zugriff <verweigert>');
  c.close();

  const e = await grid(STAFF, []);
  assert.match($(e, '#gridWrap').textContent, /Dieses Team hat noch keine Mitglieder\./);
  mouse(e, $(e, '#gridWrap [data-go-tab]'));
  assert.equal(e.get('currentTab'), 'members');
  assert.equal($(e, '#tab-members').classList.contains('hidden'), false);
  e.close();

  const i = await grid(STAFF, [['m1', { active: false }]]);
  assert.equal($$(i, '#gridWrap tbody tr').length, 0);
  assert.equal($$(i, '#gridWrap thead tr').length, 2);
  assert.equal($$(i, '#gridWrap tfoot tr').length, 1);
  i.close();
});

test('quick mode cycles a cell; late goes to present; x drops times; a note survives', async () => {
  const c = await grid(LEAD, [['m1', { uid: LEAD.uid, email: LEAD.email, perm: 'lead' }]], { quick: true,
    days: { '2026-03-02': { m: { m1: { s: 's', f: '18:00', t: '22:00', n: 'Notiz' } } } } });
  const steps = [{ s: 'a', f: '18:00', t: '22:00', n: 'Notiz' }, { s: 'x', n: 'Notiz' }, { s: 'e', n: 'Notiz' }, { n: 'Notiz' }, { s: 'a', n: 'Notiz' }];
  for (const want of steps) {
    mouse(c, cell(c, '2026-03-02', 'm1'));
    assert.deepEqual(ent(c, '2026-03-02', 'm1'), want);
  }
  c.run('setEntry(db.teams[0], "2026-03-02", "m1", {n: "Notiz"}); renderGrid()');
  assert.equal(cell(c, '2026-03-02', 'm1').innerHTML, '<span class="none"></span>');
  // an empty cell: empty → a → x → e → gone
  for (const want of [{ s: 'a' }, { s: 'x' }, { s: 'e' }, undefined]) {
    mouse(c, cell(c, '2026-03-03', 'm1'));
    assert.deepEqual(ent(c, '2026-03-03', 'm1'), want);
  }
  assert.equal(c.get('"2026-03-03" in db.teams[0].days'), false);
  assert.equal(c.get('dirty'), true);
  assert.equal(c.get('popOpen()'), false);
  mouse(c, cell(c, '2026-03-04', 'm1'), 'click', { shiftKey: true });
  assert.equal(c.get('popOpen()'), true, 'Shift opens the popover instead');
  assert.equal(ent(c, '2026-03-04', 'm1'), undefined);
  c.run('hidePop()');
  const ev = mouse(c, cell(c, '2026-03-04', 'm1'), 'contextmenu');
  assert.equal(ev.defaultPrevented, true);
  assert.equal(c.get('popOpen()'), true, 'a right click opens the popover in quick mode too');
  c.close();
});

test('cell popover: one click on a status stores and closes; with a note first it only selects', async () => {
  const c = await grid(STAFF);
  mouse(c, cell(c, '2026-03-05', 'm2'));
  assert.equal(c.get('popOpen()'), true);
  const pop = $(c, '#pop');
  assert.equal(pop.querySelector('.pop-title').textContent, 'Beta');
  assert.equal(pop.querySelector('.pop-sub').textContent, 'Donnerstag, 05.03.2026');
  assert.deepEqual($$(c, '#pop [data-from]').map((b) => b.textContent), ['ab 16', 'ab 17', 'ab 18', 'ab 19', 'ab 20']);
  assert.deepEqual($$(c, '#pop [data-to]').map((b) => b.textContent), ['bis 21', 'bis 22', 'bis 23', 'bis 24']);
  assert.match(pop.textContent, /Für alle Donnerstage im März übernehmen/);
  mouse(c, $(c, '#pop [data-st="x"]'));
  assert.deepEqual(ent(c, '2026-03-05', 'm2'), { s: 'x' });
  assert.equal(c.get('popOpen()'), false);

  mouse(c, cell(c, '2026-03-06', 'm2'));
  $(c, '#pN').value = '  Arzt  ';
  mouse(c, $(c, '#pop [data-st="e"]'));
  assert.equal(c.get('popOpen()'), true);
  assert.ok($(c, '#pop [data-st="e"]').classList.contains('sel'));
  assert.equal(ent(c, '2026-03-06', 'm2'), undefined);
  mouse(c, $(c, '#pop [data-act="save"]'));
  await c.clock.tick(0);
  assert.deepEqual(ent(c, '2026-03-06', 'm2'), { s: 'e', n: 'Arzt' });
  c.close();
});

test('cell popover: reopened on another cell it shows that cell alone; rebuilt after the day popover', async () => {
  const c = await grid(STAFF, [['m1', { name: 'Alpha' }], ['m2', { name: '<b>Beta</b>' }]],
    { days: { '2026-03-02': { m: { m1: { s: 'e', f: '18:00', t: '22:00', n: 'Arzt' } } } } });
  const shown = () => ({
    title: $(c, '#pop .pop-title').textContent, sub: $(c, '#pop .pop-sub').textContent,
    sel: $$(c, '#pop [data-st].sel').map((b) => b.dataset.st), f: $(c, '#pF').value, t: $(c, '#pT').value,
    n: $(c, '#pN').value, wd: $(c, '#pWd').checked, wk: $(c, '#pWk').checked,
    bad: $$(c, '#pop .bad').length, every: /Für alle (\S+) im (\S+) übernehmen/.exec($(c, '#pop').textContent).slice(1),
  });
  mouse(c, cell(c, '2026-03-02', 'm1'));
  assert.deepEqual(shown(), { title: 'Alpha', sub: 'Montag, 02.03.2026', sel: ['e'], f: '18:00', t: '22:00', n: 'Arzt',
    wd: false, wk: false, bad: 0, every: ['Montage', 'März'] });
  const field = $(c, '#pF');
  await c.clock.tick(20);
  assert.equal(c.get('document.activeElement.id'), 'pF', 'the focus on the first time');
  key(c, $(c, '#pN'), 'Escape');
  // typing in the note before that focus ran (a busy machine): the focus stays in the note
  mouse(c, cell(c, '2026-03-02', 'm1'));
  $(c, '#pN').focus();
  await c.clock.tick(20);
  assert.equal(c.get('document.activeElement.id'), 'pN');
  // leave marks behind: a refused time, both boxes ticked; then close without saving
  $(c, '#pT').value = 'x';
  $(c, '#pWd').checked = true;
  $(c, '#pWk').checked = true;
  mouse(c, $(c, '#pop [data-act="save"]'));
  await c.clock.tick(0);
  assert.equal(shown().bad, 1);
  key(c, $(c, '#pN'), 'Escape');
  assert.equal(c.get('popOpen()'), false);
  const cases = [
    ['2026-03-06', 'm2', { title: '<b>Beta</b>', sub: 'Freitag, 06.03.2026', sel: [], f: '', t: '', n: '', wd: false, wk: false, bad: 0, every: ['Freitage', 'März'] }],
    ['2026-03-02', 'm1', { title: 'Alpha', sub: 'Montag, 02.03.2026', sel: ['e'], f: '18:00', t: '22:00', n: 'Arzt', wd: false, wk: false, bad: 0, every: ['Montage', 'März'] }],
  ];
  for (const [day, mid, want] of cases) {
    mouse(c, cell(c, day, mid));
    assert.deepEqual(shown(), want, day + ' ' + mid);
    assert.equal($(c, '#pF'), field, 'the same fields, not built again');
    assert.equal($(c, '#pop b'), null, 'a name is text, never markup');
    key(c, $(c, '#pN'), 'Escape');
  }
  assert.deepEqual(ent(c, '2026-03-02', 'm1'), { s: 'e', f: '18:00', t: '22:00', n: 'Arzt' }, 'nothing stored');
  // the day popover takes the place; the next cell popover is built again and works
  mouse(c, $(c, '#gridWrap th.day-h[data-day="2026-03-04"]'));
  assert.ok($(c, '#dY'));
  key(c, $(c, '#dN'), 'Escape');
  mouse(c, cell(c, '2026-03-04', 'm2'));
  assert.notEqual($(c, '#pF'), field);
  assert.equal(shown().sub, 'Mittwoch, 04.03.2026');
  mouse(c, $(c, '#pop [data-from="18:00"]'));
  mouse(c, $(c, '#pop [data-act="save"]'));
  await c.clock.tick(0);
  assert.deepEqual(ent(c, '2026-03-04', 'm2'), { s: 'a', f: '18:00' });
  c.close();
});

test('cell popover: chips apply the present rule; midnight is 00:00, shown 18–0, 6 hours', async () => {
  const c = await grid(STAFF, null, { days: { '2026-03-09': { m: { m2: { s: 'x' } } } } });
  mouse(c, cell(c, '2026-03-09', 'm2'));
  mouse(c, $(c, '#pop [data-from="18:00"]'));
  assert.equal($(c, '#pF').value, '18:00');
  assert.ok($(c, '#pop [data-st="a"]').classList.contains('sel'), 'a chip on an absent entry switches to present');
  mouse(c, $(c, '#pop [data-to="00:00"]'));
  key(c, $(c, '#pop [data-to="00:00"]'), 'Enter');     // the chip still has the focus
  await c.clock.tick(0);
  assert.deepEqual(ent(c, '2026-03-09', 'm2'), { s: 'a', f: '18:00', t: '00:00' });
  assert.equal(cell(c, '2026-03-09', 'm2').querySelector('.tm').textContent, '18–0');
  assert.equal($$(c, '#gridWrap tbody tr')[1].querySelector('.sumcol.h').textContent, '6 h');
  // typing a time into an excused entry, and a time without status, both give present
  mouse(c, cell(c, '2026-03-10', 'm2'));
  $(c, '#pT').value = '21:00';
  $(c, '#pT').dispatchEvent(new c.window.Event('input', { bubbles: true }));
  assert.ok($(c, '#pop [data-st="a"]').classList.contains('sel'));
  mouse(c, $(c, '#pop [data-act="save"]'));
  await c.clock.tick(0);
  assert.deepEqual(ent(c, '2026-03-10', 'm2'), { s: 'a', t: '21:00' });
  // Escape and "Abbrechen" close without change; "Leeren" clears
  mouse(c, cell(c, '2026-03-10', 'm2'));
  mouse(c, $(c, '#pop [data-st="x"]'));
  key(c, $(c, '#pN'), 'Escape');
  assert.equal(c.get('popOpen()'), false);
  assert.deepEqual(ent(c, '2026-03-10', 'm2'), { s: 'a', t: '21:00' });
  mouse(c, cell(c, '2026-03-10', 'm2'));
  mouse(c, $(c, '#pop [data-act="clear"]'));
  await c.clock.tick(0);
  assert.equal(ent(c, '2026-03-10', 'm2'), undefined);
  c.close();
});

test('cell popover: time fields are 24-hour text fields; typed forms are kept as HH:MM, bad ones refused', async () => {
  const c = await grid(STAFF, null, { days: { '2026-03-09': { m: { m1: { s: 'a', f: '18:00', t: '22:00' } } } } });
  mouse(c, cell(c, '2026-03-09', 'm1'));
  for (const id of ['pF', 'pT']) {
    const el = $(c, '#' + id);
    assert.equal(el.type, 'text', 'no native time input: its display follows the browser locale');
    assert.equal(el.getAttribute('inputmode'), 'numeric');
    assert.equal(el.placeholder, 'HH:MM');
  }
  assert.deepEqual([$(c, '#pF').value, $(c, '#pT').value], ['18:00', '22:00']);
  const type = (id, v) => {
    const el = $(c, '#' + id);
    el.value = v;
    el.dispatchEvent(new c.window.Event('input', { bubbles: true }));
  };
  // leaving a field shows its time as HH:MM
  type('pF', '1930');
  $(c, '#pF').dispatchEvent(new c.window.Event('change', { bubbles: true }));
  assert.equal($(c, '#pF').value, '19:30');
  // a refused time keeps the popover open, marks the field and changes nothing
  type('pT', '7 PM');
  mouse(c, $(c, '#pop [data-act="save"]'));
  await c.clock.tick(0);
  assert.equal(c.get('popOpen()'), true);
  assert.ok($(c, '#pT').classList.contains('bad'));
  assert.ok(!$(c, '#pF').classList.contains('bad'));
  assert.equal(c.get('$("#toast").textContent'), 'Uhrzeit bitte als HH:MM (24 Stunden) eingeben, z. B. 18:30');
  assert.deepEqual(ent(c, '2026-03-09', 'm1'), { s: 'a', f: '18:00', t: '22:00' });
  assert.equal(c.get('dirty'), false);
  // typing again clears the mark; short forms are stored as HH:MM, 24 as midnight
  type('pT', '24');
  assert.ok(!$(c, '#pT').classList.contains('bad'));
  mouse(c, $(c, '#pop [data-act="save"]'));
  await c.clock.tick(0);
  assert.equal(c.get('popOpen()'), false);
  assert.deepEqual(ent(c, '2026-03-09', 'm1'), { s: 'a', f: '19:30', t: '00:00' });
  mouse(c, cell(c, '2026-03-10', 'm2'));
  type('pF', '8.5');
  type('pF', '8.05');
  type('pT', '');
  mouse(c, $(c, '#pop [data-act="save"]'));
  await c.clock.tick(0);
  assert.deepEqual(ent(c, '2026-03-10', 'm2'), { s: 'a', f: '08:05' });
  c.close();
});

test('whole week from the 30th loads the next month first and fills seven days', async () => {
  const c = await grid(STAFF);
  mouse(c, cell(c, '2026-03-30', 'm1'));
  $(c, '#pWk').checked = true;
  $(c, '#pF').value = '19:00';
  mouse(c, $(c, '#pop [data-act="save"]'));
  await c.clock.tick(0);
  const loads = c.calls('storeEnsureMonth').map((x) => x.args[1]);
  assert.deepEqual(loads, ['2026-04']);
  const days = ['2026-03-30', '2026-03-31', '2026-04-01', '2026-04-02', '2026-04-03', '2026-04-04', '2026-04-05'];
  for (const d of days) assert.deepEqual(ent(c, d, 'm1'), { s: 'a', f: '19:00' }, d);
  assert.equal(c.get('$("#toast").textContent'), '7 Tage eingetragen');
  assert.notStrictEqual(c.get('db.teams[0].days["2026-03-30"].m.m1'), c.get('db.teams[0].days["2026-03-31"].m.m1'), 'fresh copies');
  c.close();
});

test('all weekdays of the month; a failing month load changes nothing and keeps the popover', async () => {
  const c = await grid(STAFF);
  mouse(c, cell(c, '2026-03-02', 'm2'));
  $(c, '#pWd').checked = true;
  mouse(c, $(c, '#pop [data-act="clear"]'));
  await c.clock.tick(0);
  assert.equal(c.get('$("#toast").textContent'), '5 Tage geleert');
  c.run('setEntry(db.teams[0], "2026-03-31", "m2", {s: "x"}); renderGrid()');
  c.get('impl').storeEnsureMonth = () => Promise.reject(new Error('Keine Verbindung zum Internet bzw. zur Datenbank.'));
  mouse(c, cell(c, '2026-03-31', 'm2'));
  $(c, '#pWk').checked = true;
  mouse(c, $(c, '#pop [data-st="a"]'));
  mouse(c, $(c, '#pop [data-act="save"]'));
  await c.clock.tick(0);
  assert.equal(c.get('$("#toast").textContent'), 'Konnte nicht alle Tage laden: Keine Verbindung zum Internet bzw. zur Datenbank.');
  assert.deepEqual(ent(c, '2026-03-31', 'm2'), { s: 'x' });
  assert.equal(c.get('popOpen()'), true);
  c.close();
});

test('day popover: type and note, fill of empty active members, clearing the column', async () => {
  const c = await grid(STAFF, null, { days: { '2026-03-03': { type: 'Alt', m: { m2: { s: 'x' } } } } });
  mouse(c, $(c, '#gridWrap th.day-h[data-day="2026-03-03"]'));
  assert.equal(c.get('popOpen()'), true);
  assert.equal($(c, '#pop .pop-title').textContent, 'Dienstag, 03.03.2026');
  assert.deepEqual($$(c, '#dY option').map((o) => o.textContent), ['–', 'Training', 'Scrim', 'Match', 'Turnier', 'Meeting', 'VOD-Review']);
  assert.equal($(c, '#dY').value, '', 'a type no longer offered is not selected');
  $(c, '#dY').value = 'Scrim';
  $(c, '#dN').value = ' gegen Y ';
  c.run('$("#showInactive").checked = true; renderGrid()');
  mouse(c, $(c, '#gridWrap th.day-h[data-day="2026-03-03"]'));
  $(c, '#dY').value = 'Scrim';
  $(c, '#dN').value = ' gegen Y ';
  mouse(c, $(c, '#pop [data-fill="a"]'));
  const d = JSON.parse(JSON.stringify(c.get('db.teams[0].days["2026-03-03"]')));
  assert.deepEqual(d, { type: 'Scrim', note: 'gegen Y', m: { m2: { s: 'x' }, m1: { s: 'a' } } }, 'inactive shown member and filled member skipped');
  assert.equal(c.get('$("#toast").textContent'), '1 Felder gesetzt');
  mouse(c, $(c, '#gridWrap th.day-h[data-day="2026-03-03"]'));
  mouse(c, $(c, '#pop [data-fill="x"]'));
  assert.equal(c.get('$("#toast").textContent'), '0 Felder gesetzt');
  // OK with emptied fields removes type and note
  mouse(c, $(c, '#gridWrap th.day-h[data-day="2026-03-03"]'));
  $(c, '#dY').value = '';
  $(c, '#dN').value = '';
  key(c, $(c, '#dN'), 'Enter');
  assert.deepEqual(JSON.parse(JSON.stringify(c.get('db.teams[0].days["2026-03-03"]'))), { m: { m2: { s: 'x' }, m1: { s: 'a' } } });
  // clear the column after confirming
  for (const yes of [false, true]) {
    mouse(c, $(c, '#gridWrap th.day-h[data-day="2026-03-03"]'));
    mouse(c, $(c, '#pop [data-act="clearcol"]'));
    assert.equal(c.get('popOpen()'), false);
    assert.equal($(c, '#dlgTitle').textContent, 'Spalte leeren?');
    assert.equal($(c, '#dlgBody').textContent, 'Alle Einträge vom 03.03.2026 in diesem Team werden gelöscht.');
    const btns = $$(c, '#dlgActions button');
    assert.deepEqual(btns.map((b) => [b.textContent, b.className]), [['Abbrechen', 'btn ghost'], ['Leeren', 'btn danger']]);
    btns[yes ? 1 : 0].click();
    await c.clock.tick(0);
    assert.equal(c.get('"2026-03-03" in db.teams[0].days'), !yes);
  }
  c.close();
});

test('Ctrl+click clears with undo; 51 clears keep the last 50; the toast button undoes', async () => {
  const c = await grid(STAFF);
  const days = c.get('monthDays(2026, 2)').slice(0, 26);
  for (const d of days) for (const m of ['m1', 'm2']) c.run(`setEntry(db.teams[0], "${d}", "${m}", {s: "a", n: "${d}"})`);
  c.run('renderGrid()');
  mouse(c, cell(c, '2026-03-28', 'm1'), 'click', { ctrlKey: true });
  assert.equal(c.get('undoStack.length'), 0, 'an empty cell is not recorded');
  let n = 0;
  for (const d of days) for (const m of ['m1', 'm2']) {
    if (n++ === 51) break;
    mouse(c, cell(c, d, m), n % 2 ? 'click' : 'contextmenu', { ctrlKey: true });
  }
  assert.equal(c.get('undoStack.length'), 50);
  assert.equal(ent(c, days[0], 'm1'), undefined);
  assert.match($(c, '#toast').innerHTML, /^Feld geleert <button[^>]*>Rückgängig \(Strg\+Z\)<\/button>$/);
  $(c, '#toast .toast-undo').click();
  await c.clock.tick(0);
  assert.equal($(c, '#toast').textContent, 'Wiederhergestellt');
  for (let i = 0; i < 49; i++) { key(c, c.window.document.body, 'z', { ctrlKey: true }); await c.clock.tick(0); }
  assert.equal(c.get('undoStack.length'), 0);
  assert.equal(ent(c, days[0], 'm1'), undefined, 'the first clear fell off the stack');
  assert.deepEqual(ent(c, days[0], 'm2'), { s: 'a', n: days[0] });
  key(c, c.window.document.body, 'Z', { ctrlKey: true, shiftKey: true });
  await c.clock.tick(0);
  assert.equal($(c, '#toast').textContent, 'Nichts zum Rückgängigmachen');
  c.close();
});

test('undo into a month that is no longer loaded loads it first; a failing load keeps the record', async () => {
  const c = await grid(STAFF, null, { days: { '2026-03-02': { m: { m1: { s: 'a', n: 'x' } } } } });
  mouse(c, cell(c, '2026-03-02', 'm1'), 'click', { ctrlKey: true });
  c.run('Store.loaded.t1 = new Set(); db.teams[0].days = {}');          // a new sign-in dropped the months
  c.get('impl').storeEnsureMonth = () => Promise.reject(new Error('Keine Verbindung zum Internet bzw. zur Datenbank.'));
  key(c, c.window.document.body, 'z', { ctrlKey: true });
  await c.clock.tick(0);
  assert.equal($(c, '#toast').textContent, 'Fehler: Keine Verbindung zum Internet bzw. zur Datenbank.');
  assert.equal(c.get('undoStack.length'), 1);
  c.get('impl').storeEnsureMonth = () => true;
  key(c, c.window.document.body, 'z', { ctrlKey: true });
  await c.clock.tick(0);
  assert.deepEqual(c.calls('storeEnsureMonth').map((x) => x.args[1]).slice(-1), ['2026-03']);
  assert.deepEqual(ent(c, '2026-03-02', 'm1'), { s: 'a', n: 'x' });
  assert.equal($(c, '#toast').textContent, 'Wiederhergestellt');
  c.close();
});

test('viewers: every edit path ends at the read-only toast', async () => {
  const c = await grid(VIEWER, [['m1', { uid: VIEWER.uid, email: VIEWER.email, perm: 'view' }]],
    { days: { '2026-03-02': { m: { m1: { s: 'a' } } } } });
  for (const [sel, type, mods] of [['td.c[data-day="2026-03-03"]', 'click', {}], ['td.c[data-day="2026-03-02"]', 'click', { ctrlKey: true }],
    ['td.c[data-day="2026-03-02"]', 'contextmenu', {}], ['th.day-h[data-day="2026-03-02"]', 'click', {}]]) {
    c.run('$("#toast").textContent = ""');
    mouse(c, $(c, '#gridWrap ' + sel), type, mods);
    assert.equal($(c, '#toast').textContent, 'Du hast für dieses Team nur Leserechte.', sel + ' ' + type);
    assert.equal(c.get('popOpen()'), false);
  }
  assert.deepEqual(ent(c, '2026-03-02', 'm1'), { s: 'a' });
  assert.equal(c.get('undoStack.length'), 0);
  assert.equal($(c, '#roleBadge').textContent, 'Nur ansehen');
  c.close();
});

test('redrawing after edits gives the same table as a full drawing', async () => {
  const c = await grid(STAFF, null, { days: { '2026-03-02': { m: { m1: { s: 'a' } } } } });
  const table = $(c, '#gridWrap table');
  const full = () => c.get('gridTable(db.teams[0], 2026, 2, $("#showInactive").checked)');
  const edits = [
    'setEntry(db.teams[0], "2026-03-03", "m2", {s: "s", f: "18:00"})',
    'setEntry(db.teams[0], "2026-03-02", "m1", null)',
    'db.teams[0].members[0].name = "Neu"',
    'db.teams[0].days["2026-03-04"] = {type: "Match", m: {}}',
    '$("#showInactive").checked = true',
    'db.teams[0].members.reverse()',
  ];
  for (const e of edits) {
    c.run(e + '; renderGrid()');
    assert.equal($(c, '#gridWrap').innerHTML, full(), e);
  }
  assert.equal($(c, '#gridWrap table') === table, false, 'a changed header rebuilt the table');
  const t2 = $(c, '#gridWrap table');
  c.run('setEntry(db.teams[0], "2026-03-05", "m2", {s: "x"}); renderGrid()');
  assert.equal($(c, '#gridWrap table'), t2, 'a cell edit keeps the table element');
  assert.equal($(c, '#gridWrap').innerHTML, full());
  // a one-cell edit changes only the content of that cell, the row's sums and the day's count:
  // every cell and the footer stay the same nodes
  const row = cell(c, '2026-03-06', 'm2').parentNode;
  const before = [...row.cells];
  const foot = $(c, '#gridWrap tfoot');
  const footBefore = [...foot.querySelectorAll('td')];
  const edits2 = [
    'setEntry(db.teams[0], "2026-03-06", "m2", {s: "a", f: "18:00", t: "22:00", n: "spät"})',
    'setEntry(db.teams[0], "2026-03-06", "m2", null)',
    'setEntry(db.teams[0], "2026-03-07", "m2", {s: "e"})',
    'setEntry(db.teams[0], "2026-03-07", "m2", {s: "x"})',
  ];
  for (const e of edits2) {
    c.run(e + '; renderGrid()');
    assert.equal($(c, '#gridWrap').innerHTML, full(), e);
    assert.equal(cell(c, '2026-03-06', 'm2').parentNode, row, 'the row element stays: ' + e);
    assert.deepEqual([...row.cells].map((x, i) => x === before[i]), before.map(() => true), 'cells kept: ' + e);
    assert.equal($(c, '#gridWrap tfoot'), foot, e);
    assert.deepEqual([...foot.querySelectorAll('td')].map((x, i) => x === footBefore[i]), footBefore.map(() => true), 'footer kept: ' + e);
  }
  assert.ok(!cell(c, '2026-03-06', 'm2').hasAttribute('title'), 'a cleared cell loses its tooltip');
  c.run('db.teams[0].members[1].active = false; renderGrid()');
  assert.equal($(c, '#gridWrap').innerHTML, full(), 'a row turned inactive');
  c.close();
});

/// A page in the current month whose grid puts today's column at 900 px, with the grid's
/// scroll position recorded in `pos`.
async function scrollPage() {
  const now = new Date();
  const y = now.getFullYear(), mi = now.getMonth();
  const ym = `${y}-${String(mi + 1).padStart(2, '0')}`;
  const c = await boot({ setup(w) {
    w.requestAnimationFrame = (fn) => w.setTimeout(fn, 16);
    Object.defineProperty(w.HTMLElement.prototype, 'offsetLeft', { get() { return this.classList.contains('today') ? 900 : 0; } });
  } });
  const wrap = $(c, '#gridWrap');
  const pos = { left: 0, top: 0 };
  Object.defineProperty(wrap, 'scrollLeft', { get: () => pos.left, set: (v) => { pos.left = v; } });
  Object.defineProperty(wrap, 'scrollTop', { get: () => pos.top, set: (v) => { pos.top = v; } });
  return { c, y, mi, ym, wrap, pos };
}

test('scroll rule: first drawing scrolls to today, redraws keep the position, today button again', async () => {
  const { c, y, mi, ym, wrap, pos } = await scrollPage();
  c.window.__s = STAFF;
  c.run('session = window.__s');
  const m = model([['m1'], ['m2']]);
  m.teams.push({ id: 't2', catId: 'c1', name: 'Zwei', members: [{ id: 'x', name: 'X', active: true }], days: {} });
  useModel(c, m, [ym], y, mi);
  c.run('Store.loaded.t2 = new Set([window.__ms[0]])');
  c.run('render()');
  await c.clock.tick(20);
  assert.deepEqual(pos, { left: 640, top: 0 }, 'today header minus 260 px');
  pos.left = 300; pos.top = 40;
  wrap.dispatchEvent(new c.window.Event('scroll'));
  c.run(`setEntry(db.teams[0], "${c.get('todayISO()')}", "m1", {s: "a"}); renderGrid()`);
  pos.left = 0;                                  // as if the browser had lost it
  await c.clock.tick(20);
  assert.deepEqual(pos, { left: 300, top: 40 }, 'an edit does not move the view');
  mouse(c, $(c, '#teamList [data-team="t2"]'));
  await c.clock.tick(20);
  assert.deepEqual(pos, { left: 640, top: 0 });
  pos.left = 120;
  wrap.dispatchEvent(new c.window.Event('scroll'));
  mouse(c, $(c, '#todayBtn'));
  await c.clock.tick(20);
  assert.deepEqual(pos, { left: 640, top: 0 }, 'the today button scrolls to today again');
  c.run('shiftMonth(-1)');
  await c.clock.tick(0);
  c.run('Store.loaded.t2.add(viewY + "-" + pad(viewM + 1)); renderGrid()');
  await c.clock.tick(20);
  assert.equal(pos.left, 0, 'a month without today starts at the left');
  c.close();
});

test('after signing out and in again the first drawing scrolls to today again', async () => {
  const { c, y, mi, ym, wrap, pos } = await scrollPage();
  const signIn = async () => {
    c.window.__s = STAFF;
    c.run('session = window.__s');
    useModel(c, model([['m1'], ['m2']]), [ym], y, mi);
    c.run('render()');
    await c.clock.tick(20);
  };
  await signIn();
  assert.deepEqual(pos, { left: 640, top: 0 }, 'the first start shows today');
  pos.left = 0; pos.top = 30;                    // the user scrolls back to the first days
  wrap.dispatchEvent(new c.window.Event('scroll'));
  c.run('session = null; resetWorkspace();');   // what the sign-out does to the workspace
  await c.clock.tick(20);
  await signIn();
  assert.deepEqual(pos, { left: 640, top: 0 }, 'the same team and month after signing in again show today');
  c.close();
});

test('hint line and legend', async () => {
  const c = await grid(STAFF);
  c.run('updateHint()');
  assert.equal($(c, '#gridHint').textContent, 'Klick auf ein Feld: Status wählen und optional Uhrzeit von/bis eintragen (z. B. ab 18 bis 22) · Strg + Klick (links oder rechts): Feld sofort leeren · Strg+Z: rückgängig · Klick auf einen Tag: Art/Notiz und ganze Spalte');
  c.run('db.settings.quickMode = true; updateHint()');
  assert.deepEqual($$(c, '#gridHint b').map((b) => b.textContent), ['Schnellmodus:', 'Rechtsklick', 'Strg + Klick']);
  const legend = '✓ Anwesend✗ AbwesendE EntschuldigtS Zu spät Leer Sonntag';
  assert.equal($(c, '#legend').textContent, legend);
  // a redraw keeps the legend's nodes; a legend emptied or replaced elsewhere is drawn again
  const first = $(c, '#legend').firstChild;
  c.run('renderGrid()');
  assert.equal($(c, '#legend').firstChild, first);
  for (const spoil of ['document.getElementById("legend").textContent = ""',
    'document.getElementById("legend").lastChild.remove()',
    'document.getElementById("legend").innerHTML = document.getElementById("legend").innerHTML']) {
    c.run(spoil + '; renderGrid()');
    assert.equal($(c, '#legend').textContent, legend, spoil);
  }
  c.close();
});

test('a first drawing of a long team puts in the rows the window shows, the rest after the next paint', async () => {
  const members = [];
  for (let i = 0; i < 40; i++) members.push(['p' + i, { name: 'Spieler ' + i }]);
  const days = { '2026-03-04': { m: { p0: { s: 'a' }, p39: { s: 'a' }, p30: { s: 's', f: '19:00' } } } };
  const c = await grid(STAFF, members, { days });
  c.window.innerHeight = 700;
  const first = c.get('gridFirstRows()');
  assert.equal(first, Math.ceil((700 - 250 - 90) / 38) + 1, 'the rows the grid frame (window less 250 px, less header and footer) can show, and one more');
  const rowsHtml = () => c.get('gridParts(team(), 2026, 2, false).rows.join("")');
  const shown = '#gridWrap > table:first-child';      // the table on screen (a previous one may wait below)
  const names = () => $$(c, shown + ' tbody .m-name').map((x) => x.textContent);
  const all = members.map(([, m]) => m.name);
  // another team of 40 to switch to
  c.run(`db.teams.push({ id: 't2', catId: 'c1', name: 'Zwei', days: {}, members: db.teams[0].members.map((m) => Object.assign({}, m, { name: 'Z ' + m.name })) });
    Store.loaded.t2 = new Set(['2026-03'])`);
  const table = [
    ['rest drawn after the paint', async () => { await c.clock.tick(40); }],
    ['an edit before the paint puts in the rest first, then only its row', async () => {
      const tbl = $(c, '#gridWrap table');
      c.run('setEntry(db.teams[0], "2026-03-05", "p35", {s: "x"}); renderGrid()');
      assert.equal($(c, '#gridWrap table'), tbl, 'the table is kept');
      await c.clock.tick(40);
    }],
  ];
  for (const [name, step] of table) {
    c.run('currentTeamId = "t2"; renderGrid(); currentTeamId = "t1"; renderGrid()');
    assert.equal($$(c, shown + ' tbody tr').length, first, name);
    assert.deepEqual(names(), all.slice(0, first), name);
    assert.equal($(c, shown + ' tfoot td:nth-child(5)').textContent, '3', 'the footer counts every member: ' + name);
    await step();
    assert.deepEqual(names(), all, name);
    assert.equal($$(c, '#gridWrap > table').length, 1, name);
    assert.equal($(c, '#gridWrap tbody').innerHTML, rowsHtml(), name);
  }
  // a team change before the paint: the old team's rest is dropped, the new team's comes
  c.run('currentTeamId = "t2"; renderGrid(); currentTeamId = "t1"; renderGrid(); currentTeamId = "t2"; renderGrid()');
  await c.clock.tick(40);
  assert.deepEqual(names(), all.map((n) => 'Z ' + n));
  // until the paint the previous table waits below the new one, and its cells take no clicks
  c.run('db.teams[0].members.forEach((m, i) => { m.id = "o" + i; })');   // distinct ids per team
  c.run('currentTeamId = "t1"; renderGrid(); currentTeamId = "t2"; renderGrid()');
  const tables = $$(c, '#gridWrap > table');
  assert.equal(tables.length, 2);
  assert.equal(tables[0].querySelector('.m-name').textContent, 'Z Spieler 0', 'the new table comes first');
  const oldCell = tables[1].querySelector('td.c');
  for (const [type, mods] of [['click', {}], ['click', { ctrlKey: true }], ['contextmenu', {}]]) {
    mouse(c, oldCell, type, mods);
    assert.equal(c.get('popOpen()'), false, type);
  }
  c.run('db.settings.quickMode = true');
  mouse(c, oldCell);
  assert.equal(c.get('dirty'), false, 'nothing written for a member of the previous team');
  assert.deepEqual(JSON.parse(JSON.stringify(c.get('Object.keys(db.teams[1].days)'))), []);
  c.run('db.settings.quickMode = false');
  await c.clock.tick(40);
  assert.equal($$(c, '#gridWrap > table').length, 1, 'taken apart after the paint');
  assert.deepEqual(names(), all.map((n) => 'Z ' + n));
  mouse(c, $(c, '#gridWrap td.c'));
  assert.equal(c.get('popOpen()'), true, 'cells of the table on screen still open the popover');
  c.run('hidePop()');
  // the same team and month drawn again in full (here: inactive members shown) keeps all rows at once
  c.run('$("#showInactive").checked = true; renderGrid()');
  assert.equal($$(c, '#gridWrap tbody tr').length, 40);
  // a short team is drawn whole at once
  c.run('db.teams[1].members.length = 10; currentTeamId = "t1"; renderGrid(); currentTeamId = "t2"; renderGrid()');
  assert.equal($$(c, '#gridWrap tbody tr').length, 10);
  c.close();
});

test('filled cells: entries that look alike share their markup, every other difference shows', async () => {
  const c = await grid(STAFF);
  const cases = [
    { s: 'a' }, { s: 'a', f: '18:00' }, { s: 'a', f: '18:00', t: '22:00' }, { s: 'a', n: 'spät' },
    { s: 'a', n: 'spät <b>&"' }, { f: '18:00' }, { t: '22:00' }, { s: 'x' }, { s: 'e', n: 'krank' },
    { s: 's', n: 'a\u0001b' }, { s: 's\u0001a', n: 'b' }, { s: 'a', n: 5 }, { s: 'a', n: '5' },
  ];
  c.window.__cases = cases;
  // the markup each entry gives, drawn on its own (cold) and again among all others (warm)
  const want = JSON.parse(c.get('JSON.stringify(window.__cases.map((e) => \'" title="\' + esc(cellTitle(e)) + \'">\' + cellInner(e) + "</td>"))'));
  const cold = JSON.parse(c.get('JSON.stringify(window.__cases.map((e) => (Grid.tails.clear(), cellTail(e))))'));
  const warm = JSON.parse(c.get('JSON.stringify(window.__cases.map((e) => cellTail(e)))'));
  const again = JSON.parse(c.get('JSON.stringify(window.__cases.map((e) => cellTail(JSON.parse(JSON.stringify(e)))))'));
  assert.deepEqual(cold, want);
  assert.deepEqual(warm, want);
  assert.deepEqual(again.slice(0, 11), want.slice(0, 11));
  assert.equal(new Set(want).size, want.length - 1, 'only the number note and its text look alike');
  // on screen: the title and content of each cell follow its own entry
  c.run(`Grid.tails.clear(); for (let i = 0; i < 11; i++) setEntry(db.teams[0], '2026-03-' + String(i + 1).padStart(2, '0'), 'm1', window.__cases[i]);
    setEntry(db.teams[0], '2026-03-02', 'm2', { s: 'a', f: '18:00' }); renderGrid();`);
  assert.equal(cell(c, '2026-03-02', 'm1').title, c.get('cellTitle({ s: "a", f: "18:00" })'));
  assert.match(cell(c, '2026-03-02', 'm1').title, /^Anwesend · 18/);
  assert.equal(cell(c, '2026-03-02', 'm2').outerHTML.replace('data-mid="m2"', 'data-mid="m1"'), cell(c, '2026-03-02', 'm1').outerHTML);
  assert.equal(cell(c, '2026-03-05', 'm1').title, 'Anwesend · spät <b>&"');
  c.close();
});

test('a first drawing builds only the rows it puts in; the rest, built after the paint, follows the model', async () => {
  const members = [];
  for (let i = 0; i < 40; i++) members.push(['p' + i, { name: 'Spieler ' + i }]);
  const days = { '2026-03-04': { m: { p0: { s: 'a' }, p39: { s: 'a' }, p30: { s: 's', f: '19:00' } } } };
  const c = await grid(STAFF, members, { days });
  c.window.innerHeight = 700;
  const first = c.get('gridFirstRows()');
  // the parts with a limit: the same head, footer (counting every row) and first rows
  const cut = JSON.parse(c.get(`JSON.stringify([gridParts(team(), 2026, 2, false), gridParts(team(), 2026, 2, false, ${first})])`));
  assert.equal(cut[1].head, cut[0].head);
  assert.equal(cut[1].foot, cut[0].foot);
  assert.match(cut[1].foot, /<td class="day">3<\/td>/, 'the footer counts the rows not built');
  assert.equal(cut[1].built, first);
  assert.deepEqual(cut[1].rows.slice(0, first), cut[0].rows.slice(0, first));
  assert.deepEqual(cut[1].rows.slice(first), new Array(40 - first).fill(null));
  assert.equal(cut[0].built, 40);
  c.run(`db.teams.push({ id: 't2', catId: 'c1', name: 'Zwei', days: {}, members: db.teams[0].members.map((m) => Object.assign({}, m, { name: 'Z ' + m.name })) });
    Store.loaded.t2 = new Set(['2026-03'])`);
  const shown = '#gridWrap > table:first-child';
  const full = () => c.get('gridTable(team(), 2026, 2, false)');
  const table = [
    ['nothing between drawing and paint', () => {}],
    ['an entry of a row not yet built, without a redraw', () => c.run('setEntry(db.teams[0], "2026-03-06", "p38", { s: "e" })')],
    ['an entry of a row not yet built, with a redraw', () => c.run('setEntry(db.teams[0], "2026-03-07", "p37", { s: "x" }); renderGrid()')],
    ['a member added, with a redraw', () => c.run('db.teams[0].members.push({ id: "p40", name: "Neu" }); renderGrid()')],
    ['a member removed, without a redraw', () => c.run('db.teams[0].members = db.teams[0].members.filter((m) => m.id !== "p39")')],
  ];
  for (const [name, step] of table) {
    c.run('currentTeamId = "t2"; renderGrid(); currentTeamId = "t1"; renderGrid()');
    await c.clock.tick(40);
    c.run('currentTeamId = "t2"; renderGrid(); currentTeamId = "t1"; renderGrid()');
    assert.equal($$(c, shown + ' tbody tr').length, first, name);
    step();
    await c.clock.tick(40);
    assert.equal($$(c, '#gridWrap > table').length, 1, name);
    assert.equal($(c, '#gridWrap').innerHTML, full(), name);
    // a later edit patches against what is on screen
    c.run('setEntry(db.teams[0], "2026-03-09", "p2", { s: "a", n: "' + name.length + '" }); renderGrid()');
    assert.equal($(c, '#gridWrap').innerHTML, full(), name + ', then an edit');
  }
  c.close();
});

test('a redraw after an edit builds again only the rows whose drawing changed in the model', async () => {
  const c = await grid(STAFF, null, { days: { '2026-03-02': { type: 'Training', m: { m1: { s: 'a' }, m2: { s: 'x' } } } } });
  // counts the rows built: every built row computes its member's sums once
  c.run('var __rows = []; { const ms = memberStats; memberStats = function (t, m, k) { __rows.push(m.id); return ms(t, m, k); }; }');
  const built = (step) => { c.run('__rows.length = 0;' + step); return JSON.parse(c.get('JSON.stringify(__rows)')).sort(); };
  const full = () => c.get('gridTable(db.teams[0], 2026, 2, $("#showInactive").checked)');
  // the cell edit as the grid makes it: the entry, the save scheduled, the redraw naming its member
  const edit = 'setEntry(db.teams[0], "2026-03-05", "m1", {s: "a"}); scheduleSave(); renderGrid(["m1"]);';
  const cases = [
    ['nothing else changed', '', ['m1']],
    ['another member\'s entry changed, not drawn yet', 'setEntry(db.teams[0], "2026-03-06", "m2", {s: "e"});', ['m1', 'm2']],
    ['that member\'s entry cleared, its day record removed', 'setEntry(db.teams[0], "2026-03-02", "m2", null);', ['m1', 'm2']],
    ['an entry of another month', 'setEntry(db.teams[0], "2026-04-01", "m2", {s: "a"});', ['m1']],
    ['a day\'s type', 'db.teams[0].days["2026-03-02"].type = "Match"; touchDay(db.teams[0], "2026-03-02");', ['m1', 'm2']],
    ['a member renamed', 'db.teams[0].members[1].name = "Neu";', ['m1', 'm2']],
    ['the default end of a time span', 'db.settings.defTo = "22:00";', ['m1', 'm2']],
    ['the days of the team replaced', 'db.teams[0].days = JSON.parse(JSON.stringify(db.teams[0].days));', ['m1', 'm2']],
    ['a member turned inactive (its row goes)', 'db.teams[0].members[1].active = false;', ['m1']],
  ];
  for (const [name, before, want] of cases) {
    assert.deepEqual(built(before + edit), want, name);
    assert.equal($(c, '#gridWrap').innerHTML, full(), name);
    c.run('renderGrid()');
  }
  // without the names of the changed members every row is built
  c.run('db.teams[0].members[1].active = true;');
  assert.deepEqual(built('renderGrid();'), ['m1', 'm2']);
  // after the state is forgotten the next drawing builds the table anew
  const table = $(c, '#gridWrap table');
  assert.deepEqual(built('gridReset();' + edit), ['m1', 'm2']);
  assert.notEqual($(c, '#gridWrap table'), table);
  assert.equal($(c, '#gridWrap').innerHTML, full());
  c.close();
});
