'use strict';
// The chat webhook: the acceptance rule for its address, the cached notify configuration,
// saving it, and the message sent to the chat service.
const test = require('node:test');
const assert = require('node:assert');
const { closeAll, storeClient } = require('./store-support');

test.afterEach(closeAll);
const CFG_URL = 'http://127.0.0.1:47820/v1/projects/tavaro-local/databases/(default)/documents/tavaro_config/notify';
const HOOK = 'https://discord.com/api/webhooks/123/abc';

// A client whose clock the test sets (`c.setNow(ms)`); requests to the chat host are answered
// here and recorded, never sent anywhere.
async function notifyClient(opts) {
  const c = await storeClient(opts);
  c.run('globalThis.__now = 1000000; Date.now = () => __now;');
  c.setNow = (ms) => c.run(`__now = ${ms};`);
  c.chat = [];
  c.cloud.fail = (call) => {
    if (/^https:\/\/discord(app)?\.com\//.test(call.url)) { c.chat.push(call); return { status: 204, body: '' }; }
    return c.failNext ? c.failNext(call) : null;
  };
  return c;
}

test('webhookOk accepts only the two official hosts of the chat service, exactly', async () => {
  const c = await notifyClient();
  const rows = [
    [HOOK, true],
    ['https://discordapp.com/api/webhooks/1/x', true],
    ['https://discord.com/api/webhooks/', true],
    ['HTTPS://discord.com/api/webhooks/1/x', false],       // scheme in upper case
    ['https://Discord.com/api/webhooks/1/x', false],       // host in another case
    ['https://discord.com/API/webhooks/1/x', false],       // path in another case
    ['https://ptb.discord.com/api/webhooks/1/x', false],   // sub-domain
    ['https://canary.discordapp.com/api/webhooks/1/x', false],
    ['http://discord.com/api/webhooks/1/x', false],        // not https
    ['https://discord.com.evil.test/api/webhooks/1/x', false],
    ['https://discord.com@evil.test/api/webhooks/1/x', false],
    ['https://discord.com:443/api/webhooks/1/x', false],
    ['https://evil.test/?u=https://discord.com/api/webhooks/1', false],
    ['https://discord.com/api/webhooks', false],           // no slash after the path
    ['https://discord.com/api/channels/1', false],
    [' https://discord.com/api/webhooks/1/x', false],
    ['', false],
  ];
  for (const [addr, want] of rows) {
    assert.strictEqual(c.get(`webhookOk(${JSON.stringify(addr)})`), want, addr);
  }
  for (const v of ['null', 'undefined', '42', '{}']) assert.strictEqual(c.get(`webhookOk(${v})`), false, v);
});

test('getNotifyCfg reads once, serves the cache for 5 minutes and reads again when forced or older', async () => {
  const c = await notifyClient();
  c.cloud.put('tavaro_config/notify', { webhook: HOOK });
  const reads = () => c.calls.filter((x) => x.url === CFG_URL).length;
  assert.deepStrictEqual(await c.wait('getNotifyCfg()'), { webhook: HOOK });
  assert.strictEqual(reads(), 1);
  assert.strictEqual(c.calls[0].headers.Authorization, 'Bearer tok');
  c.cloud.put('tavaro_config/notify', { webhook: '' });
  c.setNow(1000000 + 299999);
  assert.deepStrictEqual(await c.wait('getNotifyCfg(false)'), { webhook: HOOK });
  assert.strictEqual(reads(), 1);
  assert.deepStrictEqual(await c.wait('getNotifyCfg(true)'), { webhook: '' });
  assert.strictEqual(reads(), 2);
  c.cloud.put('tavaro_config/notify', { webhook: HOOK });
  c.setNow(1000000 + 299999 + 300000);
  assert.deepStrictEqual(await c.wait('getNotifyCfg()'), { webhook: HOOK });
  assert.strictEqual(reads(), 3);
});

test('getNotifyCfg never rejects: every failed read gives an empty record that is cached', async () => {
  const cases = [
    ['missing document', () => null],
    ['refusal', () => ({ status: 403, body: { error: { message: 'PERMISSION_DENIED' } } })],
    ['no connection', () => 'offline'],
    ['field of another kind', 'number'],
  ];
  for (const [name, fail] of cases) {
    const c = await notifyClient();
    if (fail === 'number') c.cloud.put('tavaro_config/notify', { webhook: 7 });
    else c.failNext = fail;
    assert.deepStrictEqual(await c.wait('getNotifyCfg()'), { webhook: '' }, name);
    const n = c.calls.length;
    assert.deepStrictEqual(await c.wait('getNotifyCfg()'), { webhook: '' }, name);
    assert.strictEqual(c.calls.length, n, name + ': the empty record is served from the cache');
    c.close();
  }
});

test('saveNotifyWebhook writes the whole document and the cache takes the new record', async () => {
  const c = await notifyClient();
  c.cloud.put('tavaro_config/notify', { webhook: 'https://discord.com/api/webhooks/old', extra: 'x' });
  await c.wait('getNotifyCfg()');
  await c.wait(`saveNotifyWebhook(${JSON.stringify(HOOK)})`);
  const put = c.calls[c.calls.length - 1];
  assert.strictEqual(put.method, 'PATCH');
  assert.strictEqual(put.url, CFG_URL, 'no update mask: the whole document is written');
  assert.deepStrictEqual(c.cloud.get('tavaro_config/notify'), { webhook: HOOK });
  const n = c.calls.length;
  assert.deepStrictEqual(await c.wait('getNotifyCfg()'), { webhook: HOOK });
  assert.strictEqual(c.calls.length, n);
  // the empty text removes the webhook
  await c.wait('saveNotifyWebhook("")');
  assert.deepStrictEqual(c.cloud.get('tavaro_config/notify'), { webhook: '' });
  assert.deepStrictEqual(await c.wait('getNotifyCfg()'), { webhook: '' });
});

test('saveNotifyWebhook rejects refused writes and foreign addresses with German texts and keeps the cache', async () => {
  const c = await notifyClient();
  c.cloud.put('tavaro_config/notify', { webhook: HOOK });
  await c.wait('getNotifyCfg()');
  c.failNext = (call) => (call.method === 'PATCH' ? { status: 403, body: { error: { message: 'PERMISSION_DENIED' } } } : null);
  const refused = await c.wait('saveNotifyWebhook("https://discord.com/api/webhooks/9/z").then(() => "ok", (e) => [e.message, e.status])');
  assert.deepStrictEqual(refused, ['Keine Berechtigung (Firestore-Regeln prüfen).', 403]);
  c.failNext = null;
  const n = c.calls.length;
  const foreign = await c.wait('saveNotifyWebhook("https://evil.test/api/webhooks/1").then(() => "ok", (e) => e.message)');
  assert.strictEqual(foreign, 'Die Webhook-Adresse muss mit https://discord.com/api/webhooks/ beginnen.');
  assert.strictEqual(c.calls.length, n, 'a foreign address is not sent');
  assert.deepStrictEqual(c.cloud.get('tavaro_config/notify'), { webhook: HOOK });
  assert.deepStrictEqual(await c.wait('getNotifyCfg()'), { webhook: HOOK });
  assert.strictEqual(c.calls.length, n);
});

test('notifyDiscord posts the cut text without token and pinging nobody, only to an accepted webhook', async () => {
  const c = await notifyClient();
  c.cloud.put('tavaro_config/notify', { webhook: HOOK });
  // 1 899 letters and an emoji of two code units: the cut falls inside the emoji
  const long = 'a'.repeat(1899) + '🙋' + 'b'.repeat(50);
  await c.wait(`notifyDiscord(${JSON.stringify(long)})`);
  assert.strictEqual(c.chat.length, 1);
  const m = c.chat[0];
  assert.strictEqual(m.url, HOOK);
  assert.strictEqual(m.method, 'POST');
  assert.deepStrictEqual(JSON.parse(JSON.stringify(m.headers)), { 'Content-Type': 'application/json' });
  const body = JSON.parse(m.body);
  assert.deepStrictEqual(Object.keys(body).sort(), ['allowed_mentions', 'content', 'username']);
  assert.strictEqual(body.username, 'Tavaro Anwesenheit');
  assert.deepStrictEqual(body.allowed_mentions, { parse: [] });
  assert.strictEqual(body.content.length, 1900);
  assert.strictEqual(body.content, long.slice(0, 1900));
  await c.wait('notifyDiscord("kurz\\nzweite Zeile")');
  assert.strictEqual(JSON.parse(c.chat[1].body).content, 'kurz\nzweite Zeile');

  for (const hook of ['', 'https://ptb.discord.com/api/webhooks/1/x', 'HTTPS://discord.com/api/webhooks/1/x']) {
    c.cloud.put('tavaro_config/notify', { webhook: hook });
    await c.wait('getNotifyCfg(true)');
    const before = c.calls.length;
    await c.wait('notifyDiscord("x")');
    assert.strictEqual(c.calls.length, before, `nothing sent for ${JSON.stringify(hook)}`);
  }
});

test('notifyDiscord swallows every failure', async () => {
  const c = await notifyClient();
  c.cloud.put('tavaro_config/notify', { webhook: HOOK });
  c.cloud.fail = (call) => (call.url === HOOK ? 'offline' : null);
  assert.strictEqual(await c.wait('notifyDiscord("x").then(() => "done", () => "rejected")'), 'done');
  c.cloud.fail = (call) => (call.url === HOOK ? { status: 500, body: 'x' } : null);
  assert.strictEqual(await c.wait('notifyDiscord("x").then(() => "done", () => "rejected")'), 'done');
});
