'use strict';
// Every editing path of the workspace reports its changes of a team's days, so that the real
// store's incremental image stays equal to the full canonical image.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadClient, fakeFetch } = require('./harness');
const { installClock, flush, model, mouse, key } = require('./app-kit');

const SESSION = `
let session = { uid: 'u-staff', email: 's@x.ch', name: 'Staff', leader: true, idToken: 't', exp: 9e15 };
function isLeader() { return !!(session && session.leader); }
async function ensureAuth() { return false; }
function renderUserBox() {}
`;

test('grid edits keep the incremental image equal to the full image', async () => {
  let clock;
  const c = loadClient({
    fetch: fakeFetch(() => null),
    scripts: ['firebase-config.js', 'store.js', 'app.js', 'search.js'],
    sources: { 'search.js': SESSION },
    setup(w) { clock = installClock(w); },
  });
  await clock.tick(0);
  assert.equal(c.get('Store.track'), true, 'the workspace switches the incremental image on');
  const m = model([['m1', { name: 'A' }], ['m2', { name: 'B' }], ['m3', { name: 'C', active: false }]]);
  m.teams[0].days = { '2026-03-02': { type: 'Training', m: { m1: { s: 'a' } } }, '2026-03-03': { m: { m2: { s: 'x' } } } };
  c.window.__m = m;
  c.run(`db = window.__m; currentTeamId = 't1'; currentView = 'team'; currentTab = 'grid'; viewY = 2026; viewM = 2;
    Store.loaded = { t1: new Set(['2026-03', '2026-04']) }; Store.snapshot = canon(db); storeImage(); render();`);
  const $ = (sel) => c.window.document.querySelector(sel);
  const cell = (d, mid) => $(`#gridWrap td.c[data-day="${d}"][data-mid="${mid}"]`);
  const check = (what) => {
    const inc = c.get('JSON.stringify(storeImage().months)');
    const full = c.get('JSON.stringify(canon(db).months)');
    assert.equal(inc, full, what);
  };
  const steps = [
    ['quick mode cycle', async () => { c.run('db.settings.quickMode = true'); mouse(c, cell('2026-03-05', 'm1')); c.run('db.settings.quickMode = false'); }],
    ['cell popover status', async () => { mouse(c, cell('2026-03-06', 'm2')); mouse(c, $('#pop [data-st="e"]')); }],
    ['whole week into the next month', async () => {
      mouse(c, cell('2026-03-30', 'm1'));
      $('#pWk').checked = true;
      mouse(c, $('#pop [data-st="a"]'));
      mouse(c, $('#pop [data-act="save"]'));
    }],
    ['day popover type and note', async () => {
      mouse(c, $('#gridWrap th.day-h[data-day="2026-03-09"]'));
      $('#dY').value = 'Match'; $('#dN').value = 'gegen X';
      key(c, $('#dN'), 'Enter');
    }],
    ['day type removed', async () => {
      mouse(c, $('#gridWrap th.day-h[data-day="2026-03-02"]'));
      $('#dY').value = '';
      mouse(c, $('#pop [data-act="ok"]'));
    }],
    ['fill of a column', async () => { mouse(c, $('#gridWrap th.day-h[data-day="2026-03-10"]')); mouse(c, $('#pop [data-fill="a"]')); }],
    ['quick clear', async () => { mouse(c, cell('2026-03-03', 'm2'), 'click', { ctrlKey: true }); }],
    ['undo', async () => { key(c, c.window.document.body, 'z', { ctrlKey: true }); }],
    ['column cleared after confirming', async () => {
      mouse(c, $('#gridWrap th.day-h[data-day="2026-03-10"]'));
      mouse(c, $('#pop [data-act="clearcol"]'));
      c.window.document.querySelectorAll('#dlgActions button')[1].click();
    }],
  ];
  for (const [what, act] of steps) {
    await act();
    await clock.tick(0);
    await flush();
    check(what);
  }
  assert.equal(c.get('db.teams[0].days["2026-04-05"].m.m1.s'), 'a', 'the week reached into April');
  assert.equal(c.get('"2026-03-10" in db.teams[0].days'), false);
  c.close();
});
