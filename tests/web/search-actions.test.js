'use strict';
// Writing to the player search: the post, application and profile dialogs, the click
// dispatch, moderation, admission into a team and blocking — what is sent, in which order,
// what the user is told, and that a refusal changes nothing.
const test = require('node:test');
const assert = require('node:assert');
const { closeAll, plainFields, FakeCloud } = require('./store-support');
const { searchClient, seedSearch, postDoc, appDoc, profileDoc, until } = require('./search-kit');

test.afterEach(closeAll);
const HOOK = 'https://discord.com/api/webhooks/1/t';
const DENY = { status: 403, body: { error: { message: 'PERMISSION_DENIED: no' } } };
const DENIED = 'Fehler: Keine Berechtigung (Firestore-Regeln prüfen).';

/// The client on a club that `prep(cloud)` may extend, with a webhook configured; the chat
/// messages it sends land in c.chat.
async function withChat(who, prep) {
  const cloud = new FakeCloud();
  seedSearch(cloud);
  cloud.put('tavaro_config/notify', { webhook: HOOK });
  if (prep) prep(cloud);
  const c = await searchClient(who, { cloud });
  c.chat = [];
  c.cloud.fail = (call) => {
    if (call.url === HOOK) { c.chat.push(JSON.parse(call.body).content); return { status: 204, body: '' }; }
    return c.refuse ? c.refuse(call) : null;
  };
  await c.wait('refreshSearch(false)');
  c.calls.length = 0;
  return c;
}
const writes = (c) => c.calls.filter((x) => x.method !== 'GET' && x.url !== HOOK && !x.url.endsWith(':runQuery'));
const rel = (url) => decodeURIComponent(new URL(url).pathname).replace(/.*\/documents\/?/, '');
const maskOf = (url) => new URL(url).searchParams.getAll('updateMask.fieldPaths');
const bodyOf = (call) => plainFields(JSON.parse(call.body).fields);

test('a lead publishes a post for their team: prefilled dialog, the team choice sets the game, the record sent', async () => {
  const c = await withChat('lead');
  c.run('currentTeamId = "t1";');
  c.click('#sNew');
  assert.strictEqual(c.text('#dlgTitle'), 'Neue Ausschreibung');
  assert.deepStrictEqual(c.json('[...document.querySelectorAll("#pTeamSel option")].map((o) => [o.value, o.textContent])'),
    [['t1', 'Rainbow Six Siege › Team 1']]);
  assert.match(c.text('label[for="pTeamSel"]'), /^Team \*/);
  assert.deepStrictEqual(c.json('["pGame", "pLang", "pRoles"].map((id) => document.getElementById(id).value)'),
    ['Rainbow Six Siege', 'Deutsch', '']);
  assert.strictEqual(c.get('document.getElementById("pTrk").checked'), true);
  assert.deepStrictEqual(c.json('[...document.querySelectorAll("#pGames option")].map((o) => o.value)'),
    ['Rainbow Six Siege', 'Overwatch 2']);
  c.fill({ pGame: 'Valorant', pRoles: '  Support ', pReq: 'ab Gold', pDesc: 'Wir\nspielen' });
  c.run('document.getElementById("pTeamSel").dispatchEvent(new Event("change", { bubbles: true }));');
  assert.strictEqual(c.get('document.getElementById("pGame").value'), 'Rainbow Six Siege');
  c.action('Veröffentlichen');
  await until(() => c.toasts().includes('Ausschreibung veröffentlicht'));
  const [w] = writes(c);
  assert.strictEqual(w.method, 'POST');
  assert.strictEqual(rel(w.url), 'tavaro_gesuche');
  const rec = bodyOf(w);
  assert.ok(/^\d{4}-\d\d-\d\dT/.test(rec.createdAt));
  delete rec.createdAt;
  assert.deepStrictEqual(rec, { game: 'Rainbow Six Siege', roles: 'Support', requirements: 'ab Gold', times: '', age: '',
    language: 'Deutsch', contact: '', description: 'Wir\nspielen', trackerRequired: true, team: 'Team 1', teamId: 't1',
    leadUids: ['u2'], status: 'offen', authorUid: 'u2', authorName: 'Bea Lead' });
  assert.strictEqual(c.dlgOpen(), false);
  await until(() => c.get('posts.length') === 1, 'the quiet refresh');
});

test('post dialog: staff may post without team; a lead must choose one; who may not post is told so', async () => {
  const s = await withChat('staff');
  s.click('#sNew');
  assert.deepStrictEqual(s.json('[...document.querySelectorAll("#pTeamSel option")].map((o) => o.value)'), ['', 't1', 't2']);
  assert.match(s.text('label[for="pTeamSel"]'), /^Team–/);
  s.fill({ pTeamSel: '', pRoles: 'Coach' });
  s.action('Veröffentlichen');
  await until(() => s.toasts().includes('Ausschreibung veröffentlicht'));
  const rec = bodyOf(writes(s)[0]);
  assert.deepStrictEqual([rec.team, rec.teamId, rec.leadUids, rec.authorUid], ['', '', [], 'u1']);

  const l = await withChat('lead');
  l.click('#sNew');
  l.fill({ pRoles: 'Entry' });
  l.run('document.getElementById("pTeamSel").value = "";');
  l.action('Veröffentlichen');
  await until(() => l.toasts().includes('Bitte ein Team wählen.'));
  assert.strictEqual(l.dlgOpen(), true);
  assert.strictEqual(writes(l).length, 0);
  // required fields: the browser's validation keeps the dialog open before anything runs
  l.fill({ pTeamSel: 't1', pRoles: '' });
  l.action('Veröffentlichen');
  await l.settle();
  assert.strictEqual(l.dlgOpen(), true);
  assert.strictEqual(writes(l).length, 0);

  const p = await withChat('plain');
  p.run('editPost(null)');
  assert.deepStrictEqual(p.toasts(), ['Nur Staff und Teamleiter können ausschreiben.']);
  assert.strictEqual(p.dlgOpen(), false);
});

test('editing a post: a lead cannot move it to another team, staff recompute the leads; refusals keep the dialog', async () => {
  const prep = (cl) => cl.put('tavaro_gesuche/p1', postDoc({ leadUids: ['u2', 'old'], language: '' }));
  const l = await withChat('lead', prep);
  l.click('[data-edit="p1"]');
  assert.strictEqual(l.text('#dlgTitle'), 'Ausschreibung bearbeiten');
  assert.strictEqual(l.get('document.getElementById("pTeamSel").disabled'), true);
  assert.strictEqual(l.get('document.getElementById("pLang").value'), '', 'an empty stored language stays empty');
  l.fill({ pRoles: 'Flex' });
  l.action('Speichern');
  await until(() => l.toasts().includes('Gespeichert'));
  const [w] = writes(l);
  assert.strictEqual(w.method, 'PATCH');
  assert.deepStrictEqual(maskOf(w.url), ['game', 'roles', 'requirements', 'times', 'age', 'language', 'contact', 'description',
    'trackerRequired', 'updatedAt']);
  assert.deepStrictEqual(l.cloud.get('tavaro_gesuche/p1').leadUids, ['u2', 'old'], 'the lead list stays');

  const s = await withChat('staff', prep);
  s.click('[data-edit="p1"]');
  assert.strictEqual(s.get('document.getElementById("pTeamSel").disabled'), false);
  assert.strictEqual(s.get('document.getElementById("pTeamSel").value'), 't1');
  s.refuse = (call) => (call.method === 'PATCH' ? DENY : null);
  s.action('Speichern');
  await until(() => s.toasts().includes(DENIED));
  assert.strictEqual(s.dlgOpen(), true, 'the typed values are not lost');
  assert.deepStrictEqual(s.cloud.get('tavaro_gesuche/p1').leadUids, ['u2', 'old']);
  s.refuse = null;
  s.action('Speichern');
  await until(() => s.toasts().includes('Gespeichert'));
  assert.deepStrictEqual(s.cloud.get('tavaro_gesuche/p1').leadUids, ['u2']);
  assert.ok(maskOf(writes(s).pop().url).includes('teamId'));
});

test('applying: tracker required and only http(s); the record, the toast and the chat message', async () => {
  const c = await withChat('plain', (cl) => cl.put('tavaro_gesuche/p1', postDoc({ requirements: 'ab Platin' })));
  c.click('[data-apply="p1"]');
  assert.strictEqual(c.text('#dlgTitle'), 'Bewerbung: Rainbow Six Siege › Team 1');
  assert.strictEqual(c.text('#dlgBody .info'), 'Gesucht: Support · ab Platin');
  assert.deepStrictEqual(c.json('["aName", "aDisc"].map((id) => document.getElementById(id).value)'), ['Paul Player', 'paul#7']);
  assert.match(c.text('label[for="aTrk"]'), /^Tracker-Link \*/);
  assert.deepStrictEqual(c.json('(({ href, target, rel }) => [href.replace(/.*\\//, ""), target, rel])(document.querySelector("#dlgBody a"))'),
    ['datenschutz.html', '_blank', 'noopener noreferrer']);
  c.action('Bewerbung absenden');
  await c.settle();
  assert.strictEqual(c.dlgOpen(), true, 'the required tracker link is missing');
  c.fill({ aTrk: 'ftp://files.example.org/me' });
  c.action('Bewerbung absenden');
  await until(() => c.toasts().includes('Der Tracker-Link muss mit https:// beginnen'));
  assert.strictEqual(c.dlgOpen(), true);
  assert.strictEqual(writes(c).length, 0);
  c.refuse = (call) => (call.method === 'POST' && call.url.endsWith('tavaro_bewerbungen') ? DENY : null);
  c.fill({ aTrk: 'http://r6.tracker.network/paul', aKd: '1.15', aRank: 'Platin 2', aMsg: 'Hi' });
  c.action('Bewerbung absenden');
  await until(() => c.toasts().includes('Senden fehlgeschlagen: Keine Berechtigung (Firestore-Regeln prüfen).'));
  assert.strictEqual(c.dlgOpen(), true);
  assert.deepStrictEqual(c.chat, []);
  c.refuse = null;
  c.action('Bewerbung absenden');
  await until(() => c.chat.length === 1);
  assert.ok(c.toasts().includes('Bewerbung abgeschickt – sie wird geprüft und dann an die Teamleitung weitergegeben.'));
  const rec = bodyOf(writes(c).pop());
  delete rec.createdAt;
  assert.deepStrictEqual(rec, { uid: 'u4', leadUids: ['u2'], postId: 'p1', postTitle: 'Rainbow Six Siege › Team 1: Support',
    name: 'Paul Player', discord: 'paul#7', tracker: 'http://r6.tracker.network/paul', kd: '1.15', rank: 'Platin 2', age: '',
    roles: '', message: 'Hi' });
  assert.deepStrictEqual(c.chat, ['📥 **Neue Bewerbung** (wartet auf Freigabe) für Rainbow Six Siege › Team 1: Support\n'
    + '👤 Paul Player · Discord: paul#7\n🏆 Platin 2 · KD 1.15']);
  await c.settle();
  assert.strictEqual(c.get('ownApps.length'), 0, 'the own box shows it only after the next refresh');

  // a post without tracker rule and without team; no rank or KD: two lines
  const d = await withChat('plain', (cl) => cl.put('tavaro_gesuche/p2', postDoc({ team: '', teamId: '', leadUids: [],
    trackerRequired: false })));
  d.click('[data-apply="p2"]');
  assert.strictEqual(d.text('#dlgTitle'), 'Bewerbung: Rainbow Six Siege');
  assert.match(d.text('label[for="aTrk"]'), /^Tracker-Link \(optional\)/);
  d.action('Bewerbung absenden');
  await until(() => d.chat.length === 1);
  assert.deepStrictEqual(bodyOf(writes(d).pop()).leadUids, []);
  assert.deepStrictEqual(d.chat, ['📥 **Neue Bewerbung** (wartet auf Freigabe) für Rainbow Six Siege: Support\n👤 Paul Player · Discord: paul#7']);
});

test('the own profile: submitted whole and unreleased, changed again, refused tracker, removed', async () => {
  const c = await withChat('plain');
  c.click('#sMine');
  assert.strictEqual(c.text('#dlgTitle'), 'Ich suche ein Team');
  assert.deepStrictEqual(c.texts('#dlgActions button'), ['Abbrechen', 'Teamsuche veröffentlichen']);
  assert.deepStrictEqual(c.json('[...document.querySelectorAll("#tGames option")].map((o) => o.value)'),
    ['Rainbow Six Siege', 'Overwatch 2', 'Apex Legends', 'Counter-Strike 2']);
  assert.deepStrictEqual(c.json('["tName", "tDisc", "tLang"].map((id) => document.getElementById(id).value)'),
    ['Paul Player', 'paul#7', 'Deutsch']);
  c.fill({ tGame: 'Apex Legends', tRoles: 'Support', tTrk: 'ftp://x.example' });
  c.action('Teamsuche veröffentlichen');
  await until(() => c.toasts().includes('Der Tracker-Link muss mit https:// beginnen'));
  assert.strictEqual(writes(c).length, 0);
  c.fill({ tTrk: 'https://apex.tracker.gg/paul' });
  c.action('Teamsuche veröffentlichen');
  await until(() => c.chat.length === 1);
  const w = writes(c)[0];
  assert.deepStrictEqual([w.method, rel(w.url), maskOf(w.url)], ['PATCH', 'tavaro_teamsuche/u4', []]);
  assert.ok(c.toasts().includes('Teamsuche eingereicht – sobald der Staff sie freigibt, sehen sie alle Teamleiter.'));
  assert.deepStrictEqual(c.chat, ['🙋 **Neue Teamsuche** (wartet auf Freigabe): Paul Player sucht ein Team in Apex Legends (Support)\nDiscord: paul#7']);
  await until(() => c.get('!!mySearch'), 'the refresh');
  // released meanwhile; saving again makes it wait and drops approvedBy
  c.cloud.put('tavaro_teamsuche/u4', Object.assign(c.cloud.get('tavaro_teamsuche/u4'), { approved: true, approvedBy: 'Sina' }));
  await c.wait('refreshSearch(true)');
  c.click('[data-ts-edit]');
  assert.strictEqual(c.text('#dlgTitle'), 'Meine Teamsuche bearbeiten');
  assert.deepStrictEqual(c.texts('#dlgActions button'), ['Entfernen', 'Abbrechen', 'Speichern']);
  c.fill({ tRoles: '' });
  c.action('Speichern');
  await until(() => c.chat.length === 2);
  assert.ok(c.toasts().includes('Teamsuche aktualisiert – sie wird erneut vom Staff geprüft'));
  assert.strictEqual(c.chat[1], '🙋 **Geänderte Teamsuche** (wartet auf Freigabe): Paul Player sucht ein Team in Apex Legends\nDiscord: paul#7');
  const stored = c.cloud.get('tavaro_teamsuche/u4');
  assert.strictEqual(stored.approved, false);
  assert.ok(!('approvedBy' in stored));
  await until(() => c.text('#ownSearch .ts-text').startsWith('Deine Teamsuche wird geprüft'), 'the waiting banner');
  // a refused save: no chat message, dialog stays
  c.click('#sMine');
  c.refuse = (call) => (call.method === 'PATCH' ? DENY : null);
  c.action('Speichern');
  await until(() => c.toasts().includes(DENIED));
  assert.strictEqual(c.chat.length, 2);
  c.refuse = null;
  c.action('Entfernen');
  await until(() => c.toasts().includes('Teamsuche entfernt'));
  assert.strictEqual(c.cloud.get('tavaro_teamsuche/u4'), undefined);
  await until(() => c.get('mySearch') === null);
});

test('dispatch: toggling and deleting posts, removing profiles, with confirmations and refusals', async () => {
  const c = await withChat('staff', (cl) => {
    cl.put('tavaro_gesuche/p1', postDoc());
    cl.put('tavaro_teamsuche/u4', profileDoc());
    cl.put('tavaro_teamsuche/u1', profileDoc({ name: 'Sina' }));
  });
  c.click('[data-toggle="p1"]');
  await until(() => c.cloud.get('tavaro_gesuche/p1').status === 'besetzt');
  assert.deepStrictEqual(maskOf(writes(c)[0].url), ['status', 'updatedAt']);
  await until(() => c.text('[data-post-id="p1"] [data-toggle]') === 'Wieder öffnen');
  c.click('[data-toggle="p1"]');
  await until(() => c.cloud.get('tavaro_gesuche/p1').status === 'offen');
  assert.deepStrictEqual(c.toasts(), [], 'toggling shows no toast');
  // a refusal changes nothing
  c.refuse = (call) => (call.method !== 'GET' ? DENY : null);
  await until(() => c.text('[data-post-id="p1"] [data-toggle]') === 'Als besetzt markieren');
  c.click('[data-toggle="p1"]');
  await until(() => c.toasts().includes(DENIED));
  assert.strictEqual(c.get('posts[0].status'), 'offen');
  c.refuse = null;
  c.click('[data-del="p1"]');
  assert.deepStrictEqual([c.text('#dlgTitle'), c.text('#dlgBody'), c.texts('#dlgActions button')],
    ['Ausschreibung löschen?', '„Rainbow Six Siege: Support“ wird für alle entfernt.', ['Abbrechen', 'Löschen']]);
  c.action('Abbrechen');
  await c.settle();
  assert.ok(c.cloud.get('tavaro_gesuche/p1'));
  c.click('[data-del="p1"]');
  c.action('Löschen');
  await until(() => c.toasts().includes('Gelöscht'));
  assert.strictEqual(c.cloud.get('tavaro_gesuche/p1'), undefined);
  // profiles: the own one and another's
  c.run('searchMode = "players"; renderSearch();');
  c.click('#ownSearch [data-ts-del]');
  assert.deepStrictEqual([c.text('#dlgTitle'), c.text('#dlgBody')],
    ['Teamsuche entfernen?', 'Deine Teamsuche wird gelöscht. Du kannst jederzeit eine neue erstellen.']);
  c.action('Abbrechen');
  await c.settle();
  c.click('[data-ts-id="u4"] [data-ts-del]');
  assert.strictEqual(c.text('#dlgBody'), 'Diese Teamsuche wird für alle entfernt.');
  c.action('Entfernen');
  await until(() => c.toasts().includes('Teamsuche entfernt'));
  assert.strictEqual(c.cloud.get('tavaro_teamsuche/u4'), undefined);
  assert.ok(c.cloud.get('tavaro_teamsuche/u1'));
});

test('moderation: releasing applications and profiles, rejecting and deleting applications', async () => {
  const c = await withChat('staff', (cl) => {
    cl.put('tavaro_gesuche/p1', postDoc());
    cl.put('tavaro_bewerbungen/a1', appDoc());
    cl.put('tavaro_bewerbungen/a2', appDoc({ leadUids: [], postId: 'gone', createdAt: '2026-03-01T00:00:00.000Z' }));
    cl.put('tavaro_teamsuche/u4', profileDoc());
  });
  c.run('searchMode = "apps"; renderSearch();');
  c.click('[data-app-ok="a1"]');
  await until(() => c.toasts().includes('Freigegeben – die Teamleitung sieht die Bewerbung jetzt'));
  let w = writes(c).pop();
  assert.deepStrictEqual(maskOf(w.url), ['visibleTo', 'approved', 'approvedBy']);
  assert.deepStrictEqual(bodyOf(w), { visibleTo: ['u2'], approved: true, approvedBy: 'Sina Staff' });
  await until(() => c.get('apps.find((a) => a.id === "a1").approved === true'), 'the refresh');
  c.click('[data-app-ok="a2"]');
  await until(() => c.toasts().includes('Freigegeben (diese Ausschreibung hat keine Teamleitung, nur Staff sieht sie)'));
  assert.deepStrictEqual(c.cloud.get('tavaro_bewerbungen/a2').visibleTo, []);
  await until(() => c.count('[data-reject="a2"]') === 1);
  c.click('[data-reject="a2"]');
  assert.deepStrictEqual([c.text('#dlgTitle'), c.text('#dlgBody'), c.texts('#dlgActions button')],
    ['Bewerbung ablehnen?', 'Die Bewerbung von Paul wird als „Abgelehnt“ markiert. Paul sieht den Status in der Spielersuche.',
      ['Abbrechen', 'Ablehnen']]);
  c.action('Ablehnen');
  await until(() => c.toasts().includes('Bewerbung abgelehnt'));
  w = writes(c).pop();
  assert.deepStrictEqual(maskOf(w.url), ['status', 'decidedBy', 'decidedAt']);
  assert.deepStrictEqual([bodyOf(w).status, bodyOf(w).decidedBy], ['abgelehnt', 'Sina Staff']);
  await until(() => c.get('document.querySelector("[data-app-id=a2]").classList.contains("app-done")'), 'the dimmed row');
  c.click('[data-del-app="a2"]');
  assert.deepStrictEqual([c.text('#dlgTitle'), c.text('#dlgBody')], ['Bewerbung löschen?', 'Die Bewerbung wird endgültig gelöscht.']);
  c.action('Löschen');
  await until(() => c.cloud.get('tavaro_bewerbungen/a2') === undefined);
  await until(() => c.get('apps.length') === 1);
  c.run('searchMode = "players"; renderSearch();');
  c.click('[data-ts-ok="u4"]');
  await until(() => c.toasts().includes('Teamsuche freigegeben – alle Teamleiter sehen sie jetzt'));
  assert.deepStrictEqual(bodyOf(writes(c).pop()), { approved: true, approvedBy: 'Sina Staff' });
  // a refused release is reported and changes nothing
  c.cloud.put('tavaro_teamsuche/u5', profileDoc({ name: 'Ines' }));
  await c.wait('refreshSearch(true)');
  c.refuse = (call) => (call.method === 'PATCH' ? DENY : null);
  const before = c.json('tsList');
  c.click('[data-ts-ok="u5"]');
  await until(() => c.toasts().includes(DENIED));
  assert.deepStrictEqual(c.json('tsList'), before);
});

test('admission: linked member appended and saved before the status; fill option; chat message and toast', async () => {
  const c = await withChat('lead', (cl) => {
    cl.put('tavaro_gesuche/p1', postDoc());
    cl.put('tavaro_bewerbungen/a1', appDoc({ approved: true, visibleTo: ['u2'], roles: 'Entry' }));
  });
  c.run('searchMode = "apps"; renderSearch();');
  c.click('[data-accept="a1"]');
  assert.strictEqual(c.text('#dlgTitle'), 'Bewerbung von Paul annehmen');
  assert.strictEqual(c.text('#dlgBody .info'), 'Paul wird als Spieler ins Team aufgenommen und sieht in der Spielersuche, dass '
    + 'die Bewerbung angenommen wurde.');
  assert.deepStrictEqual(c.json('["acTeam", "acName", "acRole"].map((id) => document.getElementById(id).value)'), ['t1', 'Paul', 'Entry']);
  assert.deepStrictEqual(c.texts('#dlgBody .chk'), ['Konto verknüpfen – Paul sieht das Team (nur ansehen)',
    'Ausschreibung „Support“ als besetzt markieren']);
  assert.deepStrictEqual(c.json('[document.getElementById("acLink").checked, document.getElementById("acFill").checked]'), [true, false]);
  c.fill({ acName: 'Paul Neu', acFill: true });
  c.action('Annehmen & aufnehmen');
  await until(() => c.chat.length === 1, 'the chat message');
  const order = writes(c).map((x) => x.method + ' ' + (x.url.endsWith(':commit') ? 'commit' : rel(x.url)));
  assert.deepStrictEqual(order, ['POST commit', 'PATCH tavaro_bewerbungen/a1', 'PATCH tavaro_gesuche/p1']);
  const team = c.cloud.get('tavaro_teams/t1');
  const added = Object.values(team.members).find((m) => m.uid === 'u4');
  assert.deepStrictEqual(added, { name: 'Paul Neu', nick: 'Paul', role: 'Entry', active: true, order: 3, uid: 'u4', email: '', perm: 'view' });
  assert.strictEqual(team.lastJoin, 'u4');
  assert.deepStrictEqual(team.accessUids, ['u2', 'u3', 'u4']);
  const app = c.cloud.get('tavaro_bewerbungen/a1');
  assert.deepStrictEqual([app.status, app.decidedBy, app.teamName], ['angenommen', 'Bea Lead', 'Rainbow Six Siege › Team 1']);
  assert.strictEqual(c.cloud.get('tavaro_gesuche/p1').status, 'besetzt');
  assert.deepStrictEqual(c.chat, ['✅ **Paul Neu** wurde in Rainbow Six Siege › Team 1 aufgenommen (von Bea Lead).']);
  assert.ok(c.toasts().includes('Paul Neu ist jetzt im Team Team 1'));
  assert.strictEqual(c.get('dirty'), false, 'the model counts as saved');
});

test('admission: an inactive linked member comes back; without linking a plain member; no team; failures', async () => {
  const inactive = (cl) => {
    const t = cl.get('tavaro_teams/t1');
    t.members.m4 = { name: 'Paula', nick: 'P', role: 'Coach', active: false, order: 3, uid: 'u4', email: '', perm: 'lead' };
    cl.put('tavaro_teams/t1', t);
    cl.put('tavaro_bewerbungen/a1', appDoc({ approved: true, visibleTo: ['u2'] }));
  };
  const c = await withChat('staff', inactive);
  c.run('searchMode = "apps"; renderSearch();');
  c.click('[data-accept="a1"]');
  assert.strictEqual(c.count('#acFill'), 0, 'the post is not loaded: no fill option');
  c.action('Annehmen & aufnehmen');
  await until(() => c.cloud.get('tavaro_bewerbungen/a1').status === 'angenommen');
  const t = c.cloud.get('tavaro_teams/t1');
  assert.strictEqual(Object.keys(t.members).length, 4, 'no second member');
  assert.deepStrictEqual([t.members.m4.active, t.members.m4.perm, t.members.m4.name, t.members.m4.role], [true, 'lead', 'Paula', 'Coach']);

  const u = await withChat('staff', (cl) => cl.put('tavaro_bewerbungen/a1', appDoc()));
  u.run('searchMode = "apps"; renderSearch();');
  u.click('[data-accept="a1"]');
  u.fill({ acLink: false, acTeam: 't2' });
  u.action('Annehmen & aufnehmen');
  await until(() => u.cloud.get('tavaro_bewerbungen/a1').status === 'angenommen');
  const t2 = u.cloud.get('tavaro_teams/t2');
  assert.deepStrictEqual(Object.values(t2.members).map((m) => [m.name, m.uid, m.perm]), [['Paul', '', '']]);
  assert.strictEqual(t2.lastJoin, '');
  assert.strictEqual(u.cloud.get('tavaro_bewerbungen/a1').teamName, 'Overwatch 2 › Team 1');

  // a refused save: nothing admitted, the team as before, the application still open
  const f = await withChat('lead', (cl) => {
    cl.put('tavaro_bewerbungen/a1', appDoc({ approved: true, visibleTo: ['u2'] }));
    cl.put('tavaro_gesuche/p1', postDoc({ authorUid: 'u1' }));
    cl.put('tavaro_gesuche/p2', postDoc({ status: 'besetzt' }));
    cl.put('tavaro_bewerbungen/a2', appDoc({ approved: true, visibleTo: ['u2'], postId: 'p2' }));
  });
  f.run('searchMode = "apps"; renderSearch();');
  for (const id of ['a1', 'a2']) {
    f.click(`[data-accept="${id}"]`);
    assert.strictEqual(f.count('#acFill'), 0, id + ': only the owner of an open post may mark it filled');
    f.action('Abbrechen');
    await f.settle();
  }
  f.click('[data-accept="a1"]');
  f.refuse = (call) => (call.url.endsWith(':commit') ? DENY : null);
  f.action('Annehmen & aufnehmen');
  await until(() => f.toasts().includes('Aufnehmen fehlgeschlagen: Keine Berechtigung (Firestore-Regeln prüfen).'));
  assert.strictEqual(f.get('teamById("t1").members.length'), 3);
  assert.strictEqual(f.cloud.get('tavaro_bewerbungen/a1').status, undefined);
  assert.ok(!writes(f).some((x) => x.url.includes('tavaro_bewerbungen')));
  // a refused status: the saved member stays
  f.refuse = (call) => (call.url.includes('tavaro_bewerbungen/') && call.method === 'PATCH' ? DENY : null);
  await until(() => !f.get('saving') && !f.get('saveTimer'));
  f.click('[data-accept="a1"]');
  f.action('Annehmen & aufnehmen');
  await until(() => f.toasts().filter((x) => x.startsWith('Aufnehmen fehlgeschlagen')).length === 2);
  assert.ok(Object.values(f.cloud.get('tavaro_teams/t1').members).some((m) => m.uid === 'u4'));
  assert.strictEqual(f.cloud.get('tavaro_bewerbungen/a1').status, undefined);

  const v = await withChat('viewer');
  v.run('acceptApp({ id: "a9", name: "X", uid: "u9" })');
  assert.deepStrictEqual(v.toasts(), ['Du leitest kein Team.']);
  assert.strictEqual(v.dlgOpen(), false);
});

test('blocking: only staff, never oneself; the record, the profile gone, open applications rejected', async () => {
  const c = await withChat('staff', (cl) => {
    cl.put('tavaro_teamsuche/u4', profileDoc());
    cl.put('tavaro_bewerbungen/a1', appDoc());
    cl.put('tavaro_bewerbungen/a2', appDoc({ approved: true, visibleTo: ['u2'], status: 'offen' }));
    cl.put('tavaro_bewerbungen/a3', appDoc({ status: 'angenommen' }));
    cl.put('tavaro_bewerbungen/a4', appDoc({ uid: 'u5' }));
  });
  c.run('blockUser("u1", "Sina")');
  assert.deepStrictEqual(c.toasts(), ['Du kannst dich nicht selbst sperren.']);
  assert.strictEqual(c.dlgOpen(), false);
  c.run('searchMode = "apps"; renderSearch();');
  c.click('[data-app-id="a1"] [data-block]');
  assert.strictEqual(c.text('#dlgTitle'), 'Paul blockieren?');
  assert.strictEqual(c.text('#dlgBody .info'), 'Paul kann sich danach nicht mehr bewerben und keine Teamsuche mehr erstellen. Die '
    + 'aktuelle Teamsuche wird entfernt, offene Bewerbungen werden abgelehnt. Entsperren kannst du unter „Rollen & Konten“.');
  assert.deepStrictEqual(c.texts('#dlgActions button'), ['Abbrechen', 'Blockieren']);
  c.refuse = (call) => (call.url.includes('tavaro_blocked') ? DENY : null);
  c.fill({ blReason: '  Spam  ' });
  c.action('Blockieren');
  await until(() => c.toasts().includes(DENIED));
  assert.strictEqual(writes(c).length, 1, 'nothing after a refused block');
  c.refuse = null;
  c.action('Blockieren');
  await until(() => c.toasts().includes('Paul wurde blockiert'));
  const b = c.cloud.get('tavaro_blocked/u4');
  assert.deepStrictEqual([b.name, b.reason, b.by], ['Paul', 'Spam', 'Sina Staff']);
  assert.strictEqual(c.cloud.get('tavaro_teamsuche/u4'), undefined);
  assert.deepStrictEqual(['a1', 'a2', 'a3', 'a4'].map((id) => c.cloud.get('tavaro_bewerbungen/' + id).status),
    ['abgelehnt', 'abgelehnt', 'angenommen', undefined]);
  // without a name: "Person"
  c.run('blockUser("u7", "")');
  assert.strictEqual(c.text('#dlgTitle'), 'Person blockieren?');
  assert.match(c.text('#dlgBody .info'), /^Diese Person kann sich danach/);
  c.action('Abbrechen');
  const l = await withChat('lead');
  l.run('blockUser("u4", "Paul")');
  assert.strictEqual(l.dlgOpen(), false);
  assert.deepStrictEqual(l.toasts(), []);
});
