// The club's own server for the tests of this folder, as a real one runs: tavaro-cloud on
// 127.0.0.1:47820 behind Caddy (deploy/Caddyfile with Caddy's internal CA) for the host name
// tavaro.test, which this file's namespace resolves through its own /etc/hosts; HTTPS clients
// that trust that CA (node, curl, Chromium); and the local SMTP sink. Each test file runs in a
// network, process and mount namespace of its own (tests/club-server/run.sh), so the fixed
// ports and the bind-mounted /etc/hosts are its own.
'use strict';
const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '../..');
const CLOUD_BIN = process.env.TAVARO_CLOUD_BIN || path.join(ROOT, 'build/tavaro-cloud');
const CLUB_SITE = process.env.TAVARO_CLUB_SITE || path.join(ROOT, 'build-club/site');
const CHROMIUM = process.env.TAVARO_CHROMIUM || '/usr/bin/chromium';
const HOST = 'tavaro.test';
// The server's outside address: a loopback address other than 127.0.0.1, where tavaro-cloud
// listens, so that "only Caddy is reachable from outside" can be checked.
const OUTSIDE = '127.47.0.10';
const PUBLIC = `https://${HOST}`;
const PROJECT = 'tavaro-local';
const KEY = 'AIzaTavaroLocalStandInKey00000000000000';
const PASSWORD = 'geheim123';

const children = new Set();
function killAll() {
  for (const p of children) { try { process.kill(-p.pid, 'SIGKILL'); } catch { /* gone */ } }
  children.clear();
}
process.on('exit', killAll);
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => { killAll(); process.exit(130); });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
function tempDir(name) { return fs.mkdtempSync(path.join(os.tmpdir(), `tvr-club-${name}-`)); }

/// Polls fn until it answers something truthy (an Error ends the wait with it).
async function until(fn, what, timeout = 15000, every = 50) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v instanceof Error) throw v;
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

function spawnTracked(bin, args, opts = {}) {
  const p = spawn(bin, args, { ...opts, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  children.add(p);
  p.out = '';
  p.stdout.on('data', (d) => { p.out += d; });
  p.stderr.on('data', (d) => { p.out += d; });
  p.exited = new Promise((resolve) => p.on('exit', (code, sig) => { children.delete(p); resolve({ code, sig }); }));
  return p;
}
async function stopProc(p) {
  if (!p || p.exitCode !== null || p.signalCode) return;
  try { process.kill(-p.pid, 'SIGTERM'); } catch { /* gone */ }
  await p.exited;
}

/// Puts `content` in place of the system file `target` for this namespace only.
function replaceSystemFile(target, content) {
  const file = path.join(tempDir('etc'), path.basename(target));
  fs.writeFileSync(file, content);
  const r = spawnSync('mount', ['--bind', file, target], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`cannot bind-mount ${target} (run through run.sh): ${r.stderr}`);
}

/// This namespace's /etc/hosts names tavaro.test, and each further name of `more` (name →
/// address).
function resolveHostName(more = {}) {
  const lines = Object.entries(more).map(([name, address]) => `${address} ${name}\n`).join('');
  replaceSystemFile('/etc/hosts', `127.0.0.1 localhost\n::1 localhost\n${OUTSIDE} ${HOST}\n${lines}`);
}

/// A certificate authority of the test's own (openssl) and a server certificate for `names`
/// signed by it; resolves the paths { caCert, cert, key } in a folder of its own.
function makeCertificates(names) {
  const dir = tempDir('certs');
  const f = (n) => path.join(dir, n);
  const openssl = (...args) => {
    const r = spawnSync('openssl', args, { encoding: 'utf8', cwd: dir });
    if (r.status !== 0) throw new Error(`openssl ${args[0]}: ${r.stderr}`);
  };
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl('req', '-x509', ...ec, '-keyout', f('ca.key'), '-out', f('ca.crt'), '-days', '2',
    '-subj', '/CN=Tavaro test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', ...ec, '-keyout', f('server.key'), '-out', f('server.csr'), '-subj', `/CN=${names[0]}`);
  fs.writeFileSync(f('ext.cnf'), `subjectAltName=${names.map((n) => `DNS:${n}`).join(',')}\n` +
    'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  openssl('x509', '-req', '-in', f('server.csr'), '-CA', f('ca.crt'), '-CAkey', f('ca.key'),
    '-CAcreateserial', '-days', '2', '-extfile', f('ext.cnf'), '-out', f('server.crt'));
  return { caCert: f('ca.crt'), cert: f('server.crt'), key: f('server.key') };
}

/// Starts tavaro-cloud on 127.0.0.1:47820 with the club build's site, the public address and
/// `args`; resolves with { dataDir, proc, log(), stop(), restart() }.
async function startCloud({ dataDir = tempDir('cloud'), args = [], env = {} } = {}) {
  const base = 'http://127.0.0.1:47820';
  const cloud = {
    dataDir,
    base, // the server's own address, for setting up data behind the proxy's back
    docs: docsUrl(base),
    proc: null,
    log: () => { try { return fs.readFileSync(path.join(dataDir, 'tavaro-cloud.log'), 'utf8'); } catch { return ''; } },
    async start() {
      const p = spawnTracked(CLOUD_BIN, ['--data', dataDir, '--listen', '127.0.0.1:47820',
        '--site', CLUB_SITE, '--public-url', PUBLIC, '--first-account-staff', ...args],
      { env: { ...process.env, ...env } });
      this.proc = p;
      await until(() => /lauscht auf/.test(p.out) || (p.exitCode !== null ? new Error('tavaro-cloud exited: ' + p.out) : false),
        'tavaro-cloud to listen');
      return this;
    },
    async stop() { await stopProc(this.proc); },
  };
  return cloud.start();
}

/// Starts Caddy with deploy/Caddyfile for tavaro.test on Caddy's internal CA; resolves with
/// { ca (the root certificate, PEM), spki (hashes of the CA keys, for Chromium), stop() }.
async function startCaddy() {
  const home = tempDir('caddy');
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'),
    TAVARO_HOST: HOST,
    // Caddy's own CA instead of a public one; nothing installed into the system's trust store.
    TAVARO_CADDY_OPTIONS: 'local_certs\nskip_install_trust\nadmin off',
  };
  const p = spawnTracked('caddy', ['run', '--config', path.join(ROOT, 'deploy/Caddyfile'), '--adapter', 'caddyfile'], { env });
  const pki = path.join(home, 'data/caddy/pki/authorities/local');
  await until(() => (p.exitCode !== null ? new Error('caddy exited: ' + p.out)
    : fs.existsSync(path.join(pki, 'root.crt')) && fs.existsSync(path.join(pki, 'intermediate.crt'))), 'Caddy\'s CA');
  const ca = fs.readFileSync(path.join(pki, 'root.crt'), 'utf8');
  const spki = ['root.crt', 'intermediate.crt'].map((f) => {
    const cert = new crypto.X509Certificate(fs.readFileSync(path.join(pki, f)));
    return crypto.createHash('sha256').update(cert.publicKey.export({ type: 'spki', format: 'der' })).digest('base64');
  });
  const caddy = { ca, spki, proc: p, stop: () => stopProc(p) };
  // Ready once the site's certificate is issued and a request goes through.
  await until(async () => {
    try { return (await request('GET', `${PUBLIC}/version.json`, { ca })).status > 0; } catch { return false; }
  }, 'Caddy to answer over HTTPS');
  return caddy;
}

/// One HTTP(S) request; `ca` trusts that certificate, `localAddress` picks the client's source
/// address. Resolves with { status, headers, raw (the body's bytes), text, json }; rejects on a
/// connection failure.
function request(method, url, { body, token, headers = {}, ca, localAddress } = {}) {
  const u = new URL(url);
  const h = { ...headers };
  let data;
  if (body !== undefined) {
    data = typeof body === 'string' ? body : JSON.stringify(body);
    if (!h['Content-Type']) h['Content-Type'] = typeof body === 'string' ? 'application/x-www-form-urlencoded' : 'application/json';
    h['Content-Length'] = Buffer.byteLength(data);
  }
  if (token) h.Authorization = `Bearer ${token}`;
  const mod = u.protocol === 'https:' ? https : http;
  return new Promise((resolve, reject) => {
    const req = mod.request(u, { method, headers: h, ca, localAddress, agent: false, timeout: 20000 }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const raw = Buffer.concat(chunks);
        const text = raw.toString('utf8');
        let json = null;
        try { json = JSON.parse(text); } catch { /* not JSON */ }
        resolve({ status: res.statusCode, headers: res.headers, raw, text, json });
      });
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
    if (data !== undefined) req.write(data);
    req.end();
  });
}

const accountsUrl = (base, op) => `${base}/identitytoolkit.googleapis.com/v1/accounts:${op}?key=${KEY}`;
const docsUrl = (base) => `${base}/v1/projects/${PROJECT}/databases/(default)/documents`;

/// Chromium that trusts Caddy's CA (by its keys' hashes) and resolves tavaro.test through the
/// namespace's /etc/hosts.
async function launchBrowser(caddy) {
  return chromium.launch({
    executablePath: CHROMIUM, headless: true,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', `--ignore-certificate-errors-spki-list=${caddy.spki.join(',')}`],
  });
}

/// Starts the SMTP sink on 127.0.0.1:port with the options of smtp-sink.py (TLS, sign-in);
/// resolves with { dir, mails(), sessions(), refuse(on), stop() }.
async function startSmtpSink(port = 2525, options = []) {
  const dir = tempDir('smtp');
  const p = spawnTracked('/usr/bin/python3', [path.join(__dirname, 'smtp-sink.py'), String(port), dir, ...options]);
  await until(() => (p.exitCode !== null ? new Error('smtp sink exited: ' + p.out) : /ready/.test(p.out)), 'the SMTP sink');
  return {
    dir,
    mails: () => fs.readdirSync(dir).filter((f) => f.endsWith('.eml')).sort()
      .map((f) => fs.readFileSync(path.join(dir, f), 'utf8')),
    // Per accepted mail: { to, from, tls (true when it came over TLS), user (signed in, or '-') }.
    sessions: () => fs.readdirSync(dir).filter((f) => f.endsWith('.rcpt')).sort().map((f) => {
      const [to, from, how] = fs.readFileSync(path.join(dir, f), 'utf8').trim().split('\n');
      const [tls, user] = how.split(' ');
      return { to, from, tls: tls === 'tls', user };
    }),
    refuse(on) {
      const flag = path.join(dir, 'refuse');
      if (on) fs.writeFileSync(flag, ''); else fs.rmSync(flag, { force: true });
    },
    stop: () => stopProc(p),
  };
}

/// The text body of a mail as the sink received it (base64 or 8bit), and its headers.
function parseMail(raw) {
  const split = raw.indexOf('\r\n\r\n');
  const head = raw.slice(0, split);
  const headers = {};
  for (const line of head.split('\r\n')) {
    const m = /^([A-Za-z-]+):\s*(.*)$/.exec(line);
    if (m) headers[m[1].toLowerCase()] = m[2];
  }
  let body = raw.slice(split + 4);
  if (/base64/i.test(headers['content-transfer-encoding'] || '')) body = Buffer.from(body.replace(/\s+/g, ''), 'base64').toString('utf8');
  const subject = (headers.subject || '').replace(/=\?UTF-8\?B\?([^?]*)\?=/gi, (_, b) => Buffer.from(b, 'base64').toString('utf8'));
  return { headers, subject, body };
}

module.exports = {
  ROOT, CLOUD_BIN, CLUB_SITE, HOST, OUTSIDE, PUBLIC, PROJECT, KEY, PASSWORD,
  sleep, until, tempDir, spawnTracked, stopProc, replaceSystemFile, resolveHostName, makeCertificates,
  startCloud, startCaddy, request,
  accountsUrl, docsUrl, launchBrowser, startSmtpSink, parseMail,
};
