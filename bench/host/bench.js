// Benchmarks of the desktop host. Prints its figures; asserts nothing.
//
//   node bench/host/bench.js [start|memory|data|static|flood ...]    (all without arguments)
//
// Uses the executable in TAVARO_HOST_BIN (default build/tavaro-anwesenheit), the stub browser of
// the process tests, and for "static" wrk and nginx from Debian. It needs the ports 47831-47850
// and 47870 for itself: bench/host/run.sh gives it a network namespace of its own.
'use strict';
const child = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const H = require('../../tests/host/lib/harness');

const PORT = H.FIRST_PORT;
const NGINX_PORT = 47870;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (ns) => Number(ns) / 1e6;
const fmt = (x, d = 2) => x.toFixed(d);

function killHost(h) {
  try {
    process.kill(-h.proc.pid, 'SIGKILL');
  } catch (e) {}
  return h.exited;
}

// Connects to the port again and again until a connection is accepted; gives the moment in ns.
function firstConnect(port, deadlineNs) {
  return new Promise((resolve, reject) => {
    const attempt = () => {
      const s = net.connect(port, '127.0.0.1');
      s.once('connect', () => {
        const t = process.hrtime.bigint();
        s.destroy();
        resolve(t);
      });
      s.once('error', () => {
        s.destroy();
        if (process.hrtime.bigint() > deadlineNs) reject(new Error('host never listened'));
        else setImmediate(attempt);
      });
    };
    attempt();
  });
}

async function benchStart(runs = 60) {
  const sb = H.sandbox({noAutoquit: true});
  fs.writeFileSync(path.join(sb.stubDir, 'nostream'), '');
  const times = [];
  for (let i = 0; i < runs; i++) {
    while (!(await H.canListen(PORT))) await H.sleep(5);
    const t0 = process.hrtime.bigint();
    const h = H.startHost(sb);
    const t1 = await firstConnect(PORT, t0 + 5000000000n);
    times.push(ms(t1 - t0));
    await killHost(h);
  }
  // For scale: what starting any program costs here, spawn to exit of /bin/true.
  const trivial = [];
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    await new Promise((r) => child.spawn('/bin/true', [], {stdio: 'ignore'}).on('exit', r));
    trivial.push(ms(process.hrtime.bigint() - t0));
  }
  const sorted = [...times].sort((a, b) => a - b);
  console.log(`start to listening (spawn to first accepted connect, all ports free, ${runs} runs): ` +
              `median ${fmt(median(times))} ms, min ${fmt(sorted[0])} ms, ` +
              `90th percentile ${fmt(sorted[Math.floor(runs * 0.9)])} ms   [target <= 20 ms]`);
  console.log(`  for scale: spawn to exit of /bin/true, median ${fmt(median(trivial))} ms`);
  await H.cleanupAll();
}

function procStatus(pid) {
  const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (k) => Number(new RegExp(`^${k}:\\s+(\\d+) kB`, 'm').exec(text)[1]);
  return {rss: kib('VmRSS'), hwm: kib('VmHWM'), threads: Number(/^Threads:\s+(\d+)/m.exec(text)[1])};
}

async function benchMemory() {
  const sb = H.sandbox({noAutoquit: true});
  const h = await H.startServing(sb);
  // A few ordinary requests first, as the page makes them, then idle with the window's stream.
  for (const p of ['/', '/app.js', '/style.css', '/api/data']) await H.request(h.port, {path: p});
  await H.request(h.port, {method: 'POST', path: '/api/ping'});
  await H.sleep(2000);
  const st = procStatus(h.proc.pid);
  console.log(`resident memory, idle with one open event stream: ${fmt(st.rss / 1024)} MiB ` +
              `(peak ${fmt(st.hwm / 1024)} MiB, ${st.threads} threads)   [target <= 6 MiB]`);
  await H.quit(h);
  await H.cleanupAll();
}

// A document of about `bytes` bytes shaped like the client's attendance data: teams with
// members and, per day, one entry per member.
function attendanceDocument(bytes, maxTeams = Infinity) {
  const statuses = ['anwesend', 'abwesend', 'entschuldigt', 'verspaetet'];
  const teams = [];
  let size = 0;
  for (let t = 0; size < bytes && t < maxTeams; t++) {
    const members = Array.from({length: 12}, (_, m) => ({
      id: `m${t}x${m}`, name: `Spieler ${t}-${m}`, role: m === 0 ? 'Captain' : 'Spieler',
      discord: `spieler_${t}_${m}`, active: true,
    }));
    const days = {};
    for (let d = 1; d <= 28; d++) {
      const key = `2026-${String((t % 12) + 1).padStart(2, '0')}-${String(d).padStart(2, '0')}`;
      const entries = {};
      for (const mem of members) {
        entries[mem.id] = {s: statuses[(d + mem.id.length) % 4], from: '18:00', to: '21:30',
                           note: d % 5 ? '' : 'kommt später <Bus> & Bahn'};
      }
      days[key] = {type: 'training', note: '', entries};
    }
    const team = {id: `t${t}`, name: `Team ${t}`, categoryId: `c${t % 4}`, members, days};
    size += JSON.stringify(team).length;
    teams.push(team);
  }
  return JSON.stringify({version: 3, settings: {quota: 75.5}, categories: [], teams});
}

async function timed(port, opts) {
  const t0 = process.hrtime.bigint();
  const r = await H.request(port, opts);
  const dt = ms(process.hrtime.bigint() - t0);
  if (r.status !== 200) throw new Error(`${opts.method || 'GET'} /api/data: ${r.status} ${r.text.slice(0, 200)}`);
  return {dt, r};
}

// Runs curl with args; gives the HTTP status and curl's own total time in ms.
function curlTimed(args) {
  const out = child.execFileSync('curl', ['-s', '-w', '%{http_code} %{time_total}', ...args],
                                 {encoding: 'utf8', maxBuffer: 1 << 20});
  const [status, secs] = out.trim().split(' ');
  return {status: Number(status), ms: Number(secs) * 1000};
}

// Builds bench/host/floor_write.cc (once per run of this script) and gives its path.
let floorWriteBin = null;
function floorWrite() {
  if (floorWriteBin) return floorWriteBin;
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'tvr-floor-bin-'));
  process.on('exit', () => fs.rmSync(dir, {recursive: true, force: true}));
  const out = path.join(dir, 'floor_write');
  child.execFileSync('c++', ['-O2', '-std=c++20', '-o', out, path.join(__dirname, 'floor_write.cc')]);
  floorWriteBin = out;
  return out;
}

// The data path at a data file of `target` bytes: PUT against the floor (write + fsync +
// rename of the same file bytes, bench/host/floor_write.cc) and GET against nginx sending the
// same answer, side by side in alternating rounds.
async function benchDataAt(target, runs) {
  const sb = H.sandbox({noAutoquit: true});
  const h = await H.startServing(sb);
  let doc;
  let version = 0;
  let fileBytes = 0;
  for (let want = target / 2.5, tries = 0; tries < 6; tries++) {
    doc = attendanceDocument(want);
    const {r} = await timed(h.port, {method: 'PUT', path: '/api/data',
                                     body: `{"baseVersion":${version},"data":${doc}}`});
    version = JSON.parse(r.text).version;
    fileBytes = fs.statSync(sb.dataFile).size;
    if (Math.abs(fileBytes - target) < target * 0.05) break;
    want *= target / fileBytes;
  }
  const bodyFile = path.join(sb.root, 'body.json');
  const answerFile = path.join(sb.root, 'answer');
  const url = `http://127.0.0.1:${h.port}/api/data`;
  // nginx serves the exact bytes of the host's GET answer.
  const root = H.tmpDir('tvr-nginx-');
  fs.mkdirSync(path.join(root, 'www'));
  const getAnswer = path.join(root, 'www', 'index.html');
  if (curlTimed(['-o', getAnswer, url]).status !== 200) throw new Error('GET failed');
  const nginx = await startNginx(root, 1);
  const floorDir = H.tmpDir('tvr-floor-dir-');
  const fileCopy = path.join(floorDir, 'data-copy.json');
  const res = {put: [], floor: [], first: [], get: [], nginx: []};
  try {
    for (let i = 0; i < runs; i++) {
      fs.writeFileSync(bodyFile, `{"baseVersion":${version},"data":${doc}}`);
      const p = curlTimed(['-X', 'PUT', '--data-binary', `@${bodyFile}`, '-o', answerFile, url]);
      if (p.status !== 200) throw new Error(`PUT: ${p.status} ${fs.readFileSync(answerFile, 'utf8')}`);
      version = JSON.parse(fs.readFileSync(answerFile, 'utf8')).version;
      res.put.push(p.ms);
      fs.copyFileSync(sb.dataFile, fileCopy);
      res.floor.push(Number(child.execFileSync(floorWrite(), [fileCopy, floorDir, '1'], {encoding: 'utf8'})));
    }
    // The first GET of a version makes its answer; the ones after it send it as it is.
    res.first.push(curlTimed(['-o', '/dev/null', url]).ms);
    for (let i = 0; i < runs; i++) {
      const g = curlTimed(['-o', '/dev/null', url]);
      if (g.status !== 200) throw new Error(`GET: ${g.status}`);
      res.get.push(g.ms);
      res.nginx.push(curlTimed(['-o', '/dev/null', `http://127.0.0.1:${NGINX_PORT}/`]).ms);
    }
  } finally {
    await stopNginx(nginx);
  }
  const st = procStatus(h.proc.pid);
  await H.quit(h);
  await H.cleanupAll();
  return {fileBytes, bodyBytes: doc.length, res, rss: st.rss, hwm: st.hwm};
}

async function benchData(sizesMB = [1, 10, 40]) {
  console.log('data path, curl\'s own time per request (a new connection each), medians: PUT and the floor ' +
              'in alternating rounds, then GET and nginx in alternating rounds; "first GET" is the one after the last ' +
              'PUT, which makes the answer of that version:');
  console.log('  file MB | body MB | PUT ms | floor ms | PUT/floor | GET ms | nginx ms | GET/nginx | first GET ms   ' +
              '[targets: PUT/floor <= 2, GET/nginx <= 2]');
  for (const mb of sizesMB) {
    const runs = mb >= 40 ? 7 : 15;
    const r = await benchDataAt(mb * 1000 * 1000, runs);
    const m = Object.fromEntries(Object.entries(r.res).map(([k, v]) => [k, median(v)]));
    console.log(`  ${fmt(r.fileBytes / 1e6, 1).padStart(7)} | ${fmt(r.bodyBytes / 1e6, 1).padStart(7)} | ` +
                `${fmt(m.put, 1).padStart(6)} | ${fmt(m.floor, 1).padStart(8)} | ${fmt(m.put / m.floor).padStart(9)} | ` +
                `${fmt(m.get, 1).padStart(6)} | ${fmt(m.nginx, 1).padStart(8)} | ${fmt(m.get / m.nginx).padStart(9)} | ` +
                `${fmt(m.first, 1).padStart(12)}` +
                `   (${runs} rounds; host resident afterwards ${fmt(r.rss / 1024, 1)} MiB, peak ${fmt(r.hwm / 1024, 1)} MiB)`);
  }
}

function wrk(url, seconds, conns, threads) {
  const out = child.execFileSync('wrk', [`-t${threads}`, `-c${conns}`, `-d${seconds}s`, url],
                                 {encoding: 'utf8'});
  const rps = Number(/Requests\/sec:\s+([\d.]+)/.exec(out)[1]);
  const bad = /Non-2xx or 3xx responses: (\d+)/.exec(out);
  const errors = /Socket errors: (.*)/.exec(out);
  if (bad) throw new Error(`wrk on ${url}: ${bad[1]} answers that were not 2xx\n${out}`);
  return {rps, errors: errors ? errors[1] : ''};
}

// nginx serving root/www on NGINX_PORT with `workers` worker processes ('auto': one per core).
async function startNginx(root, workers) {
  const conf = path.join(root, 'nginx.conf');
  fs.writeFileSync(conf, `
daemon off;
master_process ${workers === 1 ? 'off' : 'on'};
worker_processes ${workers};
${process.getuid() === 0 ? 'user root;' : ''}
pid ${root}/nginx.pid;
error_log ${root}/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  types { text/html html; }
  default_type application/octet-stream;
  client_body_temp_path ${root}/tmp-body;
  proxy_temp_path ${root}/tmp-proxy;
  fastcgi_temp_path ${root}/tmp-fastcgi;
  uwsgi_temp_path ${root}/tmp-uwsgi;
  scgi_temp_path ${root}/tmp-scgi;
  keepalive_requests 100000000;
  keepalive_timeout 600s;
  server {
    listen 127.0.0.1:${NGINX_PORT};
    root ${root}/www;
    index index.html;
    add_header Cache-Control no-store;
  }
}
`);
  const proc = child.spawn('nginx', ['-p', root, '-c', conf, '-e', `${root}/error.log`],
                           {stdio: 'inherit', detached: true});
  const until = Date.now() + 5000;
  while (!(await H.canConnect(NGINX_PORT))) {
    if (Date.now() > until) throw new Error('nginx did not start');
    await H.sleep(20);
  }
  return proc;
}

async function stopNginx(proc) {
  const ended = new Promise((r) => proc.once('exit', r));
  try {
    process.kill(-proc.pid, 'SIGTERM');
  } catch (e) {}
  await Promise.race([ended, H.sleep(3000)]);
  while (await H.canConnect(NGINX_PORT)) await H.sleep(20);
}

async function benchStatic(rounds = 3, seconds = 4, connections = [1, 16, 64]) {
  const sb = H.sandbox({noAutoquit: true});
  const h = await H.startServing(sb);
  const index = await H.request(h.port, {path: '/'});
  const root = H.tmpDir('tvr-nginx-');
  fs.mkdirSync(path.join(root, 'www'));
  fs.writeFileSync(path.join(root, 'www', 'index.html'), index.body);
  const results = [];
  const nginx = await startNginx(root, 'auto');
  try {
    const check = await H.request(NGINX_PORT, {path: '/'});
    if (!check.body.equals(index.body)) throw new Error('nginx serves another index.html');
    for (const conns of connections) {
      // up to 8 sending threads: with 4, wrk itself bound nginx and the host alike at 64
      // connections (both near 400 000 req/s), so the comparison showed the generator
      const threads = Math.min(conns, 8);
      const host = [];
      const ngx = [];
      for (let i = 0; i < rounds; i++) {
        host.push(wrk(`http://127.0.0.1:${h.port}/`, seconds, conns, threads).rps);
        ngx.push(wrk(`http://127.0.0.1:${NGINX_PORT}/`, seconds, conns, threads).rps);
      }
      results.push({conns, threads, host, ngx});
    }
  } finally {
    await stopNginx(nginx);
  }
  const st = procStatus(h.proc.pid);
  console.log(`keep-alive GET / (${index.body.length} bytes) against nginx with one worker per core, ` +
              `wrk -d${seconds}s, ${rounds} alternating rounds each, medians:`);
  for (const r of results) {
    const mh = median(r.host);
    const mn = median(r.ngx);
    console.log(`  ${String(r.conns).padStart(2)} connections (wrk -t${r.threads}): host ${Math.round(mh)} req/s, ` +
                `nginx ${Math.round(mn)} req/s, ratio host/nginx ${fmt(mh / mn)}   [target >= 1]`);
    console.log(`    rounds host: ${r.host.map(Math.round).join(', ')}; nginx: ${r.ngx.map(Math.round).join(', ')}`);
  }
  console.log(`  (host afterwards: ${st.threads} threads, resident ${fmt(st.rss / 1024)} MiB)`);
  await H.quit(h);
  await H.cleanupAll();
}

// Per-request times over one keep-alive connection, `runs` requests one after the other.
async function keepAliveTimes(port, opts, runs) {
  const agent = new http.Agent({keepAlive: true, maxSockets: 1});
  const times = [];
  try {
    for (let i = 0; i < runs; i++) {
      const t0 = process.hrtime.bigint();
      const r = await new Promise((resolve, reject) => {
        const req = http.request({host: '127.0.0.1', port, agent, method: opts.method || 'GET',
                                  path: opts.path, headers: {Host: `127.0.0.1:${port}`}}, (res) => {
          let n = 0;
          res.on('data', (c) => (n += c.length));
          res.on('end', () => resolve({status: res.statusCode, bytes: n}));
        });
        req.on('error', reject);
        req.end();
      });
      times.push(ms(process.hrtime.bigint() - t0));
      if (r.status !== 200) throw new Error(`${opts.path}: ${r.status}`);
    }
  } finally {
    agent.destroy();
  }
  return times;
}

// Opens `idle` connections that send one request and then wait, and `stalled` uploads that
// send the head of a save and part of its body; gives a closer.
async function openFlood(port, idle, stalled) {
  const socks = [];
  const open = (bytes, waitAnswer) => new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1');
    s.on('error', () => {});
    s.once('connect', () => {
      s.write(bytes);
      if (!waitAnswer) return resolve(s);
      s.once('data', () => resolve(s));
    });
    s.once('error', reject);
    socks.push(s);
  });
  const hello = `GET /api/hello HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`;
  for (let i = 0; i < idle; i += 100) {
    await Promise.all(Array.from({length: Math.min(100, idle - i)}, () => open(hello, true)));
  }
  const upload = `PUT /api/data HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Length: 1000\r\n\r\n` +
      '{"baseVersion":0,"data":{"teams":[';
  for (let i = 0; i < stalled; i++) await open(upload, false);
  return {count: socks.length, close: () => socks.forEach((s) => s.destroy())};
}

async function benchFlood(runs = 60, idle = 2000, stalled = 20) {
  // Resident memory first, on a host with an empty data folder (as the memory figure is
  // taken), without and then with the flood open.
  const sbm = H.sandbox({noAutoquit: true});
  const hm = await H.startServing(sbm);
  for (const p of ['/', '/app.js', '/style.css', '/api/data']) await H.request(hm.port, {path: p});
  await H.request(hm.port, {method: 'POST', path: '/api/ping'});
  await H.sleep(2000);
  const quiet = procStatus(hm.proc.pid);
  const fm = await openFlood(hm.port, idle, stalled);
  await H.sleep(2000);
  const flooded = procStatus(hm.proc.pid);
  fm.close();
  await H.quit(hm);
  const docMiB = 3.73;  // docs/benchmarks.md, idle with one event stream
  console.log(`resident memory, idle: ${fmt(quiet.rss / 1024)} MiB; with ${idle} idle connections and ` +
              `${stalled} stalled uploads open: ${fmt(flooded.rss / 1024)} MiB (${flooded.threads} threads), ` +
              `${fmt(flooded.rss / 1024 / docMiB)} x the documented ${docMiB} MiB   [target <= 2]`);

  // Answer times of a typical club's file (12 teams) and of the ping, without and with the
  // flood, in alternating blocks within one host's life (the limits close a flood after 30 s).
  const sb = H.sandbox({noAutoquit: true});
  const h = await H.startServing(sb);
  const doc = attendanceDocument(Infinity, 12);
  const put = await H.request(h.port, {method: 'PUT', path: '/api/data', body: `{"baseVersion":0,"data":${doc}}`});
  if (put.status !== 200) throw new Error(`PUT: ${put.status} ${put.text}`);
  const fileBytes = fs.statSync(sb.dataFile).size;
  const without = {get: [], ping: []};
  const withFlood = {get: [], ping: []};
  const block = Math.ceil(runs / 3);
  for (let round = 0; round < 3; round++) {
    without.get.push(...await keepAliveTimes(h.port, {path: '/api/data'}, block));
    without.ping.push(...await keepAliveTimes(h.port, {method: 'POST', path: '/api/ping'}, block));
    const f = await openFlood(h.port, idle, stalled);
    withFlood.get.push(...await keepAliveTimes(h.port, {path: '/api/data'}, block));
    withFlood.ping.push(...await keepAliveTimes(h.port, {method: 'POST', path: '/api/ping'}, block));
    f.close();
    await H.sleep(300);
  }
  const line = (name, a, b) => console.log(`  ${name}: without ${fmt(median(a))} ms, with ${fmt(median(b))} ms, ` +
                                          `ratio ${fmt(median(b) / median(a))}   [target <= 2]`);
  console.log(`answer times with ${idle} idle connections and ${stalled} stalled uploads open, ` +
              `${block * 3} requests each over one keep-alive connection, medians ` +
              `(data file ${fmt(fileBytes / 1e6, 2)} MB, 12 teams):`);
  line('GET /api/data', without.get, withFlood.get);
  line('POST /api/ping', without.ping, withFlood.ping);
  await H.quit(h);
  await H.cleanupAll();
}

async function main() {
  const which = process.argv.slice(2);
  const all = {start: benchStart, memory: benchMemory, data: benchData, static: benchStatic,
               flood: benchFlood};
  const chosen = which.length ? which : Object.keys(all);
  console.log(`host executable: ${H.HOST_BIN}`);
  console.log(`machine: ${require('node:os').cpus().length} cores, ${require('node:os').cpus()[0].model}`);
  await H.assertRangeFree();
  for (const name of chosen) {
    if (!all[name]) throw new Error(`unknown benchmark ${name}`);
    await all[name]();
  }
}

main().catch(async (e) => {
  console.error(e.stack || e);
  await H.cleanupAll();
  process.exit(1);
});
