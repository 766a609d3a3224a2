// A small club set up directly in tavaro-cloud, as the client writes it: one category, one team
// "Main" with two team leads, a viewer and an unlinked member. Used by the editing tests.
'use strict';
const h = require('./harness');

const CAT = 'catR6';
const TEAM = 'tMain';

/// Creates the accounts and documents; resolves with { staff, lead1, lead2, viewer } (each with
/// uid, idToken, email, name). The staff account is the service's first one.
async function seedClub(cloud) {
  const staff = await h.makeAccount(cloud, 'staff@example.org', 'Sina Staff');
  const lead1 = await h.makeAccount(cloud, 'lead1@example.org', 'Lars Lead');
  const lead2 = await h.makeAccount(cloud, 'lead2@example.org', 'Lina Lead');
  const viewer = await h.makeAccount(cloud, 'viewer@example.org', 'Vera Viewer');
  await h.putDoc(cloud, staff.idToken, `tavaro_categories/${CAT}`,
    { name: h.S('Rainbow Six Siege'), color: h.S('#3b82f6'), order: h.I(0) });
  await h.putDoc(cloud, staff.idToken, `tavaro_teams/${TEAM}`, h.teamFields({
    catId: CAT, name: 'Main', order: 0,
    members: [
      { id: 'mAlex', name: 'Alex', nick: 'Ace', role: 'IGL', uid: lead1.uid, email: lead1.email, perm: 'lead' },
      { id: 'mBea', name: 'Bea', nick: 'B', role: 'Entry', uid: lead2.uid, email: lead2.email, perm: 'lead' },
      { id: 'mCem', name: 'Cem', role: 'Support', uid: viewer.uid, email: viewer.email, perm: 'view' },
      { id: 'mDana', name: 'Dana', nick: 'Dee' },
    ],
  }));
  return { staff, lead1, lead2, viewer };
}

/// Signs the account in through the gate of a fresh browser on url and waits for the grid of
/// the team "Main". Options go to openPage.
async function openSignedIn(url, acc, opts = {}) {
  const page = await h.openPage(url, opts);
  await h.signInViaGate(page, acc.email);
  await h.waitApp(page);
  await page.waitForSelector(`#gridWrap td.c[data-mid="mDana"]`);
  return page;
}

/// The month shown by the page's grid as YYYY-MM, and a day key of it.
async function shownMonth(page) {
  return page.evaluate(() => viewY + '-' + String(viewM + 1).padStart(2, '0'));
}
const cell = (day, mid) => `#gridWrap td.c[data-day="${day}"][data-mid="${mid}"]`;
/// The button of the open popover whose text is exactly `text` (after trimming).
function popButton(page, text) {
  return page.locator('#pop button').filter({ hasText: new RegExp(`^\\s*(\\S+\\s)?${text}\\s*$`) });
}
/// Waits until the grid's cell of that day and member shows text matching re.
async function waitCell(page, day, mid, re, timeout = 5000) {
  await page.waitForFunction(([sel, src]) => {
    const el = document.querySelector(sel);
    return !!el && new RegExp(src).test(el.textContent);
  }, [cell(day, mid), re.source], { timeout });
}
async function waitSaved(page, timeout = 10000) {
  await page.waitForFunction(() => /^Gespeichert · \d{2}:\d{2}$/.test(document.querySelector('#saveState').textContent),
    null, { timeout });
  return page.textContent('#saveState');
}

module.exports = { CAT, TEAM, seedClub, openSignedIn, shownMonth, cell, popButton, waitSaved, waitCell };
