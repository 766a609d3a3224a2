'use strict';
// Start-up, saving and polling against a store stand-in and a virtual clock.
const test = require('node:test');
const assert = require('node:assert/strict');
const { boot, model, useModel, key, STAFF, LEAD, VIEWER } = require('./app-kit');

/// A promise the test resolves or rejects by hand.
function deferred() {
  let resolve, reject;
  const p = new Promise((a, b) => { resolve = a; reject = b; });
  return { p, resolve, reject };
}
function netErr() { return new Error('Keine Verbindung zum Internet bzw. zur Datenbank.'); }
function svcErr(status, msg) { const e = new Error(msg); e.status = status; return e; }

async function signedIn(sess, opts = {}) {
  const c = await boot(opts);
  c.window.__s = sess;
  c.run('session = window.__s');
  const m = model([['m1', { uid: LEAD.uid, email: LEAD.email, perm: 'lead' }], ['m2']]);
  useModel(c, m, ['2026-03'], 2026, 2);
  c.run('Store.snapshot = {cfg: {}}');
  return c;
}
const edit = (c, mid = 'm2', s = 'a', day = '2026-03-10') =>
  c.run(`setEntry(db.teams[0], "${day}", "${mid}", {s: "${s}"}); scheduleSave();`);
const line = (c) => [c.get('$("#saveState").textContent'), c.get('$("#saveState").classList.contains("err")')];

test('a burst of edits within 500 ms gives one save', async () => {
  const c = await signedIn(LEAD);
  for (let i = 0; i < 5; i++) { edit(c, 'm2', 'a', `2026-03-1${i}`); await c.clock.tick(100); }
  assert.equal(c.calls('storeSync').length, 0);
  assert.deepEqual(line(c), ['Speichert …', false]);
  assert.equal(c.get('dirty'), true);
  assert.ok(c.calls('saveCache').length >= 5, 'the offline copy is written at every scheduled save');
  await c.clock.tick(500);
  assert.equal(c.calls('storeSync').length, 1);
  assert.equal(c.get('dirty'), false);
  assert.match(line(c)[0], /^Gespeichert · \d\d:\d\d$/);
  c.close();
});

test('an edit made while a save runs keeps the model dirty until the next save sent it', async () => {
  const c = await signedIn(LEAD);
  const first = deferred();
  c.get('impl').storeSync = () => first.p;
  edit(c, 'm2', 'a');
  await c.clock.tick(500);
  assert.equal(c.get('saving'), true);
  edit(c, 'm2', 'x', '2026-03-11');               // made while the commit is under way
  first.resolve(1);
  await c.clock.tick(0);
  assert.equal(c.get('saving'), false);
  assert.equal(c.get('dirty'), true, 'the finished save must not clear dirty: its target lacked the edit');
  assert.deepEqual(line(c), ['Speichert …', false]);
  c.get('impl').storeSync = () => 1;
  await c.clock.tick(500);
  assert.equal(c.calls('storeSync').length, 2, 'the rescheduled save runs');
  assert.equal(c.get('dirty'), false);
  assert.match(line(c)[0], /^Gespeichert · /);
  c.close();
});

test('Ctrl+S while a save runs schedules another save 300 ms later', async () => {
  const c = await signedIn(LEAD);
  const first = deferred();
  c.get('impl').storeSync = () => first.p;
  edit(c);
  await c.clock.tick(500);
  const ev = key(c, c.window.document.body, 's', { ctrlKey: true });
  assert.equal(ev.defaultPrevented, true);
  await c.clock.tick(0);
  assert.deepEqual(c.clock.pending().filter((x) => x === 300), [300]);
  first.resolve(1);
  c.get('impl').storeSync = () => 0;
  await c.clock.tick(299);
  assert.equal(c.calls('storeSync').length, 1);
  await c.clock.tick(1);
  assert.equal(c.calls('storeSync').length, 2);
  c.close();
});

test('Ctrl+S cancels the pending timer and saves at once', async () => {
  const c = await signedIn(LEAD);
  edit(c);
  key(c, c.window.document.body, 'S', { metaKey: true });
  await c.clock.tick(0);
  assert.equal(c.calls('storeSync').length, 1);
  await c.clock.tick(1000);
  assert.equal(c.calls('storeSync').length, 1, 'the cancelled timer does not save again');
  c.close();
});

test('a save without network goes offline and retries every 15 s until it succeeds', async () => {
  const c = await signedIn(LEAD);
  c.get('impl').storeSync = () => { throw netErr(); };
  edit(c);
  await c.clock.tick(500);
  assert.deepEqual(line(c), ['Offline – wird nachgeholt', true]);
  assert.equal(c.get('Store.offline'), true);
  assert.equal(c.get('dirty'), true);
  assert.ok(c.clock.pending().includes(15000), 'the save timer is restarted with 15 s');
  assert.ok(!c.clock.pending().some((x) => x < 500), 'no quick retry');
  c.get('impl').storeSync = () => { c.run('Store.offline = false'); return 1; };
  await c.clock.tick(15000);
  assert.ok(c.calls('storeSync').length >= 2);
  assert.equal(c.get('dirty'), false);
  assert.match(line(c)[0], /^Gespeichert · /);
  c.close();
});

test('a refused save keeps the changes, shows the error and does not retry by itself', async () => {
  const c = await signedIn(LEAD);
  c.get('impl').storeSync = () => { throw svcErr(403, 'Keine Berechtigung (Firestore-Regeln prüfen).'); };
  edit(c);
  await c.clock.tick(500);
  assert.deepEqual(line(c), ['Speichern fehlgeschlagen!', true]);
  assert.equal(c.get('$("#toast").textContent'), 'Speichern fehlgeschlagen: Keine Berechtigung (Firestore-Regeln prüfen).');
  assert.equal(c.get('dirty'), true);
  assert.equal(c.get('Store.offline'), false);
  await c.clock.tick(60000);
  assert.equal(c.calls('storeSync').length, 1);
  c.close();
});

test('a viewer keeps preferences locally and never writes shared data', async () => {
  const c = await signedIn(VIEWER);
  c.run('db.teams[0].members[1].uid = "u-view"; db.teams[0].members[1].perm = "view"; db.teams[0].members[1].email = "v@x.ch"');
  c.run('$("#saveState").textContent = "Bereit"; db.settings.quickMode = true; scheduleSave()');
  assert.equal(c.calls('savePrefs').length, 1);
  assert.equal(c.get('dirty'), false);
  assert.equal(c.calls('saveCache').length, 0);
  await c.clock.tick(1000);
  c.run('save()');
  await c.clock.tick(0);
  assert.equal(c.calls('storeSync').length, 0);
  assert.deepEqual(line(c), ['Bereit', false]);
  assert.equal(c.get('JSON.stringify(prefsStore)'), '{"quickMode":true,"collapsed":{}}');
  c.close();
});

/// The polls the page ran, in order: for each, whether it was full (the settings, categories
/// and teams read before the month on screen).
function polls(c) {
  const out = [];
  let full = false;
  for (const x of c.calls()) {
    if (x.name === 'storePollAll') full = true;
    else if (x.name === 'storePollMonth') { out.push(full); full = false; }
  }
  return out;
}

test('the poll: every fourth is full, skipped without session, merges render', async () => {
  const c = await signedIn(LEAD);
  c.get('impl').storePollAll = () => ({ changed: true });
  for (let i = 0; i < 8; i++) await c.clock.tick(15000);
  assert.deepEqual(polls(c), [false, false, false, true, false, false, false, true]);
  c.run('session = null');
  await c.clock.tick(15000);
  assert.equal(polls(c).length, 8);
  c.get('impl').storePollMonth = () => { throw new Error('boom'); };
  c.window.__s = LEAD;
  c.run('session = window.__s');
  await c.clock.tick(15000);                      // a failing poll is silent
  assert.equal(polls(c).length, 9);
  c.close();
});

test('the poll while offline: a dirty model is saved, a clean one reloads with the guard', async () => {
  const c = await signedIn(LEAD);
  c.run('Store.offline = true; dirty = true');
  c.get('impl').storeSync = () => { throw netErr(); };
  await c.clock.tick(15000);
  assert.equal(c.calls('storeSync').length, 1);
  assert.equal(c.calls('storeLoadAll').length, 0);

  c.run('dirty = false');
  c.run('clearTimeout(saveTimer)');
  const read = deferred();
  c.get('impl').storeLoadAll = (opts) => read.p.then(() => (opts && opts.guard && c.get('dirty') ? { dropped: true } : { empty: false }));
  await c.clock.tick(15000);
  const la = c.calls('storeLoadAll');
  assert.equal(la.length, 1);
  assert.ok(la[0].args[0] && la[0].args[0].guard, 'the offline retry passes the save guard to the full load');
  edit(c, 'm2', 'e');                              // the user edits while the load reads
  read.resolve();
  await c.clock.tick(0);
  assert.equal(c.get('Store.offline'), true, 'a dropped load changes nothing');
  assert.notEqual(line(c)[0], 'Wieder online');
  assert.equal(c.get('entry(db.teams[0], "2026-03-10", "m2").s'), 'e');
  c.close();
});

test('a poll still waiting for its answer makes the next tick skip', async () => {
  const c = await signedIn(LEAD);
  const slow = deferred();
  c.get('impl').storePollMonth = () => slow.p;
  await c.clock.tick(15000);
  await c.clock.tick(15000);
  assert.equal(polls(c).length, 1);
  slow.resolve(false);
  await c.clock.tick(15000);
  assert.equal(polls(c).length, 2);
  c.close();
});

test('the poll while offline reconnects: "Wieder online"', async () => {
  const c = await signedIn(LEAD);
  c.run('Store.offline = true');
  await c.clock.tick(15000);
  assert.equal(c.calls('flushCachedPending').length, 1);
  assert.equal(c.get('Store.offline'), false);
  assert.deepEqual(line(c), ['Wieder online', false]);
  c.close();
});

test('loadLeaderData: flush failures, offline fallback and its errors', async () => {
  const c = await signedIn(STAFF);
  const impl = c.get('impl');
  const cases = [
    { name: 'service failure in the flush is ignored', flush: () => { throw svcErr(400, 'x'); }, load: () => ({ empty: false }), offline: false },
    { name: 'network failure falls back to the copy', flush: () => { throw netErr(); }, cache: true, offline: true,
      toast: 'Offline – du siehst den zuletzt gespeicherten Stand' },
    { name: 'no copy', load: () => { throw netErr(); }, cache: false, error: 'Keine Internetverbindung und noch keine Offline-Kopie vorhanden.' },
    { name: 'service failure of the load passes on', load: () => { throw svcErr(500, 'Serverfehler'); }, error: 'Serverfehler' },
  ];
  for (const k of cases) {
    c.run('Store.offline = false; $("#toast").textContent = ""');
    impl.flushCachedPending = k.flush || (() => 0);
    impl.storeLoadAll = k.load || (() => ({ empty: false }));
    impl.useCacheOffline = () => k.cache;
    let err = null;
    try { await c.get('loadLeaderData()'); } catch (e) { err = e.message; }
    assert.equal(err, k.error || null, k.name);
    if (!k.error) assert.equal(c.get('Store.offline'), k.offline, k.name);
    if (k.toast) assert.equal(c.get('$("#toast").textContent'), k.toast, k.name);
  }
  c.close();
});

test('a load that ended the session (refused refresh) does not fall back to the offline copy', async () => {
  const c = await signedIn(LEAD);
  c.get('impl').storeLoadAll = () => { c.run('session = null'); throw new Error('Anmeldung abgelaufen – bitte neu anmelden.'); };
  c.get('impl').useCacheOffline = () => true;
  await assert.rejects(c.get('loadLeaderData()'), /Anmeldung abgelaufen/);
  assert.equal(c.calls('useCacheOffline').length, 0);
  assert.equal(c.get('Store.offline'), false);
  c.close();
});

test('a save ended by a refused session refresh stays quiet: no offline state, no retry', async () => {
  const c = await signedIn(LEAD);
  c.get('impl').storeSync = () => { c.run('session = null'); throw new Error('Anmeldung abgelaufen – bitte neu anmelden.'); };
  edit(c);
  await c.clock.tick(500);
  assert.equal(c.get('Store.offline'), false);
  assert.notEqual(line(c)[0], 'Offline – wird nachgeholt');
  assert.ok(!c.clock.pending().includes(15000));
  c.close();
});

test('loadLeaderData: staff sync the lead list, others do not; the first team becomes current', async () => {
  for (const [sess, syncs] of [[STAFF, 1], [LEAD, 0]]) {
    const c = await signedIn(sess);
    c.get('impl').storeSync = () => { throw svcErr(403, 'nein'); };   // ignored
    c.run('currentTeamId = "gone"');
    await c.get('loadLeaderData()');
    assert.equal(c.calls('storeSync').length, syncs, sess.name);
    assert.equal(c.get('currentTeamId'), 't1');
    assert.ok(c.calls('saveCache').length >= 1);
    c.close();
  }
});

test('afterLogin: save line, search view for users without teams, load failure toast', async () => {
  const c = await signedIn(LEAD);
  c.get('impl').useCacheOffline = () => true;
  c.get('impl').storeLoadAll = () => { throw netErr(); };
  await c.get('afterLogin()');
  assert.deepEqual(line(c), ['Offline', true]);
  c.get('impl').storeLoadAll = () => { throw svcErr(500, 'kaputt'); };
  await c.get('afterLogin()');
  assert.deepEqual(line(c), ['Laden fehlgeschlagen', true]);
  assert.equal(c.get('$("#toast").textContent'), 'Laden fehlgeschlagen: kaputt');
  c.get('impl').storeLoadAll = () => { c.run('db.teams = []'); return { empty: false }; };
  await c.get('afterLogin()');
  assert.equal(c.get('currentView'), 'search');
  assert.deepEqual(line(c), ['Bereit', false]);
  c.close();
});

test('init: empty model, current month, gate without session, afterLogin with one', async () => {
  const c = await boot();
  const now = new Date();
  assert.equal(c.get('viewY'), now.getFullYear());
  assert.equal(c.get('viewM'), now.getMonth());
  assert.equal(c.get('db.teams.length + db.categories.length'), 0);
  assert.equal(c.calls('storeLoadAll').length, 0);
  c.close();
  const d = await boot({ session: LEAD });
  assert.equal(d.calls('flushCachedPending').length, 1);
  assert.equal(d.calls('storeLoadAll').length, 1);
  d.close();
});

test('first setup in web mode seeds four categories and uploads everything', async () => {
  const c = await signedIn(STAFF);
  c.get('impl').storeLoadAll = () => ({ empty: true });
  let snap = null;
  c.get('impl').storeSync = () => { snap = JSON.parse(JSON.stringify(c.get('Store.snapshot'))); return 9; };
  await c.get('loadLeaderData()');
  assert.deepEqual(snap, { cfg: null, cats: {}, teams: {}, months: {} });
  assert.deepEqual(JSON.parse(JSON.stringify(c.get('db.categories.map(x => x.name)'))),
    ['Rainbow Six Siege', 'Overwatch 2', 'Apex Legends', 'Counter-Strike 2']);
  assert.equal(c.get('Object.keys(Store.allLoaded).length'), 4);
  assert.equal(c.get('currentTeamId'), c.get('db.teams[0].id'));
  assert.equal(c.fetch.calls.filter((x) => x.url.includes('/api/data')).length, 0, 'web mode never asks for local data');
  c.close();
});

test('first setup in desktop mode offers the local data file and uploads it with Overwatch 2', async () => {
  const local = { teams: [
    { id: 'a', name: 'Valorant', color: '#ef4444', members: [{ id: 'm1', name: 'A' }], days: { '2025-04-02': { m: { m1: { s: 'a' } } } } },
    { id: 'b', name: 'League' }, { id: 'c', name: 'Rocket League' }] };
  for (const accept of [true, false]) {
    const c = await signedIn(STAFF, { exe: true,
      routes: (url) => (url.endsWith('/api/data') ? { body: { version: 3, saved: 'x', data: local } } : null) });
    c.get('impl').storeLoadAll = () => ({ empty: true });
    const p = c.get('loadLeaderData()');
    await c.clock.tick(0);
    assert.equal(c.get('$("#dlgTitle").textContent'), 'Vorhandene Daten übernehmen?');
    assert.equal(c.get('$("#dlgBody").textContent'), 'Die gemeinsame Datenbank ist noch leer. Auf diesem PC gibt es Anwesenheitslisten (3 Teams). Sollen sie jetzt hochgeladen werden, damit alle Teamleiter sie sehen?');
    const labels = [...c.window.document.querySelectorAll('#dlgActions button')].map((b) => b.textContent);
    assert.deepEqual(labels, ['Leer starten', 'Hochladen']);
    c.window.document.querySelectorAll('#dlgActions button')[accept ? 1 : 0].click();
    await p;
    const cats = JSON.parse(JSON.stringify(c.get('db.categories.map(x => x.name)')));
    if (accept) {
      assert.deepEqual(cats, ['Valorant', 'Overwatch 2', 'League', 'Rocket League']);
      assert.equal(c.get('$("#toast").textContent'), 'Daten hochgeladen – jetzt für alle Teamleiter sichtbar');
      assert.deepEqual(JSON.parse(JSON.stringify(c.get('[...Store.loaded[db.teams[0].id]]'))), ['2025-04']);
    } else {
      assert.deepEqual(cats, ['Rainbow Six Siege', 'Overwatch 2', 'Apex Legends', 'Counter-Strike 2']);
    }
    assert.equal(c.calls('storeSync').length, 1);
    c.close();
  }
});

test('version comparison', () => {
  return boot().then((c) => {
    const cases = [['1.10.0', '1.9.9', true], ['1.3', '1.3.0', false], ['1.3.0', '1.3', false], [undefined, '0.0.1', false],
      ['2.0.0', undefined, true], ['1.3.1', '1.3.0', true], ['1.2.9', '1.3.0', false], ['1.x.1', '1.0.0', true],
      ['1.0.0.9', '1.0.0', false]];
    for (const [a, b, want] of cases) {
      c.window.__a = [a, b];
      assert.equal(c.get('newer(window.__a[0], window.__a[1])'), want, `${a} vs ${b}`);
    }
    c.close();
  });
});

test('checkUpdate shows the banner for a newer site version, once, desktop mode only', async () => {
  const routes = (url) => {
    if (url.endsWith('/site/version.json')) return { body: { version: '1.4.0', download: '/download/Tavaro-Anwesenheit.zip' } };
    if (url.endsWith('version.json')) return { body: { version: '1.3.9' } };
    return null;
  };
  const c = await boot({ exe: true, routes, setup: (w) => { w.SITE_BASE = 'https://tavaro.example/site'; } });
  await c.get('checkUpdate()');
  const b = c.window.document.getElementById('updBanner');
  assert.equal(b.classList.contains('hidden'), false);
  assert.equal(b.textContent, '⬆ Neue Version 1.4.0 verfügbarJetzt herunterladen');
  const a = b.querySelector('a');
  assert.equal(a.getAttribute('href'), 'https://tavaro.example/site/download/Tavaro-Anwesenheit.zip');
  assert.equal(a.target, '_blank');
  const n = c.fetch.calls.length;
  await c.get('checkUpdate()');
  assert.equal(c.fetch.calls.length, n, 'at most once per page');
  c.close();
  const w = await boot({ routes, setup: (win) => { win.SITE_BASE = 'https://tavaro.example/site'; } });
  await w.get('checkUpdate()');
  assert.equal(w.fetch.calls.length, 0, 'web mode does not check');
  w.close();
});

test('desktop mode: event stream and 5 s ping from script load, before sign-in', async () => {
  const opened = [];
  const c = await boot({ exe: true, routes: () => ({ body: {} }),
    setup: (w) => { w.EventSource = function (url) { opened.push(url); }; } });
  assert.deepEqual(opened, ['/api/events']);
  assert.equal(c.get('session'), null);
  await c.clock.tick(15000);
  const pings = c.fetch.calls.filter((x) => x.url.endsWith('/api/ping'));
  assert.equal(pings.length, 3);
  assert.ok(pings.every((x) => x.method === 'POST'));
  c.close();
  const web = await boot({ setup: (w) => { w.EventSource = function () { opened.push('web'); }; } });
  await web.clock.tick(15000);
  assert.deepEqual(opened, ['/api/events'], 'web mode opens no stream');
  assert.equal(web.fetch.calls.length, 0);
  web.close();
});

test('the save line: the local time as HH:MM, 24 hours; the same text is not set again', async () => {
  const c = await signedIn(LEAD);
  const cases = [[[2026, 0, 2, 9, 5], '09:05'], [[2026, 11, 31, 23, 59], '23:59'], [[2027, 0, 1, 0, 0], '00:00'], [[2026, 5, 1, 12, 30], '12:30']];
  for (const [at, want] of cases) {
    c.window.__at = at;
    const got = c.get(`(() => { const D = Date; Date = class extends D { constructor(...a) { super(...(a.length ? a : window.__at)); } };
      try { return hhmm(); } finally { Date = D; } })()`);
    assert.equal(got, want, JSON.stringify(at));
  }
  c.run('setSaveState("Gespeichert · 09:05"); window.__box = $("#saveState").firstElementChild; window.__text = window.__box.firstChild;');
  c.run('setSaveState("Gespeichert · 09:05")');
  assert.equal(c.get('$("#saveState").firstElementChild.firstChild === window.__text'), true, 'the same text stays the same node');
  c.run('setSaveState("Offline – wird nachgeholt", true)');
  assert.deepEqual(line(c), ['Offline – wird nachgeholt', true]);
  assert.equal(c.get('$("#saveState").firstElementChild === window.__box'), true, 'the text stays in its box');
  c.close();
});
