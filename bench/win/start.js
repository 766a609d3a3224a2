'use strict';
// Size of the Windows executable, and start to listening under Wine side by side with the
// Linux build in the same run (median of several starts each; the ratio is what counts, the
// machine is noisy). Usage: node bench/win/start.js [runs]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const { spawn, spawnSync } = require('node:child_process');

const ROOT = path.join(__dirname, '..', '..');
const EXE = path.join(ROOT, 'build-win', 'Tavaro-Anwesenheit.exe');
const LINUX = path.join(ROOT, 'build', 'tavaro-anwesenheit');
const RUNS = Number(process.argv[2] || 7);
const PORT = 47831;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tvr-bench-win-'));
const prefix = path.join(work, 'prefix');
const baseEnv = { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all', LANG: 'C.UTF-8', TAVARO_NO_AUTOQUIT: '1' };
delete baseEnv.DISPLAY;
// A stand-in browser that ends at once, for both builds, so that no real window opens.
const linuxStub = path.join(work, 'local', 'Microsoft', 'Edge', 'Application', 'msedge.exe');
fs.mkdirSync(path.dirname(linuxStub), { recursive: true });
fs.writeFileSync(linuxStub, '#!/bin/sh\nexit 0\n', { mode: 0o755 });
const winStubDir = path.join(prefix, 'drive_c', 'Program Files (x86)', 'Microsoft', 'Edge', 'Application');
const STUB = path.join(ROOT, 'build-win', 'tests', 'stub_browser.exe');
baseEnv.LOCALAPPDATA = path.join(work, 'local');
const bin = path.join(work, 'bin');
fs.mkdirSync(bin);
for (const tool of ['wine', 'wineserver', 'wine64']) {
  const found = spawnSync('sh', ['-c', 'command -v ' + tool], { encoding: 'utf8' }).stdout.trim();
  if (found) fs.symlinkSync(found, path.join(bin, tool));
}
baseEnv.PATH = bin;

function connects() {
  return new Promise((resolve) => {
    const s = net.connect(PORT, '127.0.0.1');
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}

async function once(cmd, args, env) {
  const t0 = process.hrtime.bigint();
  const child = spawn(cmd, args, { env, stdio: 'ignore' });
  while (!(await connects())) await new Promise((r) => setImmediate(r));
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  child.kill('SIGKILL');
  await new Promise((r) => child.on('exit', r));
  while (await connects()) await new Promise((r) => setTimeout(r, 20));
  return ms;
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

(async () => {
  spawnSync('wine', ['cmd', '/c', 'ver'], { env: baseEnv, stdio: 'ignore' });
  fs.mkdirSync(winStubDir, { recursive: true });
  fs.copyFileSync(STUB, path.join(winStubDir, 'msedge.exe'));
  fs.writeFileSync(path.join(winStubDir, 'close'), '');  // the stand-in leaves at once
  spawnSync('wineserver', ['-p'], { env: baseEnv, stdio: 'ignore' });  // keep it up between starts
  const size = fs.statSync(EXE).size;
  const win = [];
  const lin = [];
  for (let i = 0; i < RUNS; i++) {
    win.push(await once('wine', [EXE], { ...baseEnv, TAVARO_DATA_DIR: 'Z:' + work.replace(/\//g, '\\') + '\\w' }));
    lin.push(await once(LINUX, [], { ...baseEnv, TAVARO_DATA_DIR: path.join(work, 'l') }));
  }
  spawnSync('wineserver', ['-k'], { env: baseEnv, stdio: 'ignore' });
  fs.rmSync(work, { recursive: true, force: true });
  console.log(`executable size: ${size} bytes (${(size / 1048576).toFixed(2)} MiB; limit 4 MiB)`);
  console.log(`start to listening, median of ${RUNS}: Wine ${median(win).toFixed(1)} ms, Linux ${median(lin).toFixed(1)} ms, ratio ${(median(win) / median(lin)).toFixed(1)}`);
})();
