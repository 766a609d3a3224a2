// Benchmarks of tavaro-cloud on loopback: prints medians next to their targets. Not a test:
// the figures depend on the machine; compare them side by side within one run.
'use strict';
const path = require('node:path');
const fs = require('node:fs');
const http = require('node:http');
const { startWithStaff, name, S, I, M } = require('../../tests/cloud/server.js');

// A lean keep-alive client, so that the figures show the server rather than the client.
const agent = new http.Agent({ keepAlive: true, maxSockets: 4 });
let target;
function call(method, url, { token, body, agent: via } = {}) {
  const u = new URL(url);
  const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
  const headers = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (data) { headers['Content-Type'] = 'application/json'; headers['Content-Length'] = data.length; }
  return new Promise((resolve, reject) => {
    const r = http.request({ host: u.hostname, port: u.port, path: u.pathname + u.search, method, headers, agent: via || agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString();
        let json = null;
        try { json = JSON.parse(text); } catch {}
        resolve({ status: res.statusCode, text, json });
      });
    });
    r.on('error', reject);
    if (data) r.write(data);
    r.end();
  });
}

function stats(ms) {
  const s = [...ms].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: q(0.5), p90: q(0.9), n: s.length };
}
const fmt = (x) => x.toFixed(2);
async function timed(fn) { const t = process.hrtime.bigint(); await fn(); return Number(process.hrtime.bigint() - t) / 1e6; }
function rssMiB(pid) {
  const st = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (k) => Number(new RegExp(`${k}:\\s+(\\d+)`).exec(st)[1]);
  return { rss: kb('VmRSS') / 1024, hwm: kb('VmHWM') / 1024 };
}
const rows = [];
function report(what, s, target) {
  rows.push({ what, ...s, target });
  console.log(`${what.padEnd(58)} median ${fmt(s.median).padStart(8)} ms  p90 ${fmt(s.p90).padStart(8)} ms  (n=${s.n}; target ${target})`);
}

async function main() {
  const { srv, staff } = await startWithStaff();
  const token = staff.idToken;
  const commit = (writes) => call('POST', `${srv.docs}:commit`, { token, body: { writes } });
  const ok = (r) => { if (r.status !== 200) throw new Error(`${r.status} ${r.text.slice(0, 300)}`); return r; };
  try {
    // Month documents: a typical one (12 training days x 10 members) and a full one (every day
    // of the month x 20 members, each entry with times).
    const entry = (month, d, m, s) => {
      const day = `2026-05-${String(d).padStart(2, '0')}`;
      return {
        update: { name: name(month), fields: { days: M({ [day]: M({ m: M({ [`m${m}`]: M({ s: S(s), f: S('18:00'), t: S('22:00') }) }) }) }) } },
        updateMask: { fieldPaths: [`days.\`${day}\`.m.m${m}`] },
      };
    };
    const shapes = [
      { label: 'typical month doc (12 days x 10 members)', month: 'tavaro_teams/Tbench/months/2026-05', days: 12, members: 10 },
      { label: 'full month doc (30 days x 20 members)', month: 'tavaro_teams/Tbench/months/2026-06', days: 30, members: 20 },
    ];
    for (const sh of shapes) {
      const fill = [];
      for (let d = 1; d <= sh.days; d++) for (let m = 0; m < sh.members; m++) fill.push(entry(sh.month, d, m, 'a'));
      for (let i = 0; i < fill.length; i += 450) ok(await commit(fill.slice(i, i + 450)));
      for (let i = 0; i < 30; i++) ok(await commit([entry(sh.month, 1 + (i % sh.days), i % sh.members, 'x')]));  // warm-up
      const one = [];
      for (let i = 0; i < 300; i++) {
        const w = entry(sh.month, 1 + (i % sh.days), i % sh.members, i % 2 ? 'a' : 'e');
        one.push(await timed(async () => ok(await commit([w]))));
      }
      report(`commit: one masked update, ${sh.label}`, stats(one), '<= 2 ms');
    }
    const month = shapes[1].month;

    // Several clients at once, each over its own connection, on the typical month document.
    {
      const clients = 8, per = 50;
      const started = process.hrtime.bigint();
      await Promise.all(Array.from({ length: clients }, async (_, c) => {
        const own = new http.Agent({ keepAlive: true, maxSockets: 1 });
        for (let i = 0; i < per; i++) {
          const w = entry(shapes[0].month, 1 + ((c + i) % 12), (c * per + i) % 10, i % 2 ? 'a' : 'x');
          ok(await call('POST', `${srv.docs}:commit`, { token, body: { writes: [w] }, agent: own }));
        }
        own.destroy();
      }));
      const totalMs = Number(process.hrtime.bigint() - started) / 1e6;
      console.log(`${'commit: 8 clients at once, typical month doc'.padEnd(58)} ${(clients * per / (totalMs / 1000)).toFixed(0)} commits/s ` +
        `(${clients * per} commits in ${totalMs.toFixed(0)} ms; comparison)`);
    }
    const big = [];
    for (let k = 0; k < 20; k++) {
      const writes = [];
      for (let i = 0; i < 450; i++) writes.push(entry(month, 1 + (i % 30), (i + k) % 20, k % 2 ? 's' : 'a'));
      big.push(await timed(async () => ok(await commit(writes))));
    }
    report('commit: 450 masked updates of the full month doc', stats(big), '<= 60 ms');

    // 10 000 team documents, each readable by 3 of 3000 accounts.
    const teams = [];
    for (let t = 0; t < 10000; t++) {
      const uids = [`u${t % 3000}`, `u${(t * 7 + 1) % 3000}`, `u${(t * 13 + 2) % 3000}`];
      teams.push({ update: { name: name(`tavaro_teams/team${String(t).padStart(5, '0')}`), fields: {
        catId: S(`c${t % 12}`), name: S(`Team ${t}`), order: I(t),
        members: M(Object.fromEntries(uids.map((u, i) => [`mem${i}`, M({ name: S(u), uid: S(u), perm: S('view'), active: { booleanValue: true } })]))),
        access: M(Object.fromEntries(uids.map((u) => [u, S('view')]))),
        accessUids: { arrayValue: { values: [...uids].sort().map(S) } } } } });
    }
    for (let i = 0; i < teams.length; i += 500) ok(await commit(teams.slice(i, i + 500)));
    const query = (filter) => call('POST', `${srv.docs}:runQuery`, { token, body: { structuredQuery: {
      from: [{ collectionId: 'tavaro_teams' }], where: { fieldFilter: filter } } } });
    const indexed = [], scanned = [];
    for (let i = 0; i < 200; i++) {
      const u = `u${(i * 37) % 3000}`;
      indexed.push(await timed(async () => {
        const r = ok(await query({ field: { fieldPath: 'accessUids' }, op: 'ARRAY_CONTAINS', value: S(u) }));
        if (!r.json[0].document) throw new Error('no match for ' + u);
      }));
      if (i < 20) {
        // The same question through a filter the index cannot serve, for comparison.
        scanned.push(await timed(async () => ok(await query({ field: { fieldPath: `access.${u}` }, op: 'EQUAL', value: S('view') }))));
      }
    }
    const si = stats(indexed), ss = stats(scanned);
    report('runQuery ARRAY_CONTAINS over 10 000 team docs (index)', si, '<= 5 ms');
    report('  same matches by a filter without index (full scan)', ss, 'comparison');
    console.log(`  index is ${(ss.median / si.median).toFixed(0)}x faster than the scan`);

    const cats = [];
    for (let c = 0; c < 300; c++) cats.push({ update: { name: name(`tavaro_categories/cat${String(c).padStart(3, '0')}`),
      fields: { name: S(`Spiel ${c}`), color: S('#336699'), order: I(c) } } });
    ok(await commit(cats.slice(0, 150)));
    ok(await commit(cats.slice(150)));
    const lists = [];
    for (let i = 0; i < 100; i++) {
      lists.push(await timed(async () => {
        const r = ok(await call('GET', `${srv.docs}/tavaro_categories?pageSize=300`, { token }));
        if (r.json.documents.length !== 300) throw new Error('listing incomplete');
      }));
    }
    report('list 300 documents (one page)', stats(lists), '<= 10 ms');
    const teamPage = [];
    for (let i = 0; i < 30; i++) teamPage.push(await timed(async () => ok(await call('GET', `${srv.docs}/tavaro_teams?pageSize=300`, { token }))));
    report('list 300 team documents of 10 000', stats(teamPage), 'comparison');

    // 100 000 documents in total: small month documents below the teams until the count is
    // reached (the month and team documents written above count too).
    let total = 1 + 1 + 10000 + 300;
    const startAt = Date.now();
    for (let m = 0; total < 100000; m++) {
      const writes = [];
      const ym = `20${String(10 + Math.floor(m / 12)).padStart(2, '0')}-${String((m % 12) + 1).padStart(2, '0')}`;
      for (let t = 0; t < 10000 && total < 100000; t++, total++) {
        writes.push({ update: { name: name(`tavaro_teams/team${String(t).padStart(5, '0')}/months/${ym}`), fields: {
          days: M({ [`${ym}-01`]: M({ type: S('Training'), m: M({ mem0: M({ s: S('a') }), mem1: M({ s: S('x') }) }) }) }) } } });
        if (writes.length === 500) { ok(await commit(writes.splice(0))); }
      }
      if (writes.length) ok(await commit(writes));
    }
    const seedS = (Date.now() - startAt) / 1000;
    // Touch the data: a listing through every profile page and some queries.
    let pt = '', pages = 0;
    do {
      const r = ok(await call('GET', `${srv.docs}/tavaro_teams?pageSize=300${pt ? '&pageToken=' + pt : ''}`, { token }));
      pt = r.json.nextPageToken || '';
      pages++;
    } while (pt);
    for (let i = 0; i < 50; i++) ok(await query({ field: { fieldPath: 'accessUids' }, op: 'ARRAY_CONTAINS', value: S(`u${i}`) }));
    const mem = rssMiB(srv.proc.pid);
    const dbBytes = fs.statSync(path.join(srv.dataDir, 'tavaro-cloud.sqlite')).size;
    console.log(`resident memory with ${total} documents stored: ${mem.rss.toFixed(1)} MiB (peak ${mem.hwm.toFixed(1)} MiB; target <= 64 MiB); ` +
      `database ${(dbBytes / 1048576).toFixed(1)} MiB; seeded in ${seedS.toFixed(1)} s; listed ${pages} pages`);
  } finally {
    await srv.stop();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
