'use strict';
// The player search view: header by right, the three modes, badges and counters, cards, the
// applications table, the own status on top, and that no document text becomes markup.
const test = require('node:test');
const assert = require('node:assert');
const { closeAll } = require('./store-support');
const { searchClient, postDoc, appDoc, profileDoc } = require('./search-kit');

test.afterEach(closeAll);

// A board with an open and a filled post of the lead, released and waiting applications and
// profiles, and the player's own documents.
function board(cloud) {
  cloud.put('tavaro_gesuche/p1', postDoc({ requirements: 'ab Platin', times: 'Di + Do', age: '16+', contact: 'bea auf Discord',
    description: 'Zeile 1\nZeile 2' }));
  cloud.put('tavaro_gesuche/p2', postDoc({ game: 'Overwatch 2', team: '', teamId: '', leadUids: [], roles: '', status: 'besetzt',
    trackerRequired: false, createdAt: '2026-03-05T10:00:00.000Z', authorName: '' }));
  cloud.put('tavaro_bewerbungen/a1', appDoc({ tracker: 'https://r6.tracker.network/p', kd: '1.2', rank: 'Gold', age: '17',
    roles: 'Entry', message: 'Hallo\nich', createdAt: '2026-03-06T10:00:00.000Z' }));
  cloud.put('tavaro_bewerbungen/a2', appDoc({ approved: true, visibleTo: ['u2'], approvedBy: 'Sina Staff',
    createdAt: '2026-03-04T10:00:00.000Z' }));
  cloud.put('tavaro_bewerbungen/a3', appDoc({ approved: true, visibleTo: ['u2'], status: 'abgelehnt', decidedBy: 'Bea Lead',
    createdAt: '2026-03-03T10:00:00.000Z' }));
  cloud.put('tavaro_teamsuche/u4', profileDoc({ approved: true, roles: 'Support', rank: 'Gold', kd: '1.1', tracker: 'ftp://x',
    times: 'abends', age: '17', description: 'Viel\nErfahrung' }));
  cloud.put('tavaro_teamsuche/u5', profileDoc({ name: 'Ines', approved: false, updatedAt: '2026-03-08T10:00:00.000Z' }));
}

async function shown(who, prep) {
  const c = await searchClient(who);
  board(c.cloud);
  if (prep) prep(c.cloud);
  await c.wait('refreshSearch(false)');
  return c;
}

test('header by right: modes, counters and amber badges for staff; no badges for leads; no modes for players', async () => {
  const s = await shown('staff');
  assert.deepStrictEqual(s.texts('#searchHead [data-mode]'),
    ['📣 Offene Plätze', '🙋 Spieler suchen Team (2) 1 zur Freigabe', '📥 Bewerbungen (3) 1 zur Freigabe']);
  assert.deepStrictEqual(s.texts('#searchHead .new-dot.wait'), ['1 zur Freigabe', '1 zur Freigabe']);
  assert.strictEqual(s.get('document.querySelector("#searchHead [data-mode].active").dataset.mode'), 'posts');
  assert.deepStrictEqual(s.texts('#searchHead .search-actions button'), ['🙋 Ich suche ein Team', '+ Ausschreibung', '⟳']);
  assert.strictEqual(s.get('document.getElementById("sReload").title'), 'Aktualisieren');
  assert.match(s.text('#searchHead'), /^SpielersucheOffene Plätze in den Teams von Tavaro eSports – bewirb dich direkt/);

  const l = await shown('lead');
  assert.deepStrictEqual(l.texts('#searchHead [data-mode]'),
    ['📣 Offene Plätze', '🙋 Spieler suchen Team (1)', '📥 Bewerbungen (2)']);
  assert.strictEqual(l.count('#searchHead .new-dot'), 0);
  l.run('apps.push({ id: "x", approved: false }); tsList.push({ id: "y", approved: false }); renderSearch();');
  assert.strictEqual(l.count('#searchHead .new-dot.wait'), 0, 'leads never get the release counters');

  for (const who of ['plain', 'viewer']) {
    const p = await shown(who);
    assert.strictEqual(p.count('#searchHead [data-mode]'), 0, who);
    assert.strictEqual(p.count('#sNew'), 0, who);
    p.run('searchMode = "players"; renderSearch();');
    assert.strictEqual(p.get('searchMode'), 'posts', who + ': a stored players mode falls back');
    assert.ok(p.count('#searchBody .post-card') > 0);
  }
});

test('posts mode: cards with details, tags and owner actions; filled posts only for owners, dimmed', async () => {
  const l = await shown('lead');
  const cards = l.json(`[...document.querySelectorAll('#searchBody .post-card')].map((c) => ({ id: c.dataset.postId,
    filled: c.classList.contains('filled'), buttons: [...c.querySelectorAll('button')].map((b) => b.textContent) }))`);
  assert.deepStrictEqual(cards, [
    { id: 'p2', filled: true, buttons: ['Bearbeiten', 'Wieder öffnen', 'Löschen'] },
    { id: 'p1', filled: false, buttons: ['Jetzt bewerben', 'Bearbeiten', 'Als besetzt markieren', 'Löschen'] },
  ]);
  const p1 = '#searchBody [data-post-id="p1"]';
  assert.strictEqual(l.text(p1 + ' h3'), 'Gesucht: Support');
  assert.deepStrictEqual(l.texts(p1 + ' .kv'), ['Anforderungenab Platin', 'TrainingszeitenDi + Do', 'Mindestalter16+',
    'SpracheDeutsch', 'Kontaktbea auf Discord']);
  assert.strictEqual(l.text(p1 + ' .desc'), 'Zeile 1\nZeile 2');
  assert.strictEqual(l.text(p1 + ' .card-tags'), '📊 Tracker-Link erforderlich01.03.2026 · Bea Lead');
  assert.strictEqual(l.text(p1 + ' .card-top'), 'Rainbow Six Siege› Team 1');
  const p2 = '#searchBody [data-post-id="p2"]';
  assert.strictEqual(l.text(p2 + ' h3'), 'Gesucht: Spieler/in');
  assert.strictEqual(l.text(p2 + ' .card-top'), 'Overwatch 2Besetzt');
  assert.strictEqual(l.get(`document.querySelector('${p2} .dot').style.background`), 'rgb(249, 115, 22)');

  // another account: the filled post is not listed, no owner buttons
  const p = await shown('plain');
  assert.deepStrictEqual(p.texts('#searchBody .post-card button'), ['Jetzt bewerben']);
  assert.deepStrictEqual(p.texts('#searchBody [data-game]'), ['Alle Spiele', 'Overwatch 2', 'Rainbow Six Siege'],
    'the games of filled posts count too');
});

test('empty posts: the first-post button for those who may post, else the line to come back', async () => {
  const s = await searchClient('staff');
  await s.wait('refreshSearch(false)');
  assert.match(s.text('#searchBody'), /Aktuell sind keine Plätze ausgeschrieben\.\+ Erste Ausschreibung erstellen/);
  s.click('#sFirst');
  assert.strictEqual(s.text('#dlgTitle'), 'Neue Ausschreibung');
  const p = await searchClient('plain');
  await p.wait('refreshSearch(false)');
  assert.match(p.text('#searchBody'), /Aktuell sind keine Plätze ausgeschrieben\.Schau bald wieder vorbei!$/);
});

test('top section: own applications with their labels, the own profile banner in both states', async () => {
  const p = await shown('plain');
  assert.deepStrictEqual(p.texts('#searchBody .own-app'), [
    'Rainbow Six Siege › Team 1: Support 06.03.2026 ⏳ In Prüfung',
    'Rainbow Six Siege › Team 1: Support 04.03.2026 📨 Bei der Teamleitung',
    'Rainbow Six Siege › Team 1: Support 03.03.2026 Abgelehnt',
  ]);
  assert.strictEqual(p.text('#ownSearch .ts-text'), 'Deine Teamsuche ist aktiv (Apex Legends · Support). Staff und Teamleiter '
    + 'von Tavaro können dich finden und melden sich bei dir.');
  assert.strictEqual(p.get('document.getElementById("ownSearch").className'), 'ts-banner');
  assert.strictEqual(p.get('document.querySelector("#ownSearch [data-ts-del]").dataset.tsDel'), 'u4');
  assert.strictEqual(p.text('#sMine'), '✎ Meine Teamsuche');
  p.cloud.put('tavaro_teamsuche/u4', profileDoc({ approved: false }));
  p.cloud.put('tavaro_bewerbungen/a1', appDoc({ status: 'angenommen', approved: true, createdAt: '2026-03-06T10:00:00.000Z' }));
  await p.wait('refreshSearch(true)');
  assert.strictEqual(p.text('#ownSearch .ts-text'), 'Deine Teamsuche wird geprüft (Apex Legends). Sobald der Staff sie freigibt, '
    + 'sehen sie alle Teamleiter.');
  assert.strictEqual(p.get('document.getElementById("ownSearch").className'), 'ts-banner wait');
  assert.strictEqual(p.texts('#searchBody .own-app')[0],
    'Rainbow Six Siege › Team 1: Support 06.03.2026 ✓ Angenommen Willkommen im Team! Die Teamleitung meldet sich bei dir.');
});

test('blocked: the banner with the contact setting, no own-profile button and no applying, posts still readable', async () => {
  const p = await shown('plain', (cl) => cl.put('tavaro_blocked/u4', { name: 'Paul', reason: 'Spam', by: 'Sina', at: '2026-03-01T00:00:00Z' }));
  p.run('window.CLUB_CONTACT = "vorstand@club.example"; renderSearch();');
  assert.strictEqual(p.text('#blockedBanner'), '⛔Dein Konto ist für Bewerbungen gesperrt. Bei Fragen wende dich an vorstand@club.example.');
  assert.strictEqual(p.get('document.querySelector("#blockedBanner a").getAttribute("href")'), 'mailto:vorstand@club.example');
  assert.strictEqual(p.count('#sMine'), 0);
  assert.strictEqual(p.count('[data-apply]'), 0);
  assert.strictEqual(p.count('#searchBody .post-card'), 1);
  p.run('window.CLUB_CONTACT = undefined; renderSearch();');
  assert.match(p.text('#blockedBanner'), /Bei Fragen wende dich an den Staff\.$/);
});

test('players mode: cards in list order, details, tracker link rule, staff actions', async () => {
  const s = await shown('staff');
  s.click('[data-mode="players"]');
  assert.strictEqual(s.get('searchMode'), 'players');
  const ids = s.json('[...document.querySelectorAll("#searchBody .ts-card")].map((c) => c.dataset.tsId)');
  assert.deepStrictEqual(ids, ['u5', 'u4']);
  const u4 = '#searchBody [data-ts-id="u4"]';
  assert.strictEqual(s.text(u4 + ' .card-top'), 'Apex LegendsSucht Team');
  assert.strictEqual(s.text(u4 + ' h3'), 'Paul · Support');
  assert.deepStrictEqual(s.texts(u4 + ' .kv'), ['Rang / KDGold · KD 1.1', 'Verfügbarabends', 'Alter17', 'SpracheDeutsch',
    'Discordpaul#7', 'Trackerftp://x']);
  assert.strictEqual(s.count(u4 + ' a'), 0, 'an ftp tracker is text, not a link');
  assert.strictEqual(s.text(u4 + ' .desc'), 'Viel\nErfahrung');
  assert.strictEqual(s.text(u4 + ' .card-foot'), 'aktualisiert 03.03.2026');
  assert.deepStrictEqual(s.texts(u4 + ' .card-actions button'), ['Entfernen', '⛔ Blockieren']);
  assert.deepStrictEqual(s.texts('#searchBody [data-ts-id="u5"] .card-actions button'), ['Freigeben', 'Entfernen', '⛔ Blockieren']);
  assert.strictEqual(s.text('#searchBody [data-ts-id="u5"] .pill'), '⏳ Wartet auf Freigabe');
  assert.deepStrictEqual(s.json('(({ block, blockName }) => [block, blockName])(document.querySelector("[data-ts-id=u4] [data-block]").dataset)'),
    ['u4', 'Paul']);
  // the players mode shows the top section too
  s.cloud.put('tavaro_teamsuche/u1', profileDoc({ name: 'Sina', approved: true }));
  await s.wait('refreshSearch(true)');
  assert.strictEqual(s.count('#searchBody #ownSearch'), 1);
  // a lead sees no staff actions
  const l = await shown('lead');
  l.click('[data-mode="players"]');
  assert.deepStrictEqual(l.json('[...document.querySelectorAll("#searchBody .ts-card")].map((c) => c.dataset.tsId)'), ['u4']);
  assert.strictEqual(l.count('#searchBody .card-actions'), 0);
  // nobody searching
  const e = await searchClient('lead');
  await e.wait('refreshSearch(false)');
  e.click('[data-mode="players"]');
  assert.strictEqual(e.text('#searchBody'), 'Aktuell sucht niemand allgemein ein Team.');
});

test('applications mode: the table only, its columns, status, dimmed decided rows and the buttons by right', async () => {
  const s = await shown('staff', (cl) => cl.put('tavaro_blocked/u1', { name: '', reason: '', by: '', at: '2026-01-01T00:00:00Z' }));
  s.click('[data-mode="apps"]');
  assert.strictEqual(s.count('#searchBody .ts-banner, #searchBody .own-apps'), 0, 'no top section');
  assert.deepStrictEqual(s.texts('.apps-tbl thead th'), ['Datum', 'Für', 'Name', 'Discord', 'Tracker', 'KD / Rang', 'Alter',
    'Nachricht', 'Status', '']);
  const rows = s.json(`[...document.querySelectorAll('.apps-tbl tbody tr')].map((r) => ({ id: r.dataset.appId,
    done: r.classList.contains('app-done'), cells: [...r.cells].slice(0, 9).map((c) => c.textContent),
    buttons: [...r.cells[9].querySelectorAll('button')].map((b) => b.textContent + (b.classList.contains('primary') ? '*' : '')) }))`);
  assert.deepStrictEqual(rows, [
    { id: 'a1', done: false, cells: ['06.03.2026', 'Rainbow Six Siege › Team 1: Support', 'PaulEntry', 'paul#7', 'Profil öffnen ↗',
      'KD 1.2 · Gold', '17', 'Hallo\nich', '⏳ Wartet auf Freigabe'], buttons: ['Freigeben*', 'Annehmen', 'Ablehnen', '⛔', 'Löschen'] },
    { id: 'a2', done: false, cells: ['04.03.2026', 'Rainbow Six Siege › Team 1: Support', 'Paul', 'paul#7', '–', '–', '–', '',
      'Offen'], buttons: ['Annehmen*', 'Ablehnen', '⛔', 'Löschen'] },
    { id: 'a3', done: true, cells: ['03.03.2026', 'Rainbow Six Siege › Team 1: Support', 'Paul', 'paul#7', '–', '–', '–', '',
      'AbgelehntBea Lead'], buttons: ['⛔', 'Löschen'] },
  ]);
  const link = s.json('(({ href, target, rel }) => [href, target, rel])(document.querySelector(".apps-tbl a"))');
  assert.deepStrictEqual(link, ['https://r6.tracker.network/p', '_blank', 'noopener noreferrer']);
  const l = await shown('lead');
  l.click('[data-mode="apps"]');
  assert.deepStrictEqual(l.texts('.apps-tbl tbody tr td:last-child'), ['AnnehmenAblehnenLöschen', 'Löschen']);
  const e = await searchClient('lead');
  await e.wait('refreshSearch(false)');
  e.click('[data-mode="apps"]');
  assert.strictEqual(e.text('#searchBody'), 'Noch keine Bewerbungen eingegangen.');
});

test('no document text becomes markup, a handler or a script link', async () => {
  const evil = '"><img src=x onerror="window.__pwned=1">\'<script>window.__pwned=2</script>';
  const c = await searchClient('staff');
  c.cloud.put('tavaro_gesuche/p1', postDoc({ game: evil, team: evil, roles: evil, requirements: evil, times: evil, age: evil,
    language: evil, contact: evil, description: evil, authorName: evil }));
  c.cloud.put('tavaro_gesuche/p2', postDoc({ game: 'Other' }));
  c.cloud.put('tavaro_bewerbungen/a1', appDoc({ postTitle: evil, name: evil, discord: evil, tracker: 'javascript:alert(1)', kd: evil,
    rank: evil, age: evil, roles: evil, message: evil, decidedBy: evil, uid: evil }));
  c.cloud.put('tavaro_bewerbungen/a2', appDoc({ tracker: 'https://x.example/"onmouseover="alert(1)', uid: 'u1' }));
  c.cloud.put('tavaro_teamsuche/u4', profileDoc({ name: evil, game: evil, roles: evil, rank: evil, kd: evil, tracker: evil,
    times: evil, age: evil, language: evil, discord: evil, description: evil }));
  c.cloud.put('tavaro_teamsuche/u1', profileDoc({ game: evil, roles: evil }));
  await c.wait('refreshSearch(false)');
  const check = (mode) => {
    c.run(`searchMode = ${JSON.stringify(mode)}; renderSearch();`);
    const html = c.html('#searchView');
    assert.strictEqual(c.count('#searchView img, #searchView script'), 0, mode);
    assert.strictEqual(c.get('[...document.querySelectorAll("#searchView *")].some((e) => [...e.attributes].some((a) => /^on/i.test(a.name)))'),
      false, mode + ': no handler attribute');
    assert.strictEqual(c.get('[...document.querySelectorAll("#searchView a")].some((a) => !/^(https?:|mailto:)/i.test(a.getAttribute("href")))'),
      false, mode + ': only http(s) and mail links');
    assert.ok(html.includes('&lt;img src=x onerror="window.__pwned=1"&gt;'), mode + ': ' + html.slice(0, 300));
  };
  for (const mode of ['posts', 'players', 'apps']) check(mode);
  c.run('searchMode = "apps"; renderSearch();');
  assert.deepStrictEqual(c.json('[...document.querySelectorAll(".apps-tbl a")].map((a) => a.getAttribute("href"))'),
    ['https://x.example/"onmouseover="alert(1)']);
  assert.ok(c.text('[data-app-id="a1"]').includes('javascript:alert(1)'), 'a script link shows as text');
  // the dialogs put document texts only into values and escaped text
  c.run('searchMode = "posts"; renderSearch();');
  c.click('[data-apply="p1"]');
  assert.strictEqual(c.count('#dlg img, #dlg script'), 0);
  c.run('finishDlg(null)');
  c.click('[data-edit="p1"]');
  assert.strictEqual(c.get('document.getElementById("pRoles").value'), evil);
  assert.strictEqual(c.count('#dlg img, #dlg script'), 0);
  c.run('finishDlg(null)');
  c.click('#sMine');
  assert.strictEqual(c.get('document.getElementById("tGame").value'), evil);
  c.run('finishDlg(null)');
  assert.strictEqual(c.get('window.__pwned'), undefined);
});
