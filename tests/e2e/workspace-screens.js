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

/// Further pictures (added by the steps that bring their screens).
const EXTRA = [];

main().catch((e) => { console.error(e); process.exit(1); });
