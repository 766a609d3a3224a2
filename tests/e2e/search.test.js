// The player search in web mode against the real tavaro-cloud, with four accounts: a lead posts
// for the team, the player applies, staff release, only that post's lead sees it and admits the
// player into the team, the player's team-search profile waits for staff and reaches both leads,
// staff block the player — while the chat webhook receives exactly three messages (answered in
// the browser, nothing leaves the machine) and a staff browser shows the desktop notification.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const s = require('./lib/search');

let cloud;
let club;
before(async () => {
  cloud = await h.startCloud();
  club = await s.seedSearchClub(cloud);
});
after(async () => { await h.closeBrowser(); if (cloud) await cloud.stop(); });

const apps = () => h.listDocs(cloud, club.staff.idToken, 'tavaro_bewerbungen');

test('posts are readable without a token, and nothing else of the player search is', async () => {
  await h.putDoc(cloud, club.staff.idToken, 'tavaro_gesuche/pPublic', { game: h.S('X'), status: h.S('offen'), authorUid: h.S(club.staff.uid) });
  const list = await h.call('GET', `${cloud.docs}/tavaro_gesuche?pageSize=300`);
  assert.equal(list.status, 200);
  assert.deepEqual(list.json.documents.map((d) => d.name.split('/').pop()), ['pPublic']);
  assert.equal((await h.call('GET', `${cloud.docs}/tavaro_gesuche/pPublic`)).status, 200);
  for (const col of ['tavaro_bewerbungen', 'tavaro_teamsuche', 'tavaro_blocked']) {
    assert.equal((await h.call('GET', `${cloud.docs}/${col}?pageSize=300`)).status, 403, col);
  }
  // the client loads them without a token: the page before sign-in shows the gate only, so the
  // load is made in the page with the session removed
  const page = await h.openPage(cloud.base + '/');
  await page.waitForSelector('#authGate:not(.hidden)');
  const n = await page.evaluate(async () => { /* global loadPosts, posts */ await loadPosts(); return posts.map((p) => p.id); });
  assert.deepEqual(n, ['pPublic']);
  const req = page.cloudRequests.find((r) => r.url.includes('tavaro_gesuche?pageSize=300'));
  assert.equal(req.auth, '', 'sent without a token');
  await page.context().close();
  await h.call('DELETE', `${cloud.docs}/tavaro_gesuche/pPublic`, { token: club.staff.idToken });
});

test('post, apply, release, admit, team search, block: four accounts, three chat messages, one notification', async () => {
  // A second staff browser stays on the team view with its clock under the test's control: its
  // background check shows the desktop notification.
  const watch = await s.openAs(cloud, club.staff, { clock: true });
  assert.equal(await watch.evaluate(() => Notification.permission), 'granted');
  // Its first load of the player search counts all there is (nothing) as seen. Then its clock
  // stops: the check runs when the test moves the clock, and not on its own once this test has
  // run for two minutes (a loaded machine), when only some of the news would be there.
  await watch.waitForFunction((uid) => /* global searchLoading */ !searchLoading && localStorage.getItem('tvr_seen_' + uid) !== null, club.staff.uid);
  await h.pauseClock(watch);

  // 1. lead1 posts for the team
  const lead1 = await s.openAs(cloud, club.lead1);
  await s.openSearch(lead1);
  await lead1.click('#sNew');
  assert.deepEqual(await lead1.$$eval('#pTeamSel option', (os) => os.map((o) => o.textContent)), ['Rainbow Six Siege › Main']);
  await lead1.fill('#pRoles', 'Support');
  await lead1.fill('#pReq', 'ab Platin');
  await s.dlgAction(lead1, 'Veröffentlichen');
  await s.dlgClosed(lead1);
  await h.waitToast(lead1, /^Ausschreibung veröffentlicht$/);
  const [post] = await h.listDocs(cloud, null, 'tavaro_gesuche');
  assert.deepEqual([post.game, post.team, post.teamId, post.leadUids, post.status, post.authorUid, post.trackerRequired],
    ['Rainbow Six Siege', 'Main', s.TEAM_A, [club.lead1.uid], 'offen', club.lead1.uid, true]);
  await lead1.waitForSelector(`[data-post-id="${post.id}"]`);

  // 2. the player applies: the tracker link is required, ftp refused
  const player = await s.openAs(cloud, club.player);
  await s.waitSearch(player);                   // a player without team starts in the player search
  assert.equal(await player.$$eval('#searchHead [data-mode]', (b) => b.length), 0);
  await player.click(`[data-apply="${post.id}"]`);
  await player.fill('#aDisc', 'paul#1234');
  await s.dlgAction(player, 'Bewerbung absenden');
  assert.equal(await player.evaluate(() => document.getElementById('aTrk').validity.valueMissing), true);
  await player.fill('#aTrk', 'ftp://files.example.org/paul');
  await s.dlgAction(player, 'Bewerbung absenden');
  await h.waitToast(player, /^Der Tracker-Link muss mit https:\/\/ beginnen$/);
  assert.equal(await player.evaluate(() => document.getElementById('dlg').open), true);
  assert.equal((await apps()).length, 0);
  await player.fill('#aTrk', 'https://r6.tracker.network/profile/pc/paul');
  await player.fill('#aKd', '1.15');
  await player.fill('#aRank', 'Platin 2');
  await player.fill('#aMsg', 'Ich spiele seit drei Jahren Support.');
  await s.dlgAction(player, 'Bewerbung absenden');
  await h.waitToast(player, /^Bewerbung abgeschickt – sie wird geprüft und dann an die Teamleitung weitergegeben\.$/);
  let list = await apps();
  assert.equal(list.length, 1);
  const app1 = list[0];
  assert.deepEqual([app1.uid, app1.leadUids, app1.postTitle, app1.name, app1.approved, app1.status],
    [club.player.uid, [club.lead1.uid], 'Rainbow Six Siege › Main: Support', 'Paul Player', undefined, undefined]);
  await s.reloadSearch(player);
  assert.match(await player.textContent('.own-apps'), /Rainbow Six Siege › Main: Support.*⏳ In Prüfung/);

  // 3. staff see it waiting and release it
  const staff = await s.openAs(cloud, club.staff);
  await s.openSearch(staff);
  assert.match(await staff.textContent('#searchHead [data-mode="apps"]'), /📥 Bewerbungen \(1\).*1 zur Freigabe/);
  await s.mode(staff, 'apps');
  assert.equal(await staff.textContent(`[data-app-id="${app1.id}"] .pill`), '⏳ Wartet auf Freigabe');
  await staff.click(`[data-app-ok="${app1.id}"]`);
  await h.waitToast(staff, /^Freigegeben – die Teamleitung sieht die Bewerbung jetzt$/);
  await h.until(async () => (await apps())[0].approved === true, 'the release');
  assert.deepEqual((await apps())[0].visibleTo, [club.lead1.uid]);

  // 4. only that post's lead sees it
  const lead2 = await s.openAs(cloud, club.lead2);
  await s.openSearch(lead2);
  await s.mode(lead2, 'apps');
  assert.equal((await lead2.textContent('#searchBody')).trim(), 'Noch keine Bewerbungen eingegangen.');
  await s.reloadSearch(lead1);
  await s.mode(lead1, 'apps');
  await lead1.waitForSelector(`[data-app-id="${app1.id}"]`);
  assert.equal(await lead1.textContent(`[data-app-id="${app1.id}"] .pill`), 'Offen');
  assert.equal(await lead1.$$eval('#searchHead .new-dot.wait', (b) => b.length), 0, 'leads get no release counters');

  // 5. lead1 admits the player with linking and the fill option
  await lead1.click(`[data-accept="${app1.id}"]`);
  assert.equal(await lead1.isChecked('#acLink'), true);
  await lead1.check('#acFill');
  await s.dlgAction(lead1, 'Annehmen & aufnehmen');
  await h.waitToast(lead1, /^Paul Player ist jetzt im Team Main$/);
  const team = await h.getDoc(cloud, club.staff.idToken, `tavaro_teams/${s.TEAM_A}`);
  const member = Object.values(team.members).find((m) => m.uid === club.player.uid);
  assert.deepEqual([member.name, member.nick, member.perm, member.active], ['Paul Player', 'Paul Player', 'view', true]);
  assert.equal(team.lastJoin, club.player.uid);
  assert.equal(team.access[club.player.uid], 'view');
  list = await apps();
  assert.deepEqual([list[0].status, list[0].decidedBy, list[0].teamName], ['angenommen', 'Lars Lead', 'Rainbow Six Siege › Main']);
  assert.equal((await h.getDoc(cloud, null, `tavaro_gesuche/${post.id}`)).status, 'besetzt');
  // the member appears in the team's grid
  await lead1.click(`.team-item[data-team="${s.TEAM_A}"]`);
  await lead1.waitForFunction(() => [...document.querySelectorAll('#gridWrap .m-name')].some((e) => e.textContent.includes('Paul Player')));

  // 6. the player's own box and the team after the next load
  await player.reload();
  await h.waitApp(player);
  await player.waitForSelector(`.team-item[data-team="${s.TEAM_A}"]`);
  await s.openSearch(player);
  assert.match(await player.textContent('.own-apps'), /✓ Angenommen.*Willkommen im Team! Die Teamleitung meldet sich bei dir\./);

  // 7. the player's team-search profile waits for staff, then both leads see it
  await player.click('#sMine');
  await player.fill('#tGame', 'Rainbow Six Siege');
  await player.fill('#tRoles', 'Support, Flex');
  await player.fill('#tRank', 'Platin 2');
  await player.fill('#tDisc', 'paul#1234');
  await s.dlgAction(player, 'Teamsuche veröffentlichen');
  await h.waitToast(player, /^Teamsuche eingereicht – sobald der Staff sie freigibt, sehen sie alle Teamleiter\.$/);
  await player.waitForSelector('#ownSearch.wait');
  assert.match(await player.textContent('#ownSearch'), /Deine Teamsuche wird geprüft \(Rainbow Six Siege · Support, Flex\)\./);
  await s.reloadSearch(lead2);
  await s.mode(lead2, 'players');
  assert.equal((await lead2.textContent('#searchBody')).trim(), 'Aktuell sucht niemand allgemein ein Team.');
  await s.reloadSearch(staff);
  await s.mode(staff, 'players');
  assert.equal(await staff.textContent(`[data-ts-id="${club.player.uid}"] .pill`), '⏳ Wartet auf Freigabe');
  await staff.click(`[data-ts-ok="${club.player.uid}"]`);
  await h.waitToast(staff, /^Teamsuche freigegeben – alle Teamleiter sehen sie jetzt$/);
  for (const lead of [lead1, lead2]) {
    await s.openSearch(lead);
    await s.mode(lead, 'players');
    await lead.waitForSelector(`[data-ts-id="${club.player.uid}"]`);
    assert.equal(await lead.textContent(`[data-ts-id="${club.player.uid}"] .pill`), 'Sucht Team');
  }

  // 8. a second application (sent over REST as the client sends it, so no chat message);
  // then the staff browser's background check finds 2 applications and 1 profile
  const player2 = await h.restSignIn(cloud, club.player.email);
  const app2 = await h.call('POST', `${cloud.docs}/tavaro_bewerbungen`, { token: player2.idToken, body: { fields: {
    uid: h.S(club.player.uid), leadUids: h.A([club.lead1.uid].map(h.S)), postId: h.S(post.id), postTitle: h.S('Rainbow Six Siege › Main: Support'),
    name: h.S('Paul Player'), discord: h.S(''), createdAt: { timestampValue: new Date().toISOString() },
  } } });
  assert.equal(app2.status, 200, app2.text);
  await watch.clock.fastForward(120000);
  await h.until(() => watch.evaluate(() => window.__notices.length), 'the desktop notification');
  assert.deepEqual(await watch.evaluate(() => window.__notices),
    [{ title: 'Tavaro Spielersuche', body: '2 neue Bewerbungen · 1 neue Teamsuche', icon: 'icon.svg' }]);
  assert.equal(await watch.textContent('#navSearch .nav-badge'), '3');

  // 9. staff block the player: open applications rejected, profile removed, banner, REST refused
  await s.reloadSearch(staff);
  await staff.click(`[data-ts-id="${club.player.uid}"] [data-block]`);
  assert.equal(await staff.textContent('#dlgTitle'), 'Paul Player blockieren?');
  await staff.fill('#blReason', 'Beleidigungen im Discord');
  await s.dlgAction(staff, 'Blockieren');
  await h.waitToast(staff, /^Paul Player wurde blockiert$/);
  const block = await h.getDoc(cloud, club.staff.idToken, `tavaro_blocked/${club.player.uid}`);
  assert.deepEqual([block.name, block.reason, block.by], ['Paul Player', 'Beleidigungen im Discord', 'Sina Staff']);
  assert.equal(await h.getDoc(cloud, club.staff.idToken, `tavaro_teamsuche/${club.player.uid}`), null);
  list = await apps();
  assert.deepEqual(list.map((a) => a.status).sort(), ['abgelehnt', 'angenommen'], 'the open one rejected, the decided one kept');
  await s.reloadSearch(player);
  assert.match(await player.textContent('#blockedBanner'), /⛔Dein Konto ist für Bewerbungen gesperrt\. Bei Fragen wende dich an datenschutz@tavaro\.example\./);
  assert.equal(await player.$$eval('#sMine, [data-apply]', (b) => b.length), 0);
  const refused = await h.call('POST', `${cloud.docs}/tavaro_bewerbungen`, { token: player2.idToken, body: { fields: {
    uid: h.S(club.player.uid), leadUids: h.A([club.lead1.uid].map(h.S)), postId: h.S(post.id), name: h.S('Paul'),
  } } });
  assert.equal(refused.status, 403, 'the service itself refuses a blocked applicant');
  const refusedTs = await h.call('PATCH', `${cloud.docs}/tavaro_teamsuche/${club.player.uid}`, { token: player2.idToken,
    body: { fields: { name: h.S('Paul'), approved: h.B(false) } } });
  assert.equal(refusedTs.status, 403);

  // exactly three chat messages, without token, pinging nobody
  assert.deepEqual(s.chat.map((m) => m.body.content), [
    '📥 **Neue Bewerbung** (wartet auf Freigabe) für Rainbow Six Siege › Main: Support\n👤 Paul Player · Discord: paul#1234\n🏆 Platin 2 · KD 1.15',
    '✅ **Paul Player** wurde in Rainbow Six Siege › Main aufgenommen (von Lars Lead).',
    '🙋 **Neue Teamsuche** (wartet auf Freigabe): Paul Player sucht ein Team in Rainbow Six Siege (Support, Flex)\nDiscord: paul#1234',
  ]);
  for (const m of s.chat) {
    assert.equal(m.url, s.HOOK);
    assert.equal(m.method, 'POST');
    assert.equal(m.headers.authorization, undefined);
    assert.deepEqual([m.body.username, m.body.allowed_mentions], ['Tavaro Anwesenheit', { parse: [] }]);
  }
  for (const p of [watch, lead1, player, staff, lead2]) {
    assert.deepEqual(p.errors, []);
    assert.ok(!p.requests.some((r) => /discord/.test(new URL(r.url).hostname) && r.auth), 'no token to the chat host');
  }
  for (const p of [watch, lead1, player, staff, lead2]) await p.context().close();
});

test('a refusal by the access rules is reported and changes nothing on screen', async () => {
  // lead2 is no author of lead1's post; the page offers no button, so the request is made as
  // the dispatch would make it after a stale render
  const lead2 = await s.openAs(cloud, club.lead2);
  await s.openSearch(lead2);
  const [post] = await h.listDocs(cloud, null, 'tavaro_gesuche');
  const before = await lead2.evaluate(() => JSON.stringify(posts));
  await lead2.evaluate((id) => { /* global togglePost, postById */ togglePost(postById(id)); }, post.id);
  await h.waitToast(lead2, /^Fehler: Keine Berechtigung \(Firestore-Regeln prüfen\)\.$/);
  assert.equal(await lead2.evaluate(() => JSON.stringify(posts)), before);
  assert.equal((await h.getDoc(cloud, null, `tavaro_gesuche/${post.id}`)).status, post.status);
  await lead2.context().close();
});
