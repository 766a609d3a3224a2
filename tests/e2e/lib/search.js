// The player search's browser tests and screenshots: a club of two teams in two games with a
// staff member, a lead for each team and a player without team; browsers signed in as one of
// them whose requests to the chat service are answered here (nothing leaves the machine) and
// whose desktop notifications are recorded.
'use strict';
const h = require('./harness');

const CAT_R6 = 'catR6';
const CAT_OW = 'catOW';
const TEAM_A = 'tMain';
const TEAM_B = 'tOw';
const HOOK = 'https://discord.com/api/webhooks/4711/e2e-token';

/// Creates the accounts and documents; resolves with { staff, lead1, lead2, player }. lead1
/// leads "Main" (Rainbow Six Siege), lead2 "Ow Academy" (Overwatch 2). The chat webhook is set.
async function seedSearchClub(cloud, { webhook = HOOK } = {}) {
  const staff = await h.makeAccount(cloud, 'staff@example.org', 'Sina Staff');
  const lead1 = await h.makeAccount(cloud, 'lead1@example.org', 'Lars Lead');
  const lead2 = await h.makeAccount(cloud, 'lead2@example.org', 'Lina Lead');
  const player = await h.makeAccount(cloud, 'player@example.org', 'Paul Player');
  const t = staff.idToken;
  await h.putDoc(cloud, t, `tavaro_categories/${CAT_R6}`, { name: h.S('Rainbow Six Siege'), color: h.S('#3b82f6'), order: h.I(0) });
  await h.putDoc(cloud, t, `tavaro_categories/${CAT_OW}`, { name: h.S('Overwatch 2'), color: h.S('#f97316'), order: h.I(1) });
  await h.putDoc(cloud, t, `tavaro_teams/${TEAM_A}`, h.teamFields({
    catId: CAT_R6, name: 'Main', order: 0,
    members: [
      { id: 'mLars', name: 'Lars', nick: 'Lx', role: 'IGL', uid: lead1.uid, email: lead1.email, perm: 'lead' },
      { id: 'mDana', name: 'Dana', nick: 'Dee', role: 'Entry' },
    ],
  }));
  await h.putDoc(cloud, t, `tavaro_teams/${TEAM_B}`, h.teamFields({
    catId: CAT_OW, name: 'Ow Academy', order: 1,
    members: [{ id: 'mLina', name: 'Lina', role: 'Tank', uid: lead2.uid, email: lead2.email, perm: 'lead' }],
  }));
  await h.putDoc(cloud, t, 'tavaro_config/leads', { uids: h.A([lead1.uid, lead2.uid].sort().map(h.S)) });
  await h.putDoc(cloud, t, 'tavaro_config/notify', { webhook: h.S(webhook) });
  return { staff, lead1, lead2, player };
}

/// The chat messages any page sent, in order of arrival: [{ url, body }].
const chat = [];

/// Answers every request to the chat service's hosts in the page's browser context (and
/// records it in `chat`); records desktop notifications in window.__notices.
async function interceptChat(context) {
  await context.route(/^https:\/\/([a-z0-9-]+\.)*(discord\.com|discordapp\.com)\//, async (route) => {
    const req = route.request();
    if (req.method() === 'OPTIONS') {
      await route.fulfill({ status: 204, headers: { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'content-type',
        'Access-Control-Allow-Methods': 'POST' } });
      return;
    }
    chat.push({ url: req.url(), method: req.method(), body: JSON.parse(req.postData() || '{}'), headers: req.headers() });
    await route.fulfill({ status: 204, headers: { 'Access-Control-Allow-Origin': '*' }, body: '' });
  });
  await context.addInitScript(() => {
    window.__notices = [];
    const Real = window.Notification;
    if (!Real) return;
    window.Notification = class extends Real {
      constructor(title, opts) {
        window.__notices.push({ title, body: opts && opts.body, icon: opts && opts.icon });
        super(title, opts);
      }
    };
  });
}

/// A fresh browser signed in as `acc` on the web version, its chat requests intercepted and
/// the notification permission granted; waits for the application. Options go to openPage.
async function openAs(cloud, acc, opts = {}) {
  const page = await h.openPage('about:blank', opts);
  const context = page.context();
  await interceptChat(context);
  await context.grantPermissions(['notifications'], { origin: cloud.base });
  await page.goto(cloud.base + '/');
  await h.signInViaGate(page, acc.email);
  await h.waitApp(page);
  return page;
}

/// Opens the player search from the sidebar and waits until it is loaded.
async function openSearch(page) {
  if (await page.isVisible('#menuBtn')) {      // the narrow layout: the sidebar is a drawer
    await page.click('#menuBtn');
    await page.waitForTimeout(300);
  }
  await page.click('#navSearch');
  await waitSearch(page);
}
async function waitSearch(page) {
  await page.waitForFunction(() => {
    /* global searchLoading */
    const v = document.getElementById('searchView');
    return v && !v.classList.contains('hidden') && !searchLoading && document.getElementById('sReload');
  }, null, { timeout: 10000 });
}
/// Reloads the player search with its button and waits for it.
async function reloadSearch(page) {
  await page.click('#sReload');
  await page.waitForTimeout(50);
  await waitSearch(page);
}
async function mode(page, name) {
  await page.click(`#searchHead [data-mode="${name}"]`);
  await page.waitForSelector(`#searchHead [data-mode="${name}"].active`);
}
/// Clicks the dialog's action button labelled exactly `label`.
async function dlgAction(page, label) {
  await page.locator('#dlgActions button', { hasText: new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }).click();
}
async function dlgClosed(page) {
  await page.waitForFunction(() => !document.getElementById('dlg').open, null, { timeout: 10000 });
}

module.exports = { CAT_R6, CAT_OW, TEAM_A, TEAM_B, HOOK, chat, seedSearchClub, interceptChat, openAs, openSearch,
  waitSearch, reloadSearch, mode, dlgAction, dlgClosed };
