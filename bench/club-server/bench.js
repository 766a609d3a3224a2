// Figures of a club's own server (not a test; bench/club-server/run.sh runs it in a namespace
// of its own):
//  1. the daily backup of a database with 100 000 documents (`tavaro-cloud backup`, the same
//     code the daily backup runs): its time, and the p99 of a one-field commit while backups
//     run against the p99 without, in alternating rounds of one run;
//  2. a one-field commit through Caddy with TLS (deploy/Caddyfile) against the same commit sent
//     to tavaro-cloud directly, in alternating rounds over keep-alive connections.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const path = require('node:path');
const c = require('../../tests/club-server/lib');

const S = (s) => ({ stringValue: s });
const M = (fields) => ({ mapValue: { fields } });
const name = (rel) => `projects/${c.PROJECT}/databases/(default)/documents/${rel}`;
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const pct = (xs, p) => { const s = sorted(xs); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };
const ms = (x) => `${x.toFixed(2)} ms`;

function post(agent, mod, url, token, body, ca) {
  const u = new URL(url);
  const data = Buffer.from(JSON.stringify(body));
  return new Promise((resolve, reject) => {
    const r = mod.request({ host: u.hostname, port: u.port, path: u.pathname + u.search, method: 'POST', agent, ca,
      servername: u.hostname,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', 'Content-Length': data.length } }, (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('end', () => (res.statusCode === 200 ? resolve(Buffer.concat(chunks).toString())
        : reject(new Error(`${res.statusCode} ${Buffer.concat(chunks).toString().slice(0, 300)}`))));
    });
    r.on('error', reject);
    r.end(data);
  });
}

/// One masked update of one field of a typical month document (12 days x 10 members).
function oneField(i) {
  const day = `2026-05-${String((i % 12) + 1).padStart(2, '0')}`;
  const member = `m${i % 10}`;
  return { writes: [{
    update: { name: name('tavaro_teams/Tbench/months/2026-05'), fields: { days: M({ [day]: M({ m: M({ [member]: M({ s: S(i % 2 ? 'a' : 'x'), f: S('18:00'), t: S('22:00') }) }) }) }) } },
    updateMask: { fieldPaths: [`days.\`${day}\`.m.${member}`] },
  }] };
}

async function timedCommits(send, n, from) {
  const t = [];
  for (let i = 0; i < n; i++) {
    const t0 = process.hrtime.bigint();
    await send(oneField(from + i));
    t.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return t;
}

function backupOnce(dataDir) {
  return new Promise((resolve, reject) => {
    const p = spawn(c.CLOUD_BIN, ['--data', dataDir, 'backup'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    p.stdout.on('data', (d) => { out += d; });
    p.stderr.on('data', (d) => { out += d; });
    p.on('exit', (code) => {
      const m = /Gesichert: \S+ \((\d+) ms\)/.exec(out);
      if (code !== 0 || !m) reject(new Error(`backup: ${code} ${out}`)); else resolve(Number(m[1]));
    });
  });
}

async function seed(cloud, token, agent) {
  const commit = (writes) => post(agent, http, `${cloud.docs}:commit`, token, { writes });
  let total = 0;
  for (let m = 0; total < 100000; m++) {
    const ym = `20${String(10 + Math.floor(m / 12)).padStart(2, '0')}-${String((m % 12) + 1).padStart(2, '0')}`;
    let writes = [];
    for (let t = 0; t < 10000 && total < 100000; t++, total++) {
      writes.push({ update: { name: name(`tavaro_teams/team${String(t).padStart(5, '0')}/months/${ym}`), fields: {
        days: M({ [`${ym}-01`]: M({ type: S('Training'), m: M({ mem0: M({ s: S('a') }), mem1: M({ s: S('x') }) }) }) }) } } });
      if (writes.length === 500) { await commit(writes); writes = []; }
    }
    if (writes.length) await commit(writes);
  }
  // The month document the one-field commits go to, filled as a typical month.
  const fill = [];
  for (let d = 1; d <= 12; d++) for (let mm = 0; mm < 10; mm++) fill.push(oneField((d - 1) + mm * 12).writes[0]);
  await commit(fill);
  return total;
}

async function main() {
  c.resolveHostName();
  const cloud = await c.startCloud();
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const up = await c.request('POST', c.accountsUrl(cloud.base, 'signUp'), { body: { email: 'leitung@example.org', password: 'geheim123', returnSecureToken: true } });
  const token = up.json.idToken;
  const t0 = Date.now();
  const docs = await seed(cloud, token, agent);
  const dbMiB = fs.statSync(path.join(cloud.dataDir, 'tavaro-cloud.sqlite')).size / 1048576;
  console.log(`seeded ${docs} documents in ${((Date.now() - t0) / 1000).toFixed(1)} s; database ${dbMiB.toFixed(1)} MiB`);
  const direct = (body) => post(agent, http, `${cloud.docs}:commit`, token, body);
  await timedCommits(direct, 200, 0); // warm-up

  // 1. Backups of 100 000 documents against the one-field commit.
  const idle = [], during = [], backups = [];
  const rounds = 6, perRound = 250;
  for (let r = 0; r < rounds; r++) {
    idle.push(...await timedCommits(direct, perRound, r * 1000));
    let running = true;
    const loop = (async () => { while (running) backups.push(await backupOnce(cloud.dataDir)); })();
    await c.sleep(20);
    during.push(...await timedCommits(direct, perRound, r * 1000 + 500));
    running = false;
    await loop;
  }
  const copy = fs.readdirSync(path.join(cloud.dataDir, 'backups')).find((f) => f.startsWith('tavaro-cloud-'));
  const copyMiB = fs.statSync(path.join(cloud.dataDir, 'backups', copy)).size / 1048576;
  console.log(`backup of ${docs} documents (${copyMiB.toFixed(1)} MiB): median ${sorted(backups)[Math.floor(backups.length / 2)]} ms, ` +
    `min ${Math.min(...backups)} ms, max ${Math.max(...backups)} ms over ${backups.length} backups`);
  console.log(`one-field commit without backup: median ${ms(pct(idle, 0.5))}, p99 ${ms(pct(idle, 0.99))} (${idle.length} commits)`);
  console.log(`one-field commit while backups run: median ${ms(pct(during, 0.5))}, p99 ${ms(pct(during, 0.99))} (${during.length} commits)`);
  console.log(`p99 ratio during/without: ${(pct(during, 0.99) / pct(idle, 0.99)).toFixed(2)} (goal <= 2)`);

  // 2. Through Caddy with TLS against directly.
  const caddy = await c.startCaddy();
  const tlsAgent = new https.Agent({ keepAlive: true, maxSockets: 1, ca: caddy.ca });
  const viaCaddy = (body) => post(tlsAgent, https, `${c.docsUrl(c.PUBLIC)}:commit`, token, body, caddy.ca);
  await timedCommits(viaCaddy, 100, 0); // warm-up: the TLS session and Caddy's connection upstream
  const plain = [], tls = [];
  for (let r = 0; r < 5; r++) {
    plain.push(...await timedCommits(direct, 200, r * 400));
    tls.push(...await timedCommits(viaCaddy, 200, r * 400 + 200));
  }
  console.log(`one-field commit directly: median ${ms(pct(plain, 0.5))}, p99 ${ms(pct(plain, 0.99))} (${plain.length} commits)`);
  console.log(`one-field commit through Caddy with TLS: median ${ms(pct(tls, 0.5))}, p99 ${ms(pct(tls, 0.99))} (${tls.length} commits)`);
  console.log(`ratio Caddy+TLS/direct: median ${(pct(tls, 0.5) / pct(plain, 0.5)).toFixed(2)}, p99 ${(pct(tls, 0.99) / pct(plain, 0.99)).toFixed(2)}`);
  tlsAgent.destroy();
  agent.destroy();
  await caddy.stop();
  await cloud.stop();
}

main().catch((e) => { console.error(e); process.exit(1); });
