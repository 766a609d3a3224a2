'use strict';
// The request wrapper, the service addresses and the sign-in session.
const test = require('node:test');
const assert = require('node:assert');
const { loadSessionClient, storedSession, T0, tick } = require('./session-fixture');
const { fakeFetch } = require('./harness');

const NET = 'Keine Verbindung zum Internet bzw. zur Datenbank.';
const EXPIRED = 'Anmeldung abgelaufen – bitte neu anmelden.';

async function fbFetchWith(answer) {
  const c = loadSessionClient();
  c.window.fetch = fakeFetch(answer);
  try {
    const body = await c.get('fbFetch("https://x.test/a", { method: "POST" })');
    return { body };
  } catch (e) {
    return { message: e.message, status: e.status, hasStatus: 'status' in e };
  } finally {
    c.close();
  }
}

test('fbFetch turns refusals into German texts with the HTTP status', async () => {
  const rows = [
    // [status, service message or raw body, statusText, expected text]
    [400, 'EMAIL_NOT_FOUND', '', 'E-Mail oder Passwort falsch.'],
    [400, 'INVALID_PASSWORD', '', 'E-Mail oder Passwort falsch.'],
    [400, 'INVALID_LOGIN_CREDENTIALS', '', 'E-Mail oder Passwort falsch.'],
    [400, 'USER_DISABLED : The user account has been disabled by an administrator.', '', 'Dieses Konto ist gesperrt.'],
    [400, 'TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily disabled', '',
      'Zu viele Versuche – bitte später nochmal.'],
    [400, 'EMAIL_EXISTS', '', 'Mit dieser E-Mail gibt es schon ein Konto – bitte anmelden.'],
    [400, 'INVALID_EMAIL', '', 'Die E-Mail-Adresse ist ungültig.'],
    [400, 'WEAK_PASSWORD : Password should be at least 6 characters', '',
      'Das Passwort ist zu schwach (mindestens 6 Zeichen).'],
    [400, 'MISSING_PASSWORD', '', 'Bitte ein Passwort eingeben.'],
    [400, 'OPERATION_NOT_ALLOWED : Password sign-in is disabled for this project.', '',
      'Registrierung ist in Firebase noch nicht aktiviert (Authentication → E-Mail/Passwort).'],
    [400, 'INVALID_ID_TOKEN', '', EXPIRED],
    [400, 'USER_NOT_FOUND', '', 'Dieses Konto gibt es nicht mehr.'],
    [400, 'TOKEN_EXPIRED', '', EXPIRED],
    // a code that is not in the table and no status name: the service's message with 400, the
    // permission text with 403
    [400, 'SOMETHING_NEW happened here', '', 'SOMETHING_NEW happened here'],
    [403, 'PERMISSION_DENIED Missing or insufficient permissions.', '', 'Keine Berechtigung (Firestore-Regeln prüfen).'],
    // a table code wins over the permission text
    [403, 'USER_DISABLED', '', 'Dieses Konto ist gesperrt.'],
    // the document service names a status with its English message: the status's German text
    [401, { message: 'Request had invalid authentication credentials. Expected OAuth 2 access token', status: 'UNAUTHENTICATED' }, '', EXPIRED],
    [400, { message: 'Invalid value for field "members": a map key is empty.', status: 'INVALID_ARGUMENT' }, '',
      'Die Datenbank hat die Anfrage als ungültig abgelehnt.'],
    [400, { message: 'The document x was changed since the given updateTime.', status: 'FAILED_PRECONDITION' }, '',
      'Die Daten wurden inzwischen von jemand anderem geändert.'],
    [404, { message: 'No document to update: projects/p/databases/(default)/documents/tavaro_teams/t1', status: 'NOT_FOUND' }, '',
      'Das gibt es in der Datenbank nicht (mehr).'],
    [409, { message: 'Document already exists: x', status: 'ALREADY_EXISTS' }, '', 'Das gibt es in der Datenbank schon.'],
    [409, { message: 'Too much contention on these documents.', status: 'ABORTED' }, '',
      'Die Daten wurden gleichzeitig von jemand anderem geändert – bitte nochmal versuchen.'],
    [429, { message: 'Quota exceeded.', status: 'RESOURCE_EXHAUSTED' }, '', 'Zu viele Anfragen oder zu viele Daten – bitte später nochmal.'],
    [500, { message: 'Internal error encountered.', status: 'INTERNAL' }, '', 'Interner Fehler der Datenbank – bitte später nochmal.'],
    [501, { message: 'The method :listen is not offered by this service.', status: 'UNIMPLEMENTED' }, '',
      'Diese Anfrage kennt die Datenbank nicht.'],
    [503, { message: 'The service is currently unavailable.', status: 'UNAVAILABLE' }, '',
      'Der Dienst ist gerade nicht erreichbar – bitte später nochmal.'],
    [504, { message: 'Deadline exceeded.', status: 'DEADLINE_EXCEEDED' }, '',
      'Die Datenbank hat nicht rechtzeitig geantwortet – bitte später nochmal.'],
    [403, { message: 'Missing or insufficient permissions.', status: 'PERMISSION_DENIED' }, '', 'Keine Berechtigung (Firestore-Regeln prüfen).'],
    // no JSON at all (an error page): the German text of the HTTP status, never its English text
    [502, { raw: '<html><body>Bad gateway</body></html>' }, 'Bad Gateway', 'Der Dienst ist gerade nicht erreichbar – bitte später nochmal. (HTTP 502)'],
    [503, { raw: '{"error": "not an object with message"}' }, 'Service Unavailable', 'Der Dienst ist gerade nicht erreichbar – bitte später nochmal. (HTTP 503)'],
    [400, { raw: '' }, 'Bad Request', 'Die Datenbank hat die Anfrage als ungültig abgelehnt. (HTTP 400)'],
  ];
  for (const [status, msg, statusText, want] of rows) {
    const r = await fbFetchWith(() => ({ status, statusText,
      body: typeof msg === 'string' ? { error: { message: msg } } : 'raw' in msg ? msg.raw : { error: msg } }));
    assert.deepStrictEqual([r.message, r.status], [want, status], `status ${status}, message ${JSON.stringify(msg)}`);
  }
});

test('fbFetch: every request has a time limit, 20 s (a commit of many writes more); then it fails without status and its late answer is ignored', async () => {
  // the limit each request sets (the page's timers are recorded)
  const c = loadSessionClient();
  c.run(`globalThis.__limits = []; { const st = setTimeout; globalThis.setTimeout = (fn, ms) => { __limits.push(ms); return st(fn, ms); }; }`);
  c.window.fetch = fakeFetch(() => ({ body: {} }));
  await c.get('fbFetch("https://x.test/a", { method: "GET" })');
  assert.deepStrictEqual(c.get('__limits'), [20000], 'a request: 20 s');
  c.run('__limits.length = 0; session = { uid: "u1", idToken: "t", refreshToken: "r", exp: Date.now() + 3600e3 }');
  await c.get('fsCommit(Array.from({ length: 451 }, (_, i) => ({ delete: "x/" + i })))');
  assert.deepStrictEqual(c.get('__limits'), [20000 + 450 * 100, 20000 + 100], 'commits: 20 s and 100 ms per write');
  c.close();

  // no answer within the limit: the connection text without status, the request cancelled
  let late;
  const k = loadSessionClient();
  k.window.fetch = fakeFetch(() => new Promise((r) => { late = r; }));
  const t0 = Date.now();
  const e = await k.get('fbFetch("https://x.test/a", { method: "POST", timeout: 60 }).then(() => null, (e) => ({ m: e.message, st: "status" in e }))');
  assert.deepStrictEqual(e, { m: NET, st: false });
  assert.ok(Date.now() - t0 >= 50, 'raised at the limit');
  assert.strictEqual(k.window.fetch.calls[0].aborted, true, 'the request was cancelled');
  late({ body: { late: true } }); // the late answer changes nothing
  await tick(5);
  // an answer whose body does not arrive in time counts the same
  k.window.fetch = async (url, init) => ({ status: 200, statusText: '', text: () => new Promise((_, rej) => {
    init.signal.addEventListener('abort', () => rej(Object.assign(new Error('aborted'), { name: 'AbortError' })));
  }) });
  assert.deepStrictEqual(await k.get('fbFetch("https://x.test/b", { timeout: 30 }).then(() => null, (e) => ({ m: e.message, st: "status" in e }))'),
    { m: NET, st: false });
  k.close();
});

test('fbFetch: a document call refused with 401 is repeated once with a refreshed token; a second refusal ends the session', async () => {
  const doc = { name: 'projects/p/databases/(default)/documents/tavaro_users/u1', fields: {} };
  const r401 = { status: 401, body: { error: { code: 401, message: 'Request had invalid authentication credentials.', status: 'UNAUTHENTICATED' } } };
  const cases = [
    { name: 'refresh, then the repeat succeeds', refresh: 'ok', answers: (tok) => (tok === 'fresh-id' ? { body: doc } : r401),
      want: { ok: true, tokens: ['old-id', 'fresh-id'], refreshes: 1, session: 'fresh-id', gate: false } },
    { name: 'the refresh is refused', refresh: 'refused', answers: () => r401,
      want: { err: EXPIRED, status: false, tokens: ['old-id'], refreshes: 1, session: null, gate: true } },
    { name: 'the repeat is refused again', refresh: 'ok', answers: () => r401,
      want: { err: EXPIRED, status: false, tokens: ['old-id', 'fresh-id'], refreshes: 1, session: null, gate: true } },
    { name: 'the refresh finds no network', refresh: 'offline', answers: () => r401,
      want: { err: NET, status: false, tokens: ['old-id'], refreshes: 1, session: 'old-id', gate: false } },
    // a newer token arrived while the request was under way (a refresh, a password change): it
    // is used at once, without another refresh
    { name: 'a newer token is held already', refresh: 'ok', newer: 'newer-id', answers: (tok) => (tok === 'newer-id' ? { body: doc } : r401),
      want: { ok: true, tokens: ['old-id', 'newer-id'], refreshes: 0, session: 'newer-id', gate: false } },
    // signed out (and another account in) while the request was under way: its refusal ends nothing
    { name: 'the session ended meanwhile', refresh: 'ok', other: true, answers: () => r401,
      want: { err: EXPIRED, status: true, tokens: ['old-id'], refreshes: 0, session: 'b-id', gate: true, msg: '' } },
  ];
  for (const k of cases) {
    let held = null;
    const c = loadSessionClient({
      storage: { tvr_session: storedSession() },
      refresh: () => (k.refresh === 'ok' ? { body: { id_token: 'fresh-id', refresh_token: 'fresh-rt', expires_in: '3600' } }
        : k.refresh === 'refused' ? { status: 400, body: { error: { message: 'TOKEN_EXPIRED' } } } : Promise.reject(new Error('down'))),
    });
    const tokens = [];
    const base = c.svc.fetch;
    c.window.fetch = fakeFetch(async (url, init, call) => {
      if (!/\/documents\//.test(url)) return base(url, init).then(async (r) => ({ status: r.status, body: await r.text() }));
      tokens.push(String(init.headers.Authorization).slice(7));
      if (tokens.length === 1 && (k.newer || k.other)) { held = k.answers(tokens[0]); return new Promise((r) => { held = [held, r]; }); }
      return k.answers(tokens[tokens.length - 1]);
    });
    const p = c.get('fsGet("tavaro_users/u1").then(() => ({ ok: true }), (e) => ({ err: e.message, status: "status" in e }))');
    if (k.newer || k.other) {
      await tick(5);
      if (k.newer) c.run(`session.idToken = "${k.newer}"`);
      else c.run('logout(); session = { idToken: "b-id", refreshToken: "b-rt", uid: "u2", email: "b@x.ch", exp: Date.now() + 3600000 }');
      held[1](held[0]);
    }
    const r = await p;
    await tick(5);
    const refreshes = c.window.fetch.calls.filter((x) => /\/token\?/.test(x.url)).length;
    const got = Object.assign({}, r, { tokens, refreshes, session: c.get('session && session.idToken'), gate: c.shown('authGate') });
    // (the sign-out showed the gate without message; the refusal added none)
    if (k.other) got.msg = c.$('#gateCard .gate-msg') ? c.$('#gateCard .gate-msg').textContent : '';
    assert.deepStrictEqual(got, k.want, k.name);
    if (k.want.gate && !k.other) {
      assert.strictEqual(c.$('#gateCard .gate-msg').textContent, 'Deine Anmeldung ist abgelaufen – bitte neu anmelden.', k.name);
      assert.strictEqual(c.storage('tvr_session'), null, k.name);
    }
    c.close();
  }
});

test('fbFetch reports a network failure without status and parses successful bodies', async () => {
  const net = await fbFetchWith(() => { throw new Error('down'); });
  assert.deepStrictEqual([net.message, net.hasStatus], [NET, false]);
  const ok = await fbFetchWith(() => ({ status: 200, body: { a: [1, 2] } }));
  assert.deepStrictEqual(ok.body, { a: [1, 2] });
  const notJson = await fbFetchWith(() => ({ status: 200, body: 'plain text' }));
  assert.deepStrictEqual(notJson.body, {});
});

test('service addresses and the connection override from this browser\'s preferences', () => {
  const c = loadSessionClient();
  assert.strictEqual(c.get('FB.base()'), 'http://127.0.0.1:47820/v1');
  assert.strictEqual(c.get('FB.docs()'), 'http://127.0.0.1:47820/v1/projects/tavaro-local/databases/(default)/documents');
  assert.strictEqual(c.get('FB.site()'), 'http://127.0.0.1:47820');
  // Each member of the override applies on its own, read anew at every call; empty members
  // fall back to the deployment values.
  c.window.localStorage.setItem('tvr_prefs', JSON.stringify({ quickMode: true, firebase: { projectId: 'club-b', apiKey: '' } }));
  assert.deepStrictEqual(c.get('FB.cfg()'), { apiKey: 'AIzaTavaroLocalStandInKey00000000000000', projectId: 'club-b' });
  assert.match(c.get('FB.docs()'), /\/projects\/club-b\/databases/);
  c.window.localStorage.setItem('tvr_prefs', JSON.stringify({ firebase: { apiKey: 'K2' } }));
  assert.deepStrictEqual(c.get('FB.cfg()'), { apiKey: 'K2', projectId: 'tavaro-local' });
  // Shared settings (from the cloud, an offline copy or a backup) never change the connection.
  c.run('db = emptyDb(); db.settings.firebase = { projectId: "from-backup", apiKey: "X" }');
  assert.deepStrictEqual(c.get('FB.cfg()'), { apiKey: 'K2', projectId: 'tavaro-local' });
  c.window.localStorage.setItem('tvr_prefs', '{broken');
  assert.strictEqual(c.get('FB.cfg().projectId'), 'tavaro-local');
  // A project id with path characters cannot leave its path segment.
  c.window.localStorage.setItem('tvr_prefs', JSON.stringify({ firebase: { projectId: 'a/../b?x' } }));
  assert.match(c.get('FB.docs()'), /\/projects\/a%2F\.\.%2Fb%3Fx\/databases/);
  c.close();
});

test('the site address is formed from the project id when the deployment names no site', () => {
  const c = loadSessionClient();
  c.run('delete window.SITE_BASE');
  assert.strictEqual(c.get('FB.site()'), 'https://tavaro-local.web.app');
  c.run('window.HOSTING_DOMAIN = "example.org"');
  assert.strictEqual(c.get('FB.site()'), 'https://tavaro-local.example.org');
  c.close();
});

test('the stored session is read at load; an unreadable one counts as none', () => {
  for (const [stored, want] of [[storedSession(), 'u1'], ['{not json', null], ['"text"', null], [undefined, null]]) {
    const c = loadSessionClient({ storage: stored === undefined ? {} : { tvr_session: stored } });
    assert.strictEqual(c.get('session ? session.uid : null'), want, String(stored));
    c.close();
  }
});

test('idToken: more than 60 s left uses the stored token, exactly 60 s or less refreshes', async () => {
  const rows = [
    // [ms left before exp, expects a refresh]
    [60001, false],
    [60000, true],
    [1000, true],
    [-5000, true],
  ];
  for (const [left, refreshes] of rows) {
    const c = loadSessionClient({ storage: { tvr_session: storedSession({ exp: T0 + left, refreshToken: 'r+t/=1' }) } });
    const tok = await c.get('idToken()');
    const calls = c.svc.fetch.calls;
    if (!refreshes) {
      assert.strictEqual(tok, 'old-id', `left ${left}`);
      assert.strictEqual(calls.length, 0);
    } else {
      assert.strictEqual(tok, 'fresh-id', `left ${left}`);
      assert.strictEqual(calls.length, 1);
      assert.strictEqual(calls[0].url,
        'http://127.0.0.1:47820/securetoken.googleapis.com/v1/token?key=AIzaTavaroLocalStandInKey00000000000000');
      assert.strictEqual(calls[0].method, 'POST');
      assert.strictEqual(calls[0].body, 'grant_type=refresh_token&refresh_token=r%2Bt%2F%3D1');
      const s = JSON.parse(c.storage('tvr_session'));
      assert.deepStrictEqual([s.idToken, s.refreshToken, s.exp], ['fresh-id', 'fresh-rt', T0 + 3600 * 1000]);
    }
    c.close();
  }
});

test('idToken: requests in the last minute share one refresh in flight', async () => {
  let release;
  const gate = new Promise((r) => { release = r; });
  const c = loadSessionClient({
    storage: { tvr_session: storedSession({ exp: T0 + 30000 }) },
    refresh: async () => { await gate; return { body: { id_token: 'shared-id', refresh_token: 'rt2', expires_in: '3600' } }; },
  });
  const p = c.get('Promise.all([idToken(), authHeaders(), idToken()])');
  await tick(5);
  release();
  const [a, h, b] = await p;
  assert.deepStrictEqual([a, h.Authorization, b], ['shared-id', 'Bearer shared-id', 'shared-id']);
  assert.strictEqual(c.svc.fetch.calls.filter((x) => x.url.includes('/token?')).length, 1);
  // Once that refresh is over, a token that is due again gets a new refresh of its own.
  c.setNow(T0 + 3600 * 1000);
  assert.strictEqual(await c.get('idToken()'), 'shared-id');
  assert.strictEqual(c.svc.fetch.calls.filter((x) => x.url.includes('/token?')).length, 2);
  c.close();
});

test('idToken: a refresh without network raises and keeps the session', async () => {
  const c = loadSessionClient({
    storage: { tvr_session: storedSession({ exp: T0 + 10000 }) },
    refresh: () => { throw new Error('down'); },
  });
  await assert.rejects(c.get('idToken()'), (e) => e.message === NET && !('status' in e));
  assert.strictEqual(c.get('session.idToken'), 'old-id');
  assert.strictEqual(JSON.parse(c.storage('tvr_session')).idToken, 'old-id');
  assert.strictEqual(c.shown('authGate'), false);
  c.close();
});

test('idToken: a refused refresh ends the session and resets the client like a sign-out', async () => {
  const c = loadSessionClient({
    storage: { tvr_session: storedSession({ exp: T0 + 10000 }), tvr_cache_u1: '{"db":{"teams":[1]}}' },
    refresh: () => ({ status: 400, body: { error: { message: 'TOKEN_EXPIRED' } } }),
  });
  // the state of a signed-in page with an unsent edit and a pending save
  c.run(`globalThis.__saveRan = false;
    db = { types: [], settings: {}, categories: [{ id: 'c' }], teams: [{ id: 't1' }] };
    Store.snapshot = { teams: { t1: {} } }; Store.loaded.t1 = new Set(['2026-06']); Store.allLoaded.t1 = true;
    Store.offline = true;
    dirty = true; saveTimer = setTimeout(() => { __saveRan = true; }, 20);
    currentTeamId = 't1'; currentView = 'search'; posts = [{ id: 'p' }]; apps = [{ id: 'a' }]; searchMode = 'apps';
    gateMode = 'register';`);
  await assert.rejects(c.get('idToken()'), (e) => e.message === EXPIRED && !('status' in e));
  await tick(40);
  assert.strictEqual(c.get('session'), null);
  assert.strictEqual(c.storage('tvr_session'), null);
  assert.deepStrictEqual(JSON.parse(c.get(`JSON.stringify({ db, snapshot: Store.snapshot, loaded: Store.loaded,
    allLoaded: Store.allLoaded, offline: Store.offline, dirty, saveRan: __saveRan, currentTeamId, currentView, posts,
    apps, searchMode, gateMode })`)), {
    db: c.get('emptyDb()'), snapshot: null, loaded: {}, allLoaded: {}, offline: false,
    dirty: false, saveRan: false, currentTeamId: null, currentView: 'team', posts: [], apps: [], searchMode: 'posts',
    gateMode: 'login',
  });
  assert.strictEqual(c.shown('authGate'), true);
  assert.strictEqual(c.shown('app'), false);
  assert.strictEqual(c.$('#gateCard .gate-msg').textContent, 'Deine Anmeldung ist abgelaufen – bitte neu anmelden.');
  // the account's unsent edits stay in its own offline copy
  assert.strictEqual(c.storage('tvr_cache_u1'), '{"db":{"teams":[1]}}');
  c.close();
});

test('a refresh answer arriving after sign-out is not stored into the next session', async () => {
  let release;
  const gate = new Promise((r) => { release = r; });
  const c = loadSessionClient({
    storage: { tvr_session: storedSession({ exp: T0 + 10000 }) },
    refresh: async () => { await gate; return { body: { id_token: 'late-id', refresh_token: 'late-rt', expires_in: '3600' } }; },
  });
  const p = c.get('idToken()');
  await tick(5);
  c.run('logout(); session = { idToken: "b-id", refreshToken: "b-rt", uid: "u2", exp: Date.now() + 3600000 }');
  release();
  await assert.rejects(p, (e) => e.message === EXPIRED);
  assert.deepStrictEqual(c.get('[session.idToken, session.refreshToken]'), ['b-id', 'b-rt']);
  c.close();
});

test('authHeaders: a bearer header when signed in, none without session', async () => {
  const c = loadSessionClient({ storage: { tvr_session: storedSession() } });
  assert.deepStrictEqual({ ...await c.get('authHeaders()') }, { Authorization: 'Bearer old-id' });
  c.run('session = null');
  assert.deepStrictEqual({ ...await c.get('authHeaders()') }, {});
  c.close();
});

test('authCall posts JSON to the account interface without bearer token', async () => {
  const c = loadSessionClient({ storage: { tvr_session: storedSession() }, users: { 'a@b.ch': { password: 'x', uid: 'u' } } });
  await c.get('authCall("sendOobCode", { requestType: "PASSWORD_RESET", email: "a@b.ch" })');
  const call = c.svc.fetch.calls[0];
  assert.strictEqual(call.url,
    'http://127.0.0.1:47820/identitytoolkit.googleapis.com/v1/accounts:sendOobCode?key=AIzaTavaroLocalStandInKey00000000000000');
  assert.deepStrictEqual([call.method, call.headers['Content-Type'], call.headers.Authorization], ['POST', 'application/json', undefined]);
  assert.deepStrictEqual(JSON.parse(call.body), { requestType: 'PASSWORD_RESET', email: 'a@b.ch' });
  c.close();
});

const profile = (name, discord) => {
  const f = { name: { stringValue: name } };
  if (discord !== undefined) f.discord = { stringValue: discord };
  return f;
};

test('loadProfile: names from profile and staff documents', async () => {
  const rows = [
    // [profile fields or null, staff fields or null, expected {name, discord, leader}]
    [profile('Anna', 'anna#1'), null, { name: 'Anna', discord: 'anna#1', leader: false }],
    [profile('Anna'), { name: { stringValue: '' } }, { name: 'Anna', discord: '', leader: true }],
    [profile('Anna'), { name: { stringValue: 'Anna (Vorstand)' } }, { name: 'Anna (Vorstand)', discord: '', leader: true }],
    [profile(''), {}, { name: 'anna@club.ch', discord: '', leader: true }],
  ];
  for (const [prof, staff, want] of rows) {
    const docs = { 'tavaro_users/u1': prof };
    if (staff) docs['tavaro_leiter/u1'] = staff;
    const c = loadSessionClient({ docs, storage: { tvr_session: storedSession({ name: 'anna@club.ch' }) } });
    await c.get('loadProfile()');
    assert.deepStrictEqual(c.get('({ name: session.name, discord: session.discord, leader: session.leader })'), want);
    assert.deepStrictEqual(JSON.parse(c.storage('tvr_session')).name, want.name);
    assert.strictEqual(c.get('isLeader()'), want.leader);
    c.close();
  }
});

test('loadProfile repairs a missing profile, named before the at sign or "Spieler"', async () => {
  for (const [email, name] of [['Max.Muster@Club.ch', 'Max.Muster'], ['@club.ch', 'Spieler']]) {
    const c = loadSessionClient({ storage: { tvr_session: storedSession({ email, name: email }) } });
    await c.get('loadProfile()');
    const written = c.svc.docs['tavaro_users/u1'];
    const patch = c.svc.fetch.calls.find((x) => x.method === 'PATCH');
    assert.ok(!patch.url.includes('updateMask'), 'the whole document is written');
    assert.strictEqual(patch.headers.Authorization, 'Bearer old-id');
    assert.deepStrictEqual(written, { name: { stringValue: name }, email: { stringValue: email.toLowerCase() },
      createdAt: { timestampValue: new Date(T0).toISOString() } });
    assert.strictEqual(c.get('session.name'), name);
    c.close();
  }
});

test('loadProfile: a refused repair keeps the name; only a network failure raises', async () => {
  const c = loadSessionClient({ storage: { tvr_session: storedSession({ name: 'anna@club.ch' }) } });
  c.svc.failWrite = 403;
  await c.get('loadProfile()');
  assert.deepStrictEqual(c.get('[session.name, session.leader]'), ['anna@club.ch', false]);
  c.svc.offline = true;
  await assert.rejects(c.get('loadProfile()'), (e) => e.message === NET);
  c.close();
});

test('loadProfile: only a missing staff document demotes a stored staff session; failing reads keep name and flag', async () => {
  const rows = [
    // [answer of the staff read, of the profile read, staff flag and name afterwards]
    [{ status: 404 }, null, false, 'Profil-Anna'],
    [{ status: 500, status_name: 'INTERNAL' }, null, true, 'Profil-Anna'],
    [{ status: 503, status_name: 'UNAVAILABLE' }, { status: 503, status_name: 'UNAVAILABLE' }, true, 'Staff-Anna'],
    [{ status: 403 }, { status: 500 }, true, 'Staff-Anna'],
  ];
  for (const [staffAns, profAns, leader, name] of rows) {
    const c = loadSessionClient({ storage: { tvr_session: storedSession({ leader: true, name: 'Staff-Anna' }) },
      docs: { 'tavaro_users/u1': { name: { stringValue: 'Profil-Anna' } } } });
    const base = c.svc.fetch;
    c.window.fetch = fakeFetch(async (url, init) => {
      const ans = /tavaro_leiter/.test(url) ? staffAns : /tavaro_users/.test(url) ? profAns : null;
      if (ans) return { status: ans.status, body: { error: { message: 'x', status: ans.status_name } } };
      const r = await base(url, init);
      return { status: r.status, body: await r.text() };
    });
    await c.get('loadProfile()');
    assert.deepStrictEqual(c.get('[session.leader, session.name]'), [leader, name], JSON.stringify([staffAns, profAns]));
    assert.strictEqual(JSON.parse(c.storage('tvr_session')).leader, leader, 'as stored');
    c.close();
  }
});

test('login starts and saves the session; a failed profile load leaves nobody signed in', async () => {
  const users = { 'anna@club.ch': { password: 'geheim1', uid: 'u7' } };
  const c = loadSessionClient({ users, docs: { 'tavaro_users/u7': profile('Anna') } });
  await c.get('login("anna@club.ch", "geheim1")');
  assert.deepStrictEqual(JSON.parse(c.storage('tvr_session')), { idToken: 'id-u7', refreshToken: 'rt-u7', uid: 'u7',
    email: 'anna@club.ch', name: 'Anna', discord: '', exp: T0 + 3600 * 1000, leader: false });
  c.run('session = null; saveSession()');
  await assert.rejects(c.get('login("anna@club.ch", "falsch")'), (e) => e.message === 'E-Mail oder Passwort falsch.' && e.status === 400);
  assert.strictEqual(c.get('session'), null);
  // signed in at the service, but the profile cannot be read: no half session stays behind
  c.window.fetch = async (url, init) => {
    if (String(url).includes('accounts:')) return c.svc.fetch(url, init);
    throw new TypeError('Failed to fetch');
  };
  await assert.rejects(c.get('login("anna@club.ch", "geheim1")'), (e) => e.message === NET);
  assert.strictEqual(c.get('session'), null);
  assert.strictEqual(c.storage('tvr_session'), null);
  c.close();
});

test('signup writes the profile with the consent times and saves the session', async () => {
  const c = loadSessionClient();
  await c.get('signup("Kira", "kira#7", "Kira@Club.CH", "geheim1")');
  const ts = { timestampValue: new Date(T0).toISOString() };
  assert.deepStrictEqual(c.svc.docs['tavaro_users/new1'], { name: { stringValue: 'Kira' }, discord: { stringValue: 'kira#7' },
    email: { stringValue: 'kira@club.ch' }, createdAt: ts, privacyAccepted: ts, ageConfirmed: ts });
  const patch = c.svc.fetch.calls.find((x) => x.method === 'PATCH');
  assert.ok(!patch.url.includes('updateMask'));
  const s = JSON.parse(c.storage('tvr_session'));
  assert.deepStrictEqual([s.uid, s.name, s.discord, s.leader], ['new1', 'Kira', 'kira#7', false]);
  c.close();
});

test('signup goes on when the profile cannot be written', async () => {
  const errors = [];
  const c = loadSessionClient({ setup(w) { w.console.error = (...a) => errors.push(a[0]); } });
  c.svc.failWrite = 403;
  await c.get('signup("Kira", "", "kira@club.ch", "geheim1")');
  assert.deepStrictEqual(errors, ['Profil konnte nicht gespeichert werden']);
  assert.deepStrictEqual(c.get('[session.uid, session.name]'), ['new1', 'Kira']);
  assert.ok(c.storage('tvr_session'));
  c.close();
});

test('logout resets the client locally, keeps the offline copy and sends nothing', async () => {
  const c = loadSessionClient({ storage: { tvr_session: storedSession(), tvr_cache_u1: '{"db":{}}', tvr_prefs: '{"quickMode":true}' } });
  c.run(`globalThis.__saveRan = false; db = { teams: [{ id: 't1' }] }; Store.snapshot = {}; Store.loaded.t1 = new Set();
    Store.allLoaded.t1 = true; dirty = true; saveTimer = setTimeout(() => { __saveRan = true; }, 10);
    currentTeamId = 't1'; currentView = 'roles'; posts = [1]; apps = [2]; searchMode = 'players'; gateMode = 'register';`);
  c.run('logout()');
  await tick(30);
  assert.deepStrictEqual(JSON.parse(c.get(`JSON.stringify({ session, db, snapshot: Store.snapshot, loaded: Store.loaded,
    allLoaded: Store.allLoaded, dirty, saveRan: __saveRan, currentTeamId, currentView, posts, apps, searchMode, gateMode })`)), {
    session: null, db: c.get('emptyDb()'), snapshot: null, loaded: {}, allLoaded: {},
    dirty: false, saveRan: false, currentTeamId: null, currentView: 'team', posts: [], apps: [], searchMode: 'posts',
    gateMode: 'login',
  });
  assert.strictEqual(c.storage('tvr_session'), null);
  assert.strictEqual(c.storage('tvr_cache_u1'), '{"db":{}}');
  assert.strictEqual(c.storage('tvr_prefs'), '{"quickMode":true}');
  assert.strictEqual(c.svc.fetch.calls.length, 0);
  assert.deepStrictEqual([c.shown('authGate'), c.shown('app')], [true, false]);
  assert.strictEqual(c.$('#gateCard .gate-msg'), null);
  assert.deepStrictEqual(c.toasts(), ['Abgemeldet']);
  c.close();
});

test('ensureAuth: gate without session, start with a valid or offline session, gate after a refused refresh', async () => {
  const rows = [
    // [stored session, token service, network down for documents, expected answer, gate shown]
    ['none', null, false, false, true],
    ['valid', null, false, true, false],
    ['due', () => { throw new Error('down'); }, true, true, false],
    ['due', () => ({ status: 400, body: { error: { message: 'INVALID_REFRESH_TOKEN' } } }), false, false, true],
  ];
  for (const [kind, refresh, offline, want, gate] of rows) {
    const storage = kind === 'none' ? {} : { tvr_session: storedSession(kind === 'due' ? { exp: T0 } : {}) };
    const c = loadSessionClient({ storage, refresh: refresh || undefined, docs: { 'tavaro_users/u1': profile('Anna B.') } });
    c.svc.offline = offline;
    assert.strictEqual(await c.get('ensureAuth()'), want, kind);
    assert.deepStrictEqual([c.shown('authGate'), c.shown('app')], [gate, !gate], kind);
    if (kind === 'valid') {
      assert.strictEqual(c.get('session.name'), 'Anna B.');
      assert.match(c.$('#userBox').textContent, /Anna B\./);
    }
    if (kind === 'due' && want) assert.strictEqual(c.get('session.uid'), 'u1');
    c.close();
  }
});
