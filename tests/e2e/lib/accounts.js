// Helpers of the own-account, roles and clean-up tests: recruiting documents written through
// tavaro-cloud's REST API as the client writes them (a post, applications, team-search
// profiles, month documents), and the dialog steps in the page.
'use strict';
const assert = require('node:assert/strict');
const h = require('./harness');

const T = (iso) => ({ timestampValue: iso });

/// A post of the staff member without team; resolves with its id.
async function createPost(cloud, staff) {
  const r = await h.call('POST', `${cloud.docs}/tavaro_gesuche`, { token: staff.idToken, body: { fields: {
    game: h.S('Valorant'), team: h.S(''), teamId: h.S(''), leadUids: h.A([]), roles: h.S('Support'),
    requirements: h.S(''), times: h.S(''), age: h.S(''), language: h.S('Deutsch'), contact: h.S(''),
    description: h.S(''), trackerRequired: h.B(false), status: h.S('offen'), authorUid: h.S(staff.uid),
    authorName: h.S(staff.name || 'Staff'), createdAt: T(new Date().toISOString()),
  } } });
  assert.equal(r.status, 200, r.text);
  return r.json.name.split('/').pop();
}

/// An application of `acc` to the post, created at `createdAt` (ISO); resolves with its id.
async function createApp(cloud, acc, postId, createdAt) {
  const r = await h.call('POST', `${cloud.docs}/tavaro_bewerbungen`, { token: acc.idToken, body: { fields: {
    uid: h.S(acc.uid), leadUids: h.A([]), postId: h.S(postId), postTitle: h.S('Valorant: Support'),
    name: h.S(acc.name || 'Spieler'), discord: h.S(''), tracker: h.S(''), kd: h.S(''), rank: h.S(''),
    age: h.S(''), roles: h.S('Support'), message: h.S('Hallo'), createdAt: T(createdAt),
  } } });
  assert.equal(r.status, 200, r.text);
  return r.json.name.split('/').pop();
}

/// The own team-search profile of `acc`, last saved at `updatedAt` (ISO).
async function putTeamsuche(cloud, acc, updatedAt) {
  await h.putDoc(cloud, acc.idToken, `tavaro_teamsuche/${acc.uid}`, {
    name: h.S(acc.name || 'Spieler'), game: h.S('Valorant'), roles: h.S(''), rank: h.S(''), kd: h.S(''),
    tracker: h.S(''), times: h.S(''), age: h.S(''), language: h.S('Deutsch'), discord: h.S(''),
    description: h.S(''), updatedAt: T(updatedAt), approved: h.B(false),
  });
}

/// A month document of a team with one entry per given day: { 'YYYY-MM-DD': { mid: 'a' } }.
async function putMonth(cloud, token, teamId, ym, entries) {
  const days = {};
  for (const [day, m] of Object.entries(entries)) {
    days[day] = h.M({ m: h.M(Object.fromEntries(Object.entries(m).map(([mid, s]) => [mid, h.M({ s: h.S(s) })]))) });
  }
  await h.putDoc(cloud, token, `tavaro_teams/${teamId}/months/${ym}`, { days: h.M(days) });
}

/// The ids of a collection's documents, as staff list them.
async function idsOf(cloud, staffToken, rel) {
  return (await h.listDocs(cloud, staffToken, rel)).map((d) => d.id).sort();
}

/// The dialog's action button with exactly this label.
function dlgButton(page, label) {
  return page.locator('#dlgActions button').filter({ hasText: new RegExp(`^${label}$`) });
}

/// Opens "Mein Konto" from the user box.
async function openAccount(page) {
  await page.click('#ubAccount');
  await page.waitForSelector('#dlg[open] #kN');
  assert.equal(await page.textContent('#dlgTitle'), 'Mein Konto');
}

/// Fills the open "Passwort ändern" dialog (current password, the new one twice) and sends it.
async function submitPassword(page, current, next, again = next) {
  await page.fill('#pw0', current);
  await page.fill('#pw1', next);
  await page.fill('#pw2', again);
  await dlgButton(page, 'Passwort ändern').click();
}

/// Waits until the open dialog shows this title.
async function waitDlg(page, title) {
  await page.waitForFunction((t) => document.querySelector('#dlg').open && document.querySelector('#dlgTitle').textContent === t, title);
}

/// The account-service calls (accounts:{op}) the page made since index `from`.
function accountCalls(page, from = 0) {
  return page.requests.slice(from).filter((r) => /\/accounts:\w+/.test(r.url))
    .map((r) => ({ op: /\/accounts:(\w+)/.exec(r.url)[1], body: JSON.parse(r.body || '{}') }));
}

module.exports = { T, createPost, createApp, putTeamsuche, putMonth, idsOf, dlgButton, openAccount, waitDlg, submitPassword, accountCalls };
