'use strict';
// The sign-in gate (both tabs, consents, password reset, kept values after a failure) and the
// user box.
const test = require('node:test');
const assert = require('node:assert');
const { loadSessionClient, storedSession, tick } = require('./session-fixture');

const USERS = { 'anna@club.ch': { password: 'geheim1', uid: 'u1' } };
const ANNA = { 'tavaro_users/u1': { name: { stringValue: 'Anna' } } };

// The page starts itself (init, then the start-up check) on its first turn of the event loop;
// the tests begin once that has happened, so the gate shows as a user would find it.
async function gateClient(opts = {}) {
  const c = loadSessionClient(Object.assign({ users: USERS, docs: ANNA, start: true }, opts));
  c.run('globalThis.__afterLogin = 0; globalThis.afterLogin = () => { __afterLogin++; };');
  await tick(10);
  if (!c.get('session')) assert.strictEqual(c.shown('authGate'), true, 'without session the page starts at the gate');
  c.svc.fetch.calls.length = 0;
  c.toasts().length = 0;
  return c;
}

const ids = (c) => Array.from(c.window.document.querySelectorAll('#gateForm input')).map((i) => i.id);
const val = (c, id) => c.window.document.getElementById(id).value;
function type(c, values) {
  for (const [id, v] of Object.entries(values)) {
    const el = c.window.document.getElementById(id);
    if (typeof v === 'boolean') el.checked = v;
    else el.value = v;
  }
}
async function submit(c) {
  c.$('#gateForm').requestSubmit();
  await tick(10);
}
function tab(c, mode) {
  c.$(`[data-gate-mode="${mode}"]`).click();
}
const msg = (c) => {
  const m = c.$('#gateCard .gate-msg');
  return m ? { text: m.textContent, ok: m.classList.contains('ok') } : null;
};
const accountCalls = (c) => c.svc.fetch.calls.filter((x) => x.url.includes('/accounts:'));

test('a returning user sees the sign-in tab with the last address and the focus on it', async () => {
  const c = await gateClient({ storage: { tvr_lastmail: 'anna@club.ch' } });
  assert.deepStrictEqual(ids(c), ['gE', 'gP']);
  assert.strictEqual(val(c, 'gE'), 'anna@club.ch');
  assert.strictEqual(c.$('#gSubmit').textContent, 'Anmelden');
  assert.strictEqual(c.$('#gForgot').textContent, 'Passwort vergessen?');
  assert.strictEqual(c.$('.gate-tab.active').textContent, 'Anmelden');
  assert.match(c.$('#gateCard').textContent, /TAVARO.*eSports · Anwesenheit/);
  assert.match(c.$('#gateCard .gate-foot').textContent, /^Ein Konto ist nötig, um das Programm zu nutzen\. · Datenschutz$/);
  await tick(40);
  assert.strictEqual(c.window.document.activeElement.id, 'gE');
  c.close();
});

test('the register tab has its fields in order, the consent boxes and the focus on the name', async () => {
  const c = await gateClient({ storage: { tvr_lastmail: 'anna@club.ch' } });
  tab(c, 'register');
  assert.deepStrictEqual(ids(c), ['gN', 'gD', 'gE', 'gP', 'gP2', 'gPriv', 'gAge']);
  assert.strictEqual(val(c, 'gE'), '', 'the register tab starts without the last address');
  const labels = Array.from(c.window.document.querySelectorAll('#gateForm label')).map((l) => l.textContent);
  assert.deepStrictEqual(labels, ['Anzeigename / Ingame-Name *', 'Discord-Name', 'E-Mail', 'Passwort (mind. 6 Zeichen)',
    'Passwort wiederholen', 'Ich habe die Datenschutzerklärung gelesen und bin einverstanden.',
    'Ich bin mindestens 16 Jahre alt oder meine Erziehungsberechtigten sind einverstanden.']);
  const el = (id) => c.window.document.getElementById(id);
  assert.deepStrictEqual([el('gN').required, el('gN').maxLength, el('gN').autocomplete], [true, 60, 'nickname']);
  assert.deepStrictEqual([el('gD').required, el('gD').maxLength, el('gD').placeholder], [false, 60, 'optional']);
  assert.deepStrictEqual([el('gP').autocomplete, el('gP2').autocomplete], ['new-password', 'new-password']);
  assert.deepStrictEqual([el('gPriv').type, el('gPriv').required, el('gAge').required], ['checkbox', true, true]);
  for (const a of c.window.document.querySelectorAll('#gateCard a')) {
    assert.deepStrictEqual([a.getAttribute('href'), a.target, a.rel], ['datenschutz.html', '_blank', 'noopener noreferrer']);
  }
  assert.strictEqual(c.$('#gSubmit').textContent, 'Konto erstellen');
  assert.strictEqual(c.$('#gForgot'), null);
  await tick(40);
  assert.strictEqual(c.window.document.activeElement.id, 'gN');
  c.close();
});

test('passwords need six characters on both tabs', async () => {
  const c = await gateClient();
  for (const mode of ['login', 'register']) {
    tab(c, mode);
    for (const id of mode === 'login' ? ['gP'] : ['gP', 'gP2']) {
      const el = c.window.document.getElementById(id);
      assert.deepStrictEqual([el.type, el.required, el.minLength], ['password', true, 6], `${mode} ${id}`);
    }
  }
  c.close();
});

test('registration is not submitted without both consent boxes', async () => {
  const rows = [[false, false], [true, false], [false, true]];
  for (const [priv, age] of rows) {
    const c = await gateClient();
    tab(c, 'register');
    type(c, { gN: 'Kira', gE: 'kira@club.ch', gP: 'geheim1', gP2: 'geheim1', gPriv: priv, gAge: age });
    assert.strictEqual(c.$('#gateForm').checkValidity(), false);
    await submit(c);
    assert.deepStrictEqual(accountCalls(c), [], `privacy ${priv}, age ${age}`);
    c.close();
  }
});

test('the consent checks also hold when the browser skips its own validation', async () => {
  const rows = [
    [{ gP2: 'anders1' }, 'Die Passwörter stimmen nicht überein.'],
    [{ gPriv: false }, 'Bitte stimme der Datenschutzerklärung zu.'],
    [{ gAge: false }, 'Bitte bestätige dein Alter bzw. das Einverständnis deiner Erziehungsberechtigten.'],
  ];
  for (const [over, text] of rows) {
    const c = await gateClient();
    tab(c, 'register');
    type(c, Object.assign({ gN: 'Kira', gD: 'kira#7', gE: 'kira@club.ch', gP: 'geheim1', gP2: 'geheim1', gPriv: true, gAge: true }, over));
    c.$('#gateForm').noValidate = true;
    await submit(c);
    assert.deepStrictEqual(msg(c), { text, ok: false });
    assert.deepStrictEqual(accountCalls(c), []);
    c.close();
  }
});

test('a failed registration keeps name, chat name, e-mail and both consent boxes as they were; passwords come back empty', async () => {
  const cases = [
    // [what, typed passwords, boxes ticked, message, account calls]
    ['different passwords', ['geheim1', 'geheim2'], [true, true], 'Die Passwörter stimmen nicht überein.', 0],
    ['no privacy consent', ['geheim1', 'geheim1'], [false, true], 'Bitte stimme der Datenschutzerklärung zu.', 0],
    ['no age consent', ['geheim1', 'geheim1'], [true, false],
      'Bitte bestätige dein Alter bzw. das Einverständnis deiner Erziehungsberechtigten.', 0],
    ['the service refuses', ['geheim1', 'geheim1'], [true, true], 'Mit dieser E-Mail gibt es schon ein Konto – bitte anmelden.', 1],
  ];
  for (const [what, [p1, p2], [priv, age], text, sent] of cases) {
    const c = await gateClient();
    tab(c, 'register');
    const mail = sent ? 'anna@club.ch' : 'kira@club.ch';
    type(c, { gN: 'Kira', gD: 'kira#7', gE: mail, gP: p1, gP2: p2, gPriv: priv, gAge: age });
    c.$('#gateForm').noValidate = true; // (the browser's own check would stop a missing consent first)
    await submit(c);
    assert.deepStrictEqual(msg(c), { text, ok: false }, what);
    assert.deepStrictEqual(['gN', 'gD', 'gE', 'gP', 'gP2'].map((id) => val(c, id)), ['Kira', 'kira#7', mail, '', ''], what);
    assert.deepStrictEqual([c.$('#gPriv').checked, c.$('#gAge').checked], [priv, age], what);
    assert.deepStrictEqual([c.$('#gSubmit').disabled, c.$('#gSubmit').textContent], [false, 'Konto erstellen'], what);
    assert.strictEqual(c.get('gateMode'), 'register');
    assert.strictEqual(accountCalls(c).length, sent, what);
    c.close();
  }
});

test('a display name of blanks is refused with the form\'s message and nothing is sent', async () => {
  for (const name of ['    ', ' \t ']) {
    const c = await gateClient();
    tab(c, 'register');
    type(c, { gN: name, gD: '', gE: 'kira@club.ch', gP: 'geheim1', gP2: 'geheim1', gPriv: true, gAge: true });
    await submit(c);
    assert.deepStrictEqual(msg(c), { text: 'Bitte gib einen Anzeigenamen ein.', ok: false });
    assert.deepStrictEqual(accountCalls(c), [], 'nothing is sent');
    assert.strictEqual(c.get('session'), null);
    assert.strictEqual(c.get('__afterLogin'), 0);
    c.close();
  }
});

test('a refused sign-in shows the service text and keeps the typed address, not the stored one', async () => {
  const c = await gateClient({ storage: { tvr_lastmail: 'old@club.ch' } });
  type(c, { gE: 'Anna@Club.ch', gP: 'falsch!' });
  await submit(c);
  assert.deepStrictEqual(msg(c), { text: 'E-Mail oder Passwort falsch.', ok: false });
  assert.deepStrictEqual([val(c, 'gE'), val(c, 'gP')], ['Anna@Club.ch', '']);
  assert.deepStrictEqual(JSON.parse(accountCalls(c)[0].body), { email: 'Anna@Club.ch', password: 'falsch!', returnSecureToken: true });
  assert.strictEqual(c.get('session'), null);
  assert.strictEqual(c.get('__afterLogin'), 0);
  assert.deepStrictEqual(c.toasts(), [], 'gate failures are never toasts');
  c.close();
});

test('a successful sign-in stores the address, hides the gate and starts the client', async () => {
  const c = await gateClient();
  c.run('currentView = "roles"');
  type(c, { gE: 'anna@club.ch', gP: 'geheim1' });
  c.$('#gateForm').requestSubmit();
  assert.deepStrictEqual([c.$('#gSubmit').disabled, c.$('#gSubmit').textContent], [true, 'Bitte warten …']);
  await tick(20);
  assert.strictEqual(c.storage('tvr_lastmail'), 'anna@club.ch');
  assert.deepStrictEqual([c.shown('authGate'), c.shown('app')], [false, true]);
  assert.deepStrictEqual(c.get('[__afterLogin, currentView, session.name]'), [1, 'team', 'Anna']);
  assert.deepStrictEqual(c.toasts(), ['Angemeldet als Anna']);
  c.close();
});

test('registration creates the account and greets with the name', async () => {
  const c = await gateClient();
  tab(c, 'register');
  type(c, { gN: '  Kira ', gD: ' kira#7 ', gE: 'kira@club.ch', gP: ' geheim ', gP2: ' geheim ', gPriv: true, gAge: true });
  await submit(c);
  const call = accountCalls(c)[0];
  assert.match(call.url, /accounts:signUp\?/);
  assert.deepStrictEqual(JSON.parse(call.body), { email: 'kira@club.ch', password: ' geheim ', returnSecureToken: true });
  const prof = c.svc.docs['tavaro_users/new1'];
  assert.deepStrictEqual([prof.name.stringValue, prof.discord.stringValue], ['Kira', 'kira#7']);
  assert.ok(prof.privacyAccepted.timestampValue && prof.ageConfirmed.timestampValue);
  assert.deepStrictEqual(c.toasts(), ['Willkommen, Kira!']);
  assert.strictEqual(c.storage('tvr_lastmail'), 'kira@club.ch');
  assert.strictEqual(c.get('__afterLogin'), 1);
  c.close();
});

test('an existing account on registration shows the service text and keeps the typed values', async () => {
  const c = await gateClient();
  tab(c, 'register');
  type(c, { gN: 'Anna', gD: '', gE: 'anna@club.ch', gP: 'geheim1', gP2: 'geheim1', gPriv: true, gAge: true });
  await submit(c);
  assert.deepStrictEqual(msg(c), { text: 'Mit dieser E-Mail gibt es schon ein Konto – bitte anmelden.', ok: false });
  assert.deepStrictEqual(['gN', 'gE'].map((id) => val(c, id)), ['Anna', 'anna@club.ch']);
  c.close();
});

test('without a web API key the attempt fails before any request', async () => {
  const c = await gateClient();
  c.run('window.FIREBASE_DEFAULT = { apiKey: "", projectId: "p" }');
  type(c, { gE: 'anna@club.ch', gP: 'geheim1' });
  await submit(c);
  assert.deepStrictEqual(msg(c), { text: 'Keine Firebase-Verbindung eingerichtet.', ok: false });
  assert.strictEqual(val(c, 'gE'), 'anna@club.ch');
  assert.deepStrictEqual(c.svc.fetch.calls, []);
  c.close();
});

test('forgotten password: empty address, sent, refused', async () => {
  const rows = [
    // [typed address, expected message, ok, requests sent, extra members of the answer]
    ['   ', 'Bitte zuerst deine E-Mail eingeben.', false, 0],
    ['anna@club.ch', 'Wir haben dir eine E-Mail zum Zurücksetzen des Passworts geschickt.', true, 1],
    // tavaro-cloud without mail delivery: the message says where the link is instead.
    ['anna@club.ch', 'Der Link zum Zurücksetzen des Passworts liegt im Ordner outbox des lokalen Dienstes.', true, 1,
      { tavaroOutbox: true }],
    // Only the value true counts; anything else is the hosted answer.
    ['anna@club.ch', 'Wir haben dir eine E-Mail zum Zurücksetzen des Passworts geschickt.', true, 1,
      { tavaroOutbox: 'ja' }],
    ['niemand@club.ch', 'E-Mail oder Passwort falsch.', false, 1],
  ];
  for (const [typed, text, ok, sent, extra] of rows) {
    const c = await gateClient({ storage: { tvr_lastmail: 'last@club.ch' } });
    c.svc.oobAnswerExtra = extra;
    type(c, { gE: typed });
    c.$('#gForgot').click();
    await tick(10);
    assert.deepStrictEqual(msg(c), { text, ok }, typed);
    const calls = accountCalls(c);
    assert.strictEqual(calls.length, sent);
    if (sent) assert.deepStrictEqual(JSON.parse(calls[0].body), { requestType: 'PASSWORD_RESET', email: typed.trim() });
    assert.strictEqual(val(c, 'gE'), 'last@club.ch', 'the form is rebuilt with the stored address');
    c.close();
  }
});

test('switching tabs empties what was typed', async () => {
  const c = await gateClient();
  tab(c, 'register');
  type(c, { gN: 'Kira', gD: 'kira#7' });
  tab(c, 'login');
  tab(c, 'register');
  assert.deepStrictEqual([val(c, 'gN'), val(c, 'gD')], ['', '']);
  assert.strictEqual(c.$('.gate-tab.active').textContent, 'Konto erstellen');
  c.close();
});

test('service texts are shown as text, never as markup', async () => {
  const c = await gateClient();
  c.window.fetch = async () => ({ status: 400, statusText: '', text: async () =>
    JSON.stringify({ error: { message: '<img src=x onerror="window.__pwned=1">' } }) });
  type(c, { gE: 'anna@club.ch', gP: 'geheim1' });
  await submit(c);
  assert.strictEqual(msg(c).text, '<img src=x onerror="window.__pwned=1">');
  assert.strictEqual(c.$('#gateCard img:not(.gate-logo)'), null);
  c.close();
});

test('showing the gate closes an open dialog and the drawer', async () => {
  const c = await gateClient();
  c.run('hideAuthGate(); document.body.classList.add("menu-open"); document.getElementById("dlg").setAttribute("open", "")');
  c.run('showAuthGate("Deine Anmeldung ist abgelaufen – bitte neu anmelden.")');
  assert.strictEqual(c.$('#dlg').hasAttribute('open'), false);
  assert.strictEqual(c.window.document.body.classList.contains('menu-open'), false);
  assert.deepStrictEqual([c.shown('authGate'), c.shown('app')], [true, false]);
  assert.deepStrictEqual(msg(c), { text: 'Deine Anmeldung ist abgelaufen – bitte neu anmelden.', ok: false });
  c.close();
});

test('the user box names the user and the role', async () => {
  const rows = [
    // [staff, roles on the loaded teams, label]
    [true, ['lead'], 'Staff'],
    [false, ['view', 'lead'], 'Teamleiter'],
    [false, ['view'], 'Spieler'],
    [false, [], 'Mitglied'],
  ];
  for (const [leader, roles, label] of rows) {
    const c = await gateClient({ storage: { tvr_session: storedSession() } });
    c.run(`session.leader = ${leader}; session.name = '<b>Anna</b>'; db = { types: [], settings: {}, categories: [], teams: ${JSON.stringify(roles.map((r, i) => ({ id: 't' + i, r })))} };
      globalThis.myRole = (t) => t.r;`);
    c.run('renderUserBox()');
    const box = c.$('#userBox');
    assert.strictEqual(box.querySelector('.ub-name').textContent, '👤 <b>Anna</b>');
    assert.strictEqual(box.querySelector('.ub-role').textContent, label, JSON.stringify(roles));
    assert.deepStrictEqual([c.$('#ubAccount').textContent, c.$('#ubLogout').textContent], ['Konto', 'Abmelden']);
    c.close();
  }
});

test('the user box buttons sign out and open the own account', async () => {
  const c = await gateClient({ storage: { tvr_session: storedSession() } });
  c.run('globalThis.__account = 0; globalThis.accountDlg = () => { __account++; }; hideAuthGate()');
  c.$('#ubAccount').click();
  assert.strictEqual(c.get('__account'), 1);
  c.$('#ubLogout').click();
  assert.strictEqual(c.get('session'), null);
  assert.deepStrictEqual([c.shown('authGate'), c.shown('app')], [true, false]);
  assert.strictEqual(c.$('#userBox').textContent, '');
  c.close();
});

test('a browser storage that refuses to write does not stop the sign-in', async () => {
  const c = await gateClient();
  c.run('Storage.prototype.setItem = function () { throw new DOMException("full", "QuotaExceededError"); }');
  type(c, { gE: 'anna@club.ch', gP: 'geheim1' });
  await submit(c);
  assert.deepStrictEqual([c.shown('authGate'), c.shown('app')], [false, true]);
  assert.deepStrictEqual(c.get('[session.uid, session.name, __afterLogin]'), ['u1', 'Anna', 1]);
  assert.strictEqual(c.storage('tvr_lastmail'), null);
  c.close();
});
