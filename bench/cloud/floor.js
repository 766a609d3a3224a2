// tavaro-cloud's commits beside their floors, in one run: a one-path masked commit of month
// documents of 14, 69, 224 and 489 KB against a one-row update of the same size in SQLite alone
// (WAL, synchronous=FULL: bench/cloud/floor_commit.cc), and 32 clients committing to documents
// of their own against one raw SQLite writer in a loop. Prints each figure, its floor and their
// ratio. Not a test: the figures depend on the machine; read the ratios.
//   node bench/cloud/floor.js [sizes] [clients]      (both when none is named)
//   TAVARO_CLOUD_BASE_BIN=OLDER_BUILD node bench/cloud/floor.js clients   (that build beside)
'use strict';
const child = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { startWithStaff, name, S, M } = require('../../tests/cloud/server.js');

const only = process.argv.slice(2);
const baseBin = process.env.TAVARO_CLOUD_BASE_BIN || '';
const wants = (what) => only.length === 0 || only.includes(what);

function call(agent, port, method, urlPath, token, body) {
  const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
  const headers = { Authorization: `Bearer ${token}` };
  if (data) { headers['Content-Type'] = 'application/json'; headers['Content-Length'] = data.length; }
  return new Promise((resolve, reject) => {
    const r = http.request({ host: '127.0.0.1', port, path: urlPath, method, headers, agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString();
        if (res.statusCode !== 200) reject(new Error(`${method} ${urlPath}: ${res.statusCode} ${text.slice(0, 300)}`));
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

// Builds the floor program once per run.
function buildFloor(dir) {
  const out = path.join(dir, 'floor_commit');
  child.execFileSync('c++', ['-O2', '-std=c++20', '-o', out, path.join(__dirname, 'floor_commit.cc'), '-lsqlite3']);
  return out;
}

// A month document's masked write of one member's entry on one day.
function entry(rel, d, m, s) {
  const day = `2026-05-${String(d).padStart(2, '0')}`;
  return {
    update: { name: name(rel), fields: { days: M({ [day]: M({ m: M({ [`m${m}`]: M({ s: S(s), f: S('18:00'), t: S('22:00') }) }) }) }) } },
    updateMask: { fieldPaths: [`days.\`${day}\`.m.m${m}`] },
  };
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavaro-cloud-floor-'));
  const floor = buildFloor(dir);
  const { srv, staff } = await startWithStaff();
  const token = staff.idToken;
  const docsPath = new URL(srv.docs).pathname;
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const commit = (writes, via = agent) => call(via, srv.port, 'POST', `${docsPath}:commit`, token, { writes });
  // The stored size of a document: its fields as compact JSON, as the server keeps them.
  const storedBytes = async (rel) => {
    const doc = JSON.parse(await call(agent, srv.port, 'GET', `${docsPath}/${rel}`, token));
    return Buffer.byteLength(JSON.stringify(doc.fields));
  };
  const seed = async (rel, days, members, via = agent) => {
    const fill = [];
    for (let d = 1; d <= days; d++) for (let m = 0; m < members; m++) fill.push(entry(rel, d, m, 'a'));
    for (let i = 0; i < fill.length; i += 450) await commit(fill.slice(i, i + 450), via);
  };
  const lines = [];
  const say = (s) => { console.log(s); lines.push(s); };
  try {
    say(`tavaro-cloud commits beside SQLite alone (WAL, synchronous=FULL), ${new Date().toISOString()}, load ${os.loadavg()[0].toFixed(1)}`);
    if (wants('sizes')) {
      const shapes = [
        { label: '14 KB', days: 12, members: 10 },
        { label: '69 KB', days: 30, members: 20 },
        { label: '224 KB', days: 30, members: 66 },
        { label: '489 KB', days: 30, members: 144 },
      ];
      const blocks = 6, perBlock = 50;
      // What the floor does not pay: the exchange itself (HTTP on loopback, the id-token check,
      // the rules, a read), measured by reading a small month document in the same blocks.
      const small = 'tavaro_teams/Tfloor/months/small';
      await commit([entry(small, 1, 0, 'a')]);
      say('one-path masked commit (median, p90; ms)      today              floor              ratio    ' +
        'a read of a small document; today without it, against the floor');
      for (const [k, sh] of shapes.entries()) {
        const rel = `tavaro_teams/Tfloor/months/2026-${String(k + 1).padStart(2, '0')}`;
        await seed(rel, sh.days, sh.members);
        const bytes = await storedBytes(rel);
        for (let i = 0; i < 30; i++) await commit([entry(rel, 1 + (i % sh.days), i % sh.members, 'x')]);
        const today = [], under = [], reads = [];
        const db = path.join(dir, `floor-${k}.sqlite`);
        for (let b = 0; b < blocks; b++) {
          for (let i = 0; i < perBlock; i++) {
            const n = b * perBlock + i;
            const w = entry(rel, 1 + (n % sh.days), (n * 7) % sh.members, n % 2 ? 'a' : 'e');
            const t0 = process.hrtime.bigint();
            await commit([w]);
            today.push(ms(t0));
          }
          for (let i = 0; i < perBlock; i++) {
            const t0 = process.hrtime.bigint();
            await call(agent, srv.port, 'GET', `${docsPath}/${small}`, token);
            reads.push(ms(t0));
          }
          const out = child.execFileSync(floor, ['update', db, String(bytes), String(perBlock)], { encoding: 'utf8' });
          under.push(...out.trim().split('\n').map(Number));
        }
        const t = median(today), f = median(under), r = median(reads);
        say(`  ${sh.label.padEnd(7)} (${String(bytes).padStart(6)} bytes stored)        ` +
          `${t.toFixed(2).padStart(6)} (${pct(today, 0.9).toFixed(2)})    ${f.toFixed(2).padStart(6)} (${pct(under, 0.9).toFixed(2)})    ` +
          `${(t / f).toFixed(2)} x   (target <= 3 x)    ${r.toFixed(2)}; ${(t - r).toFixed(2)}: ${((t - r) / f).toFixed(2)} x`);
      }
    }
    if (wants('clients')) {
      // 32 clients, each over a connection of its own, committing masked updates of a typical
      // month document of its own, for a fixed time; beside it one SQLite writer in a loop
      // updating rows of the same size for as long; with TAVARO_CLOUD_BASE_BIN (an older build)
      // that build's server too, its rounds taken in turn with the others.
      const clients = 32, roundMs = 3000, rounds = baseBin ? 5 : 3;
      const contenders = [{ label: 'today', srv, token, commitTo: (writes, via) => commit(writes, via) }];
      if (baseBin) {
        const b = await startWithStaff([], baseBin);
        const bPath = new URL(b.srv.docs).pathname;
        contenders.push({
          label: 'baseline', srv: b.srv, token: b.staff.idToken,
          commitTo: (writes, via) => call(via, b.srv.port, 'POST', `${bPath}:commit`, b.staff.idToken, { writes }),
        });
      }
      const rels = Array.from({ length: clients }, (_, c) => `tavaro_teams/Tclients/months/c${String(c).padStart(2, '0')}`);
      for (const k of contenders) {
        k.own = rels.map(() => new http.Agent({ keepAlive: true, maxSockets: 1 }));
        k.rates = [];
        await Promise.all(k.own.map(async (a, c) => {
          const fill = [];
          for (let d = 1; d <= 12; d++) for (let m = 0; m < 10; m++) fill.push(entry(rels[c], d, m, 'a'));
          await k.commitTo(fill, a);
        }));
      }
      const bytes = await storedBytes(rels[0]);
      const floors = [];
      const db = path.join(dir, 'floor-loop.sqlite');
      for (let r = 0; r < rounds; r++) {
        for (const k of contenders) {
          let done = 0;
          const t0 = process.hrtime.bigint();
          await Promise.all(k.own.map(async (a, c) => {
            for (let i = 0; ms(t0) < roundMs; i++) {
              await k.commitTo([entry(rels[c], 1 + (i % 12), (i * 3) % 10, i % 2 ? 'a' : 'e')], a);
              done++;
            }
          }));
          k.rates.push(done / (ms(t0) / 1000));
        }
        const [n, took] = child.execFileSync(floor, ['loop', db, String(bytes), String(clients), String(roundMs)], { encoding: 'utf8' }).trim().split(' ').map(Number);
        floors.push(n / (took / 1000));
      }
      const f = median(floors);
      const t = median(contenders[0].rates);
      say(`${clients} clients committing to documents of their own (${bytes} bytes), commits/s: ` +
        `today ${t.toFixed(0)} (rounds ${contenders[0].rates.map((x) => x.toFixed(0)).join(', ')}), ` +
        `one raw SQLite writer ${f.toFixed(0)} (rounds ${floors.map((x) => x.toFixed(0)).join(', ')}): ${(t / f).toFixed(2)} x   (target >= 1 x)`);
      if (baseBin) {
        const base = contenders[1];
        const ratios = base.rates.map((b, i) => contenders[0].rates[i] / b);
        say(`  baseline ${baseBin}: ${median(base.rates).toFixed(0)} (rounds ${base.rates.map((x) => x.toFixed(0)).join(', ')}): ` +
          `${(median(base.rates) / f).toFixed(2)} x the raw writer; today / baseline ${(t / median(base.rates)).toFixed(2)} ` +
          `(round by round ${ratios.map((x) => x.toFixed(2)).join(', ')})`);
        await base.srv.stop();
      }
      for (const k of contenders) for (const a of k.own) a.destroy();
    }
  } finally {
    agent.destroy();
    await srv.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
