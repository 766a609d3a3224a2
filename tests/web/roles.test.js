'use strict';
// The roles view: team roles from the member lists, the counters and the filter, the table
// with its pills and actions, the three listings of a load, typing in the search field, and
// the staff and block actions against the in-memory document service.
const test = require('node:test');
const assert = require('node:assert');
const { closeAll, storeClient, FakeCloud, gate } = require('./store-support');

test.afterEach(closeAll);

const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));
async function until(cond, what) {
  for (let i = 0; i < 500 && !cond(); i++) await tick(2);
  assert.ok(cond(), what || 'condition not reached');
}

const member = (id, name, uid, perm, active = true) =>
  ({ name, nick: '', role: '', active, order: 0, uid: uid || '', email: '', perm: uid ? perm : '' });

// Accounts: me (staff, also lead of Main), sina (staff and blocked), lars (lead of Main, viewer
// of Academy), vera (viewer), otto (inactive lead: no team role), nina (no team, no name).
function seed(cloud) {
  cloud.put('tavaro_config/leads', { uids: [] });
  cloud.put('tavaro_categories/c1', { name: 'Rainbow Six', color: '#3b82f6', order: 0 });
  cloud.put('tavaro_categories/c2', { name: 'Valorant', color: '#ef4444', order: 1 });
  cloud.put('tavaro_teams/tMain', { catId: 'c1', name: 'Main', order: 0, lastJoin: '', access: {}, accessUids: [], members: {
    m1: Object.assign(member('m1', 'Me', 'me', 'lead'), { order: 0 }),
    m2: Object.assign(member('m2', 'Lars', 'lars', 'view'), { order: 1 }),
    m3: Object.assign(member('m3', 'Lars 2', 'lars', 'lead'), { order: 2 }),
    m4: Object.assign(member('m4', 'Vera', 'vera', 'view'), { order: 3 }),
    m5: Object.assign(member('m5', 'Otto', 'otto', 'lead', false), { order: 4 }),
    m6: Object.assign(member('m6', 'Gast', '', ''), { order: 5 }),
  } });
  cloud.put('tavaro_teams/tAcad', { catId: 'c2', name: 'Academy', order: 1, lastJoin: '', access: {}, accessUids: [], members: {
    a1: member('a1', 'Lars', 'lars', 'view'),
  } });
  const users = {
    me: { name: 'Mia Staff', email: 'mia@club.ch', discord: 'mia#1' },
    sina: { name: 'Sina', email: 'sina@club.ch', discord: '' },
    lars: { name: 'Lars Lead', email: 'Lars.Lead@Example.org', discord: 'larsi' },
    vera: { name: 'Vera Viewer', email: 'vera@club.ch', discord: 'VV' },
    otto: { name: 'Otto', email: 'otto@club.ch' },
    nina: { name: '', email: 'nina@club.ch' },
  };
  for (const [uid, f] of Object.entries(users)) cloud.put(`tavaro_users/${uid}`, f);
  cloud.put('tavaro_leiter/me', { name: 'Mia' });
  cloud.put('tavaro_leiter/sina', { name: 'Sina' });
  cloud.put('tavaro_blocked/sina', { name: 'Sina', reason: 'Spam <b>', by: 'Mia', at: '2026-01-01T00:00:00Z' });
  cloud.put('tavaro_blocked/vera', { name: 'Vera', reason: '', by: 'Mia', at: '2026-01-01T00:00:00Z' });
}

async function rolesClient() {
  const cloud = new FakeCloud();
  seed(cloud);
  const c = await storeClient({ cloud, who: { uid: 'me', leader: true } });
  await c.wait('loadAll()');
  c.run('currentView = "roles"; render();');
  await c.wait('loadRoles()');
  c.calls.length = 0;
  c.$ = (sel) => c.window.document.querySelector(sel);
  c.$$ = (sel) => [...c.window.document.querySelectorAll(sel)];
  c.rows = () => c.$$('#rolesView tbody tr[data-uid]').map((tr) =>
    [...tr.cells].map((td) => td.textContent.replace(/\s+/g, ' ').trim()));
  c.tiles = () => c.$$('#rolesView .tile').map((t) => t.textContent);
  c.toast = () => c.$('#toast').textContent;
  return c;
}

test('team roles follow the active linked members of the loaded teams, in model order', async () => {
  const c = await rolesClient();
  const cases = [
    ['me', [{ team: 'Rainbow Six › Main', role: 'lead' }]],
    ['lars', [{ team: 'Rainbow Six › Main', role: 'lead' }, { team: 'Valorant › Academy', role: 'view' }]], // lead wins
    ['vera', [{ team: 'Rainbow Six › Main', role: 'view' }]],
    ['otto', []],  // an inactive member gives no role
    ['nina', []],
    ['', []],
  ];
  for (const [uid, want] of cases) assert.deepStrictEqual(c.json(`teamRolesOf(${JSON.stringify(uid)})`), want, uid);
});

test('the table: names sorted with nameless first, "(du)" without actions, pills, teams and actions', async () => {
  const c = await rolesClient();
  assert.strictEqual(c.$('#rolesView h1').textContent, 'Rollen & Konten');
  assert.strictEqual(c.$('#rolesView .roles-title p').textContent,
    'Staff hat volle Rechte. Teamleiter und Spieler vergibst du im jeweiligen Team unter „Mitglieder“.');
  assert.deepStrictEqual(c.$$('#rolesView thead th').map((th) => th.textContent), ['Name', 'E-Mail', 'Discord', 'Rolle', 'Teams', '']);
  assert.deepStrictEqual(c.rows(), [
    ['–', 'nina@club.ch', '', 'Mitglied', '–', 'Zu Staff machen ⛔ Blockieren'],
    ['Lars Lead', 'Lars.Lead@Example.org', 'larsi', 'Teamleiter', 'Rainbow Six › Main (Leitung)Valorant › Academy', 'Zu Staff machen ⛔ Blockieren'],
    ['Mia Staff (du)', 'mia@club.ch', 'mia#1', 'Staff', 'Rainbow Six › Main (Leitung)', ''],
    ['Otto', 'otto@club.ch', '', 'Mitglied', '–', 'Zu Staff machen ⛔ Blockieren'],
    ['Sina', 'sina@club.ch', '', '⛔ Gesperrt', '–', 'Staff entfernen'],       // blocked staff: only the revoke
    ['Vera Viewer', 'vera@club.ch', 'VV', '⛔ Gesperrt', 'Rainbow Six › Main', 'Zu Staff machen Entsperren'],
  ]);
  const row = (uid) => c.$(`#rolesView tr[data-uid="${uid}"]`);
  assert.strictEqual(row('sina').querySelector('.pill-no').title, 'Spam <b>');
  assert.ok(row('me').querySelector('.pill-lead'));
  assert.ok(row('me').querySelector('small.muted'));
  assert.strictEqual(row('me').querySelectorAll('button').length, 0);
  assert.strictEqual(row('nina').querySelector('[data-block]').getAttribute('data-block-name'), 'nina@club.ch');
  assert.strictEqual(row('lars').querySelector('[data-block]').getAttribute('data-block-name'), 'Lars Lead');
  assert.ok(row('sina').querySelector('button.danger[data-unstaff="sina"]'));
  assert.ok(row('otto').querySelector('.muted'));
  // counters: staff me and sina; lead lars; members and players: vera, otto, nina
  assert.deepStrictEqual(c.tiles(), ['2Staff', '1Teamleiter', '3Mitglieder / Spieler']);
});

test('the filter: name, e-mail or chat name in any letter case; the counters stay', async () => {
  const c = await rolesClient();
  const cases = [
    ['', ['nina', 'lars', 'me', 'otto', 'sina', 'vera']],
    ['EXAMPLE.org', ['lars']],          // part of an e-mail in other letter case
    ['vv', ['vera']],                   // chat name
    ['lead', ['lars']],
    ['club.ch', ['nina', 'me', 'otto', 'sina', 'vera']],
    ['zzz', []],
  ];
  for (const [q, want] of cases) {
    c.run(`roleQuery = ${JSON.stringify(q)}; renderRoles();`);
    assert.deepStrictEqual(c.$$('#rolesView tbody tr[data-uid]').map((tr) => tr.dataset.uid), want, q);
    const none = c.$('#rolesView tr.roles-none');
    assert.strictEqual(!!none, !want.length, q);
    if (none) {
      assert.strictEqual(none.textContent, 'Keine Konten gefunden.');
      assert.strictEqual(none.cells[0].colSpan, 6);
    }
    assert.deepStrictEqual(c.tiles(), ['2Staff', '1Teamleiter', '3Mitglieder / Spieler'], q);
    assert.strictEqual(c.$('#roleSearch').value, q);
  }
  // the pure rule on its own
  assert.strictEqual(c.get('roleMatches({ name: "Ärger", email: "", discord: "" }, "ÄR")'), true);
  assert.strictEqual(c.get('roleMatches({ name: null, email: undefined }, "x")'), false);
});

test('typing keeps the field, its focus and caret, and filters at every character', async () => {
  const c = await rolesClient();
  const field = c.$('#roleSearch');
  field.focus();
  for (const [text, want] of [['v', ['vera']], ['ve', ['vera']], ['vex', []], ['la', ['lars']]]) {
    field.value = text;
    field.setSelectionRange(text.length, text.length);
    field.dispatchEvent(new c.window.Event('input', { bubbles: true }));
    assert.strictEqual(c.$('#roleSearch'), field);
    assert.strictEqual(c.window.document.activeElement, field);
    assert.strictEqual(field.selectionStart, text.length);
    assert.strictEqual(c.get('roleQuery'), text);
    assert.deepStrictEqual(c.$$('#rolesView tbody tr[data-uid]').map((tr) => tr.dataset.uid), want, text);
    assert.strictEqual(!!c.$('#rolesView tr.roles-none'), !want.length);
  }
  // the page renders while typing (a poll): with nothing of the view changed it stays as it is
  field.value = 'lar';
  field.setSelectionRange(1, 1);
  field.dispatchEvent(new c.window.Event('input', { bubbles: true }));
  const row = c.$('#rolesView tr[data-uid="lars"]');
  c.run('render();');
  assert.strictEqual(c.$('#roleSearch'), field);
  assert.strictEqual(c.$('#rolesView tr[data-uid="lars"]'), row);
  // a change of the team roles rebuilds the view, and the new field keeps focus and caret
  c.run('teamById("tMain").members.find((m) => m.id === "m3").perm = "view"; render();');
  assert.strictEqual(c.$('#rolesView tr[data-uid="lars"] .pill').textContent, 'Spieler');
  const now = c.$('#roleSearch');
  assert.notStrictEqual(now, field);
  assert.strictEqual(c.window.document.activeElement, now);
  assert.deepStrictEqual([now.value, now.selectionStart, now.selectionEnd], ['lar', 1, 1]);
});

test('a load lists the three collections at once, completely, and replaces them only when all succeed', async () => {
  const c = await rolesClient();
  // more profiles than one page holds
  for (let i = 0; i < 7; i++) c.cloud.put(`tavaro_users/x${i}`, { name: `X ${i}`, email: `x${i}@club.ch` });
  c.cloud.pageSize = 4;
  const g = gate();
  c.cloud.hold = () => g;
  const p = c.wait('loadRoles()');
  await until(() => c.calls.length === 3, 'three requests before any answer');
  assert.deepStrictEqual(c.calls.map((x) => new URL(x.url).pathname.split('/').pop()).sort(), ['tavaro_blocked', 'tavaro_leiter', 'tavaro_users']);
  c.cloud.hold = null;
  g.open();
  await p;
  assert.strictEqual(c.calls.filter((x) => /tavaro_users\?/.test(x.url)).length, 4, '13 profiles in pages of 4');
  assert.strictEqual(c.get('roleUsers.length'), 13);
  assert.deepStrictEqual(c.tiles(), ['2Staff', '1Teamleiter', '10Mitglieder / Spieler']);

  // one listing fails: the notice replaces the table, the lists and counters stay
  c.cloud.put('tavaro_leiter/lars', { name: 'Lars' });
  c.cloud.fail = (call) => (/tavaro_blocked/.test(call.url) ? { status: 403, body: { error: { message: 'PERMISSION_DENIED: no' } } } : null);
  await c.wait('loadRoles()');
  assert.strictEqual(c.get('roleErr'), 'Keine Berechtigung (Firestore-Regeln prüfen).');
  assert.strictEqual(c.$('#rolesView .roles-err').textContent, '⚠ Keine Berechtigung (Firestore-Regeln prüfen).');
  assert.strictEqual(c.$('#rolesView table'), null);
  assert.deepStrictEqual(c.tiles(), ['2Staff', '1Teamleiter', '10Mitglieder / Spieler']);
  assert.strictEqual(c.get('roleStaff.has("lars")'), false);
  // the reload button tries again
  c.cloud.fail = null;
  c.$('#roleReload').click();
  await until(() => c.get('roleStaff.has("lars")'), 'reloaded');
  await until(() => !!c.$('#rolesView table'));
  assert.strictEqual(c.get('roleErr'), '');
  assert.deepStrictEqual(c.tiles(), ['3Staff', '0Teamleiter', '10Mitglieder / Spieler']);
});

test('a load that finishes after a newer one is dropped', async () => {
  const c = await rolesClient();
  const g = gate();
  c.cloud.hold = () => g;
  const first = c.wait('loadRoles()');
  await until(() => c.calls.length === 3);
  c.cloud.hold = null;
  c.cloud.put('tavaro_users/new1', { name: 'Neu', email: 'neu@club.ch' });
  await c.wait('loadRoles()');
  assert.strictEqual(c.get('roleUsers.length'), 7);
  c.cloud.docs.delete('tavaro_users/new1');
  g.open();
  await first;
  assert.strictEqual(c.get('roleUsers.length'), 7, 'the older answer does not replace the newer');
});

// Clicks the action button, then the dialog's button labelled `answer`; waits for the reload.
async function act(c, sel, answer, title, text) {
  c.$(sel).click();
  await until(() => c.get('dlgOpen()'), 'the confirmation');
  assert.strictEqual(c.$('#dlgTitle').textContent, title);
  assert.strictEqual(c.$('#dlgBody').textContent, text);
  const btn = c.$$('#dlgActions button').find((b) => b.textContent === answer);
  assert.ok(btn, `button ${answer}`);
  const cls = btn.className;
  btn.click();
  await tick(20);
  return cls;
}

test('staff grant, revoke and unblock: confirmation, write, toast, reload', async () => {
  const c = await rolesClient();
  let cls = await act(c, '[data-staff="lars"]', 'Zu Staff machen', 'Zu Staff machen?',
    'Lars Lead bekommt volle Rechte: alle Teams sehen und bearbeiten, Rollen vergeben, löschen.');
  assert.match(cls, /primary/);
  const put = c.calls.find((x) => x.method === 'PATCH');
  assert.ok(/\/tavaro_leiter\/lars$/.test(new URL(put.url).pathname) && !new URL(put.url).search, 'a whole-document write');
  assert.deepStrictEqual(JSON.parse(put.body), { fields: { name: { stringValue: 'Lars Lead' } } });
  assert.strictEqual(c.toast(), 'Ist jetzt Staff');
  await until(() => c.get('roleStaff.has("lars")'));
  assert.ok(c.$('[data-unstaff="lars"]'));

  c.calls.length = 0;
  cls = await act(c, '[data-unstaff="lars"]', 'Entfernen', 'Staff entfernen?',
    'Lars Lead verliert die vollen Rechte. Zugriffe auf einzelne Teams bleiben bestehen.');
  assert.match(cls, /danger/);
  assert.ok(c.calls.some((x) => x.method === 'DELETE' && x.url.endsWith('/tavaro_leiter/lars')));
  assert.strictEqual(c.toast(), 'Staff-Rechte entfernt');
  await until(() => !c.get('roleStaff.has("lars")'));
  assert.strictEqual(c.cloud.get('tavaro_leiter/lars'), undefined);

  c.calls.length = 0;
  await act(c, '[data-unblock="vera"]', 'Entsperren', 'Entsperren?',
    'Vera Viewer kann sich danach wieder bewerben und eine Teamsuche erstellen.');
  assert.ok(c.calls.some((x) => x.method === 'DELETE' && x.url.endsWith('/tavaro_blocked/vera')));
  assert.strictEqual(c.toast(), 'Entsperrt');
  await until(() => !!c.$('[data-block="vera"]'));

  // cancelled: nothing written
  c.calls.length = 0;
  await act(c, '[data-staff="otto"]', 'Abbrechen', 'Zu Staff machen?',
    'Otto bekommt volle Rechte: alle Teams sehen und bearbeiten, Rollen vergeben, löschen.');
  assert.deepStrictEqual(c.calls, []);
});

test('a failed action is a toast and does not reload the list', async () => {
  const c = await rolesClient();
  c.cloud.fail = (call) => (call.method === 'DELETE' ? { status: 403, body: { error: { message: 'PERMISSION_DENIED: x' } } } : null);
  await act(c, '[data-unblock="vera"]', 'Entsperren', 'Entsperren?',
    'Vera Viewer kann sich danach wieder bewerben und eine Teamsuche erstellen.');
  assert.strictEqual(c.toast(), 'Fehler: Keine Berechtigung (Firestore-Regeln prüfen).');
  assert.deepStrictEqual(c.calls.map((x) => x.method), ['DELETE']);
});

test('blocking goes through blockUser with the id and shown name, then the list is reloaded', async () => {
  const c = await rolesClient();
  c.run('globalThis.__blocked = []; blockUser = async (uid, name) => { __blocked.push([uid, name]); };');
  c.$('[data-block="nina"]').click();
  await until(() => c.calls.length === 3, 'reloaded');
  assert.deepStrictEqual(c.json('__blocked'), [['nina', 'nina@club.ch']]);
  // a failing block dialog still reloads
  c.calls.length = 0;
  c.run('blockUser = async () => { throw new Error("kaputt"); };');
  c.$('[data-block="otto"]').click();
  await until(() => c.calls.length === 3, 'reloaded after a failure');
  assert.strictEqual(c.toast(), 'Fehler: kaputt');
});

test('clicks count only on the element that carries the action', async () => {
  const c = await rolesClient();
  c.$('#rolesView tr[data-uid="lars"] td').click();
  c.$('#rolesView .roles-tiles').click();
  await tick(10);
  assert.strictEqual(c.get('dlgOpen()'), false);
  assert.deepStrictEqual(c.calls, []);
});

test('the view renders nothing while hidden, and shows "Lädt …" before its first load', async () => {
  const cloud = new FakeCloud();
  seed(cloud);
  const c = await storeClient({ cloud, who: { uid: 'me', leader: true } });
  await c.wait('loadAll()');
  c.run('renderRoles();');
  assert.strictEqual(c.get('document.getElementById("rolesView").innerHTML'), '');
  const g = gate();
  cloud.hold = () => g;
  c.run('currentView = "roles"; render(); loadRoles();');
  assert.strictEqual(c.get('document.querySelector("#rolesView tr.roles-none").textContent'), 'Lädt …');
  g.open();
  await until(() => c.get('roleUsers.length') === 6);
});

test('many accounts: the body is drawn in blocks as they come into view, and typing draws it anew', async () => {
  const cloud = new FakeCloud();
  seed(cloud);
  for (let i = 0; i < 54; i++) cloud.put(`tavaro_users/z${String(i).padStart(2, '0')}`, { name: `Zora ${String(i).padStart(2, '0')}`, email: `z${i}@club.ch` });
  // a stand-in of the browser's intersection observer: the test says which gap comes into view
  const setup = (w) => {
    w.__observed = [];
    w.IntersectionObserver = class {
      constructor(cb, opts) { this.cb = cb; this.opts = opts; this.on = true; w.__io = this; }
      observe(el) { w.__observed.push(el); }
      unobserve(el) { w.__observed = w.__observed.filter((x) => x !== el); }
      disconnect() { this.on = false; }
      show(el) { this.cb([{ isIntersecting: true, target: el }]); }
    };
  };
  const c = await storeClient({ cloud, who: { uid: 'me', leader: true }, setup });
  await c.wait('storeLoadAll()');
  c.run('currentView = "roles"; render();');
  await c.wait('loadRoles()');
  const $$ = (sel) => [...c.window.document.querySelectorAll(sel)];
  const uids = () => $$('#rolesView tbody tr[data-uid]').map((tr) => tr.dataset.uid);
  const gaps = () => $$('#rolesView tbody tr.roles-gap').map((tr) => [tr.dataset.from, tr.dataset.to, tr.cells[0].style.height]);
  const all = c.json('roleUsers.map((u) => u.uid)');
  assert.strictEqual(all.length, 60);
  assert.deepStrictEqual(uids(), all.slice(0, 25));
  assert.deepStrictEqual(gaps(), [['25', '50', '1025px'], ['50', '60', '410px']]);
  // the second gap comes into view first: its rows take its place
  const io = c.window.__io;
  io.show($$('#rolesView tr.roles-gap')[1]);
  assert.deepStrictEqual(uids(), all.slice(0, 25).concat(all.slice(50)));
  io.show($$('#rolesView tr.roles-gap')[0]);
  assert.deepStrictEqual(uids(), all);
  assert.deepStrictEqual(gaps(), []);
  assert.deepStrictEqual(c.window.__observed, []);
  // typing draws the body for the query, with gaps again where the listed accounts need them
  const field = c.window.document.getElementById('roleSearch');
  field.focus();
  const oldGapIo = c.window.__io;
  field.value = 'zora';
  field.dispatchEvent(new c.window.Event('input', { bubbles: true }));
  assert.strictEqual(oldGapIo.on, false, 'the drawing before is no longer watched');
  const zora = all.filter((u) => u.startsWith('z'));
  assert.deepStrictEqual(uids(), zora.slice(0, 25));
  assert.deepStrictEqual(gaps(), [['25', '50', '1025px'], ['50', '54', '164px']]);
  assert.strictEqual(c.window.document.activeElement, field);
  // a gap of an older drawing that reports late changes nothing
  const stale = $$('#rolesView tr.roles-gap')[0];
  field.value = 'zora 5';
  field.dispatchEvent(new c.window.Event('input', { bubbles: true }));
  oldGapIo.show(stale);
  assert.deepStrictEqual(uids(), zora.filter((u) => /^z5/.test(u)));
  assert.deepStrictEqual(gaps(), []);
});
