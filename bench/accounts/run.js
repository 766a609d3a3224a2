#!/usr/bin/env node
// Benchmarks of the roles view and the retention clean-up, in headless Chromium against the
// real tavaro-cloud on loopback (build/tavaro-cloud or TAVARO_CLOUD_BIN), with the client files
// of the working tree (web/).
//
//   node bench/accounts/run.js [--only roles,cleanup] [--accounts 2000] [--rounds 3]
//
// roles:   2 000 accounts (profiles), 40 teams of 12 linked members, some staff and blocks.
//          Requests of one loadRoles per collection and page; renderRoles with the layout it
//          causes; one typed character in the search field with its layout; beside them the
//          floor: the same table markup put into the view by a bare innerHTML.
// cleanup: 40 teams × 36 months of which 12 per team are older than 24 months. Requests of one
//          run by kind and its time, beside the same number of sequential requests of the
//          page to the service (reads of one small document) as the floor.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const args = process.argv.slice(2);
const opt = (name, def) => { const i = args.indexOf('--' + name); return i >= 0 ? args[i + 1] : def; };
const ONLY = opt('only', '') ? new Set(opt('only', '').split(',')) : null;
const want = (n) => !ONLY || ONLY.has(n);
const N_ACCOUNTS = Number(opt('accounts', 2000));
const ROUNDS = Number(opt('rounds', 3));

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

function quant(xs, q) {
  const s = xs.slice().sort((a, b) => a - b);
  const i = (s.length - 1) * q;
  const lo = Math.floor(i), hi = Math.ceil(i);
  return s[lo] + (s[hi] - s[lo]) * (i - lo);
}
const med = (xs) => quant(xs, 0.5);
const f2 = (x) => (Number.isFinite(x) ? x.toFixed(2) : '–');
function line(label, xs, unit = 'ms') {
  return `  ${label.padEnd(50)} median ${f2(med(xs)).padStart(8)} ${unit}   p10–p90 ${f2(quant(xs, 0.1))}–${f2(quant(xs, 0.9))}   min–max ${f2(Math.min(...xs))}–${f2(Math.max(...xs))}   (n=${xs.length})`;
}
const verdict = (x, t) => (x <= t ? `met (≤ ${t} ms)` : `MISSED (target ≤ ${t} ms)`);

// Runs `fn` over `items` with at most `n` at a time.
async function pool(items, n, fn) {
  let i = 0;
  await Promise.all(Array.from({ length: n }, async () => { while (i < items.length) { const k = i++; await fn(items[k], k); } }));
}

async function main() {
  const port = await freePort();
  process.env.TAVARO_E2E_CLOUD_PORT = String(port);
  // the working tree's client, in web mode
  const site = fs.mkdtempSync(path.join(os.tmpdir(), 'tvr-bench-acc-site-'));
  for (const f of fs.readdirSync(path.join(ROOT, 'web'))) {
    const src = path.join(ROOT, 'web', f);
    if (fs.statSync(src).isFile()) fs.copyFileSync(src, path.join(site, f));
  }
  fs.appendFileSync(path.join(site, 'firebase-config.js'), '\nwindow.FORCE_WEB = true;\n');
  process.env.TAVARO_SITE_DIR = site;
  const h = require('../../tests/e2e/lib/harness');
  console.log(`tavaro-cloud ${h.CLOUD_BIN} on 127.0.0.1:${port}; ${os.cpus().length} cores, load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  try {
    if (want('roles')) await benchRoles(h);
    if (want('cleanup')) await benchCleanup(h);
  } finally {
    await h.closeBrowser();
    fs.rmSync(site, { recursive: true, force: true });
  }
}

// tavaro-cloud takes at most 100 sign-ups per client address and hour, so the accounts of the
// bench come from loopback addresses of their own: the k-th from 127.0.0.(2 + k / 90) (all of
// 127.0.0.0/8 is loopback). Answers {uid, idToken, email, name} with the profile written.
const SIGN_UPS_PER_ADDRESS = 90;
function signUpFrom(h, cloud, email, localAddress) {
  const body = JSON.stringify({ email, password: h.PASSWORD, returnSecureToken: true });
  const url = new URL(`${cloud.base}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=${h.KEY}`);
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method: 'POST', localAddress, agent: false,
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => {
        if (res.statusCode !== 200) { reject(new Error(`signUp ${email} from ${localAddress}: ${res.statusCode} ${text}`)); return; }
        const j = JSON.parse(text);
        resolve({ uid: j.localId, idToken: j.idToken, email });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}
async function benchAccount(h, cloud, k, email, name) {
  const acc = await signUpFrom(h, cloud, email, `127.0.0.${2 + Math.floor(k / SIGN_UPS_PER_ADDRESS)}`);
  const now = new Date().toISOString();
  await h.putDoc(cloud, acc.idToken, `tavaro_users/${acc.uid}`, {
    name: h.S(name), discord: h.S(''), email: h.S(email),
    createdAt: { timestampValue: now }, privacyAccepted: { timestampValue: now }, ageConfirmed: { timestampValue: now },
  });
  return { ...acc, name };
}

// A cloud with its first account as staff; answers {cloud, staff}.
async function freshCloud(h) {
  const cloud = await h.startCloud();
  const staff = await h.makeAccount(cloud, 'staff@bench.example', 'Bench Staff');
  return { cloud, staff };
}

async function signedIn(h, cloud, staff) {
  const page = await h.openPage(cloud.base + '/');
  await h.signInViaGate(page, staff.email);
  await h.waitApp(page);
  return page;
}

async function benchRoles(h) {
  console.log(`\n== roles view: ${N_ACCOUNTS} accounts`);
  const { cloud, staff } = await freshCloud(h);
  try {
    const t0 = Date.now();
    const accounts = [];
    await pool(Array.from({ length: N_ACCOUNTS }, (_, i) => i), 16, async (i) => {
      const acc = await benchAccount(h, cloud, i, `spieler${i}@bench.example`, `Spieler ${String(i).padStart(4, '0')} ${['Nord', 'Süd', 'Ost', 'West'][i % 4]}`);
      accounts[i] = acc;
    });
    await h.putDoc(cloud, staff.idToken, 'tavaro_categories/c1', { name: h.S('Valorant'), color: h.S('#ef4444'), order: h.I(0) });
    for (let t = 0; t < 40; t++) {
      const members = [];
      for (let j = 0; j < 12; j++) {
        const acc = accounts[(t * 12 + j) % accounts.length];
        members.push({ id: `m${t}_${j}`, name: acc.name, uid: acc.uid, email: acc.email, perm: j < 2 ? 'lead' : 'view' });
      }
      await h.putDoc(cloud, staff.idToken, `tavaro_teams/t${t}`, h.teamFields({ catId: 'c1', name: `Team ${t}`, order: t, members }));
    }
    for (let i = 0; i < 5; i++) await h.putDoc(cloud, staff.idToken, `tavaro_leiter/${accounts[(i * 7) % accounts.length].uid}`, { name: h.S(accounts[(i * 7) % accounts.length].name) });
    for (let i = 0; i < 20; i++) {
      await h.putDoc(cloud, staff.idToken, `tavaro_blocked/${accounts[(i * 13 + 3) % accounts.length].uid}`,
        { name: h.S(''), reason: h.S('Bench'), by: h.S('Bench Staff'), at: { timestampValue: new Date().toISOString() } });
    }
    console.log(`  seeded in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

    const page = await signedIn(h, cloud, staff);
    await page.click('#navRoles');
    await page.waitForFunction(() => !roleLoading && roleUsers.length > 0, null, { timeout: 60000 });

    // requests of one load, per collection and page
    const loads = [];
    const reqCounts = [];
    for (let r = 0; r < 5; r++) {
      const from = page.requests.length;
      const ms = await page.evaluate(async () => { const t = performance.now(); await loadRoles(); return performance.now() - t; });
      loads.push(ms);
      const reqs = page.requests.slice(from);
      const by = {};
      for (const q of reqs) {
        const u = new URL(q.url);
        const key = /\/token$/.test(u.pathname) ? 'token refresh' : u.pathname.split('/').pop();
        by[key] = (by[key] || 0) + 1;
      }
      reqCounts.push(by);
    }
    const users = await page.evaluate(() => roleUsers.length);
    const pages = { tavaro_users: Math.ceil(users / 300) || 1, tavaro_leiter: 1, tavaro_blocked: 1 };
    console.log(`  accounts listed: ${users}; list pages of 300: users ${pages.tavaro_users}, staff 1, blocks 1`);
    for (const [k, n] of Object.entries(reqCounts[0])) {
      const per = pages[k] ? (n / pages[k]).toFixed(2) : '–';
      console.log(`  requests of one loadRoles to ${k.padEnd(16)} ${n} (${per} per page; target ≤ 2 per page)`);
    }
    console.log(`  the same in every one of the ${reqCounts.length} loads: ${reqCounts.every((c) => JSON.stringify(c) === JSON.stringify(reqCounts[0]))}`);
    console.log(line('loadRoles (three listings, loopback, then render)', loads));

    // renderRoles alone and with the layout it causes; the floor: the same markup by innerHTML
    const r = await page.evaluate(async (rounds) => {
      const view = document.getElementById('rolesView');
      const frame = () => new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
      const out = { js: [], layout: [], floor: [], typeJs: [], typeLayout: [], typeRows: [] };
      // a drawing from unchanged lists is skipped by the view itself: each measured one starts
      // from "not built yet"
      const renderRoles = () => { roleBuilt = null; window.renderRoles(); };
      for (let i = 0; i < rounds; i++) {
        await frame();
        let t = performance.now();
        renderRoles();
        out.js.push(performance.now() - t);
        void view.offsetHeight;
        out.layout.push(performance.now() - t);
        const html = view.innerHTML;
        await frame();
        t = performance.now();
        view.innerHTML = html;
        void view.offsetHeight;
        out.floor.push(performance.now() - t);
      }
      // side by side: every row at once (the drawing without blocks), and one block filled as
      // it comes into view
      out.whole = [];
      out.block = [];
      const IO = window.IntersectionObserver;
      for (let i = 0; i < Math.min(rounds, 10); i++) {
        await frame();
        window.IntersectionObserver = undefined;
        let t = performance.now();
        renderRoles();
        void view.offsetHeight;
        out.whole.push(performance.now() - t);
        window.IntersectionObserver = IO;
        renderRoles();
        await frame();
        const gap = view.querySelector('tr.roles-gap');
        t = performance.now();
        fillRoleGap(roleDrawn, gap);
        void view.offsetHeight;
        out.block.push(performance.now() - t);
      }
      out.drawnAtOnce = (renderRoles(), view.querySelectorAll('tbody tr[data-uid]').length);
      renderRoles();
      const f = document.getElementById('roleSearch');
      f.focus();
      // one character typed: "S" (all), "Sp" (all), "Spieler 01" (a hundred), "zz" (none), ""
      const steps = ['S', 'Sp', 'Spieler 0', 'Spieler 01', 'Spieler 012', 'zz', ''];
      for (let i = 0; i < rounds; i++) {
        for (const v of steps) {
          await frame();
          const t = performance.now();
          f.value = v;
          f.setSelectionRange(v.length, v.length);
          f.dispatchEvent(new Event('input', { bubbles: true }));
          out.typeJs.push(performance.now() - t);
          void view.offsetHeight;
          out.typeLayout.push(performance.now() - t);
          out.typeRows.push([v, roleDrawn.listed.length + ' listed, ' + view.querySelectorAll('tbody tr[data-uid]').length + ' drawn']);
        }
      }
      out.focusKept = document.activeElement === f;
      return out;
    }, 30);
    console.log(line('renderRoles (script)', r.js));
    console.log(line('renderRoles with its layout', r.layout) + '   ' + verdict(med(r.layout), 30));
    console.log(line('floor: the same markup by innerHTML, with layout', r.floor));
    console.log(`  ratio renderRoles with layout / floor: ${(med(r.layout) / med(r.floor)).toFixed(2)}`);
    console.log(`  rows drawn at once: ${r.drawnAtOnce} of ${users}`);
    console.log(line('side by side: all rows at once, with layout', r.whole));
    console.log(`  ratio renderRoles with layout / all rows at once: ${(med(r.layout) / med(r.whole)).toFixed(3)}`);
    console.log(line('one further block filled as it comes into view', r.block));
    console.log(line('one typed character (input handler)', r.typeJs));
    console.log(line('one typed character with its layout', r.typeLayout) + '   ' + verdict(med(r.typeLayout), 16));
    console.log(`  per query: ${[...new Map(r.typeRows).entries()].map(([q, n]) => `"${q}" ${n}`).join('; ')}; focus kept: ${r.focusKept}`);
    console.log(`  slowest typed character with layout: ${f2(Math.max(...r.typeLayout))} ms; ratio median / full render with layout ${(med(r.typeLayout) / med(r.layout)).toFixed(2)}`);
    if (page.errors.length) console.log('  page errors:', page.errors);
    await page.context().close();
  } finally {
    await cloud.stop();
  }
}

function monthId(back) {
  const d = new Date();
  const x = new Date(d.getFullYear(), d.getMonth() - back, 1, 12);
  return x.getFullYear() + '-' + String(x.getMonth() + 1).padStart(2, '0');
}

async function benchCleanup(h) {
  console.log('\n== retention clean-up: 40 teams × 36 months, 12 old per team');
  const { cloud, staff } = await freshCloud(h);
  try {
    await h.putDoc(cloud, staff.idToken, 'tavaro_categories/c1', { name: h.S('Valorant'), color: h.S('#ef4444'), order: h.I(0) });
    for (let t = 0; t < 40; t++) {
      await h.putDoc(cloud, staff.idToken, `tavaro_teams/t${t}`, h.teamFields({ catId: 'c1', name: `Team ${t}`, order: t,
        members: Array.from({ length: 10 }, (_, j) => ({ id: `m${j}`, name: `Spieler ${j}` })) }));
    }
    const name = (rel) => `projects/${h.PROJECT}/databases/(default)/documents/${rel}`;
    const monthDoc = (t, ym) => ({ update: { name: name(`tavaro_teams/t${t}/months/${ym}`), fields: { days: h.M({
      [`${ym}-05`]: h.M({ m: h.M(Object.fromEntries(Array.from({ length: 10 }, (_, j) => [`m${j}`, h.M({ s: h.S('a'), f: h.S('18:00'), t: h.S('22:00') })]))) }),
      [`${ym}-12`]: h.M({ type: h.S('Training'), m: h.M({ m0: h.M({ s: h.S('x') }) }) }),
    }) } } });
    // months 1 to 36 back: those 25 to 36 back lie before the cut (24 back)
    const commit = async (writes) => {
      for (let i = 0; i < writes.length; i += 450) {
        const r = await h.call('POST', `${cloud.docs}:commit`, { token: staff.idToken, body: { writes: writes.slice(i, i + 450) } });
        if (r.status !== 200) throw new Error(r.text);
      }
    };
    const all = [];
    for (let t = 0; t < 40; t++) for (let b = 1; b <= 36; b++) all.push(monthDoc(t, monthId(b)));
    await commit(all);
    const old = all.filter((w) => w.update.name.split('/').pop() < monthId(24));
    console.log(`  ${all.length} month documents, ${old.length} of them older than ${monthId(24)}`);

    const page = await signedIn(h, cloud, staff);
    const times = [];
    const floors = [];
    const counts = [];
    for (let r = 0; r < ROUNDS; r++) {
      if (r > 0) await commit(old);
      await page.evaluate(() => localStorage.removeItem('tvr_cleanup_' + session.uid));
      const from = page.requests.length;
      const res = await page.evaluate(async () => { const t = performance.now(); const n = await runCleanup(); return { n, ms: performance.now() - t }; });
      times.push(res.ms);
      const reqs = page.requests.slice(from);
      const kinds = { 'list applications': 0, 'list profiles': 0, 'list months': 0, delete: 0, other: 0 };
      for (const q of reqs) {
        const p = decodeURIComponent(new URL(q.url).pathname);
        if (q.method === 'DELETE') kinds.delete++;
        else if (/\/tavaro_bewerbungen$/.test(p)) kinds['list applications']++;
        else if (/\/tavaro_teamsuche$/.test(p)) kinds['list profiles']++;
        else if (/\/months$/.test(p)) kinds['list months']++;
        else kinds.other++;
      }
      counts.push({ kinds, total: reqs.length, n: res.n });
      // the floor: as many sequential requests of the page to the service, each a read of one
      // small document
      floors.push(await page.evaluate(async (n) => {
        const url = FB.docs() + '/tavaro_teams/t0';
        const hdr = await authHeaders();
        const t = performance.now();
        for (let i = 0; i < n; i++) await fetch(url, { headers: hdr, cache: 'no-store' }).then((x) => x.text());
        return performance.now() - t;
      }, reqs.length));
    }
    const c0 = counts[0];
    console.log(`  deleted per run: ${JSON.stringify(c0.n)}`);
    console.log(`  requests of one run: ${Object.entries(c0.kinds).map(([k, v]) => `${k} ${v}`).join(', ')}; total ${c0.total}` +
      ` (expected 2 + 40 + ${old.length} = ${42 + old.length})`);
    console.log(`  every round: ${counts.map((c) => `${c.total} requests (${c.kinds.delete} deletes, ${c.kinds.other} other: the page's own poll)`).join('; ')}`);
    console.log(line('runCleanup, loopback', times));
    console.log(line(`floor: ${c0.total} sequential reads of one document`, floors));
    console.log(`  ratio run / floor: ${(med(times) / med(floors)).toFixed(2)}; per request ${f2(med(times) / c0.total)} ms against ${f2(med(floors) / c0.total)} ms`);
    if (page.errors.length) console.log('  page errors:', page.errors);
    await page.context().close();
  } finally {
    await cloud.stop();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
