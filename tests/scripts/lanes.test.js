'use strict';
// scripts/test.sh and scripts/tidy.sh in a copy of the repository's scripts, with stand-ins for
// what they call (set-up, build, ctest, the suites, clang-tidy): which steps each lane runs and
// in which order, that a failed step fails the lane without stopping the others, and how
// tidy.sh reports, caches and survives a crash of clang-tidy.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '../..');

/// A scratch repository with the real `scripts` named and stand-ins written from `stubs`
/// (relative path -> bash body); answers its folder and the log every stand-in appends to.
function scratch(real, stubs) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvr-lanes-'));
  const log = path.join(dir, 'calls.log');
  for (const f of real) {
    fs.mkdirSync(path.dirname(path.join(dir, f)), { recursive: true });
    fs.copyFileSync(path.join(ROOT, f), path.join(dir, f));
  }
  for (const [f, body] of Object.entries(stubs)) {
    fs.mkdirSync(path.dirname(path.join(dir, f)), { recursive: true });
    fs.writeFileSync(path.join(dir, f), `#!/bin/bash\nLOG=${log}\n${body}\n`, { mode: 0o755 });
  }
  const calls = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').trim().split('\n').filter(Boolean) : []);
  return { dir, calls, done: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

const run = (dir, script, args = [], env = {}) => spawnSync('bash', [path.join(dir, script), ...args], {
  cwd: dir, encoding: 'utf8', env: { ...process.env, PATH: `${path.join(dir, 'bin')}:${process.env.PATH}`, ...env },
});

/// test.sh with every step a stand-in that logs its name; the steps named in `failing` fail.
function lanes(args, failing = []) {
  const step = (name) => `echo ${name} >> "$LOG"; ${failing.includes(name) ? 'exit 1' : 'exit 0'}`;
  const s = scratch(['scripts/test.sh'], {
    'scripts/setup.sh': step('setup'),
    'scripts/build.sh': step('build'),
    'scripts/tidy.sh': step('tidy'),
    'bin/ctest': step('ctest'),
    'tests/cloud/run.sh': step('cloud'),
    'tests/e2e/run.sh': step('e2e'),
    'tests/web/run.sh': step('web'),
  });
  const r = run(s.dir, 'scripts/test.sh', args);
  const calls = s.calls();
  s.done();
  return { ...r, calls };
}

test('each lane runs its steps in order, clang-tidy in both', () => {
  const cases = [
    { args: ['--quick'], want: ['setup', 'build', 'ctest', 'tidy', 'web'], lane: 'quick lane' },
    { args: [], want: ['setup', 'build', 'ctest', 'tidy', 'cloud', 'e2e', 'web'], lane: 'all tests' },
  ];
  for (const k of cases) {
    const r = lanes(k.args);
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.deepEqual(r.calls, k.want, k.lane);
    assert.match(r.stdout, new RegExp(`all test suites passed \\(${k.lane}`));
  }
});

test('a failing step fails the lane, names it, and the later steps still run', () => {
  const cases = [
    { args: ['--quick'], failing: ['tidy'], names: 'tidy', want: ['setup', 'build', 'ctest', 'tidy', 'web'] },
    { args: [], failing: ['tidy', 'e2e'], names: 'tidy tests/e2e/run.sh',
      want: ['setup', 'build', 'ctest', 'tidy', 'cloud', 'e2e', 'web'] },
    { args: ['--quick'], failing: ['ctest', 'web'], names: 'ctest tests/web/run.sh',
      want: ['setup', 'build', 'ctest', 'tidy', 'web'] },
  ];
  for (const k of cases) {
    const r = lanes(k.args, k.failing);
    assert.equal(r.status, 1, `${k.failing}: ${r.stdout}`);
    assert.deepEqual(r.calls, k.want, `${k.failing}`);
    assert.match(r.stdout, new RegExp(`FAILED \\(.*\\): ${k.names}\\n`), r.stdout);
  }
});

test('a failed build stops the lane before any test', () => {
  const r = lanes(['--quick'], ['build']);
  assert.equal(r.status, 1);
  assert.deepEqual(r.calls, ['setup', 'build']);
  const bad = lanes(['--slow']);
  assert.equal(bad.status, 2);
  assert.match(bad.stderr, /unknown argument '--slow'/);
  assert.deepEqual(bad.calls, []);
});

/// A scratch tree for tidy.sh: host/a.cc, host/a.h and cloud/b.cc in the compile commands, and a
/// stand-in clang-tidy that logs the file it checks, reports a finding for each line holding
/// BAD (in the file and in a.h, as a header included by both files shows up twice) and crashes
/// on a file holding CRASH.
function tidyTree() {
  const s = scratch(['scripts/tidy.sh', '.clang-tidy'], {
    'bin/clang-tidy': `if [ "$1" = --version ]; then echo "stand-in clang-tidy 1"; exit 0; fi
src=\${@: -1}
echo "check $(basename "$src")" >> "$LOG"
grep -q CRASH "$src" && { echo "Segmentation fault"; exit 139; }
rc=0
for f in "$src" "$(dirname "$0")/../host/a.h"; do
  n=0
  while IFS= read -r line; do
    n=$((n+1))
    case "$line" in *BAD*) echo "$(realpath "$f"):$n:1: warning: bad line [bugprone-stand-in]"; rc=1 ;; esac
  done < "$f"
done
exit $rc`,
  });
  const write = (f, text) => {
    fs.mkdirSync(path.dirname(path.join(s.dir, f)), { recursive: true });
    fs.writeFileSync(path.join(s.dir, f), text);
  };
  write('host/a.cc', 'int a;\n');
  write('host/a.h', '#pragma once\n');
  write('cloud/b.cc', 'int b;\n');
  write('build/compile_commands.json', JSON.stringify(['host/a.cc', 'cloud/b.cc'].map((f) => ({
    directory: path.join(s.dir, 'build'), file: path.join(s.dir, f), command: `c++ -c ${path.join(s.dir, f)}`,
  }))));
  return { ...s, write, tidy: (args = []) => run(s.dir, 'scripts/tidy.sh', args, { TIDY_JOBS: '2' }) };
}

test('tidy.sh: a clean tree passes; findings are listed once each, counted per tree, and fail', () => {
  const t = tidyTree();
  try {
    let r = t.tidy();
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.match(r.stdout, /tidy: 2 files in \d+ s; findings: host\/ 0, cloud\/ 0\n$/);
    t.write('host/a.h', '#pragma once\nBAD\n');
    t.write('cloud/b.cc', 'int b;\nBAD\nBAD\n');
    r = t.tidy();
    assert.equal(r.status, 1, r.stdout);
    const found = r.stdout.split('\n').filter((l) => l.includes('warning:'));
    assert.deepEqual(found, [
      'cloud/b.cc:2:1: warning: bad line [bugprone-stand-in]',
      'cloud/b.cc:3:1: warning: bad line [bugprone-stand-in]',
      'host/a.h:2:1: warning: bad line [bugprone-stand-in]',
    ]);
    assert.match(r.stdout, /findings: host\/ 1, cloud\/ 2\n$/);
  } finally {
    t.done();
  }
});

test('tidy.sh checks again only what changed, and a crash is an error that is not cached', () => {
  const t = tidyTree();
  const checked = () => t.calls().filter((c) => c.startsWith('check ')).map((c) => c.slice(6)).sort();
  const forget = () => fs.rmSync(path.join(t.dir, 'calls.log'), { force: true });
  try {
    assert.equal(t.tidy().status, 0);
    assert.deepEqual(checked(), ['a.cc', 'b.cc']);
    forget();
    assert.equal(t.tidy().status, 0);
    assert.deepEqual(checked(), [], 'nothing changed: both from the cache');
    t.write('cloud/b.cc', 'int b;\nBAD\n');
    let r = t.tidy();
    assert.equal(r.status, 1);
    assert.deepEqual(checked(), ['b.cc'], 'only the changed file');
    forget();
    r = t.tidy();
    assert.equal(r.status, 1, 'a cached finding still fails');
    assert.match(r.stdout, /cloud\/b.cc:2:1: warning: bad line/);
    assert.deepEqual(checked(), []);
    t.write('host/a.h', '#pragma once\n// changed\n');
    forget();
    t.tidy();
    assert.deepEqual(checked(), ['a.cc'], 'a header change checks its folder again');
    t.write('host/a.cc', 'int a; // CRASH\n');
    for (let i = 0; i < 2; ++i) {
      forget();
      r = t.tidy();
      assert.equal(r.status, 1, r.stdout);
      assert.match(r.stdout, /host\/a.cc:1:1: error: clang-tidy failed \(status 139\)/);
      assert.deepEqual(checked(), ['a.cc'], `run ${i + 1}: a crash is checked again`);
    }
    r = t.tidy(['host/nowhere.cc']);
    assert.equal(r.status, 2);
    assert.match(r.stderr, /not in the compile commands: .*host\/nowhere.cc/);
  } finally {
    t.done();
  }
});

test('tidy.sh without clang-tidy says how to install it', () => {
  const t = tidyTree();
  try {
    fs.rmSync(path.join(t.dir, 'bin/clang-tidy'));
    const bin = path.join(t.dir, 'bin');
    for (const tool of ['bash', 'dirname', 'realpath']) {
      fs.symlinkSync(spawnSync('bash', ['-c', `command -v ${tool}`], { encoding: 'utf8' }).stdout.trim(),
        path.join(bin, tool));
    }
    const r = spawnSync(path.join(bin, 'bash'), [path.join(t.dir, 'scripts/tidy.sh')],
      { cwd: t.dir, encoding: 'utf8', env: { PATH: bin } });
    assert.equal(r.status, 2);
    assert.match(r.stderr, /clang-tidy is not installed; bash scripts\/setup.sh installs it/);
  } finally {
    t.done();
  }
});
