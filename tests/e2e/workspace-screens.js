#!/usr/bin/env node
// Takes the screenshots of the statistics tab, the print sheet, the settings dialog and the
// backup dialogs that are checked by eye (docs/screens.md). Starts its own tavaro-cloud on a
// temporary folder (port TAVARO_E2E_CLOUD_PORT, default 47820) with the club of
// tests/e2e/lib/workspace.js and writes the PNGs into tests/out/screens/ (or the folder given).
//   node tests/e2e/workspace-screens.js [folder]
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const h = require('./lib/harness');
const w = require('./lib/workspace');

const OUT = path.resolve(process.argv[2] || path.join(h.ROOT, 'tests/out/screens'));

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  const cloud = await h.startCloud();
  const shots = [];
  const shot = async (page, name, opts = {}) => {
    const file = path.join(OUT, `${name}.png`);
    await page.screenshot({ path: file, ...opts });
    shots.push(file);
  };
  try {
    const club = await w.seedWorkspace(cloud);
    const page = await w.openStaff(cloud.base + '/', club.staff);
    await page.click('#tabs [data-tab="stats"]');
    await page.waitForSelector('#statTable tbody tr');
    await shot(page, 'stats-month');
    await w.choosePeriod(page, 'year');
    await page.waitForSelector('#statChart .pt');
    await page.hover('#statChart .pt[data-ym$="-03"] circle.hit');
    await shot(page, 'stats-year');
    await w.choosePeriod(page, 'all');
    await page.waitForFunction(() => document.querySelectorAll('#statChart .pt').length === 4);
    await shot(page, 'stats-all');
    for (const extra of EXTRA) await extra(page, shot, { cloud, club });
  } finally {
    await h.closeBrowser();
    await cloud.stop();
  }
  for (const f of shots) console.log(f);
}

/// Further pictures: the settings dialog and the import question in web mode, then in desktop
/// mode (a desktop host of its own) the daily backup's progress in the save line, the settings
/// dialog with "Programm beenden", the import question and the notice after quitting.
const EXTRA = [
  async (page, shot, { cloud, club }) => {
    const p = await w.openStaff(cloud.base + '/', club.staff, { viewport: { width: 390, height: 844 } });
    await p.click('#tabs [data-tab="stats"]');
    await w.choosePeriod(p, 'year');
    await p.waitForSelector('#statChart .pt');
    await shot(p, 'narrow-stats', { fullPage: true });
    await p.click('#menuBtn');
    await p.waitForTimeout(400);
    await p.click('#settingsBtn');
    await p.waitForSelector('#dlg[open] #sExp');
    await p.waitForTimeout(300);
    await shot(p, 'narrow-settings');
    await p.context().close();
  },
  async (page, shot) => {
    await page.click('#settingsBtn');
    await page.waitForSelector('#dlg[open] #sExp');
    await page.waitForTimeout(100);
    await shot(page, 'settings');
    await page.click('#dlg summary');
    await shot(page, 'settings-advanced');
    const file = path.join(OUT, 'sicherung-beispiel.json');
    fs.writeFileSync(file, JSON.stringify({ teams: [{ id: 'x', name: 'X', catId: 'k', members: [], days: {} }], categories: [] }));
    await page.setInputFiles('#sFile', file);
    await page.waitForFunction(() => document.querySelector('#dlgTitle').textContent === 'Sicherung importieren?');
    fs.unlinkSync(file);
    await shot(page, 'import-question');
    await page.click('#dlgActions button:has-text("Abbrechen")');
  },
  async (page, shot, { club }) => {
    const host = await h.startHost({});
    try {
      const p = await h.openPage(host.url, { clock: new Date(`${w.YEAR}-11-20T12:00:00+01:00`) });
      let release;
      const held = new Promise((r) => { release = r; });
      const listing = `**/documents/tavaro_teams/${w.TEAM2}/months?*`;
      await p.route(listing, async (route) => { await held; await route.continue(); });
      await h.signInViaGate(p, club.staff.email);
      await p.waitForFunction(() => /^Tägliche Sicherung/.test(document.querySelector('#saveState').textContent), null, { timeout: 15000 });
      await shot(p, 'desktop-backup-progress', { clip: { x: 0, y: 700, width: 260, height: 200 } });
      release();
      await p.waitForFunction(() => document.querySelector('#saveState').textContent === 'Bereit');
      await p.click('#settingsBtn');
      await p.waitForSelector('#dlg[open] #sExp');
      await p.waitForTimeout(100);
      await shot(p, 'desktop-settings');
      const file = path.join(OUT, 'sicherung-beispiel.json');
      fs.writeFileSync(file, JSON.stringify({ teams: [], categories: [] }));
      await p.setInputFiles('#sFile', file);
      await p.waitForFunction(() => document.querySelector('#dlgTitle').textContent === 'Sicherung importieren?');
      fs.unlinkSync(file);
      await shot(p, 'desktop-import-question');
      await p.click('#dlgActions button:has-text("Abbrechen")');
      await p.click('#settingsBtn');
      await p.waitForSelector('#dlg[open] #sExp');
      await p.click('#dlgActions button:has-text("Programm beenden")');
      await p.waitForSelector('body > .quit-note');
      await shot(p, 'desktop-quit');
    } finally {
      await host.stop();
    }
  },
];

main().catch((e) => { console.error(e); process.exit(1); });
