'use strict';
// The settings dialog "Einstellungen & Daten": what it shows, what "Speichern" applies (quota
// rules, quick mode, default times, day types, the webhook with its acceptance rule, the service
// override in this browser's preferences), "Schließen", and "Programm beenden" in desktop mode.
const test = require('node:test');
const assert = require('node:assert/strict');
const { workspace, teamDoc, click, FakeHost } = require('./workspace-kit');
const { gate } = require('./store-support');

function club(cloud) {
  cloud.put('tavaro_config/main', { types: ['Training', 'Scrim', 'Match'], excusedNeutral: true, lateCounts: false, defFrom: '18:00', defTo: '22:30' });
  cloud.put('tavaro_config/notify', { webhook: 'https://discord.com/api/webhooks/1/abc' });
  cloud.put('tavaro_categories/c1', { name: 'Rainbow Six Siege', color: '#3b82f6', order: 0 });
  cloud.put('tavaro_teams/t1', teamDoc('c1', 'Team 1', 0, [['m1', 'Al']]));
}
async function open(c) {
  click(c, '#settingsBtn');
  await c.settle();
  assert.equal(c.$('#dlgTitle').textContent, 'Einstellungen & Daten');
}
const button = (c, label) => c.$$('#dlgActions button').find((b) => b.textContent === label);
async function saveWith(c, fields) {
  await open(c);
  for (const [id, v] of Object.entries(fields)) {
    const el = c.$('#' + id);
    if (el.type === 'checkbox') el.checked = v; else el.value = v;
  }
  click(c, button(c, 'Speichern'));
  await c.settle();
}
const notifyWrites = (c) => c.fetch.calls.filter((x) => x.method !== 'GET' && /tavaro_config\/notify/.test(x.url));

test('while the webhook is read the button says "Lädt …" and takes no second click', async () => {
  const c = await workspace({ prepare: club });
  await c.settle();
  const held = gate();
  c.cloud.hold = (call) => (call.method === 'GET' && /tavaro_config\/notify/.test(call.url) ? held : null);
  const btn = c.$('#settingsBtn');
  click(c, btn);
  await c.clock.tick(0);
  assert.deepEqual([btn.disabled, btn.textContent.trim()], [true, '⚙ Lädt …']);
  click(c, btn);
  await c.clock.tick(0);
  assert.equal(c.fetch.calls.filter((x) => x.method === 'GET' && /tavaro_config\/notify/.test(x.url)).length, 1, 'one read');
  assert.equal(c.$('#dlg').open, false, 'no dialog before the read is answered');
  c.cloud.hold = null;
  held.open();
  await c.settle();
  assert.equal(c.$('#dlgTitle').textContent, 'Einstellungen & Daten');
  assert.equal(c.$('#sHook').value, 'https://discord.com/api/webhooks/1/abc');
  assert.deepEqual([btn.disabled, btn.textContent.trim()], [false, '⚙ Einstellungen & Daten']);
  c.close();
});

test('the dialog shows every setting, the webhook read afresh, the override of this browser, the backup buttons', async () => {
  const c = await workspace({ prepare: club });
  c.run('setServiceOverride({ projectId: "", apiKey: "AIzaOtherKey" })');
  c.run('getNotifyCfg(false)');
  await c.settle();
  const reads = c.fetch.calls.filter((x) => x.method === 'GET' && /tavaro_config\/notify/.test(x.url)).length;
  await open(c);
  assert.equal(c.fetch.calls.filter((x) => x.method === 'GET' && /tavaro_config\/notify/.test(x.url)).length, reads + 1, 'read forced');
  const body = c.$('#dlgBody');
  assert.deepEqual(['sE', 'sL', 'sQ'].map((id) => c.$('#' + id).checked), [true, false, false]);
  assert.deepEqual(['sDF', 'sDT', 'sT', 'sHook', 'sFP', 'sFK'].map((id) => c.$('#' + id).value),
    ['18:00', '22:30', 'Training, Scrim, Match', 'https://discord.com/api/webhooks/1/abc', '', 'AIzaOtherKey']);
  assert.equal(c.$('#sFP').placeholder, 'tavaro-local');
  assert.equal(c.$('#sFK').placeholder, 'Standard verwenden');
  assert.match(c.$('#sHook').placeholder, /^https:\/\/discord\.com\/api\/webhooks\//);
  const text = body.textContent;
  const order = ['Berechnung der Quote', '„Entschuldigt“ zählt nicht gegen die Quote', '„Zu spät“ zählt als anwesend', 'Bedienung',
    'Schnellmodus: Klick schaltet direkt ✓ → ✗ → E → leer (Uhrzeit dann per Rechtsklick)',
    'Pauschale Zeit, wenn bei „Anwesend“ keine Uhrzeit eingetragen ist (für die Stunden-Statistik)', 'Arten für Tage (mit Komma getrennt)',
    'Discord-Benachrichtigung (Webhook-URL, optional)',
    'Bei neuen Bewerbungen und Teamsuchen kommt eine Nachricht in den Kanal. In Discord: Kanal-Einstellungen → Integrationen → Webhooks.',
    'Hinweis: Angemeldete Konten können diese Adresse technisch auslesen. Falls jemand den Kanal zuspammt, den Webhook in Discord einfach löschen und neu anlegen.',
    'Erweitert: Firebase-Verbindung (Spielersuche)', 'Projekt-ID', 'Web-API-Key', 'Leer lassen = Standard (Tavaro-Projekt).',
    '⭳ Sicherung exportieren', '⭱ Sicherung importieren'];
  let at = -1;
  for (const part of order) {
    const i = text.indexOf(part);
    assert.ok(i > at, 'in order: ' + part);
    at = i;
  }
  assert.equal(c.$('details.set-adv').open, true, 'the advanced part is open while an override is set');
  assert.equal(c.$('#sFile').accept, '.json,application/json');
  assert.ok(c.$('#sFile').classList.contains('hidden'));
  assert.deepEqual(c.$$('#dlgActions button').map((b) => [b.textContent, b.className, b.type]),
    [['Schließen', 'btn ghost', 'button'], ['Speichern', 'btn primary', 'submit']], 'no "Programm beenden" in web mode');
  c.close();
});

test('"Speichern": quota rules, quick mode and default times applied, saved and shown; cleared times become 19:00 and 23:00', async () => {
  const c = await workspace({ prepare: club });
  const writes = notifyWrites(c).length;
  await saveWith(c, { sE: false, sL: true, sQ: true, sDF: '', sDT: '2330' });
  assert.equal(c.get('dlgOpen()'), false);
  assert.deepEqual(c.json('[db.settings.excusedNeutral, db.settings.lateCounts, db.settings.quickMode, db.settings.defFrom, db.settings.defTo]'),
    [false, true, true, '19:00', '23:30']);
  await c.settle(500);
  const cfg = c.cloud.get('tavaro_config/main');
  assert.deepEqual([cfg.excusedNeutral, cfg.lateCounts, cfg.defFrom, cfg.defTo], [false, true, '19:00', '23:30']);
  assert.equal('quickMode' in cfg, false, 'quick mode is a preference of this browser');
  assert.equal(JSON.parse(c.get('localStorage.getItem("tvr_prefs")')).quickMode, true);
  assert.match(c.$('#gridHint').textContent, /^Schnellmodus:/, 'the hint line follows quick mode');
  assert.equal(notifyWrites(c).length, writes, 'an untouched webhook field stores nothing');
  await saveWith(c, { sDF: '', sDT: '' });
  assert.deepEqual(c.json('[db.settings.defFrom, db.settings.defTo]'), ['19:00', '23:00']);
  c.close();
});

test('a time field that holds no time keeps the dialog open with the field marked', async () => {
  const c = await workspace({ prepare: club });
  await saveWith(c, { sDF: '25:00', sE: false });
  assert.equal(c.get('dlgOpen()'), true);
  assert.ok(c.$('#sDF').classList.contains('bad'));
  assert.equal(c.toasts[c.toasts.length - 1], 'Uhrzeit bitte als HH:MM (24 Stunden) eingeben, z. B. 18:30');
  assert.equal(c.get('db.settings.excusedNeutral'), true, 'nothing applied');
  c.$('#sDF').value = '17.45';
  click(c, button(c, 'Speichern'));
  await c.settle();
  assert.equal(c.get('dlgOpen()'), false);
  assert.deepEqual(c.json('[db.settings.defFrom, db.settings.excusedNeutral]'), ['17:45', false]);
  c.close();
});

test('day types: split at commas, trimmed, empty parts and repeats dropped; an empty field keeps the list', async () => {
  const c = await workspace({ prepare: club });
  const cases = [
    ['Training, Scrim, , Training, Match', ['Training', 'Scrim', 'Match']],
    ['  Bootcamp  ,LAN', ['Bootcamp', 'LAN']],
    [',,  ,', []],
    ['', []],
    ['Scrim,scrim', ['Scrim', 'scrim']],
  ];
  for (const [text, want] of cases) assert.deepEqual(c.json(`parseTypes(${JSON.stringify(text)})`), want, text);
  await saveWith(c, { sT: 'Training, Scrim, , Training, Match' });
  assert.deepEqual(c.json('db.types'), ['Training', 'Scrim', 'Match']);
  await saveWith(c, { sT: ' , ' });
  assert.deepEqual(c.json('db.types'), ['Training', 'Scrim', 'Match'], 'cleared: unchanged');
  await saveWith(c, { sT: 'Match, VOD' });
  await c.settle(500);
  assert.deepEqual(c.cloud.get('tavaro_config/main').types, ['Match', 'VOD']);
  c.close();
});

test('webhook: other hosts, plain HTTP, sub-domains and capitals are refused and not stored; a valid one is; cleared removes it', async () => {
  const c = await workspace({ prepare: club });
  const refused = ['http://discord.com/api/webhooks/1/x', 'https://evil.example/api/webhooks/1/x', 'https://ptb.discord.com/api/webhooks/1/x',
    'https://Discord.com/api/webhooks/1/x', 'HTTPS://discord.com/api/webhooks/1/x', 'https://discord.com/api/webhook/1/x',
    'https://discord.com.evil.example/api/webhooks/1'];
  for (const addr of refused) {
    const n = notifyWrites(c).length;
    await saveWith(c, { sHook: addr, sE: false });
    assert.equal(c.toasts[c.toasts.length - 1], 'Das ist keine gültige Discord-Webhook-Adresse.', addr);
    assert.equal(notifyWrites(c).length, n, 'not stored: ' + addr);
    assert.equal(c.get('db.settings.excusedNeutral'), false, 'the other settings are applied all the same');
    c.run('db.settings.excusedNeutral = true');
  }
  assert.equal(c.cloud.get('tavaro_config/notify').webhook, 'https://discord.com/api/webhooks/1/abc');
  await saveWith(c, { sHook: '  https://discordapp.com/api/webhooks/22/tok  ' });
  assert.equal(c.toasts[c.toasts.length - 1], 'Discord-Benachrichtigung gespeichert');
  assert.equal(c.cloud.get('tavaro_config/notify').webhook, 'https://discordapp.com/api/webhooks/22/tok', 'trimmed');
  await open(c);
  assert.equal(c.$('#sHook').value, 'https://discordapp.com/api/webhooks/22/tok');
  click(c, button(c, 'Schließen'));
  await saveWith(c, { sHook: '' });
  assert.equal(c.toasts[c.toasts.length - 1], 'Discord-Benachrichtigung entfernt');
  assert.equal(c.cloud.get('tavaro_config/notify').webhook, '');
  c.close();
});

test('storing the webhook fails: "Fehler: {message}", the other settings stay applied', async () => {
  const c = await workspace({ prepare: club });
  c.cloud.fail = (call) => (call.method === 'PATCH' && /tavaro_config\/notify/.test(call.url)
    ? { status: 403, body: { error: { code: 403, message: 'PERMISSION_DENIED: nope' } } } : null);
  await saveWith(c, { sHook: 'https://discord.com/api/webhooks/9/z', sL: true });
  assert.match(c.toasts[c.toasts.length - 1], /^Fehler: \S/);
  assert.equal(c.get('db.settings.lateCounts'), true);
  c.close();
});

test('"Schließen" and Escape apply nothing', async () => {
  const c = await workspace({ prepare: club });
  await open(c);
  c.$('#sE').checked = false;
  c.$('#sT').value = 'X';
  click(c, button(c, 'Schließen'));
  await c.settle();
  assert.equal(c.get('dlgOpen()'), false);
  await open(c);
  c.$('#sE').checked = false;
  c.$('#dlg').dispatchEvent(new c.window.Event('cancel', { cancelable: true }));
  await c.settle();
  assert.equal(c.get('dlgOpen()'), false);
  assert.deepEqual(c.json('[db.settings.excusedNeutral, db.types]'), [true, ['Training', 'Scrim', 'Match']]);
  assert.equal(c.cloud.commits.length, c.cloud.commits.filter((ws) => !ws.some((w) => /config\/main/.test(w.update && w.update.name))).length);
  c.close();
});

test('service override: kept in this browser\'s preferences, never in the shared data; a change saves first and starts the page again', async () => {
  const c = await workspace({ prepare: club });
  c.run('window.__reloads = 0; reloadPage = () => { window.__reloads++; };');
  c.run('setEntry(team(), "2025-01-09", "m1", { s: "a" }); scheduleSave();');     // an edit waiting for its save
  // (the project id stays the one of this test's document service; another key is enough)
  await saveWith(c, { sFP: '', sFK: ' AIzaClubKey ' });
  await c.settle(100);
  assert.deepEqual(JSON.parse(c.get('localStorage.getItem("tvr_prefs")')).firebase, { projectId: '', apiKey: 'AIzaClubKey' });
  assert.deepEqual(c.json('serviceOverride()'), { projectId: '', apiKey: 'AIzaClubKey' });
  assert.equal(c.get('FB.cfg().apiKey'), 'AIzaClubKey');
  assert.equal(c.get('dirty'), false, 'the pending edit was saved over the old connection first');
  assert.deepEqual(c.cloud.get('tavaro_teams/t1/months/2025-01').days['2025-01-09'].m.m1, { s: 'a' });
  assert.equal(c.toasts[c.toasts.length - 1], 'Verbindung geändert – die Seite wird neu geladen …');
  await c.settle(1000);
  assert.equal(c.get('window.__reloads'), 1);
  assert.equal('firebase' in (c.cloud.get('tavaro_config/main') || {}), false);
  // unchanged: no new start
  await saveWith(c, { sE: false });
  await c.settle(1000);
  assert.equal(c.get('window.__reloads'), 1);
  // both cleared: removed
  await saveWith(c, { sFP: '', sFK: '' });
  await c.settle(1000);
  assert.equal(c.get('serviceOverride()'), null);
  assert.equal(JSON.parse(c.get('localStorage.getItem("tvr_prefs")')).firebase, undefined);
  assert.equal(c.get('FB.cfg().apiKey'), 'AIzaTavaroLocalStandInKey00000000000000');
  assert.equal(c.get('window.__reloads'), 2);
  c.close();
});

test('desktop mode: "Programm beenden" saves what is pending, asks the host to quit, closes the window and leaves a notice', async () => {
  const host = new FakeHost();
  const c = await workspace({ prepare: club, exe: true, host });
  await c.settle();
  c.run('window.__closed = 0; window.close = () => { window.__closed++; };');
  c.run('setEntry(team(), "2025-01-10", "m1", { s: "x" }); scheduleSave();');
  await open(c);
  await c.clock.tick(50);                         // the dialog's first field has its focus
  const b = c.$$('#dlgActions button');
  assert.deepEqual(b.map((x) => [x.textContent, x.className]),
    [['Programm beenden', 'btn danger left'], ['Schließen', 'btn ghost'], ['Speichern', 'btn primary']]);
  click(c, b[0]);
  await c.settle();
  await c.settle(200);
  const quitAt = c.fetch.calls.findIndex((x) => x.url.endsWith('/api/quit'));
  const commitAt = c.fetch.calls.findIndex((x) => /:commit$/.test(x.url) && x.body.includes('2025-01-10'));
  assert.ok(commitAt >= 0 && quitAt > commitAt, 'the save ran to its end before the quit request');
  assert.equal(c.fetch.calls[quitAt].method, 'POST');
  assert.equal(host.quit, 1);
  assert.equal(c.get('window.__closed'), 1);
  assert.equal(c.window.document.body.querySelector('h1').textContent, 'Beendet');
  assert.equal(c.window.document.body.querySelector('p').textContent, 'Du kannst dieses Fenster schließen.');
  assert.equal(c.window.document.body.children.length, 1);
  await c.clock.tick(11 * 60 * 1000);             // the page's timers go on without failing
  assert.equal(c.window.document.body.querySelector('h1').textContent, 'Beendet');
  c.close();
});

test('the quit request failing changes nothing of the rest', async () => {
  const host = new FakeHost();
  host.fail = (p) => (p === '/api/quit' ? 'offline' : null);
  const c = await workspace({ prepare: club, exe: true, host });
  await c.settle();
  c.run('window.close = () => {};');
  await open(c);
  await c.clock.tick(50);
  click(c, button(c, 'Programm beenden'));
  await c.settle(200);
  assert.equal(c.window.document.body.querySelector('h1').textContent, 'Beendet');
  c.close();
});
