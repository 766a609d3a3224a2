'use strict';
// What this browser has seen: the unseen counts, the sidebar counter and the "neu" badges,
// the desktop notification, the 2-minute background check and the permission request.
const test = require('node:test');
const assert = require('node:assert');
const { closeAll } = require('./store-support');
const { searchClient, appDoc, profileDoc } = require('./search-kit');

test.afterEach(closeAll);

// A desktop notification stand-in: what was shown lands in window.__notices, permission
// requests count in window.__asked.
function notifications(permission) {
  return (w) => {
    w.__notices = [];
    w.__asked = 0;
    w.Notification = class {
      constructor(title, opts) { w.__notices.push({ title, body: opts.body, icon: opts.icon }); }
      static requestPermission() { w.__asked++; return Promise.resolve('granted'); }
    };
    w.Notification.permission = permission;
  };
}

async function client(who, permission = 'granted') {
  const c = await searchClient(who, { setup: notifications(permission) });
  c.run('searchMode = "posts"; currentView = "team"; render();');
  c.set = (appIds, profiles) => c.run(`apps = ${JSON.stringify(appIds.map((id) => ({ id })))};
    tsList = ${JSON.stringify(profiles.map(([id, at]) => ({ id, updatedAt: at })))};`);
  c.notices = () => c.json('window.__notices');
  c.seen = () => c.json(`JSON.parse(localStorage.getItem("tvr_seen_" + session.uid))`);
  c.badge = () => c.get('(document.querySelector("#navSearch .nav-badge") || {}).textContent || ""');
  return c;
}

test('updateUnseen: first run counts nothing, new and changed items count, the own profile never', async () => {
  const c = await client('staff');
  c.set(['a1', 'a2'], [['u4', 't1'], ['u5', undefined]]);
  c.run('updateUnseen(true)');
  assert.deepStrictEqual(c.json('unseen'), { apps: 0, ts: 0 });
  assert.deepStrictEqual(c.seen(), { apps: ['a1', 'a2'], ts: ['u4@t1', 'u5@'] });
  assert.deepStrictEqual(c.notices(), []);
  assert.strictEqual(c.count('#navSearch .nav-badge'), 0);
  // a new application, a changed profile, a new profile of the user's own: 1 + 1
  c.set(['a3', 'a1', 'a2'], [['u4', 't2'], ['u5', undefined], ['u1', 't9']]);
  c.run('updateUnseen(true)');
  assert.deepStrictEqual(c.json('unseen'), { apps: 1, ts: 1 });
  assert.strictEqual(c.badge(), '2');
  assert.strictEqual(c.get('document.querySelector("#navSearch .nav-badge").title'), 'Neu');
  assert.deepStrictEqual(c.notices(), [{ title: 'Tavaro Spielersuche', body: '1 neue Bewerbung · 1 neue Teamsuche', icon: 'icon.svg' }]);
  // the seen lists change only by looking at a mode
  assert.deepStrictEqual(c.seen(), { apps: ['a1', 'a2'], ts: ['u4@t1', 'u5@'] });
  // the same state again: no new notification, the badge stays
  c.run('updateUnseen(true)');
  assert.strictEqual(c.notices().length, 1);
  assert.strictEqual(c.badge(), '2');
});

test('the notification body: plurals and parts', async () => {
  const c = await client('staff');
  const rows = [
    [2, 1, '2 neue Bewerbungen · 1 neue Teamsuche'],
    [1, 0, '1 neue Bewerbung'],
    [0, 2, '2 neue Teamsuchen'],
    [1, 1, '1 neue Bewerbung · 1 neue Teamsuche'],
    [3, 5, '3 neue Bewerbungen · 5 neue Teamsuchen'],
  ];
  for (const [a, t, text] of rows) {
    c.run('localStorage.setItem("tvr_seen_u1", JSON.stringify({ apps: [], ts: [] })); unseen = { apps: 0, ts: 0 };');
    c.set(Array.from({ length: a }, (_, i) => 'a' + i), Array.from({ length: t }, (_, i) => ['p' + i, 'x']));
    c.run('window.__notices.length = 0; updateUnseen(true);');
    assert.deepStrictEqual(c.notices().map((n) => n.body), [text], `${a}, ${t}`);
  }
});

test('no notification unless the total grew, the flag is set and the permission granted', async () => {
  const c = await client('staff');
  c.set(['a1'], []);
  c.run('updateUnseen(false)');
  c.set(['a1', 'a2'], []);
  c.run('updateUnseen(false)');
  assert.deepStrictEqual([c.json('unseen'), c.notices().length, c.badge()], [{ apps: 1, ts: 0 }, 0, '1']);
  // a2 seen (in another window of this browser) while a3 arrived: the total stays at 1
  c.run('localStorage.setItem("tvr_seen_u1", JSON.stringify({ apps: ["a1", "a2"], ts: [] }));');
  c.set(['a1', 'a2', 'a3'], []);
  c.run('updateUnseen(true)');
  assert.deepStrictEqual([c.json('unseen'), c.notices().length], [{ apps: 1, ts: 0 }, 0]);
  for (const perm of ['default', 'denied']) {
    const d = await client('staff', perm);
    d.set(['a1'], []);
    d.run('updateUnseen(true)');
    d.set(['a1', 'a2'], []);
    d.run('updateUnseen(true)');
    assert.deepStrictEqual([d.json('unseen'), d.notices().length], [{ apps: 1, ts: 0 }, 0], perm);
  }
});

test('looking at a mode clears its counter at once; the other one stays; the badges show the counts', async () => {
  const c = await client('staff');
  c.set(['a1'], [['u4', 't1']]);
  c.run('updateUnseen(false)');
  c.set(['a1', 'a2'], [['u4', 't2']]);
  c.run('currentView = "search"; updateUnseen(false); render();');
  assert.deepStrictEqual(c.texts('#searchHead .new-dot:not(.wait)'), ['1 neu', '1 neu']);
  c.click('[data-mode="apps"]');
  assert.deepStrictEqual(c.json('unseen'), { apps: 0, ts: 1 });
  assert.deepStrictEqual(c.texts('#searchHead .new-dot:not(.wait)'), ['1 neu'], 'the opened mode shows no counter');
  assert.deepStrictEqual(c.seen(), { apps: ['a1', 'a2'], ts: ['u4@t1'] });
  assert.strictEqual(c.badge(), '1');
  c.click('[data-mode="players"]');
  assert.deepStrictEqual(c.json('unseen'), { apps: 0, ts: 0 });
  assert.strictEqual(c.count('#navSearch .nav-badge'), 0);
  assert.deepStrictEqual(c.seen(), { apps: ['a1', 'a2'], ts: ['u4@t2'] });
  // an unreadable record counts as absent: a first run again
  c.run('localStorage.setItem("tvr_seen_u1", "{kaputt"); searchMode = "posts"; apps.push({ id: "a3" }); updateUnseen(true);');
  assert.deepStrictEqual([c.json('unseen'), c.seen().apps], [{ apps: 0, ts: 0 }, ['a1', 'a2', 'a3']]);
  // without a session nothing happens
  c.run('session = null; updateUnseen(true);');
  assert.deepStrictEqual(c.json('unseen'), { apps: 0, ts: 0 });
});

test('the background check every 2 minutes: applications and profiles, notification, no posts, skipped when it must', async () => {
  const c = await client('staff');
  c.cloud.put('tavaro_bewerbungen/a1', appDoc());
  await c.wait('searchPoll()');
  assert.deepStrictEqual(c.json('unseen'), { apps: 0, ts: 0 }, 'the first run on this browser');
  c.cloud.put('tavaro_bewerbungen/a2', appDoc());
  c.cloud.put('tavaro_bewerbungen/a3', appDoc());
  c.cloud.put('tavaro_teamsuche/u4', profileDoc());
  c.calls.length = 0;
  await c.wait('searchPoll()');
  assert.deepStrictEqual(c.notices().map((n) => n.body), ['2 neue Bewerbungen · 1 neue Teamsuche']);
  const asked = c.calls.map((x) => x.url.replace(/.*documents\//, ''));
  assert.deepStrictEqual(asked, ['tavaro_bewerbungen?pageSize=300', 'tavaro_teamsuche/u1', 'tavaro_teamsuche?pageSize=300',
    'tavaro_blocked/u1']);
  // skipped while a dialog is open, and for users without recruiting rights
  c.calls.length = 0;
  c.run('openDlg("x", "", [])');
  await c.wait('searchPoll()');
  assert.strictEqual(c.calls.length, 0);
  c.run('finishDlg(null)');
  const p = await client('plain');
  await p.wait('searchPoll()');
  assert.strictEqual(p.calls.length, 0);
  // a failure ends the run silently
  c.cloud.fail = () => 'offline';
  assert.strictEqual(await c.wait('searchPoll().then(() => "ok", () => "rejected")'), 'ok');
});

test('the notification permission is asked only of users with recruiting rights, only while undecided', async () => {
  for (const [who, perm, asked] of [['lead', 'default', 1], ['staff', 'default', 1], ['plain', 'default', 0],
    ['viewer', 'default', 0], ['lead', 'granted', 0], ['lead', 'denied', 0]]) {
    const c = await client(who, perm);
    c.run('document.getElementById("navSearch").click()');
    assert.strictEqual(c.get('window.__asked'), asked, `${who} ${perm}`);
  }
  const n = await searchClient('lead');
  n.run('delete window.Notification;');
  assert.strictEqual(n.get('askNotifyPermission()'), undefined, 'a browser without notifications is not asked');
});
