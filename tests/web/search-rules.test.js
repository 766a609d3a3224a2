'use strict';
// The player search's rules: recruiting rights, the status label, the sort orders, the games
// list with the filter fallback, the formatters, and what the loads ask the service.
const test = require('node:test');
const assert = require('node:assert');
const { closeAll } = require('./store-support');
const { searchClient, postDoc, appDoc, profileDoc, until } = require('./search-kit');

test.afterEach(closeAll);

test('recruiting rights of staff, a team lead, a viewer and an account without team', async () => {
  const rows = [
    // who, myLeadTeams, canPost, canSeeApps, canSeePlayers, ownsPost(own post), ownsPost(another's)
    ['staff', ['t1', 't2'], true, true, true, true, true],
    ['lead', ['t1'], true, true, true, true, false],
    ['viewer', [], false, false, false, true, false],
    ['plain', [], false, false, false, true, false],
  ];
  for (const [who, teams, post, seeApps, seePlayers, ownOwn, ownOther] of rows) {
    const c = await searchClient(who);
    const uid = c.get('session.uid');
    const got = c.json(`[myLeadTeams().map((t) => t.id), canPost(), canSeeApps(), canSeePlayers(),
      ownsPost({ authorUid: ${JSON.stringify(uid)} }), ownsPost({ authorUid: 'someone' })]`);
    assert.deepStrictEqual(got, [teams, post, seeApps, seePlayers, ownOwn, ownOther], who);
    // no model loaded: no team choices, and only staff keep their rights
    c.run('db = null;');
    assert.deepStrictEqual(c.json('[myLeadTeams().length, canPost(), canSeePlayers()]'),
      [0, who === 'staff', who === 'staff'], who + ' without model');
    c.close();
  }
});

test('a lead whose linked member went inactive loses the rights with the next model', async () => {
  const c = await searchClient('lead');
  c.run('const t = teamById("t1"); t.members.find((m) => m.uid === "u2").active = false; t.access = {};');
  assert.deepStrictEqual(c.json('[myLeadTeams().length, canPost(), canSeeApps(), canSeePlayers()]'), [0, false, false, false]);
});

test('statusPill: the first matching row gives style and text', async () => {
  const c = await searchClient('plain');
  const rows = [
    // status, record, style, text
    [undefined, { approved: false }, 'pill-wait', '⏳ In Prüfung'],
    [undefined, {}, 'pill-wait', '⏳ In Prüfung'],
    ['offen', { approved: false }, 'pill-wait', '⏳ In Prüfung'],
    ['angenommen', { approved: true }, 'pill-ok', '✓ Angenommen'],
    ['angenommen', undefined, 'pill-ok', '✓ Angenommen'],
    ['abgelehnt', { approved: false }, 'pill-no', 'Abgelehnt'],
    ['abgelehnt', undefined, 'pill-no', 'Abgelehnt'],
    [undefined, { approved: true }, '', '📨 Bei der Teamleitung'],
    ['offen', { approved: true }, '', '📨 Bei der Teamleitung'],
    [undefined, undefined, '', 'Offen'],
    ['offen', undefined, '', 'Offen'],
  ];
  for (const [status, rec, cls, text] of rows) {
    const args = JSON.stringify(status === undefined ? null : status) + (rec === undefined ? '' : ', ' + JSON.stringify(rec));
    assert.deepStrictEqual(c.json(`statusPill(${args})`), { cls, text }, args);
  }
});

test('sort orders: posts and applications newest first, profiles unreleased first; missing times last', async () => {
  const c = await searchClient('staff');
  const cl = c.cloud;
  cl.put('tavaro_gesuche/pOld', postDoc({ createdAt: '2026-01-01T00:00:00.000Z' }));
  cl.put('tavaro_gesuche/pNone', postDoc({ createdAt: undefined }));
  cl.put('tavaro_gesuche/pNew', postDoc({ createdAt: '2026-02-01T00:00:00.000Z' }));
  cl.put('tavaro_gesuche/pMid', postDoc({ createdAt: '2026-01-15T00:00:00.000Z' }));
  for (const [id, at] of [['a1', '2026-01-03T00:00:00.000Z'], ['a2', undefined], ['a3', '2026-01-05T00:00:00.000Z']]) {
    cl.put('tavaro_bewerbungen/' + id, appDoc({ createdAt: at, uid: 'u1' }));
  }
  for (const [id, ok, at] of [['s1', true, '2026-01-09T00:00:00.000Z'], ['s2', false, '2026-01-01T00:00:00.000Z'],
    ['s3', true, '2026-01-10T00:00:00.000Z'], ['s4', false, '2026-01-05T00:00:00.000Z'], ['s5', false, undefined],
    ['s6', undefined, '2026-01-20T00:00:00.000Z']]) {
    cl.put('tavaro_teamsuche/' + id, profileDoc({ approved: ok, updatedAt: at }));
  }
  // the codec of the fake service writes a missing value as null; drop those fields
  for (const p of cl.paths('tavaro_')) {
    const f = cl.docs.get(p);
    for (const k of Object.keys(f)) if (f[k] && f[k].stringValue === 'undefined') delete f[k];
  }
  await c.wait('refreshSearch(true)');
  assert.deepStrictEqual(c.json('posts.map((p) => p.id)'), ['pNew', 'pMid', 'pOld', 'pNone']);
  assert.deepStrictEqual(c.json('apps.map((a) => a.id)'), ['a3', 'a1', 'a2']);
  assert.deepStrictEqual(c.json('ownApps.map((a) => a.id)'), ['a3', 'a1', 'a2']);
  assert.deepStrictEqual(c.json('tsList.map((p) => p.id)'), ['s6', 's4', 's2', 's5', 's3', 's1']);
});

test('games: distinct, by code units, filled posts included; chips from two games; an unknown filter falls back', async () => {
  const c = await searchClient('plain');
  const games = ['Zeta', 'apex', 'Äpfel', 'apex', '', 'Beta'];
  games.forEach((g, i) => c.cloud.put('tavaro_gesuche/p' + i, postDoc({ game: g, status: g === 'Beta' ? 'besetzt' : 'offen',
    authorUid: 'u2' })));
  await c.wait('refreshSearch(true)');
  assert.deepStrictEqual(c.json('searchGames(posts)'), ['Beta', 'Zeta', 'apex', 'Äpfel']);
  assert.deepStrictEqual(c.texts('#searchBody [data-game]'), ['Alle Spiele', 'Beta', 'Zeta', 'apex', 'Äpfel']);
  assert.strictEqual(c.get('document.querySelector("[data-game].active").getAttribute("data-game")'), '*');
  c.click('[data-game="apex"]');
  assert.strictEqual(c.get('gameFilter'), 'apex');
  assert.strictEqual(c.count('#searchBody .post-card'), 2);
  assert.strictEqual(c.get('document.querySelector("[data-game].active").getAttribute("data-game")'), 'apex');
  // the filtered game disappears with a reload: all games again
  c.cloud.docs.delete('tavaro_gesuche/p1');
  c.cloud.docs.delete('tavaro_gesuche/p3');
  await c.wait('refreshSearch(true)');
  assert.strictEqual(c.get('gameFilter'), '*');
  assert.strictEqual(c.count('#searchBody .post-card'), 3, 'the filled "Beta" post of another author is not listed');
  // one game only: no chips
  for (const p of c.cloud.paths('tavaro_gesuche/')) c.cloud.docs.delete(p);
  c.cloud.put('tavaro_gesuche/x', postDoc({ game: 'Apex Legends' }));
  c.cloud.put('tavaro_gesuche/y', postDoc({ game: 'Apex Legends' }));
  await c.wait('refreshSearch(true)');
  assert.strictEqual(c.count('#searchBody [data-game]'), 0);
});

test('formatters: gameColor by category name, fmtWhen in local dd.mm.yyyy, safeUrl only for http and https', async () => {
  const c = await searchClient('plain');
  assert.strictEqual(c.get('gameColor("rainbow SIX siege")'), '#3b82f6');
  assert.strictEqual(c.get('gameColor("Overwatch 2")'), '#f97316');
  assert.strictEqual(c.get('gameColor("Valorant")'), '#ffffff');
  c.run('db.categories[0].color = "red;background:url(x)";');
  assert.strictEqual(c.get('gameColor("Rainbow Six Siege")'), '#ffffff', 'a colour that is not #rgb… is not put into a style');
  const local = new Date(2026, 11, 20, 0, 30).toISOString();
  assert.strictEqual(c.get(`fmtWhen(${JSON.stringify(local)})`), '20.12.2026');
  assert.strictEqual(c.get(`fmtWhen(${JSON.stringify(new Date(2026, 0, 5, 23, 59).toISOString())})`), '05.01.2026');
  for (const v of ['""', 'null', 'undefined', '"kein Datum"']) assert.strictEqual(c.get(`fmtWhen(${v})`), '', v);
  const urls = [
    ['https://r6.tracker.network/x', true], ['HTTP://example.org', true], ['hTtPs://a', true],
    ['ftp://files.example.org', false], ['javascript:alert(1)', false], [' https://x', false], ['//evil', false],
    ['data:text/html,x', false], ['https:evil.example', false], ['http:/x', false], ['', false],
  ];
  for (const [u, ok] of urls) assert.strictEqual(c.get(`safeUrl(${JSON.stringify(u)})`), ok ? u : '', u);
  assert.strictEqual(c.get('safeUrl(42)'), '');
});

test('loads: posts without a token when none can be had; staff list first pages; others query their share', async () => {
  // staff: one page of 300 for posts, profiles and applications, with the token
  const s = await searchClient('staff');
  for (let i = 0; i < 305; i++) s.cloud.put('tavaro_gesuche/p' + String(i).padStart(3, '0'), postDoc());
  await s.wait('refreshSearch(true)');
  assert.strictEqual(s.get('posts.length'), 300, 'only the first page');
  const lists = s.calls.filter((x) => x.method === 'GET' && /\?pageSize=300$/.test(x.url)).map((x) => x.url.replace(/.*documents\//, ''));
  assert.deepStrictEqual(lists, ['tavaro_gesuche?pageSize=300', 'tavaro_teamsuche?pageSize=300', 'tavaro_bewerbungen?pageSize=300']);
  assert.ok(s.calls.every((x) => x.headers.Authorization === 'Bearer tok'));

  // a lead: released profiles and applications released to them, by query
  const l = await searchClient('lead');
  await l.wait('refreshSearch(true)');
  const queries = l.calls.filter((x) => x.url.endsWith(':runQuery')).map((x) => JSON.parse(x.body).structuredQuery);
  assert.deepStrictEqual(queries.map((q) => [q.from[0].collectionId, q.where.fieldFilter.field.fieldPath, q.where.fieldFilter.op,
    q.where.fieldFilter.value]), [
    ['tavaro_teamsuche', 'approved', 'EQUAL', { booleanValue: true }],
    ['tavaro_bewerbungen', 'uid', 'EQUAL', { stringValue: 'u2' }],
    ['tavaro_bewerbungen', 'visibleTo', 'ARRAY_CONTAINS', { stringValue: 'u2' }],
  ]);

  // without a session: only the posts, without token
  const n = await searchClient(null);
  n.cloud.put('tavaro_gesuche/p1', postDoc());
  await n.wait('refreshSearch(true)');
  assert.deepStrictEqual(n.calls.map((x) => [x.method, x.url.replace(/.*documents\//, ''), x.headers.Authorization]),
    [['GET', 'tavaro_gesuche?pageSize=300', undefined]]);
  assert.strictEqual(n.get('posts.length'), 1);
});

test('loadTeamsuche: own profile 404 none, 403 unchanged; block record found, 404 or 403 not blocked, else unchanged', async () => {
  const c = await searchClient('plain');
  const err = (status) => ({ status, body: { error: { message: status === 403 ? 'PERMISSION_DENIED' : 'INTERNAL' } } });
  const rows = [
    // own profile answer, block answer, mySearch before, amBlocked before, mySearch after (id), amBlocked after
    [null, null, null, false, 'u4', true],
    [404, 404, 'old', true, null, false],
    [403, 403, 'old', true, 'old', false],
    [null, 500, null, true, 'u4', true],
    [null, 'offline', null, false, 'u4', false],
  ];
  for (const [own, block, before, blockedBefore, after, blockedAfter] of rows) {
    c.cloud.put('tavaro_teamsuche/u4', profileDoc());
    c.cloud.put('tavaro_blocked/u4', { name: 'Paul', reason: '', by: 'Sina', at: '2026-01-01T00:00:00.000Z' });
    c.cloud.fail = (call) => {
      const which = call.url.endsWith('/tavaro_teamsuche/u4') ? own : call.url.endsWith('/tavaro_blocked/u4') ? block : null;
      if (which === 'offline') return 'offline';
      return typeof which === 'number' ? err(which) : null;
    };
    c.run(`mySearch = ${before ? '{ id: "old" }' : 'null'}; amBlocked = ${blockedBefore};`);
    await c.wait('loadTeamsuche()');
    assert.deepStrictEqual([c.get('mySearch && mySearch.id'), c.get('amBlocked')], [after, blockedAfter],
      JSON.stringify([own, block]));
  }
  // any other failure of the own profile ends the load with it
  c.cloud.fail = (call) => (call.url.endsWith('/tavaro_teamsuche/u4') ? err(500) : null);
  assert.strictEqual(await c.wait('loadTeamsuche().then(() => "ok", (e) => e.status)'), 500);
});

test('refreshSearch: not connected, the guard, a failed post load, and a 401 on the applications', async () => {
  // no project id: the notice and no request
  const nc = await searchClient('staff');
  nc.run('window.FIREBASE_DEFAULT = { apiKey: "k", projectId: "" };');
  await nc.wait('refreshSearch(false)');
  assert.strictEqual(nc.calls.length, 0);
  assert.match(nc.text('#searchBody'), /⚠ Die Spielersuche ist noch nicht mit Firebase verbunden \(Einstellungen → Erweitert\)\./);
  assert.strictEqual(nc.get('searchLoading'), false);

  // asked for while one runs (the reload button during the automatic refresh, say): answered
  // at once and nothing loads alongside; one more refresh, for all who asked, follows the
  // running one, which read the posts before a post was added
  const c = await searchClient('staff');
  c.cloud.put('tavaro_gesuche/p1', postDoc());
  let release;
  const held = new Promise((r) => { release = r; });
  const posts = () => c.calls.filter((x) => x.url.includes('tavaro_gesuche')).length;
  c.cloud.hold = (call) => (call.url.includes('tavaro_teamsuche') ? held : null);
  const first = c.wait('refreshSearch(false)');
  await until(() => c.calls.some((x) => x.url.includes('tavaro_teamsuche')), 'the profile requests');
  assert.strictEqual(c.text('#searchBody'), 'Lädt …');
  c.cloud.put('tavaro_gesuche/p2', postDoc({ roles: 'Entry', createdAt: '2026-03-04T10:00:00.000Z' }));
  await c.wait('refreshSearch(false)');
  await c.wait('refreshSearch(true)');
  assert.strictEqual(posts(), 1);
  assert.strictEqual(c.get('searchLoading'), true);
  c.cloud.hold = null;
  release();
  await first;
  assert.strictEqual(posts(), 2, 'exactly one more refresh');
  assert.strictEqual(c.get('searchLoading'), false);
  assert.deepStrictEqual(c.json('posts.map((p) => p.id)'), ['p2', 'p1']);
  assert.strictEqual(c.count('#searchBody .post-card'), 2);

  // a failed post load: the notice only while no posts are loaded
  c.cloud.fail = (call) => (call.url.includes('tavaro_gesuche') ? 'offline' : null);
  const appLoads = c.calls.filter((x) => x.url.includes('tavaro_bewerbungen')).length;
  await c.wait('refreshSearch(false)');
  assert.strictEqual(c.count('#searchBody .post-card'), 2, 'loaded posts stay on screen');
  assert.strictEqual(c.count('#sRetry'), 0);
  assert.strictEqual(c.calls.filter((x) => x.url.includes('tavaro_bewerbungen')).length, appLoads, 'steps 5 to 7 are skipped');
  c.run('posts = [];');
  await c.wait('refreshSearch(false)');
  assert.match(c.text('#searchBody'), /^⚠ Keine Verbindung zum Internet bzw\. zur Datenbank\.Die Spielersuche braucht eine Internetverbindung\./);
  c.cloud.fail = null;
  c.click('#sRetry');
  await c.settle();
  await c.wait('Promise.resolve()');
  assert.strictEqual(c.get('searchErr'), '');
  assert.strictEqual(c.count('#searchBody .post-card'), 2);

  // 401 on the applications: the session ends, posts stay
  c.cloud.put('tavaro_bewerbungen/a1', appDoc());
  c.run('localStorage.setItem("tvr_session", JSON.stringify(session));');
  // (the token is refreshed once first; the token service refuses the refresh too)
  c.cloud.fail = (call) => (call.url.includes('tavaro_bewerbungen?') ? { status: 401, body: { error: { message: 'UNAUTHENTICATED' } } }
    : call.url.includes('/token?') ? { status: 400, body: { error: { message: 'TOKEN_EXPIRED' } } } : null);
  await c.wait('refreshSearch(true)');
  assert.strictEqual(c.get('session'), null);
  assert.strictEqual(c.get('localStorage.getItem("tvr_session")'), null);
  assert.strictEqual(c.text('.gate-msg'), 'Deine Anmeldung ist abgelaufen – bitte neu anmelden.');
  // other failures keep the applications as they were
  const k = await searchClient('staff');
  k.cloud.put('tavaro_bewerbungen/a1', appDoc());
  await k.wait('refreshSearch(true)');
  k.cloud.fail = (call) => (call.url.includes('tavaro_bewerbungen?') ? { status: 500, body: {} } : null);
  await k.wait('refreshSearch(true)');
  assert.deepStrictEqual(k.json('apps.map((a) => a.id)'), ['a1']);
  assert.ok(k.get('session') !== null);
});

test('answers for an account that signed out meanwhile are dropped; the new account gets its own load', async () => {
  const c = await searchClient('staff');
  c.cloud.put('tavaro_bewerbungen/a1', appDoc({ uid: 'u1' }));
  c.cloud.put('tavaro_teamsuche/u1', profileDoc({ name: 'Sina' }));
  let release;
  const held = new Promise((r) => { release = r; });
  c.cloud.hold = (call) => (call.url.includes('tavaro_bewerbungen?') ? held : null);
  c.cloud.fail = (call) => (call.url.includes('tavaro_bewerbungen?') ? { status: 401, body: { error: { message: 'UNAUTHENTICATED' } } } : null);
  const first = c.wait('refreshSearch(true)');
  await until(() => c.calls.some((x) => x.url.includes('tavaro_bewerbungen?')), 'the staff list request');
  // staff sign out, a player signs in while the staff's list is still under way
  c.run(`session = ${JSON.stringify({ idToken: 'tok2', refreshToken: 'r2', uid: 'u4', email: 'p@x.de', name: 'Paul', discord: '',
    exp: Date.now() + 3600e3, leader: false })}; apps = []; mySearch = null;`);
  c.cloud.hold = null;
  release();
  await first;
  c.cloud.fail = null;
  await until(() => !c.get('searchLoading') && c.calls.some((x) => x.headers.Authorization === 'Bearer tok2'
    && x.url.endsWith(':runQuery')), 'the load for the new account');
  await until(() => !c.get('searchLoading'));
  assert.strictEqual(c.get('session && session.uid'), 'u4', 'the 401 of the old account does not end the new session');
  assert.deepStrictEqual(c.json('[apps.length, mySearch]'), [0, null]);
  assert.deepStrictEqual(c.json('ownApps.map((a) => a.id)'), []);
});

test('signing out forgets the own state of the player search: the next account never sees it', async () => {
  const c = await searchClient('staff');
  c.cloud.put('tavaro_gesuche/p1', postDoc());
  c.cloud.put('tavaro_teamsuche/u1', profileDoc({ name: 'Sina', approved: true }));
  c.cloud.put('tavaro_teamsuche/u5', profileDoc({ name: 'Ines', approved: false }));
  c.cloud.put('tavaro_bewerbungen/a1', appDoc({ uid: 'u1' }));
  c.cloud.put('tavaro_blocked/u1', { name: 'Sina', reason: '', by: 'Tom', at: '2026-03-01T00:00:00.000Z' });
  await c.wait('refreshSearch(false)');
  assert.deepStrictEqual([c.count('#ownSearch'), c.count('#blockedBanner'), c.count('.own-app')], [1, 1, 1]);
  // the staff member signs out (or the session ends); a team lead signs in on this page, and the
  // service cannot answer the lead's profile reads
  for (const end of ['logout()', 'endSession(session)']) {
    c.run(`${end}; session = ${JSON.stringify({ idToken: 'tok2', refreshToken: 'r2', uid: 'u2', email: 'bea@x.de',
      name: 'Bea Lead', discord: '', exp: Date.now() + 3600e3, leader: false })};`);
    await c.wait('loadAll()');
    c.run('document.getElementById("app").classList.remove("hidden"); currentView = "search"; render();');
    c.cloud.fail = (call) => (/tavaro_(teamsuche|blocked)/.test(call.url) ? { status: 500, body: {} } : null);
    await c.wait('refreshSearch(false)');
    assert.strictEqual(c.count('#searchBody .post-card'), 1, end);
    assert.deepStrictEqual([c.count('#ownSearch'), c.count('#blockedBanner'), c.count('.own-app'), c.get('amBlocked')],
      [0, 0, 0, false], end + ': nothing of the staff member\'s own state');
    c.click('[data-mode="players"]');
    assert.strictEqual(c.count('#searchBody .ts-card'), 0, end + ': not the staff member\'s list of profiles');
    // back to the staff member for the next round
    c.cloud.fail = null;
    c.run(`session = ${JSON.stringify({ idToken: 'tok', refreshToken: 'r', uid: 'u1', email: 'sina@x.de', name: 'Sina Staff',
      discord: '', exp: Date.now() + 3600e3, leader: true })}; searchMode = "posts";`);
    await c.wait('loadAll()');
    await c.wait('refreshSearch(false)');
    assert.strictEqual(c.count('#ownSearch'), 1);
  }
});

test('the automatic refresh every 60 s: quiet, only while the player search is on screen and no dialog is open', async () => {
  // the page's repeating timers, recorded as they are started (and started for real)
  const timers = (w) => {
    w.__every = [];
    const real = w.setInterval.bind(w);
    w.setInterval = (fn, ms) => { w.__every.push({ fn, ms }); return real(fn, ms); };
  };
  const c = await searchClient('staff', { setup: timers });
  assert.deepStrictEqual(c.json('__every.filter((t) => t.ms === 60000 || t.ms === 120000).map((t) => t.ms).sort()'),
    [120000, 60000]);
  assert.strictEqual(c.get('__every.find((t) => t.ms === 120000).fn === searchPoll'), true, 'the background check every 2 minutes');
  c.run('globalThis.tick60 = __every.find((t) => t.ms === 60000).fn;');
  const loads = () => c.calls.filter((x) => x.url.includes('tavaro_gesuche')).length;
  c.cloud.put('tavaro_gesuche/p1', postDoc());
  // on screen: a quiet refresh (the view keeps what it shows until the load is done)
  let release;
  c.cloud.hold = (call) => (call.url.includes('tavaro_gesuche') ? new Promise((r) => { release = r; }) : null);
  c.run('searchErr = "alt"; renderSearch(); tick60();');
  await until(() => loads() === 1, 'the posts request');
  assert.strictEqual(c.get('searchLoading'), true);
  assert.match(c.text('#searchBody'), /^⚠ alt/, 'quiet: the notice stays until the load is done');
  c.cloud.hold = null;
  release();
  await until(() => !c.get('searchLoading'));
  assert.strictEqual(c.count('#searchBody .post-card'), 1);
  // a dialog open, or another view shown: nothing is loaded
  c.run('openDlg("x", "", []); tick60();');
  await c.settle();
  assert.strictEqual(loads(), 1, 'not while a dialog is open');
  c.run('finishDlg(null); currentView = "team"; render(); tick60();');
  await c.settle();
  assert.strictEqual(loads(), 1, 'not while the player search is hidden');
  c.run('currentView = "search"; render(); tick60();');
  await until(() => loads() === 2 && !c.get('searchLoading'), 'the next refresh');
});
