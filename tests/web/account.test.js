'use strict';
// The own account: the profile dialog's masked update, the password change after a fresh
// sign-in, and the deletion of the account in its order (each step passing over 404, the
// only-staff refusal, a repeat after an interruption), against the in-memory document service
// with a small stand-in of the sign-in service.
const test = require('node:test');
const assert = require('node:assert');
const { closeAll, storeClient, FakeCloud } = require('./store-support');

test.afterEach(closeAll);

const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));
async function until(cond, what) {
  for (let i = 0; i < 500 && !cond(); i++) await tick(2);
  assert.ok(cond(), what || 'condition not reached');
}

// The sign-in service: accounts by e-mail, every sign-in and change answers fresh tokens.
function authService(cloud, users) {
  const svc = { users, n: 0, calls: [], offline: null };
  const err = (message) => ({ status: 400, body: { error: { code: 400, message } } });
  cloud.fail = (call) => {
    const m = call.url.match(/\/accounts:(\w+)\?/);
    if (svc.offline && svc.offline(call)) return 'offline';
    if (!m) {
      // a delete of a missing document answers 404, as the service does
      const doc = new URL(call.url).pathname.split('/documents/')[1];
      if (call.method === 'DELETE' && doc && !cloud.docs.has(decodeURIComponent(doc))) {
        return { status: 404, body: { error: { code: 404, message: 'NOT_FOUND: no document' } } };
      }
      return null;
    }
    const body = JSON.parse(call.body);
    svc.calls.push([m[1], body]);
    const user = Object.values(svc.users).find((u) => u.idToken === body.idToken);
    if (m[1] === 'signInWithPassword') {
      const u = svc.users[body.email];
      if (!u || u.password !== body.password) return err('INVALID_LOGIN_CREDENTIALS');
      u.idToken = 'fresh' + ++svc.n;
      return { body: { idToken: u.idToken, refreshToken: 'rt' + svc.n, localId: u.uid, email: body.email, expiresIn: '3600' } };
    }
    if (m[1] === 'update') {
      if (!user) return err('INVALID_ID_TOKEN');
      user.password = body.password;
      user.idToken = 'changed' + ++svc.n;
      return { body: { idToken: user.idToken, refreshToken: 'rtc' + svc.n, expiresIn: '1800' } };
    }
    if (m[1] === 'delete') {
      if (!user) return err('INVALID_ID_TOKEN');
      for (const k of Object.keys(svc.users)) if (svc.users[k] === user) delete svc.users[k];
      return { body: {} };
    }
    return err('UNKNOWN');
  };
  return svc;
}

async function accountClient({ leader = false, staffDocs = [], storage = {} } = {}) {
  const cloud = new FakeCloud();
  cloud.put('tavaro_users/u1', { name: 'Anna', discord: 'anna#1', email: 'anna@club.ch' });
  cloud.put('tavaro_users/u2', { name: 'Ben', email: 'ben@club.ch' });
  for (const uid of staffDocs) cloud.put(`tavaro_leiter/${uid}`, { name: uid === 'u1' ? 'Anna Staff' : uid });
  cloud.put('tavaro_teamsuche/u1', { name: 'Anna', approved: false });
  cloud.put('tavaro_bewerbungen/b1', { uid: 'u1', name: 'Anna' });
  cloud.put('tavaro_bewerbungen/b2', { uid: 'u1', name: 'Anna' });
  cloud.put('tavaro_bewerbungen/b3', { uid: 'u2', name: 'Ben' });
  const c = await storeClient({ cloud, who: { uid: 'u1', leader, email: 'anna@club.ch', name: leader ? 'Anna Staff' : 'Anna', discord: 'anna#1' } });
  c.auth = authService(cloud, { 'anna@club.ch': { uid: 'u1', password: 'geheim1' } });
  for (const [k, v] of Object.entries(storage)) c.window.localStorage.setItem(k, v);
  c.run('saveSession(); hideAuthGate();');
  c.calls.length = 0;
  c.$ = (sel) => c.window.document.querySelector(sel);
  c.$$ = (sel) => [...c.window.document.querySelectorAll(sel)];
  c.toast = () => c.$('#toast').textContent;
  c.open = () => c.get('dlgOpen()');
  c.button = (label) => c.$$('#dlgActions button').find((b) => b.textContent === label);
  c.type = (vals) => { for (const [id, v] of Object.entries(vals)) c.$('#' + id).value = v; };
  c.docCalls = () => c.calls.filter((x) => !/\/accounts:/.test(x.url)).map((x) => {
    const u = new URL(x.url);
    return x.method + ' ' + decodeURIComponent(u.pathname.split('/documents')[1]) + (u.search ? decodeURIComponent(u.search) : '');
  });
  return c;
}

// ---------------------------------------------------------------------------------------
// Profile

test('the account dialog: the line, the two fields, the ways on and the actions', async () => {
  for (const leader of [false, true]) {
    const c = await accountClient({ leader, staffDocs: leader ? ['u1'] : [] });
    c.$('#ubAccount').click();
    await until(() => c.open());
    assert.strictEqual(c.$('#dlgTitle').textContent, 'Mein Konto');
    assert.strictEqual(c.$('#dlgBody .info').innerHTML, 'Angemeldet als <b>anna@club.ch</b>' + (leader ? ' · Staff' : ''));
    const kN = c.$('#kN'), kD = c.$('#kD');
    assert.deepStrictEqual([kN.value, kN.required, kN.maxLength, kD.value, kD.required, kD.maxLength],
      [leader ? 'Anna Staff' : 'Anna', true, 60, 'anna#1', false, 60]);
    assert.ok(kN.closest('.row2') && kN.closest('.row2') === kD.closest('.row2'), 'one row');
    assert.deepStrictEqual(c.$$('#dlgBody [data-dlg-value]').map((b) => [b.textContent, b.dataset.dlgValue, b.className]),
      [['🔑 Passwort ändern', 'pw', 'btn'], ['🗑 Konto löschen', 'del', 'btn danger']]);
    const a = c.$('#dlgBody a');
    assert.deepStrictEqual([a.textContent, a.getAttribute('href'), a.target, a.rel], ['Datenschutzerklärung', 'datenschutz.html', '_blank', 'noopener noreferrer']);
    assert.deepStrictEqual(c.$$('#dlgActions button').map((b) => b.textContent), ['Schließen', 'Speichern']);
    c.button('Schließen').click();
    await tick(5);
    assert.strictEqual(c.open(), false);
    assert.deepStrictEqual(c.calls, []);
    c.close();
  }
});

test('saving writes exactly name, discord and updatedAt; a staff member keeps the staff name', async () => {
  for (const leader of [false, true]) {
    const c = await accountClient({ leader, staffDocs: leader ? ['u1'] : [] });
    c.run('accountDlg();');
    await until(() => c.open());
    c.type({ kN: '  Anna Neu ', kD: ' neu#2 ' });
    c.button('Speichern').click();
    await until(() => c.toast() === 'Profil gespeichert', 'toast');
    const patch = c.calls.find((x) => x.method === 'PATCH');
    const u = new URL(patch.url);
    assert.strictEqual(decodeURIComponent(u.pathname.split('/documents/')[1]), 'tavaro_users/u1');
    assert.deepStrictEqual(u.searchParams.getAll('updateMask.fieldPaths'), ['name', 'discord', 'updatedAt']);
    const f = JSON.parse(patch.body).fields;
    assert.deepStrictEqual(Object.keys(f), ['name', 'discord', 'updatedAt']);
    assert.deepStrictEqual([f.name, f.discord], [{ stringValue: 'Anna Neu' }, { stringValue: 'neu#2' }]);
    assert.match(f.updatedAt.timestampValue, /^\d{4}-\d\d-\d\dT[\d:.]+Z$/);
    // the other fields of the profile stay
    assert.deepStrictEqual(c.cloud.get('tavaro_users/u1').email, 'anna@club.ch');
    const shown = leader ? 'Anna Staff' : 'Anna Neu';
    assert.deepStrictEqual(c.json('[session.name, session.discord]'), [shown, 'neu#2']);
    assert.deepStrictEqual(JSON.parse(c.window.localStorage.getItem('tvr_session')).discord, 'neu#2');
    assert.strictEqual(c.$('#userBox .ub-name').textContent, '👤 ' + shown);
    c.close();
  }
});

test('a name of blanks is not saved, and a failed save keeps the session', async () => {
  const c = await accountClient();
  c.run('accountDlg();');
  await until(() => c.open());
  c.type({ kN: '   ' });
  c.button('Speichern').click();
  await tick(10);
  assert.strictEqual(c.open(), false);
  assert.deepStrictEqual(c.calls, []);
  assert.strictEqual(c.toast(), '');

  const fail = c.cloud.fail;
  c.cloud.fail = (call) => (call.method === 'PATCH' ? { status: 403, body: { error: { message: 'PERMISSION_DENIED: no' } } } : fail(call));
  c.run('accountDlg();');
  await until(() => c.open());
  c.type({ kN: 'Anders', kD: '' });
  c.button('Speichern').click();
  await until(() => c.toast().startsWith('Fehler'));
  assert.strictEqual(c.toast(), 'Fehler: Keine Berechtigung (Firestore-Regeln prüfen).');
  assert.deepStrictEqual(c.json('[session.name, session.discord]'), ['Anna', 'anna#1']);
});

test('without a session the account dialog does not open', async () => {
  const c = await accountClient();
  c.run('session = null; accountDlg();');
  await tick(5);
  assert.strictEqual(c.open(), false);
});

// ---------------------------------------------------------------------------------------
// Password

async function openPassword(c) {
  c.run('accountDlg();');
  await until(() => c.open());
  c.$('[data-dlg-value="pw"]').click();
  await until(() => c.$('#dlgTitle').textContent === 'Passwort ändern');
}

test('the password dialog: fields, different new passwords send nothing, a wrong current one says so', async () => {
  const c = await accountClient();
  await openPassword(c);
  const f = (id) => c.$('#' + id);
  assert.deepStrictEqual(['pw0', 'pw1', 'pw2'].map((id) => [f(id).closest('label').textContent, f(id).type, f(id).required, f(id).minLength, f(id).autocomplete]), [
    ['Aktuelles Passwort', 'password', true, -1, 'current-password'],
    ['Neues Passwort (mind. 6 Zeichen)', 'password', true, 6, 'new-password'],
    ['Neues Passwort wiederholen', 'password', true, 6, 'new-password'],
  ]);
  assert.deepStrictEqual(c.$$('#dlgActions button').map((b) => b.textContent), ['Abbrechen', 'Passwort ändern']);

  c.type({ pw0: 'geheim1', pw1: 'neues12', pw2: 'neues13' });
  c.button('Passwort ändern').click();
  await tick(10);
  assert.strictEqual(c.open(), true);
  assert.strictEqual(c.$('#dlgBody .err').textContent, 'Die neuen Passwörter stimmen nicht überein.');
  assert.deepStrictEqual(['pw0', 'pw1', 'pw2'].map((id) => f(id).value), ['', '', '']);
  assert.deepStrictEqual(c.calls, []);

  c.type({ pw0: 'falsch1', pw1: 'neues12', pw2: 'neues12' });
  c.button('Passwort ändern').click();
  await until(() => c.$('#dlgBody .err').textContent === 'Das aktuelle Passwort ist falsch.');
  assert.strictEqual(c.open(), true);
  assert.deepStrictEqual(c.auth.calls.map((x) => x[0]), ['signInWithPassword']);
  assert.strictEqual(c.get('session.idToken'), 'tok');
  assert.strictEqual(c.button('Passwort ändern').disabled, false);
});

test('a password change signs in again, sets the new password with the fresh token and keeps its tokens', async () => {
  const c = await accountClient();
  c.run('Date.now = () => 1800000000000;');
  await openPassword(c);
  c.type({ pw0: 'geheim1', pw1: 'neues12', pw2: 'neues12' });
  c.button('Passwort ändern').click();
  await until(() => c.toast() === 'Passwort geändert');
  assert.strictEqual(c.open(), false);
  assert.deepStrictEqual(c.auth.calls, [
    ['signInWithPassword', { email: 'anna@club.ch', password: 'geheim1', returnSecureToken: true }],
    ['update', { idToken: 'fresh1', password: 'neues12', returnSecureToken: true }],
  ]);
  const s = c.json('session');
  assert.deepStrictEqual([s.idToken, s.refreshToken, s.name, s.leader], ['changed2', 'rtc2', 'Anna', false]);
  assert.strictEqual(s.exp, 1800000000000 + 1800 * 1000);
  assert.strictEqual(JSON.parse(c.window.localStorage.getItem('tvr_session')).idToken, 'changed2');
  assert.strictEqual(c.auth.users['anna@club.ch'].password, 'neues12');
});

test('another failure of the change shows its own German text in the dialog', async () => {
  const c = await accountClient();
  await openPassword(c);
  c.auth.offline = (call) => /accounts:update/.test(call.url);
  c.type({ pw0: 'geheim1', pw1: 'neues12', pw2: 'neues12' });
  c.button('Passwort ändern').click();
  await until(() => !!c.$('#dlgBody .err'));
  assert.strictEqual(c.$('#dlgBody .err').textContent, 'Keine Verbindung zum Internet bzw. zur Datenbank.');
  // the re-authentication's tokens are kept
  assert.strictEqual(c.get('session.idToken'), 'fresh1');
  c.button('Abbrechen').click();
  await tick(5);
  assert.strictEqual(c.open(), false);
});

// ---------------------------------------------------------------------------------------
// Deletion

async function openDelete(c) {
  c.run('accountDlg();');
  await until(() => c.open());
  c.$('[data-dlg-value="del"]').click();
  await until(() => c.open() && c.$('#dlgTitle').textContent === 'Konto endgültig löschen?');
}

const STORAGE = { tvr_cache_u1: '{"db":{}}', 'tvr_cache_u1|d|t1|2026-01': '{}', tvr_seen_u1: '{}', tvr_lastmail: 'anna@club.ch',
  tvr_cleanup_u1: '123', tvr_prefs: '{"quickMode":true}', tvr_cache_u2: '{"db":{}}' };

test('deleting the account: the steps in order with the fresh token, the storage entries, then signed out', async () => {
  for (const leader of [false, true]) {
    const c = await accountClient({ leader, staffDocs: leader ? ['u1', 'u2'] : [], storage: STORAGE });
    await openDelete(c);
    const text = c.$('#dlgBody').textContent;
    assert.match(text, /^Dein Konto, dein Profil, deine Teamsuche und deine Bewerbungen werden gelöscht\. Das kann nicht rückgängig gemacht werden\./);
    assert.match(text, /Einträge in Anwesenheitslisten verwaltet der Verein; bitte den Staff, falls diese auch entfernt werden sollen\./);
    assert.strictEqual(!!c.$('#dlgBody .warn'), leader);
    if (leader) assert.strictEqual(c.$('#dlgBody .warn').textContent, 'Du bist Staff. Stelle sicher, dass mindestens eine weitere Person Staff ist.');
    const pw = c.$('#delPw');
    assert.deepStrictEqual([pw.closest('label').textContent, pw.type, pw.required, pw.autocomplete], ['Zur Bestätigung dein Passwort', 'password', true, 'current-password']);
    assert.deepStrictEqual(c.$$('#dlgActions button').map((b) => [b.textContent, b.className]), [['Abbrechen', 'btn ghost'], ['Endgültig löschen', 'btn danger']]);
    c.calls.length = 0;
    c.type({ delPw: 'geheim1' });
    c.button('Endgültig löschen').click();
    await until(() => c.toast() === 'Dein Konto wurde gelöscht.', 'deleted');
    const dels = c.calls.filter((x) => x.method === 'DELETE');
    for (const d of dels) assert.strictEqual(d.headers.Authorization, 'Bearer fresh1');
    assert.deepStrictEqual(c.docCalls().filter((x) => !/^GET \/tavaro_leiter\?/.test(x)), [
      'DELETE /tavaro_teamsuche/u1',
      'POST :runQuery',
      'DELETE /tavaro_bewerbungen/b1',
      'DELETE /tavaro_bewerbungen/b2',
      ...(leader ? ['DELETE /tavaro_leiter/u1'] : []),
      'DELETE /tavaro_users/u1',
    ]);
    const q = JSON.parse(c.calls.find((x) => /runQuery/.test(x.url)).body).structuredQuery;
    assert.deepStrictEqual(q.where.fieldFilter, { field: { fieldPath: 'uid' }, op: 'EQUAL', value: { stringValue: 'u1' } });
    assert.deepStrictEqual(c.auth.calls.map((x) => x[0]), ['signInWithPassword', 'delete']);
    assert.deepStrictEqual(c.auth.calls[1][1], { idToken: 'fresh1' });
    assert.deepStrictEqual(c.cloud.paths('tavaro_bewerbungen/'), ['tavaro_bewerbungen/b3']);
    assert.deepStrictEqual(c.cloud.paths('tavaro_users/'), ['tavaro_users/u2']);
    assert.strictEqual(c.cloud.get('tavaro_teamsuche/u1'), undefined);
    if (leader) assert.deepStrictEqual(c.cloud.paths('tavaro_leiter/'), ['tavaro_leiter/u2']);
    const keys = Object.keys(c.window.localStorage).sort();
    assert.deepStrictEqual(keys, ['tvr_cache_u2', 'tvr_cleanup_u1', 'tvr_prefs']);
    assert.strictEqual(c.get('session'), null);
    assert.strictEqual(c.get('document.getElementById("authGate").classList.contains("hidden")'), false);
    assert.strictEqual(c.$('#gE').value, '');
    assert.strictEqual(c.open(), false);
    c.close();
  }
});

test('the only staff account is told so and offered no deletion', async () => {
  const c = await accountClient({ leader: true, staffDocs: ['u1'] });
  await openDelete(c);
  assert.strictEqual(c.$('#dlgTitle').textContent, 'Konto endgültig löschen?');
  assert.strictEqual(c.$('#dlgBody').textContent, 'Du bist der einzige Staff. Mache zuerst eine weitere Person zu Staff.');
  assert.deepStrictEqual(c.$$('#dlgActions button').map((b) => b.textContent), ['Schließen']);
  assert.strictEqual(c.$('#delPw'), null);
  assert.deepStrictEqual(c.docCalls(), ['GET /tavaro_leiter?pageSize=300']);
  assert.deepStrictEqual(c.auth.calls, []);
  // a staff list that cannot be read offers no deletion either
  c.button('Schließen').click();
  c.auth.offline = (call) => /tavaro_leiter/.test(call.url);
  await openDelete(c);
  assert.strictEqual(c.$('#dlgBody').textContent, 'Fehler: Keine Verbindung zum Internet bzw. zur Datenbank.');
  assert.deepStrictEqual(c.$$('#dlgActions button').map((b) => b.textContent), ['Schließen']);
});

test('another staff member leaving at the same moment: the refused staff document stops the deletion with its German text', async () => {
  // The dialog saw a second staff member, who then left; the service refuses to delete the
  // last staff document, and neither the profile nor the account is deleted.
  const c = await accountClient({ leader: true, staffDocs: ['u1', 'u2'] });
  await openDelete(c);
  const fail = c.cloud.fail;
  c.cloud.fail = (call) => (call.method === 'DELETE' && /tavaro_leiter\/u1$/.test(call.url)
    ? { status: 400, body: { error: { code: 400, status: 'FAILED_PRECONDITION',
      message: 'LAST_STAFF : tavaro_leiter/u1 is the last staff document; make another account staff before removing it.' } } }
    : fail(call));
  c.type({ delPw: 'geheim1' });
  c.button('Endgültig löschen').click();
  await until(() => !!c.$('#dlgBody .err'));
  assert.strictEqual(c.$('#dlgBody .err').textContent, 'Es muss mindestens eine Person Staff bleiben. Mache zuerst eine weitere Person zu Staff.');
  assert.ok(c.cloud.get('tavaro_users/u1'), 'the profile is still there');
  assert.ok(c.cloud.get('tavaro_leiter/u1'));
  assert.ok(c.auth.users['anna@club.ch'], 'the account is still there');
  assert.deepStrictEqual(c.auth.calls.map((x) => x[0]), ['signInWithPassword']);
  assert.ok(c.get('session'));
});

test('a wrong password deletes nothing and says "Das Passwort ist falsch."', async () => {
  const c = await accountClient();
  await openDelete(c);
  c.type({ delPw: 'falsch1' });
  c.button('Endgültig löschen').click();
  await until(() => !!c.$('#dlgBody .err'));
  assert.strictEqual(c.$('#dlgBody .err').textContent, 'Das Passwort ist falsch.');
  assert.strictEqual(c.$('#delPw').value, '');
  assert.deepStrictEqual(c.calls.filter((x) => x.method === 'DELETE'), []);
  assert.ok(c.get('session'));
});

test('a deletion interrupted after the profile can be repeated until it completes', async () => {
  const c = await accountClient({ storage: STORAGE });
  await openDelete(c);
  c.auth.offline = (call) => /accounts:delete/.test(call.url);
  c.type({ delPw: 'geheim1' });
  c.button('Endgültig löschen').click();
  await until(() => !!c.$('#dlgBody .err'));
  assert.strictEqual(c.$('#dlgBody .err').textContent, 'Keine Verbindung zum Internet bzw. zur Datenbank.');
  assert.strictEqual(c.open(), true);
  assert.strictEqual(c.cloud.get('tavaro_users/u1'), undefined, 'the profile is gone');
  assert.ok(c.get('session'), 'still signed in');
  assert.strictEqual(c.window.localStorage.getItem('tvr_lastmail'), 'anna@club.ch');

  c.auth.offline = null;
  c.calls.length = 0;
  c.type({ delPw: 'geheim1' });
  c.button('Endgültig löschen').click();
  await until(() => c.toast() === 'Dein Konto wurde gelöscht.');
  // every step again, the gone documents passed over through their 404
  assert.deepStrictEqual(c.docCalls(), ['DELETE /tavaro_teamsuche/u1', 'POST :runQuery', 'DELETE /tavaro_users/u1']);
  assert.deepStrictEqual(c.calls.filter((x) => x.method === 'DELETE').map((x) => x.url.split('/').slice(-2).join('/')), ['tavaro_teamsuche/u1', 'tavaro_users/u1']);
  assert.strictEqual(c.auth.users['anna@club.ch'], undefined);
  assert.strictEqual(c.get('session'), null);
});

test('the applications query: a refusal counts as none, a lost connection stops the deletion', async () => {
  const c = await accountClient();
  const fail = c.cloud.fail;
  c.cloud.fail = (call) => (/runQuery/.test(call.url) ? { status: 403, body: { error: { message: 'PERMISSION_DENIED: q' } } } : fail(call));
  await openDelete(c);
  c.type({ delPw: 'geheim1' });
  c.button('Endgültig löschen').click();
  await until(() => c.toast() === 'Dein Konto wurde gelöscht.');
  assert.deepStrictEqual(c.cloud.paths('tavaro_bewerbungen/'), ['tavaro_bewerbungen/b1', 'tavaro_bewerbungen/b2', 'tavaro_bewerbungen/b3']);
  c.close();

  const d = await accountClient();
  d.auth.offline = (call) => /runQuery/.test(call.url);
  await openDelete(d);
  d.type({ delPw: 'geheim1' });
  d.button('Endgültig löschen').click();
  await until(() => !!d.$('#dlgBody .err'));
  assert.strictEqual(d.$('#dlgBody .err').textContent, 'Keine Verbindung zum Internet bzw. zur Datenbank.');
  assert.ok(d.cloud.get('tavaro_users/u1'), 'the profile is still there');
  assert.ok(d.auth.users['anna@club.ch']);
});
