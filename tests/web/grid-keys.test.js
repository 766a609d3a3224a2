'use strict';
// Keyboard entry in the month grid: the focus and its moves, the status, clear and popover keys,
// undo, the rights check, where the keys are left alone, and one masked write per key edit with
// the real store.
const test = require('node:test');
const assert = require('node:assert/strict');
const { boot, model, useModel, mouse, key, STAFF, LEAD, VIEWER } = require('./app-kit');
const kit = require('./club-kit');

test.afterEach(kit.closeAll);

const $$ = (c, sel) => [...c.window.document.querySelectorAll(sel)];
const $ = (c, sel) => c.window.document.querySelector(sel);
const cell = (c, day, mid) => $(c, `#gridWrap td.c[data-day="${day}"][data-mid="${mid}"]`);
const ent = (c, day, mid) => { const e = c.get(`entry(db.teams[0], "${day}", "${mid}")`); return e ? JSON.parse(JSON.stringify(e)) : undefined; };
/// The cells that carry the visible focus, as "day mid".
const ring = (c) => $$(c, '#gridWrap td.kf').map((td) => td.dataset.day.slice(8) + ' ' + td.dataset.mid);
const press = (c, k, mods) => key(c, c.window.document.body, k, mods);

async function grid(sess, opts = {}) {
  const c = await boot();
  c.window.__s = sess;
  c.run('session = window.__s');
  const link = sess === STAFF ? {} : { uid: sess.uid, email: sess.email, perm: sess === LEAD ? 'lead' : 'view' };
  const m = model([['m1', Object.assign({ name: 'Alpha' }, link)], ['m2', { name: 'Beta' }], ['m3', { name: 'Gamma', active: false }]]);
  if (opts.days) m.teams[0].days = opts.days;
  useModel(c, m, opts.months || ['2026-03'], opts.y || 2026, opts.m === undefined ? 2 : opts.m);
  c.run('render()');
  return c;
}

test('arrow keys: the first press shows the focus on the first row, then it moves and stops at the edges', async () => {
  const c = await grid(STAFF);
  assert.deepEqual(ring(c), []);
  const ev = press(c, 'ArrowRight');
  assert.ok(ev.defaultPrevented, 'the page does not scroll');
  assert.deepEqual(ring(c), ['01 m1'], 'today is not in March 2026: the first day');
  const steps = [['ArrowRight', '02 m1'], ['ArrowRight', '03 m1'], ['ArrowDown', '03 m2'], ['ArrowDown', '03 m2'],
    ['ArrowUp', '03 m1'], ['ArrowUp', '03 m1'], ['ArrowLeft', '02 m1'], ['ArrowLeft', '01 m1'], ['ArrowLeft', '01 m1']];
  for (const [k, want] of steps) {
    press(c, k);
    assert.deepEqual(ring(c), [want], k);
  }
  for (let i = 0; i < 40; i++) press(c, 'ArrowRight');
  assert.deepEqual(ring(c), ['31 m1'], 'the month\'s last day');
  c.run('$("#showInactive").checked = true; renderGrid()');
  press(c, 'ArrowDown');
  press(c, 'ArrowDown');
  assert.deepEqual(ring(c), ['31 m3'], 'shown inactive members are rows too');
  c.close();
});

test('the focus starts at today in the current month and follows the row and day into another month', async () => {
  const now = new Date();
  const ym = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}`;
  const c = await grid(STAFF, { months: [ym, '2026-02'], y: now.getFullYear(), m: now.getMonth() });
  press(c, 'ArrowDown');
  const today = c.get('todayISO()');
  assert.deepEqual(ring(c), [today.slice(8) + ' m1']);
  c.run('viewY = 2026; viewM = 1; render()');
  assert.deepEqual(ring(c), [], 'another month: the old cell is not there');
  press(c, 'ArrowDown');
  const day = String(Math.min(28, +today.slice(8))).padStart(2, '0');
  assert.deepEqual(ring(c), [day + ' m1'], 'same member, same day of the month as far as it goes');
  c.close();
});

test('status keys: digits and letters in either case; absent and excused drop the times, the note stays; one save each', async () => {
  const days = { '2026-03-02': { m: { m1: { s: 'a', f: '18:00', t: '22:00', n: 'N' } } } };
  const c = await grid(LEAD, { days });
  press(c, 'ArrowRight');
  press(c, 'ArrowRight');                                       // 02 m1
  const cases = [['2', { s: 'x', n: 'N' }], ['4', { s: 's', n: 'N' }], ['1', { s: 'a', n: 'N' }], ['E', { s: 'e', n: 'N' }],
    ['S', { s: 's', n: 'N' }], ['a', { s: 'a', n: 'N' }], ['x', { s: 'x', n: 'N' }], ['3', { s: 'e', n: 'N' }]];
  for (const [k, want] of cases) {
    const n = c.calls('storeSync').length;
    const ev = press(c, k);
    assert.ok(ev.defaultPrevented, k);
    assert.deepEqual(ent(c, '2026-03-02', 'm1'), want, k);
    await c.clock.tick(600);
    assert.equal(c.calls('storeSync').length, n + 1, k + ': one save');
  }
  assert.equal(cell(c, '2026-03-02', 'm1').textContent, 'E');
  assert.deepEqual(ring(c), ['02 m1'], 'the redrawn cell keeps the visible focus');
  press(c, 'ArrowDown');
  press(c, '4');
  assert.deepEqual(ent(c, '2026-03-02', 'm2'), { s: 's' });
  // times stay with present and late
  c.run('setEntry(team(), "2026-03-02", "m2", { s: "x", f: "18:00", t: "22:00" })');
  press(c, '1');
  assert.deepEqual(ent(c, '2026-03-02', 'm2'), { s: 'a', f: '18:00', t: '22:00' });
  press(c, '4');
  assert.deepEqual(ent(c, '2026-03-02', 'm2'), { s: 's', f: '18:00', t: '22:00' });
  const n = c.calls('storeSync').length;
  press(c, '4');
  await c.clock.tick(600);
  assert.equal(c.calls('storeSync').length, n + 1, 'the same status again changes nothing (the pending save only)');
  c.close();
});

test('Delete and Backspace clear the cell; Strg+Z undoes clears and status keys, newest first', async () => {
  const days = { '2026-03-01': { m: { m1: { s: 'a', f: '18:00', t: '22:00' } } }, '2026-03-02': { m: { m1: { s: 'e', n: 'krank' } } } };
  const c = await grid(STAFF, { days });
  press(c, 'ArrowRight');                                        // 01 m1
  press(c, 'Delete');
  assert.equal(ent(c, '2026-03-01', 'm1'), undefined);
  assert.match($(c, '#toast').textContent, /^Feld geleert/);
  press(c, 'ArrowRight');
  press(c, 'Backspace');
  assert.equal(ent(c, '2026-03-02', 'm1'), undefined);
  press(c, 'ArrowRight');
  press(c, '2');                                                 // 03 m1: empty → absent
  press(c, '1');                                                 // absent → present
  const undo = () => press(c, 'z', { ctrlKey: true });
  const steps = [['2026-03-03', { s: 'x' }], ['2026-03-03', undefined], ['2026-03-02', { s: 'e', n: 'krank' }],
    ['2026-03-01', { s: 'a', f: '18:00', t: '22:00' }]];
  for (const [day, want] of steps) {
    undo();
    await c.clock.tick(0);
    assert.deepEqual(ent(c, day, 'm1'), want, day);
  }
  undo();
  await c.clock.tick(0);
  assert.equal($(c, '#toast').textContent, 'Nichts zum Rückgängigmachen');
  c.close();
});

test('Enter opens the cell popover of the focused cell, Escape closes it; keys do not reach the grid while it is open', async () => {
  const c = await grid(STAFF);
  press(c, 'ArrowDown');                                         // shows the focus on 01 m1
  press(c, 'ArrowDown');
  press(c, 'ArrowRight');                                        // 02 m2
  press(c, 'Enter');
  assert.equal(c.get('popOpen()'), true);
  assert.deepEqual(JSON.parse(c.get('JSON.stringify([popCtx.day, popCtx.mid])')), ['2026-03-02', 'm2']);
  assert.equal($(c, '#pop .pop-title').textContent, 'Beta');
  press(c, '1');
  press(c, 'ArrowRight');
  assert.equal(ent(c, '2026-03-02', 'm2'), undefined);
  assert.equal(c.get('popOpen()'), true);
  press(c, 'Escape');
  assert.equal(c.get('popOpen()'), false);
  press(c, 'ArrowRight');
  assert.deepEqual(ring(c), ['03 m2']);
  // Enter in the popover commits it, and the keys work on the grid again
  press(c, 'Enter');
  await c.clock.tick(30);
  mouse(c, $(c, '#pop [data-from="18:00"]'));
  key(c, $(c, '#pF'), 'Enter');
  await c.clock.tick(0);
  assert.deepEqual(ent(c, '2026-03-03', 'm2'), { s: 'a', f: '18:00' });
  assert.equal(c.get('popOpen()'), false);
  press(c, 'ArrowLeft');
  assert.deepEqual(ring(c), ['02 m2']);
  c.close();
});

test('viewers move the focus but every editing key ends at the read-only toast', async () => {
  const days = { '2026-03-01': { m: { m1: { s: 'a' } } } };
  const c = await grid(VIEWER, { days });
  press(c, 'ArrowRight');
  assert.deepEqual(ring(c), ['01 m1']);
  for (const k of ['2', 'x', 'Delete', 'Enter']) {
    c.run('$("#toast").textContent = ""');
    press(c, k);
    assert.equal($(c, '#toast').textContent, 'Du hast für dieses Team nur Leserechte.', k);
  }
  assert.deepEqual(ent(c, '2026-03-01', 'm1'), { s: 'a' });
  assert.equal(c.get('popOpen()'), false);
  await c.clock.tick(600);
  assert.equal(c.calls('storeSync').length, 0);
  c.close();
});

test('keys are left alone in fields, dialogs, other tabs and with Strg, Alt or Meta', async () => {
  const c = await grid(STAFF);
  press(c, 'ArrowRight');                                        // focus on 01 m1
  const cases = [
    ['a field of the grid tab', () => key(c, $(c, '#showInactive'), '1')],
    ['Strg', () => press(c, '1', { ctrlKey: true })],
    ['Alt', () => press(c, '1', { altKey: true })],
    ['Meta', () => press(c, '1', { metaKey: true })],
    ['a button outside the grid', () => key(c, $(c, '#todayBtn'), '1')],
    ['an open dialog', () => { c.run('openDlg("T", "<p>x</p>", [])'); const ev = press(c, '1'); c.run('finishDlg(null)'); return ev; }],
    ['the members tab', () => { c.run('currentTab = "members"'); const ev = press(c, '1'); c.run('currentTab = "grid"'); return ev; }],
  ];
  for (const [what, fn] of cases) {
    const ev = fn();
    assert.equal(ev.defaultPrevented, false, what);
    assert.equal(ent(c, '2026-03-01', 'm1'), undefined, what);
  }
  // with nothing focused yet a status key does nothing
  const d = await grid(STAFF);
  assert.equal(press(d, '1').defaultPrevented, false);
  assert.deepEqual(JSON.parse(d.get('JSON.stringify(db.teams[0].days)')), {});
  d.close();
  c.close();
});

test('a press on a cell makes it the keys\' cell: the focus shows with the next key and moves from there', async () => {
  const c = await grid(STAFF);
  press(c, 'ArrowRight');
  mouse(c, cell(c, '2026-03-10', 'm2'), 'mousedown');
  assert.deepEqual(ring(c), [], 'the mouse hides the keyboard focus');
  press(c, 'ArrowRight');
  assert.deepEqual(ring(c), ['11 m2']);
  mouse(c, cell(c, '2026-03-20', 'm1'), 'mousedown');
  press(c, '3');
  assert.deepEqual(ent(c, '2026-03-20', 'm1'), { s: 'e' }, 'a status key right after the press works on that cell');
  assert.deepEqual(ring(c), ['20 m1']);
  c.close();
});

test('one key edit is one commit of one masked field path, with the real store', async () => {
  const c = await kit.club({ uid: 'u2', leader: false });
  press(c, 'ArrowDown');                                          // the first row: Al, on January 1st
  for (let i = 0; i < 6; i++) press(c, 'ArrowRight');            // 2025-01-07
  assert.deepEqual(ring(c), ['07 m1']);
  const n = c.cloud.commits.length;
  press(c, '1');
  await kit.saved(c);
  assert.equal(c.cloud.commits.length, n + 1);
  const ws = c.cloud.commits[n];
  assert.equal(ws.length, 1);
  assert.deepEqual(ws[0].updateMask.fieldPaths, ['days.`2025-01-07`.m.m1']);
  assert.deepEqual(c.cloud.get('tavaro_teams/t1/months/2025-01').days['2025-01-07'].m, { m1: { s: 'a' } });
  press(c, 'z', { ctrlKey: true });
  await kit.saved(c);
  assert.deepEqual(c.cloud.commits[n + 1][0].updateMask.fieldPaths, ['days.`2025-01-07`.m.m1'], 'the undo: the same one path');
  assert.deepEqual(c.cloud.get('tavaro_teams/t1/months/2025-01').days['2025-01-07'].m, {});
  c.close();
});
