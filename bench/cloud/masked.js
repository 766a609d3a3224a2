// Side-by-side benchmark of the executable under test ($TAVARO_CLOUD_BIN) against a baseline
// build ($TAVARO_CLOUD_BASE_BIN), both on loopback, their runs interleaved in rounds so that the
// machine's noise hits both alike: one masked update through documents:commit, then the reads
// (a document, a runQuery served by the index, a listing page), each with the id-token check.
// Prints medians and the ratio new/base. Not a test.
'use strict';
const http = require('node:http');
const { startWithStaff, name, S, M } = require('../../tests/cloud/server.js');

function call(agent, method, url, token, body) {
  const u = new URL(url);
  const data = body === undefined ? Buffer.alloc(0) : Buffer.from(JSON.stringify(body));
  const headers = { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', 'Content-Length': data.length };
  return new Promise((resolve, reject) => {
    const r = http.request({ host: u.hostname, port: u.port, path: u.pathname + u.search, method, headers, agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        if (res.statusCode !== 200) reject(new Error(`${res.statusCode} ${Buffer.concat(chunks).toString().slice(0, 300)}`));
        else resolve();
      });
    });
    r.on('error', reject);
    r.end(data);
  });
}
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const p90 = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length * 0.9)]; };

const entry = (month, d, m, s) => {
  const day = `2026-05-${String(d).padStart(2, '0')}`;
  return {
    update: { name: name(month), fields: { days: M({ [day]: M({ m: M({ [`m${m}`]: M({ s: S(s), f: S('18:00'), t: S('22:00') }) }) }) }) } },
    updateMask: { fieldPaths: [`days.\`${day}\`.m.m${m}`] },
  };
};
const shapes = [
  { label: 'typical month (12 days x 10 members, 14 KB)', month: 'tavaro_teams/Tbench/months/2026-05', days: 12, members: 10 },
  { label: 'full month (30 days x 20 members, 69 KB)', month: 'tavaro_teams/Tbench/months/2026-06', days: 30, members: 20 },
];

async function main() {
  const bins = { base: process.env.TAVARO_CLOUD_BASE_BIN, new: process.env.TAVARO_CLOUD_BIN };
  const servers = {};
  for (const [k, bin] of Object.entries(bins)) {
    const { srv, staff } = await startWithStaff([], bin);
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    servers[k] = {
      srv, agent,
      commit: (writes) => call(agent, 'POST', `${srv.docs}:commit`, staff.idToken, { writes }),
      get: (rel) => call(agent, 'GET', `${srv.docs}/${rel}`, staff.idToken),
      query: (body) => call(agent, 'POST', `${srv.docs}:runQuery`, staff.idToken, body),
    };
  }
  try {
    for (const sh of shapes) {
      const fill = [];
      for (let d = 1; d <= sh.days; d++) for (let m = 0; m < sh.members; m++) fill.push(entry(sh.month, d, m, 'a'));
      const times = { base: [], new: [] };
      for (const s of Object.values(servers)) {
        for (let i = 0; i < fill.length; i += 450) await s.commit(fill.slice(i, i + 450));
        for (let i = 0; i < 30; i++) await s.commit([entry(sh.month, 1 + (i % sh.days), i % sh.members, 'x')]);
      }
      for (let round = 0; round < 20; round++) {
        for (const k of round % 2 ? ['new', 'base'] : ['base', 'new']) {
          for (let i = 0; i < 25; i++) {
            const w = entry(sh.month, 1 + ((round * 25 + i) % sh.days), (round + i) % sh.members, i % 2 ? 'a' : 'e');
            const t = process.hrtime.bigint();
            await servers[k].commit([w]);
            times[k].push(Number(process.hrtime.bigint() - t) / 1e6);
          }
        }
      }
      const b = median(times.base), n = median(times.new);
      console.log(`one masked update, ${sh.label.padEnd(44)} base median ${b.toFixed(2)} ms (p90 ${p90(times.base).toFixed(2)}), ` +
        `new median ${n.toFixed(2)} ms (p90 ${p90(times.new).toFixed(2)}); new/base ${(n / b).toFixed(2)} (n=${times.new.length} each; target <= 2 ms)`);
    }
    // The reads: 2 000 teams with 3 of 600 uids each in accessUids, 300 categories.
    for (const s of Object.values(servers)) {
      const teams = Array.from({ length: 2000 }, (_, t) => ({ update: { name: name(`tavaro_teams/R${String(t).padStart(4, '0')}`), fields: {
        name: S(`Team ${t}`), accessUids: { arrayValue: { values: [0, 1, 2].map((k) => S(`u${(t * 3 + k) % 600}`)) } } } } }));
      for (let i = 0; i < teams.length; i += 500) await s.commit(teams.slice(i, i + 500));
      const cats = Array.from({ length: 300 }, (_, c) => ({ update: { name: name(`tavaro_categories/c${String(c).padStart(3, '0')}`),
        fields: { name: S(`Spiel ${c}`), color: S('#112233'), order: { integerValue: String(c) } } } }));
      await s.commit(cats);
    }
    const reads = [
      { label: 'get of a small document', run: (s, i) => s.get(`tavaro_teams/R${String(i % 2000).padStart(4, '0')}`) },
      { label: 'runQuery ARRAY_CONTAINS (index)', run: (s, i) => s.query({ structuredQuery: { from: [{ collectionId: 'tavaro_teams' }],
        where: { fieldFilter: { field: { fieldPath: 'accessUids' }, op: 'ARRAY_CONTAINS', value: S(`u${i % 600}`) } } } }) },
      { label: 'list 300 documents', run: (s) => s.get('tavaro_categories?pageSize=300') },
    ];
    for (const rd of reads) {
      const times = { base: [], new: [] };
      for (const s of Object.values(servers)) for (let i = 0; i < 20; i++) await rd.run(s, i);
      for (let round = 0; round < 20; round++) {
        for (const k of round % 2 ? ['new', 'base'] : ['base', 'new']) {
          for (let i = 0; i < 25; i++) {
            const t = process.hrtime.bigint();
            await rd.run(servers[k], round * 25 + i);
            times[k].push(Number(process.hrtime.bigint() - t) / 1e6);
          }
        }
      }
      const b = median(times.base), n = median(times.new);
      console.log(`${rd.label.padEnd(64)} base median ${b.toFixed(2)} ms (p90 ${p90(times.base).toFixed(2)}), ` +
        `new median ${n.toFixed(2)} ms (p90 ${p90(times.new).toFixed(2)}); new/base ${(n / b).toFixed(2)} (n=${times.new.length} each)`);
    }
  } finally {
    for (const s of Object.values(servers)) { s.agent.destroy(); await s.srv.stop(); }
  }
}
main().catch((e) => { console.error(e); process.exit(1); });
