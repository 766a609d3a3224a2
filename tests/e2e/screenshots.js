#!/usr/bin/env node
// Takes the screenshots of the client that are checked by eye (docs/screens.md): the sign-in
// gate (both tabs), the month grid with data, the cell and the day popover, and the narrow
// layout with the drawer open and a dialog as bottom sheet. Starts its own tavaro-cloud on a
// temporary folder (port TAVARO_E2E_CLOUD_PORT, default 47820) and writes the PNGs into
// tests/out/screens/ (or the folder given as first argument).
//   node tests/e2e/screenshots.js [folder]
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const h = require('./lib/harness');
const { TEAM, seedClub, openSignedIn, shownMonth, cell } = require('./lib/club');

const OUT = path.resolve(process.argv[2] || path.join(h.ROOT, 'tests/out/screens'));

/// A month of plausible attendance for the four members of the club's team.
function monthDays(ym) {
  const statuses = ['a', 'a', 'a', 'x', 'a', 'e', 's', 'a'];
  const types = ['Training', 'Scrim', 'Match', 'Training', 'VOD-Review'];
  const days = {};
  for (let d = 1; d <= 28; d++) {
    const key = `${ym}-${h.pad(d)}`;
    const wd = new Date(`${key}T12:00:00`).getDay();
    if (wd === 6 || d % 3 === 1) continue;
    const m = {};
    ['mAlex', 'mBea', 'mCem', 'mDana'].forEach((mid, i) => {
      const s = statuses[(d + i * 3) % statuses.length];
      const e = { s };
      if (s === 'a' && (d + i) % 2 === 0) { e.f = '18:00'; e.t = '22:00'; }
      if (s === 's') e.f = '19:30';
      if (d === 9 && i === 1) e.n = 'Krank';
      m[mid] = h.M(Object.fromEntries(Object.entries(e).map(([k, v]) => [k, h.S(v)])));
    });
    const day = { m: h.M(m) };
    day.type = h.S(types[d % types.length]);
    if (d === 14) day.note = h.S('gegen Nordlicht');
    days[key] = h.M(day);
  }
  return { days: h.M(days) };
}

/// Sizes and colours of the visible parts, as the page computes them, printed beside the
/// screenshots so that the look can be compared with the theme's figures.
function measure() {
  const out = {};
  const box = (sel, props = []) => {
    const el = document.querySelector(sel);
    if (!el) return;
    const r = el.getBoundingClientRect();
    if (!r.width && !r.height) return;
    const cs = getComputedStyle(el);
    const o = { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
    for (const p of props) o[p] = cs.getPropertyValue(p);
    out[sel] = o;
  };
  box('#gateCard', ['border-radius', 'padding', 'background-color']);
  box('.gate-msg', ['background-color', 'border-color', 'color']);
  box('#sidebar', ['background-color', 'transform']);
  box('#main', ['padding']);
  box('#gridWrap', ['max-height', 'border-radius']);
  box('#pop', ['background-color']);
  box('#toast', ['background-color', 'color', 'font-weight']);
  box('#mobileBar', ['position']);
  box('#drawerShade', ['background-color']);
  box('#dlg', ['border-radius', 'background-color']);
  box('body', ['background-color', 'color', 'font-size', 'line-height', 'font-family']);
  out.viewport = { w: innerWidth, h: innerHeight };
  return out;
}

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  const cloud = await h.startCloud();
  try {
    const club = await seedClub(cloud);
    const shots = [];
    const measures = {};
    const shot = async (page, name, opts = {}) => {
      const file = path.join(OUT, `${name}.png`);
      await page.screenshot({ path: file, ...opts });
      shots.push(file);
      measures[name] = await page.evaluate(measure);
    };

    // The gate: sign-in tab with an error, and the register tab.
    const gate = await h.openPage(cloud.base + '/');
    await h.signInViaGate(gate, 'staff@example.org', 'falsches-passwort');
    await gate.waitForSelector('.gate-msg');
    await shot(gate, 'gate-login');
    await gate.click('.gate-tab[data-gate-mode="register"]');
    await gate.waitForFunction(() => document.activeElement && document.activeElement.id === 'gN');
    await shot(gate, 'gate-register');
    await gate.context().close();

    // The grid with a month of data.
    const probe = await openSignedIn(cloud.base + '/', club.staff);
    const ym = await shownMonth(probe);
    await probe.context().close();
    await h.putDoc(cloud, club.staff.idToken, `tavaro_teams/${TEAM}/months/${ym}`, monthDays(ym));
    const page = await openSignedIn(cloud.base + '/', club.staff);
    await page.waitForSelector(`${cell(`${ym}-02`, 'mAlex')} span`);
    await shot(page, 'grid');

    await page.click(cell(`${ym}-10`, 'mBea'));
    await page.waitForSelector('#pop:not(.hidden) #pF');
    await page.waitForTimeout(100);
    await shot(page, 'cell-popover');
    await page.keyboard.press('Escape');

    await page.click(`#gridWrap th.day-h[data-day="${ym}-14"]`);
    await page.waitForSelector('#pop:not(.hidden) #dY');
    await page.waitForTimeout(100);
    await shot(page, 'day-popover');
    await page.keyboard.press('Escape');
    await page.context().close();

    // The narrow layout: the drawer open over its shade, and a dialog as bottom sheet.
    const narrow = await openSignedIn(cloud.base + '/', club.staff, { viewport: { width: 390, height: 844 } });
    await shot(narrow, 'narrow');
    await narrow.click('#menuBtn');
    await narrow.waitForTimeout(400); // the drawer slides in over 0.2 s
    await shot(narrow, 'narrow-drawer');
    await narrow.click('#drawerShade', { position: { x: 370, y: 400 } });
    await narrow.waitForTimeout(400);
    await narrow.click(`#gridWrap th.day-h[data-day="${ym}-14"]`);
    await narrow.waitForSelector('#pop:not(.hidden) #dY');
    await shot(narrow, 'narrow-day-popover');
    await narrow.locator('#pop button', { hasText: 'Spalte leeren' }).click();
    await narrow.waitForSelector('#dlg[open]');
    await narrow.waitForTimeout(200);
    await shot(narrow, 'narrow-dialog');
    await narrow.context().close();

    fs.writeFileSync(path.join(OUT, 'measures.json'), JSON.stringify(measures, null, 2) + '\n');
    for (const f of shots) console.log(f);
    console.log(JSON.stringify(measures, null, 1));
  } finally {
    await h.closeBrowser();
    await cloud.stop();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
