#!/usr/bin/env node
// Takes the screenshots of the player search that are checked by eye (docs/screens.md): each
// mode for staff, a team lead and a player, the blocked banner, every dialog, and the narrow
// layout. Starts its own tavaro-cloud on a temporary folder (port TAVARO_E2E_CLOUD_PORT, default
// 47820) and writes the PNGs into tests/out/screens/ (or the folder given as first argument).
//   node tests/e2e/search-screens.js [folder]
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const h = require('./lib/harness');
const s = require('./lib/search');

const OUT = path.resolve(process.argv[2] || path.join(h.ROOT, 'tests/out/screens'));
const ago = (days) => ({ timestampValue: new Date(Date.now() - days * 86400000).toISOString() });

/// Posts, applications and profiles in every state, written over REST as the client writes them.
async function board(cloud, club) {
  const { staff, lead1, lead2, player } = club;
  const post = async (id, tok, f) => h.putDoc(cloud, tok, `tavaro_gesuche/${id}`, Object.assign({
    requirements: h.S(''), times: h.S(''), age: h.S(''), language: h.S('Deutsch'), contact: h.S(''), description: h.S(''),
    trackerRequired: h.B(true), status: h.S('offen'),
  }, f));
  await post('pMain', lead1.idToken, { game: h.S('Rainbow Six Siege'), team: h.S('Main'), teamId: h.S(s.TEAM_A),
    leadUids: h.A([h.S(lead1.uid)]), roles: h.S('Support'), requirements: h.S('ab Platin, KD 1.1+'), times: h.S('Di + Do 19–22 Uhr'),
    age: h.S('16+'), contact: h.S('larslead auf Discord'), description: h.S('Wir spielen in der Prime League.\nGesucht wird ein ruhiger Support.'),
    authorUid: h.S(lead1.uid), authorName: h.S('Lars Lead'), createdAt: ago(2) });
  await post('pOw', lead2.idToken, { game: h.S('Overwatch 2'), team: h.S('Ow Academy'), teamId: h.S(s.TEAM_B),
    leadUids: h.A([h.S(lead2.uid)]), roles: h.S('Tank, Off-Support'), trackerRequired: h.B(false), times: h.S('Mo + Mi ab 18 Uhr'),
    authorUid: h.S(lead2.uid), authorName: h.S('Lina Lead'), createdAt: ago(1) });
  await post('pCoach', staff.idToken, { game: h.S('Rainbow Six Siege'), team: h.S(''), teamId: h.S(''), leadUids: h.A([]),
    roles: h.S('Analyst/in'), trackerRequired: h.B(false), authorUid: h.S(staff.uid),
    authorName: h.S('Sina Staff'), createdAt: ago(9) });
  await h.call('PATCH', `${cloud.docs}/tavaro_gesuche/pCoach?updateMask.fieldPaths=status`,
    { token: staff.idToken, body: { fields: { status: h.S('besetzt') } } });
  const app = async (acc, postId, title, leads, f) => {
    const r = await h.call('POST', `${cloud.docs}/tavaro_bewerbungen`, { token: acc.idToken, body: { fields: Object.assign({
      uid: h.S(acc.uid), leadUids: h.A(leads.map(h.S)), postId: h.S(postId), postTitle: h.S(title), name: h.S(acc.name),
      discord: h.S(acc.name.split(' ')[0].toLowerCase() + '#1234'), tracker: h.S(''), kd: h.S(''), rank: h.S(''), age: h.S(''),
      roles: h.S(''), message: h.S(''), createdAt: ago(0),
    }, f) } });
    if (r.status !== 200) throw new Error(r.text);
    return r.json.name.split('/').pop();
  };
  const extra = [];
  for (const [mail, name] of [['mia@example.org', 'Mia Maus'], ['tom@example.org', 'Tom Tank']]) {
    extra.push(await h.makeAccount(cloud, mail, name));
  }
  const a1 = await app(player, 'pMain', 'Rainbow Six Siege › Main: Support', [lead1.uid], {
    tracker: h.S('https://r6.tracker.network/r6siege/profile/ubi/paul'), kd: h.S('1.15'), rank: h.S('Platin 2'), age: h.S('17'),
    roles: h.S('Support, Flex'), message: h.S('Ich spiele seit drei Jahren Support.\nAbends fast immer Zeit.'), createdAt: ago(0.2) });
  const a2 = await app(extra[0], 'pMain', 'Rainbow Six Siege › Main: Support', [lead1.uid], { kd: h.S('0.98'), rank: h.S('Gold 1'),
    createdAt: ago(0.5) });
  const a3 = await app(extra[1], 'pOw', 'Overwatch 2 › Ow Academy: Tank, Off-Support', [lead2.uid], { age: h.S('19'),
    tracker: h.S('kein Link'), createdAt: ago(1.2) });
  const a4 = await app(player, 'pOw', 'Overwatch 2 › Ow Academy: Tank, Off-Support', [lead2.uid], { createdAt: ago(3) });
  const patch = (id, f) => h.call('PATCH', `${cloud.docs}/tavaro_bewerbungen/${id}?${Object.keys(f).map((k) => 'updateMask.fieldPaths=' + k).join('&')}`,
    { token: staff.idToken, body: { fields: f } });
  await patch(a2, { approved: h.B(true), approvedBy: h.S('Sina Staff'), visibleTo: h.A([h.S(lead1.uid)]) });
  await patch(a3, { approved: h.B(true), approvedBy: h.S('Sina Staff'), visibleTo: h.A([h.S(lead2.uid)]), status: h.S('abgelehnt'),
    decidedBy: h.S('Lina Lead'), decidedAt: ago(0.5) });
  await patch(a4, { approved: h.B(true), approvedBy: h.S('Sina Staff'), visibleTo: h.A([h.S(lead2.uid)]) });
  const profile = (acc, f) => h.putDoc(cloud, acc.idToken, `tavaro_teamsuche/${acc.uid}`, Object.assign({
    name: h.S(acc.name), game: h.S('Apex Legends'), roles: h.S(''), rank: h.S(''), kd: h.S(''), tracker: h.S(''), times: h.S(''),
    age: h.S(''), language: h.S('Deutsch'), discord: h.S(acc.name.split(' ')[0].toLowerCase()), description: h.S(''),
    updatedAt: ago(1), approved: h.B(false),
  }, f));
  await profile(player, { game: h.S('Rainbow Six Siege'), roles: h.S('Support, Flex'), rank: h.S('Platin 2'), kd: h.S('1.15'),
    times: h.S('Mo–Fr ab 18 Uhr'), age: h.S('17'), tracker: h.S('https://r6.tracker.network/r6siege/profile/ubi/paul'),
    description: h.S('Drei Jahre Erfahrung, ruhig im Voice.'), updatedAt: ago(0.3) });
  await profile(extra[0], { roles: h.S('Support'), rank: h.S('Diamant'), times: h.S('Wochenende'), updatedAt: ago(2) });
  await h.call('PATCH', `${cloud.docs}/tavaro_teamsuche/${extra[0].uid}?updateMask.fieldPaths=approved&updateMask.fieldPaths=approvedBy`,
    { token: staff.idToken, body: { fields: { approved: h.B(true), approvedBy: h.S('Sina Staff') } } });
  return { a1 };
}

async function shot(page, name) {
  await page.waitForTimeout(150);
  await page.screenshot({ path: path.join(OUT, name) });
  console.log('wrote', name);
}
async function closeDlg(page) {
  await page.keyboard.press('Escape');
  await s.dlgClosed(page);
}

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  const cloud = await h.startCloud();
  try {
    const club = await s.seedSearchClub(cloud);
    const { a1 } = await board(cloud, club);

    const staff = await s.openAs(cloud, club.staff);
    await s.openSearch(staff);
    await shot(staff, 'search-staff-posts.png');
    await s.mode(staff, 'players');
    await shot(staff, 'search-staff-players.png');
    await s.mode(staff, 'apps');
    await shot(staff, 'search-staff-apps.png');
    await staff.click(`[data-accept="${a1}"]`);
    await shot(staff, 'search-dlg-accept.png');
    await closeDlg(staff);
    await staff.click(`[data-reject="${a1}"]`);
    await shot(staff, 'search-dlg-reject.png');
    await closeDlg(staff);
    await staff.click(`[data-app-id="${a1}"] [data-block]`);
    await staff.fill('#blReason', 'Beleidigungen im Discord');
    await shot(staff, 'search-dlg-block.png');
    await closeDlg(staff);
    await s.mode(staff, 'posts');
    await staff.click('#sNew');
    await shot(staff, 'search-dlg-post-new.png');
    await closeDlg(staff);
    await staff.click('[data-del="pOw"]');
    await shot(staff, 'search-dlg-post-delete.png');
    await closeDlg(staff);

    const lead = await s.openAs(cloud, club.lead1);
    await s.openSearch(lead);
    await shot(lead, 'search-lead-posts.png');
    await lead.click('[data-edit="pMain"]');
    await shot(lead, 'search-dlg-post-edit-lead.png');
    await closeDlg(lead);
    await s.mode(lead, 'players');
    await shot(lead, 'search-lead-players.png');
    await s.mode(lead, 'apps');
    await shot(lead, 'search-lead-apps.png');

    const player = await s.openAs(cloud, club.player);
    await s.waitSearch(player);
    await shot(player, 'search-player.png');
    await player.click('[data-apply="pMain"]');
    await player.fill('#aDisc', 'paul#1234');
    await shot(player, 'search-dlg-apply.png');
    await closeDlg(player);
    await player.click('#sMine');
    await shot(player, 'search-dlg-teamsuche.png');
    await closeDlg(player);

    const fresh = await h.makeAccount(cloud, 'neu@example.org', 'Nora Neu');
    const nora = await s.openAs(cloud, fresh);
    await s.waitSearch(nora);
    await nora.click('#sMine');
    await shot(nora, 'search-dlg-teamsuche-new.png');
    await closeDlg(nora);

    await h.putDoc(cloud, club.staff.idToken, `tavaro_blocked/${club.player.uid}`,
      { name: h.S('Paul Player'), reason: h.S('Spam'), by: h.S('Sina Staff'), at: ago(0) });
    await s.reloadSearch(player);
    await shot(player, 'search-player-blocked.png');

    const narrow = await s.openAs(cloud, club.lead1, { viewport: { width: 390, height: 844 } });
    await s.openSearch(narrow);
    await shot(narrow, 'search-narrow.png');
    await s.mode(narrow, 'apps');
    await shot(narrow, 'search-narrow-apps.png');
    for (const p of [staff, lead, player, nora, narrow]) {
      if (p.errors.length) throw new Error('page errors: ' + p.errors.join('\n'));
    }
  } finally {
    await h.closeBrowser();
    await cloud.stop();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
