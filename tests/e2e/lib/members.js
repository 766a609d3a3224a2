// Helpers of the categories, teams and members tests: the dialog, the members form and table,
// the team list of the sidebar, and screenshots into tests/out/screens/members/.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const SHOTS = path.join(h.ROOT, 'tests/out/screens/members');

/// Waits until the dialog shows `title`; answers its action labels.
async function dialog(page, title) {
  await page.waitForFunction((t) => {
    const d = document.getElementById('dlg');
    return d && d.open && document.getElementById('dlgTitle').textContent === t;
  }, title, { timeout: 10000 });
  return page.$$eval('#dlgActions button', (bs) => bs.map((b) => b.textContent));
}
/// Clicks the dialog's action with this label.
async function action(page, label) {
  await page.locator('#dlgActions button', { hasText: new RegExp(`^${label}$`) }).click();
}
/// Waits until the dialog is closed.
async function closed(page) {
  await page.waitForFunction(() => !document.getElementById('dlg').open, null, { timeout: 10000 });
}
/// The texts of the dialog's paragraphs.
function dialogText(page) {
  return page.$$eval('#dlgBody p', (ps) => ps.map((p) => p.textContent));
}

/// Fills the members form and presses "+ Mitglied"; waits until the table lists the name, or
/// (with `expectAdded` false) until the account lookup has answered.
async function addMember(page, { name, nick = '', role = '', mail = '', perm = 'view' }, expectAdded = true) {
  await page.fill('#mName', name);
  await page.fill('#mNick', nick);
  await page.fill('#mRole', role);
  if (await page.isVisible('#mMail')) {
    await page.fill('#mMail', mail);
    await page.selectOption('#mPerm', perm);
  }
  const before = await page.$$eval('#memberTable tbody .m-name', (xs) => xs.length);
  await page.click('#memberForm button[type="submit"]');
  if (expectAdded) {
    await page.waitForFunction((n) => document.querySelectorAll('#memberTable tbody .m-name').length === n + 1, before);
  }
}
/// The members table as rows of cell texts (the row's class first).
function memberRows(page) {
  return page.$$eval('#memberTable tbody tr', (trs) => trs.map((tr) => [tr.className, ...[...tr.cells].map((td) => td.textContent.trim())]));
}
/// Clicks a button ("up", "down", "edit") of the member row whose name is `name`.
async function rowButton(page, name, act) {
  const row = page.locator('#memberTable tbody tr', { has: page.locator('.m-name', { hasText: new RegExp(`^${name}$`) }) });
  await row.locator(`button[data-act="${act}"]`).click();
}
/// The sidebar as [category, [team names]] in display order.
function sidebar(page) {
  return page.$$eval('#teamList .cat', (cats) => cats.map((c) => [c.querySelector('.cat-name').textContent,
    [...c.querySelectorAll('.team-item .t-name')].map((t) => t.textContent)]));
}
/// Clicks the edit ("edit") or add ("add") button of a category's head in the sidebar, which
/// shows them while the pointer is over the head.
async function catButton(page, catId, which) {
  await page.hover(`#teamList [data-cat-head="${catId}"]`);
  await page.click(`#teamList [data-cat-head="${catId}"] [${which === 'add' ? 'data-add-team' : 'data-edit-cat'}]`);
}
/// Waits for the debounced save of the last change.
async function saved(page) {
  await page.waitForFunction(() => !dirty && !saving && /^Gespeichert · /.test(document.querySelector('#saveState').textContent),
    null, { timeout: 15000 });
}
/// A screenshot of the page into tests/out/screens/members/NAME.png; answers the path.
async function shot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, `${name}.png`);
  await page.waitForTimeout(150);             // the dialog's focus and transitions
  await page.screenshot({ path: file });
  return file;
}

module.exports = { SHOTS, dialog, action, closed, dialogText, addMember, memberRows, rowButton, sidebar, catButton, saved, shot };
