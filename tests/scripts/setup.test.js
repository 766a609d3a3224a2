'use strict';
// scripts/setup.sh against stand-ins of the system tools it calls: which packages it asks for
// in each lane, and how it installs the missing ones as root, through sudo, or not at all.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '../..');
const REAL = ['bash', 'cat', 'sed', 'tr', 'sort', 'ls', 'grep', 'env', 'dirname', 'node'];

/// Runs setup.sh with a PATH of stand-ins: `missing` packages are not installed, `uid` is the
/// user's id, `sudo` whether sudo exists, `aptFails` makes apt-get fail. Answers the exit
/// status, standard error and the calls of apt-get, sudo and dpkg-query.
function setup({ args = [], missing = [], uid = 0, sudo = false, aptFails = false }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvr-setup-'));
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  for (const t of REAL) {
    const where = spawnSync('bash', ['-c', `command -v ${t}`], { encoding: 'utf8' }).stdout.trim();
    fs.symlinkSync(where, path.join(bin, t));
  }
  const log = path.join(dir, 'log');
  const stub = (name, body) => fs.writeFileSync(path.join(bin, name), `#!/bin/bash\n${body}\n`, { mode: 0o755 });
  stub('id', `[ "$1" = -u ] && echo ${uid}`);
  stub('dpkg-query', `echo "dpkg-query \${@: -1}" >> ${log}
case " ${missing.join(' ')} " in *" \${@: -1} "*) echo -n 'unknown ok not-installed';; *) echo -n 'install ok installed';; esac`);
  stub('apt-get', `echo "apt-get $*" >> ${log}; exit ${aptFails ? 100 : 0}`);
  stub('npm', `echo "npm $*" >> ${log}`);
  if (sudo) stub('sudo', `echo "sudo $*" >> ${log}; exec "$@"`);
  const r = spawnSync(path.join(bin, 'bash'), [path.join(ROOT, 'scripts/setup.sh'), ...args],
    { encoding: 'utf8', env: { PATH: bin, HOME: dir } });
  const calls = fs.existsSync(log) ? fs.readFileSync(log, 'utf8').trim().split('\n') : [];
  fs.rmSync(dir, { recursive: true, force: true });
  return { status: r.status, stderr: r.stderr, stdout: r.stdout, calls };
}
const apt = (calls) => calls.filter((c) => /^(apt-get|sudo) /.test(c));
const asked = (calls) => calls.filter((c) => c.startsWith('dpkg-query')).map((c) => c.split(' ')[1]);

test('nothing missing: nothing is installed, as root or not', () => {
  for (const uid of [0, 1000]) {
    const r = setup({ uid });
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(apt(r.calls), [], `uid ${uid}`);
  }
});

test('missing packages are installed directly as root, through sudo otherwise', () => {
  const cases = [
    { uid: 0, sudo: true, want: ['apt-get update -qq', 'apt-get install -y -qq --no-install-recommends wine xvfb'] },
    { uid: 1000, sudo: true, want: ['sudo apt-get update -qq', 'apt-get update -qq',
      'sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wine xvfb',
      'apt-get install -y -qq --no-install-recommends wine xvfb'] },
  ];
  for (const k of cases) {
    const r = setup({ missing: ['xvfb', 'wine'], uid: k.uid, sudo: k.sudo });
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(apt(r.calls), k.want, `uid ${k.uid}`);
  }
});

test('without root and without sudo it names the packages and the root command, and stops', () => {
  const r = setup({ missing: ['wine'], uid: 1000, sudo: false });
  assert.equal(r.status, 1);
  assert.deepEqual(apt(r.calls), [], 'nothing is tried');
  assert.match(r.stderr, /missing: wine/);
  assert.match(r.stderr, /no sudo/);
  assert.match(r.stderr, /su -c 'apt-get update && apt-get install --no-install-recommends wine'/);
});

test('a failed installation stops with the command to run as root', () => {
  const r = setup({ missing: ['wine'], uid: 0, aptFails: true });
  assert.equal(r.status, 1);
  assert.match(r.stderr, /installing the packages failed; install them as root with: +apt-get update && apt-get install --no-install-recommends wine/);
});

test('the run lane asks for the emoji and symbol fonts and the browser; the test lane leaves fonts alone', () => {
  const run = setup({ args: ['run'], missing: ['fonts-noto-color-emoji', 'fonts-symbola'] });
  assert.equal(run.status, 0, run.stderr);
  assert.ok(asked(run.calls).includes('chromium'));
  assert.ok(!asked(run.calls).includes('wine'), 'the run lane needs no Windows tools');
  assert.deepEqual(apt(run.calls).filter((c) => c.startsWith('apt-get install')),
    ['apt-get install -y -qq --no-install-recommends fonts-noto-color-emoji fonts-symbola']);
  const all = setup({ missing: ['fonts-noto-color-emoji', 'fonts-symbola'] });
  assert.equal(all.status, 0, all.stderr);
  assert.ok(!asked(all.calls).includes('fonts-noto-color-emoji'));
  assert.ok(!asked(all.calls).includes('fonts-symbola'));
  assert.ok(asked(all.calls).includes('wine') && asked(all.calls).includes('clang-tidy'));
  assert.deepEqual(apt(all.calls), []);
  const bad = setup({ args: ['everything'] });
  assert.equal(bad.status, 2);
  assert.match(bad.stderr, /unknown argument 'everything'/);
});
