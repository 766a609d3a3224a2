#!/usr/bin/env node
// Benchmark of the backup export against the real tavaro-cloud on loopback: 40 teams with 24
// month documents each (10 members, every day filled), a staff member signed in through the
// gate in headless Chromium, then "Sicherung exportieren" (exportBackup) until the file is handed
// to the browser. Counts the requests the export sends (listings of a team's months, reads of
// single months, anything else) beside its total time, for a first export (only the shown month
// of the first team loaded) and a second one (everything loaded), and beside them the time the
// same 40 listings take when sent straight from node, one after the other (the service's floor).
//
//   node bench/web/backup.js [--runs N]      (needs build/tavaro-cloud or TAVARO_CLOUD_BIN)
'use strict';

process.env.TAVARO_E2E_CLOUD_PORT = process.env.TAVARO_E2E_CLOUD_PORT || '47828';
const h = require('../../tests/e2e/lib/harness');
const w = require('../../tests/e2e/lib/workspace');

const argv = process.argv.slice(2);
const RUNS = Number(argv[argv.indexOf('--runs') + 1]) || 3;
const TEAMS = 40;
const MONTHS = 24;
const MEMBERS = 10;
const med = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };

function monthIds() {
  const out = [];
  for (let i = MONTHS - 1; i >= 0; i--) {
    const d = new Date(2026, 10 - i, 1);
    out.push(d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0'));
  }
  return out;
}
function monthDays(ym, members) {
  const [y, m] = ym.split('-').map(Number);
  const n = new Date(y, m, 0).getDate();
  const days = {};
  const st = ['a', 'a', 'a', 'x', 'e', 's'];
  for (let d = 1; d <= n; d++) {
    const e = {};
    members.forEach((mid, j) => { e[mid] = (d + j) % 4 === 0 ? { s: 'a', f: '18:00', t: '22:00' } : { s: st[(d * 7 + j) % st.length] }; });
    days[`${ym}-${String(d).padStart(2, '0')}`] = { m: e };
  }
  return days;
}

async function seed(cloud) {
  const staff = await h.makeAccount(cloud, 'staff@bench.test', 'Bench Staff');
  const tok = staff.idToken;
  await h.putDoc(cloud, tok, 'tavaro_categories/c0', { name: h.S('Spiel'), color: h.S('#3b82f6'), order: h.I(0) });
  const yms = monthIds();
  for (let t = 0; t < TEAMS; t++) {
    const members = Array.from({ length: MEMBERS }, (_, j) => ({ id: `m${t}_${j}`, name: `Spieler ${t}.${j}` }));
    await h.putDoc(cloud, tok, `tavaro_teams/t${t}`, h.teamFields({ catId: 'c0', name: `Team ${t + 1}`, order: t, members }));
    for (const ym of yms) await w.putMonth(cloud, tok, `t${t}`, ym, monthDays(ym, members.map((m) => m.id)));
  }
  return staff;
}

async function exportOnce(page) {
  const from = page.cloudRequests.length;
  const [dl, ms] = await Promise.all([page.waitForEvent('download', { timeout: 120000 }), page.evaluate(async () => {
    const t0 = performance.now();
    await exportBackup();
    return performance.now() - t0;
  })]);
  const reqs = page.cloudRequests.slice(from);
  const lists = reqs.filter((r) => r.method === 'GET' && /\/tavaro_teams\/[^/]+\/months\?/.test(r.url)).length;
  const reads = reqs.filter((r) => r.method === 'GET' && /\/tavaro_teams\/[^/]+\/months\/\d{4}-\d{2}(\?|$)/.test(r.url)).length;
  const size = (await require('node:fs').promises.stat(await dl.path())).size;
  const others = reqs.filter((r) => !/\/tavaro_teams\/[^/]+\/months(\?|\/\d{4}-\d{2}(\?|$))/.test(r.url))
    .map((r) => r.method + ' ' + decodeURIComponent(new URL(r.url).pathname).split('/documents/')[1]);
  return { ms, lists, reads, other: others.length, others, size };
}

async function main() {
  const cloud = await h.startCloud();
  try {
    const t0 = Date.now();
    const staff = await seed(cloud);
    console.log(`Seeded ${TEAMS} teams × ${MONTHS} months (${MEMBERS} members, every day) in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
    const cold = [], warm = [], floor = [];
    for (let r = 0; r < RUNS; r++) {
      const page = await h.openPage(cloud.base + '/', { clock: new Date('2026-11-20T12:00:00+01:00') });
      await h.signInViaGate(page, staff.email);
      await h.waitApp(page);
      // the retention clean-up lists every team's months 4 s after the sign-in; the export is
      // measured after it finished
      await page.waitForFunction(() => localStorage.getItem('tvr_cleanup_' + session.uid), null, { timeout: 60000 });
      const loaded = await page.evaluate(() => Object.values(Store.loaded).reduce((n, s) => n + s.size, 0));
      cold.push(Object.assign(await exportOnce(page), { loaded }));
      warm.push(await exportOnce(page));
      await page.context().close();
      // the floor: the same listings straight from node, one after the other
      const f0 = performance.now();
      for (let t = 0; t < TEAMS; t++) {
        const res = await h.call('GET', `${cloud.docs}/tavaro_teams/t${t}/months?pageSize=300`, { token: staff.idToken });
        if (res.status !== 200) throw new Error('listing failed: ' + res.text.slice(0, 200));
      }
      floor.push(performance.now() - f0);
    }
    const show = (name, xs) => {
      const x = xs[xs.length - 1];
      console.log(`  ${name.padEnd(44)} ${med(xs.map((y) => y.ms)).toFixed(0).padStart(6)} ms (runs: ${xs.map((y) => y.ms.toFixed(0)).join(', ')})` +
        `   requests: ${x.lists} month listings, ${x.reads} single months, ${x.other} other   file ${(x.size / 1048576).toFixed(1)} MiB`);
      if (x.other) console.log(`    other requests in that time (not the export's): ${x.others.join(', ')}`);
    };
    console.log('');
    console.log(`Backup export, median of ${RUNS} (a fresh browser profile each run, signed in through the gate):`);
    show(`first export (${cold[0].loaded} month loaded before)`, cold);
    show('second export (everything loaded)', warm);
    console.log(`  ${'the 40 listings straight from node'.padEnd(44)} ${med(floor).toFixed(0).padStart(6)} ms (runs: ${floor.map((y) => y.toFixed(0)).join(', ')})`);
    const c = cold[cold.length - 1];
    const allowed = TEAMS + TEAMS * MONTHS - c.loaded;
    console.log('');
    console.log(`  target: at most one listing per team plus one request per month not loaded = ${TEAMS} + ${TEAMS * MONTHS - c.loaded} = ${allowed};` +
      ` sent ${c.lists + c.reads + c.other} (${c.lists} + ${c.reads} + ${c.other} other): ${c.lists <= TEAMS && c.lists + c.reads + c.other <= allowed ? 'met' : 'NOT met'}` +
      `; first export ${(med(cold.map((y) => y.ms)) / med(floor)).toFixed(2)} × the bare listings`);
  } finally {
    await h.closeBrowser();
    await cloud.stop();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
