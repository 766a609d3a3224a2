// Tavaro Anwesenheit: notify.js
// Notices of new applications and team-search profiles: the club's chat webhook (its cached
// configuration, the acceptance rule for its address, sending a message).
//
// Provides:
//   webhookOk, getNotifyCfg, saveNotifyWebhook, notifyDiscord
// Uses:
//   store.js: fsGet, fromFS
//   search.js: writeWholeDoc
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
