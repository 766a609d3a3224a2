// Tavaro Anwesenheit: notify.js
// Notices of new applications and team-search profiles: the club's chat webhook (its cached
// configuration, the acceptance rule for its address, sending a message), what this browser
// has seen already, the unseen counters, the background check every 2 minutes and the
// desktop notifications.
//
// Provides:
//   webhookOk, getNotifyCfg, saveNotifyWebhook, notifyDiscord, unseen, updateUnseen,
//   renderNavBadge, askNotifyPermission
// Uses:
//   store.js: fsGet, fromFS, isObj
//   search.js: writeWholeDoc, session, apps, tsList, searchMode, searchShown, canSeeApps,
//     canSeePlayers, loadApps, loadTeamsuche, renderSearch
//   app.js: dlgOpen
'use strict';

// ---------------------------------------------------------------------------------------------
// Chat webhook

const NOTIFY_DOC = 'tavaro_config/notify';
const NOTIFY_CFG_TTL = 300000;
const NOTIFY_MAX_LEN = 1900;
const NOTIFY_USERNAME = 'Tavaro Anwesenheit';
const WEBHOOK_TEXT = 'Die Webhook-Adresse muss mit https://discord.com/api/webhooks/ beginnen.';

/// The last read notify configuration ({webhook}) and when it was read (ms), or null.
let notifyCfg = null;
let notifyCfgAt = 0;

/// True for a webhook address of the chat service: "https://", then discord.com or
/// discordapp.com exactly (lower case, no sub-domain, no port or user part), then
/// "/api/webhooks/". Everything else, the empty text included, is refused.
function webhookOk(addr) {
  return typeof addr === 'string' && /^https:\/\/(?:discord\.com|discordapp\.com)\/api\/webhooks\//.test(addr);
}

/// The notify configuration {webhook}: from the cache while it is younger than 5 minutes and
/// `force` is not set, else read afresh. Never rejects: a missing document, a refusal or no
/// connection give {webhook: ''}, which is cached like a successful read.
async function getNotifyCfg(force) {
  if (!force && notifyCfg && Date.now() - notifyCfgAt < NOTIFY_CFG_TTL) return notifyCfg;
  let cfg;
  try {
    const r = fromFS(await fsGet(NOTIFY_DOC));
    cfg = { webhook: typeof r.webhook === 'string' ? r.webhook : '' };
  } catch (e) {
    cfg = { webhook: '' };
  }
  notifyCfg = cfg;
  notifyCfgAt = Date.now();
  return cfg;
}

/// Writes the whole notify configuration with this webhook address (empty text removes it).
/// On success the cache holds the new record, dated now. An address that fails `webhookOk`
/// is refused before anything is sent; a refused write passes the service's error on (its
/// message is German); the cache then stays as it was.
async function saveNotifyWebhook(addr) {
  const webhook = addr == null ? '' : String(addr);
  if (webhook !== '' && !webhookOk(webhook)) throw new Error(WEBHOOK_TEXT);
  await writeWholeDoc(NOTIFY_DOC, { webhook });
  notifyCfg = { webhook };
  notifyCfgAt = Date.now();
}

/// Sends one chat message through the configured webhook, when there is one that passes
/// `webhookOk`: its first 1 900 UTF-16 code units, pinging nobody, without the sign-in token
/// (nor cookies or the page address). Never rejects; callers do not wait for it.
async function notifyDiscord(text) {
  try {
    const cfg = await getNotifyCfg(false);
    if (!webhookOk(cfg.webhook)) return;
    await fetch(cfg.webhook, {
      method: 'POST',
      credentials: 'omit',
      referrerPolicy: 'no-referrer',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        username: NOTIFY_USERNAME,
        content: String(text == null ? '' : text).slice(0, NOTIFY_MAX_LEN),
        allowed_mentions: { parse: [] },
      }),
    });
  } catch (e) { /* a failed chat message is never reported */ }
}

// ---------------------------------------------------------------------------------------------
// Seen record and unseen counters

const SEEN_PREFIX = 'tvr_seen_';
const SEARCH_POLL_MS = 120000;
const NOTICE_TITLE = 'Tavaro Spielersuche';

/// The unseen applications and profiles of this browser and account.
let unseen = { apps: 0, ts: 0 };

/// The key of a profile in the seen record: its id and `updatedAt`, so a changed profile
/// counts as new again.
function tsSeenKey(p) {
  return String(p.id) + '@' + (typeof p.updatedAt === 'string' ? p.updatedAt : '');
}

/// The seen record {apps, ts} of the signed-in account, or null when there is none or it
/// cannot be read.
function readSeen(uid) {
  try {
    const r = JSON.parse(localStorage.getItem(SEEN_PREFIX + uid) || 'null');
    if (isObj(r) && Array.isArray(r.apps) && Array.isArray(r.ts)) return r;
  } catch (e) { /* unreadable: as if absent */ }
  return null;
}

function writeSeen(uid, seen) {
  try { localStorage.setItem(SEEN_PREFIX + uid, JSON.stringify(seen)); } catch (e) { /* storage refused */ }
}

/// The body of the desktop notification: "{n} neue Bewerbung(en) · {n} neue Teamsuche(n)".
function unseenText(nApps, nTs) {
  const parts = [];
  if (nApps > 0) parts.push(nApps + ' neue Bewerbung' + (nApps > 1 ? 'en' : ''));
  if (nTs > 0) parts.push(nTs + ' neue Teamsuche' + (nTs > 1 ? 'n' : ''));
  return parts.join(' · ');
}

function showNotice(body) {
  try {
    if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return;
    new Notification(NOTICE_TITLE, { body, icon: 'icon.svg' });
  } catch (e) { /* not shown */ }
}

/// Recomputes the unseen counts from `apps` and `tsList`: on the first run for this account
/// everything counts as seen; the mode on screen counts as seen; the own profile never counts.
/// With `notify`, a grown total shows a desktop notification (when permitted).
function updateUnseen(notify) {
  if (!session || !session.uid) return;
  const me = String(session.uid);
  const appIds = apps.map((a) => a.id);
  const tsKeys = tsList.map(tsSeenKey);
  const seen = readSeen(me) || { apps: appIds.slice(), ts: tsKeys.slice() };
  const seenApps = new Set(seen.apps);
  const seenTs = new Set(seen.ts);
  let nApps = apps.filter((a) => !seenApps.has(a.id)).length;
  let nTs = tsList.filter((p) => p.id !== me && !seenTs.has(tsSeenKey(p))).length;
  const shown = searchShown();
  if (shown && searchMode === 'apps') { seen.apps = appIds; nApps = 0; }
  if (shown && searchMode === 'players') { seen.ts = tsKeys; nTs = 0; }
  writeSeen(me, { apps: seen.apps, ts: seen.ts });
  const before = unseen.apps + unseen.ts;
  unseen = { apps: nApps, ts: nTs };
  if (notify && nApps + nTs > before) showNotice(unseenText(nApps, nTs));
  renderNavBadge();
}

/// The red counter on the player search's sidebar entry.
function renderNavBadge() {
  const nav = document.getElementById('navSearch');
  if (!nav) return;
  for (const b of nav.querySelectorAll('.nav-badge')) b.remove();
  const n = unseen.apps + unseen.ts;
  if (n <= 0) return;
  const b = document.createElement('span');
  b.className = 'nav-badge';
  b.title = 'Neu';
  b.textContent = String(n);
  nav.appendChild(b);
}

/// The background check: new applications and profiles, without the refresh guard. Skipped
/// without session or recruiting rights and while a dialog is open; failures stay silent.
async function searchPoll() {
  if (!session || !(canSeeApps() || canSeePlayers()) || dlgOpen()) return;
  try {
    if (canSeeApps()) await loadApps();
    await loadTeamsuche();
    updateUnseen(true);
    if (searchShown()) renderSearch();
  } catch (e) { /* the next run follows */ }
}

setInterval(searchPoll, SEARCH_POLL_MS);

/// Asks for the desktop notification permission while it is undecided, for users with
/// recruiting rights; the answer is not awaited.
function askNotifyPermission() {
  try {
    if (!(canSeeApps() || canSeePlayers())) return;
    if (typeof Notification === 'undefined' || Notification.permission !== 'default') return;
    const r = Notification.requestPermission();
    if (r && typeof r.catch === 'function') r.catch(() => {});
  } catch (e) { /* not offered */ }
}
