// Starts the real tavaro-cloud on a temporary data folder and a free loopback port for the
// HTTP-level tests, with helpers for accounts and document calls. Every server started here is
// killed when the test process ends.
'use strict';
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const BIN = process.env.TAVARO_CLOUD_BIN || path.resolve(__dirname, '../../build/tavaro-cloud');
const PROJECT = 'tavaro-local';
const KEY = 'AIzaTavaroLocalStandInKey00000000000000';
const running = new Set();
const killAll = () => { for (const p of running) { try { p.kill('SIGKILL'); } catch {} } };
process.on('exit', killAll);
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => { killAll(); process.exit(1); });

function tempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `tavaro-cloud-${name}-`));
}

/// Starts the server; resolves with { base, port, dataDir, proc, stop(), kill9() }.
async function start({ dataDir = tempDir('data'), args = [], bin = BIN } = {}) {
  const proc = spawn(bin, ['--data', dataDir, '--listen', '127.0.0.1:0', ...args],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(proc);
  let err = '';
  proc.stderr.on('data', (d) => { err += d; });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('tavaro-cloud did not start: ' + err)), 10000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /lauscht auf http:\/\/127\.0\.0\.1:(\d+)\//.exec(out);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`exited ${code}: ${err}`)); });
  });
  const exited = new Promise((resolve) => proc.on('exit', (code, sig) => { running.delete(proc); resolve({ code, sig }); }));
  const base = `http://127.0.0.1:${port}`;
  return {
    base, port, dataDir, proc, exited,
    docs: `${base}/v1/projects/${PROJECT}/databases/(default)/documents`,
    stop: async () => { proc.kill('SIGTERM'); return exited; },
    kill9: async () => { proc.kill('SIGKILL'); return exited; },
  };
}

/// Runs a command of the executable on a data folder (staff grant/revoke/list).
function cli(dataDir, ...args) {
  const r = spawnSync(BIN, ['--data', dataDir, ...args], { encoding: 'utf8', timeout: 20000 });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

async function call(method, url, { token, body, raw, headers = {} } = {}) {
  const h = { ...headers };
  if (token) h.Authorization = `Bearer ${token}`;
  let data;
  if (raw !== undefined) data = raw;
  else if (body !== undefined) { data = JSON.stringify(body); h['Content-Type'] = h['Content-Type'] || 'application/json'; }
  const res = await fetch(url, { method, headers: h, body: data });
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch {}
  return { status: res.status, json, text, headers: res.headers };
}

/// Signs up an account; resolves with { uid, idToken, refreshToken, email }.
async function signUp(srv, email, password = 'geheim123') {
  const r = await call('POST', `${srv.base}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=${KEY}`,
    { body: { email, password, returnSecureToken: true } });
  if (r.status !== 200) throw new Error(`signUp ${email}: ${r.status} ${r.text}`);
  return { uid: r.json.localId, idToken: r.json.idToken, refreshToken: r.json.refreshToken, email };
}

async function signIn(srv, email, password = 'geheim123') {
  const r = await call('POST', `${srv.base}/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=${KEY}`,
    { body: { email, password, returnSecureToken: true } });
  if (r.status !== 200) throw new Error(`signIn ${email}: ${r.status} ${r.text}`);
  return { uid: r.json.localId, idToken: r.json.idToken, email };
}

/// A fresh server whose first account is staff; resolves with { srv, staff }.
async function startWithStaff(args = [], bin = BIN) {
  const srv = await start({ args: ['--first-account-staff', ...args], bin });
  const staff = await signUp(srv, 'leitung@example.org');
  return { srv, staff };
}

function name(rel) { return `projects/${PROJECT}/databases/(default)/documents/${rel}`; }

/// Typed-value helpers.
const S = (s) => ({ stringValue: s });
const I = (n) => ({ integerValue: String(n) });
const M = (fields) => ({ mapValue: { fields } });

module.exports = { start, cli, call, signUp, signIn, startWithStaff, name, tempDir, S, I, M, PROJECT, KEY, BIN };
