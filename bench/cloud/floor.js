// tavaro-cloud's commits beside their floors, in one run: a one-path masked commit of month
// documents of 14, 69, 224 and 489 KB against a one-row update of the same size in SQLite alone
// (WAL, synchronous=FULL: bench/cloud/floor_commit.cc), and 32 clients committing to documents
// of their own against one raw SQLite writer in a loop. Prints each figure, its floor and their
// ratio. Not a test: the figures depend on the machine; read the ratios.
//   node bench/cloud/floor.js [sizes] [clients]      (both when none is named)
//   TAVARO_CLOUD_BASE_BIN=OLDER_BUILD node bench/cloud/floor.js   (that build beside, same blocks)
// The 32 clients run on worker threads (FLOOR_CLIENT_THREADS, default 4): one thread of node
// sending for all of them is busy all the time at about 4 000 commits/s and would be measured
// instead of the server.
'use strict';
const child = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');
const { startWithStaff, name, S, M } = require('../../tests/cloud/server.js');

const only = process.argv.slice(2);
const baseBin = process.env.TAVARO_CLOUD_BASE_BIN || '';
const clientThreads = Math.max(1, Number(process.env.FLOOR_CLIENT_THREADS || 4));
const wants = (what) => only.length === 0 || only.includes(what);

function call(agent, port, method, urlPath, token, body) {
  const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
  const headers = token ? { Authorization: `Bearer ${token}` } : {};
  if (data) { headers['Content-Type'] = 'application/json'; headers['Content-Length'] = data.length; }
  return new Promise((resolve, reject) => {
    const r = http.request({ host: '127.0.0.1', port, path: urlPath, method, headers, agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString();
        if (res.statusCode !== 200 && res.statusCode !== 204) reject(new Error(`${method} ${urlPath}: ${res.statusCode} ${text.slice(0, 300)}`));
        else resolve(text);
      });
    });
    r.on('error', reject);
    if (data) r.write(data);
    r.end();
  });
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;

// A month document's masked write of one member's entry on one day.
function entry(rel, d, m, s) {
  const day = `2026-05-${String(d).padStart(2, '0')}`;
  return {
    update: { name: name(rel), fields: { days: M({ [day]: M({ m: M({ [`m${m}`]: M({ s: S(s), f: S('18:00'), t: S('22:00') }) }) }) }) } },
    updateMask: { fieldPaths: [`days.\`${day}\`.m.m${m}`] },
  };
}

// A client thread: commits masked updates of each of its documents over a connection of its
// own, as fast as the answers come, from `start` for `roundMs`; posts how many were answered.
if (!isMainThread) {
  const { port, docsPath, token, rels, start, roundMs } = workerData;
  const agents = rels.map(() => new http.Agent({ keepAlive: true, maxSockets: 1 }));
  (async () => {
    while (Date.now() < start) await new Promise((r) => setTimeout(r, 1));
    const t0 = process.hrtime.bigint();
    let done = 0;
    await Promise.all(agents.map(async (a, c) => {
      for (let i = 0; ms(t0) < roundMs; i++) {
        await call(a, port, 'POST', `${docsPath}:commit`, token,
          { writes: [entry(rels[c], 1 + (i % 12), (i * 3) % 10, i % 2 ? 'a' : 'e')] });
        done++;
      }
    }));
    for (const a of agents) a.destroy();
    parentPort.postMessage({ done, took: ms(t0) });
  })().catch((e) => { parentPort.postMessage({ error: String(e.stack || e) }); });
}

// Builds the floor program once per run.
function buildFloor(dir) {
  const out = path.join(dir, 'floor_commit');
  child.execFileSync('c++', ['-O2', '-std=c++20', '-o', out, path.join(__dirname, 'floor_commit.cc'), '-lsqlite3']);
  return out;
}

// One server under test: today's build, or the baseline.
async function contender(label, bin) {
  const { srv, staff } = await startWithStaff([], bin);
  const docsPath = new URL(srv.docs).pathname;
  const token = staff.idToken;
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const commit = (writes, via = agent) => call(via, srv.port, 'POST', `${docsPath}:commit`, token, { writes });
  const seed = async (rel, days, members, via = agent) => {
    const fill = [];
    for (let d = 1; d <= days; d++) for (let m = 0; m < members; m++) fill.push(entry(rel, d, m, 'a'));
    for (let i = 0; i < fill.length; i += 450) await commit(fill.slice(i, i + 450), via);
  };
  return { label, srv, docsPath, token, agent, commit, seed };
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavaro-cloud-floor-'));
  const floor = buildFloor(dir);
  const servers = [await contender('today', process.env.TAVARO_CLOUD_BIN || undefined)];
  if (baseBin) servers.push(await contender('baseline', baseBin));
  const [today] = servers;
  // The stored size of a document: its fields as compact JSON, as the server keeps them.
  const storedBytes = async (rel) => {
    const doc = JSON.parse(await call(today.agent, today.srv.port, 'GET', `${today.docsPath}/${rel}`, today.token));
    return Buffer.byteLength(JSON.stringify(doc.fields));
  };
  const lines = [];
  const say = (s) => { console.log(s); lines.push(s); };
  try {
    say(`tavaro-cloud commits beside SQLite alone (WAL, synchronous=FULL), ${new Date().toISOString()}, load ${os.loadavg()[0].toFixed(1)}` +
      (baseBin ? `, baseline ${baseBin}` : ''));
    if (wants('sizes')) {
      const shapes = [
        { label: '14 KB', days: 12, members: 10 },
        { label: '69 KB', days: 30, members: 20 },
        { label: '224 KB', days: 30, members: 66 },
        { label: '489 KB', days: 30, members: 144 },
      ];
      const blocks = 6, perBlock = 50;
      // What the floor does not pay, measured on today's server in the same blocks: the bare
      // exchange (a preflight on the same connection: HTTP on loopback, nothing else), and a
      // read of a small document (the exchange, the id-token check, the rules, one read).
      const small = 'tavaro_teams/Tfloor/months/small';
      for (const k of servers) await k.commit([entry(small, 1, 0, 'a')]);
      // A fresh database's log grows to its working size over its first thousands of commits,
      // once (it is reused after each checkpoint, never cut back): without this the first size
      // measured would pay for it, whichever it is. The floor's files get the same below.
      const warm = 'tavaro_teams/Tfloor/months/warm';
      for (const k of servers) {
        await k.seed(warm, 12, 10);
        for (let i = 0; i < 2000; i++) await k.commit([entry(warm, 1 + (i % 12), i % 10, i % 2 ? 'a' : 'e')]);
      }
      say('one-path masked commit (median, p90; ms)      today              floor              ratio    ' +
        'bare exchange; a read of a small document; today without the read, against the floor' +
        (baseBin ? '; baseline (median), today / baseline' : ''));
      for (const [n, sh] of shapes.entries()) {
        const rel = `tavaro_teams/Tfloor/months/2026-${String(n + 1).padStart(2, '0')}`;
        for (const k of servers) {
          await k.seed(rel, sh.days, sh.members);
          for (let i = 0; i < 30; i++) await k.commit([entry(rel, 1 + (i % sh.days), i % sh.members, 'x')]);
          k.times = [];
        }
        const bytes = await storedBytes(rel);
        const under = [], reads = [], bare = [];
        const db = path.join(dir, `floor-${n}.sqlite`);
        child.execFileSync(floor, ['update', db, String(bytes), String(4 * perBlock)]);  // its log grown, not measured
        for (let b = 0; b < blocks; b++) {
          for (const k of servers) {
            for (let i = 0; i < perBlock; i++) {
              const c = b * perBlock + i;
              const w = entry(rel, 1 + (c % sh.days), (c * 7) % sh.members, c % 2 ? 'a' : 'e');
              const t0 = process.hrtime.bigint();
              await k.commit([w]);
              k.times.push(ms(t0));
            }
          }
          for (let i = 0; i < perBlock; i++) {
            const t0 = process.hrtime.bigint();
            await call(today.agent, today.srv.port, 'GET', `${today.docsPath}/${small}`, today.token);
            reads.push(ms(t0));
          }
          for (let i = 0; i < perBlock; i++) {
            const t0 = process.hrtime.bigint();
            await call(today.agent, today.srv.port, 'OPTIONS', `${today.docsPath}/${small}`);
            bare.push(ms(t0));
          }
          const out = child.execFileSync(floor, ['update', db, String(bytes), String(perBlock)], { encoding: 'utf8' });
          under.push(...out.trim().split('\n').map(Number));
        }
        const t = median(today.times), f = median(under), r = median(reads), x = median(bare);
        let line = `  ${sh.label.padEnd(7)} (${String(bytes).padStart(6)} bytes stored)        ` +
          `${t.toFixed(2).padStart(6)} (${pct(today.times, 0.9).toFixed(2)})    ${f.toFixed(2).padStart(6)} (${pct(under, 0.9).toFixed(2)})    ` +
          `${(t / f).toFixed(2)} x   (target <= 3 x)    ${x.toFixed(2)} (${(x / f).toFixed(2)} x); ${r.toFixed(2)} (${(r / f).toFixed(2)} x); ` +
          `${(t - r).toFixed(2)}: ${((t - r) / f).toFixed(2)} x`;
        if (baseBin) {
          const bt = median(servers[1].times);
          line += `;  baseline ${bt.toFixed(2)} (${(bt / f).toFixed(2)} x the floor), ${(t / bt).toFixed(2)}`;
        }
        say(line);
      }
    }
    if (wants('clients')) {
      // 32 clients, each over a connection of its own, committing masked updates of a typical
      // month document of its own, for a fixed time; beside it one SQLite writer in a loop
      // updating rows of the same size for as long; with TAVARO_CLOUD_BASE_BIN (an older build)
      // that build's server too, its rounds taken in turn with the others.
      const clients = 32, roundMs = 3000, rounds = baseBin ? 5 : 3;
      const rels = Array.from({ length: clients }, (_, c) => `tavaro_teams/Tclients/months/c${String(c).padStart(2, '0')}`);
      for (const k of servers) {
        k.rates = [];
        for (const rel of rels) await k.seed(rel, 12, 10);
      }
      const bytes = await storedBytes(rels[0]);
      const floors = [];
      const db = path.join(dir, 'floor-loop.sqlite');
      const round = (k) => {
        const start = Date.now() + 200;  // every thread has started by then
        return Promise.all(Array.from({ length: clientThreads }, (_, w) => new Promise((resolve, reject) => {
          const worker = new Worker(__filename, {
            workerData: { port: k.srv.port, docsPath: k.docsPath, token: k.token, rels: rels.filter((_, c) => c % clientThreads === w), start, roundMs },
          });
          worker.on('message', (m) => (m.error ? reject(new Error(m.error)) : resolve(m)));
          worker.on('error', reject);
        }))).then((results) => results.reduce((sum, m) => sum + m.done, 0) / (Math.max(...results.map((m) => m.took)) / 1000));
      };
      for (let r = 0; r < rounds; r++) {
        for (const k of servers) k.rates.push(await round(k));
        const [n, took] = child.execFileSync(floor, ['loop', db, String(bytes), String(clients), String(roundMs)], { encoding: 'utf8' }).trim().split(' ').map(Number);
        floors.push(n / (took / 1000));
      }
      const f = median(floors);
      const t = median(today.rates);
      say(`${clients} clients (on ${clientThreads} threads) committing to documents of their own (${bytes} bytes), commits/s: ` +
        `today ${t.toFixed(0)} (rounds ${today.rates.map((x) => x.toFixed(0)).join(', ')}), ` +
        `one raw SQLite writer ${f.toFixed(0)} (rounds ${floors.map((x) => x.toFixed(0)).join(', ')}): ${(t / f).toFixed(2)} x   (target >= 1 x)`);
      if (baseBin) {
        const base = servers[1];
        const ratios = base.rates.map((b, i) => today.rates[i] / b);
        say(`  baseline: ${median(base.rates).toFixed(0)} (rounds ${base.rates.map((x) => x.toFixed(0)).join(', ')}): ` +
          `${(median(base.rates) / f).toFixed(2)} x the raw writer; today / baseline ${(t / median(base.rates)).toFixed(2)} ` +
          `(round by round ${ratios.map((x) => x.toFixed(2)).join(', ')})`);
      }
    }
  } finally {
    for (const k of servers) {
      k.agent.destroy();
      await k.srv.stop();
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

if (isMainThread) main().catch((e) => { console.error(e); process.exit(1); });
