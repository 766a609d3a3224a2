'use strict';
// The fonts the run lane installs (scripts/apt/run.txt), with the font every Debian with
// fontconfig has (fonts-dejavu-core), must draw every sign the client's texts use: a sign no
// font holds shows as an empty box on a fresh Debian desktop. Read from the installed packages'
// font files with fc-query, so it needs those packages on this machine.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '../..');
const CLIENT = ['index.html', 'app.js', 'search.js', 'roles.js', 'notify.js', 'account.js', 'cleanup.js', 'store.js'];

/// The packages of an apt list (comments and blanks dropped).
function listed(file) {
  return fs.readFileSync(path.join(ROOT, 'scripts/apt', file), 'utf8').split('\n')
    .map((l) => l.replace(/#.*/, '').trim()).filter(Boolean).flatMap((l) => l.split(/\s+/));
}
const run = (cmd, args) => spawnSync(cmd, args, { encoding: 'utf8' });
const installed = (p) => /install ok installed/.test(run('dpkg-query', ['-W', '-f=${Status}', p]).stdout || '');

/// The signs (symbols, arrows, pictographs) in the client's page and scripts.
function clientSigns() {
  const signs = new Set();
  for (const f of CLIENT) {
    for (const ch of fs.readFileSync(path.join(ROOT, 'web', f), 'utf8')) {
      if (ch.codePointAt(0) >= 0x2190 && /\p{S}/u.test(ch)) signs.add(ch);
    }
  }
  return [...signs];
}

/// The code point ranges [from, to] a font file holds, from fc-query's charset.
function coverage(file) {
  const r = run('fc-query', ['--format=%{charset}\n', file]);
  assert.equal(r.status, 0, `fc-query ${file}: ${r.stderr}`);
  return r.stdout.trim().split(/\s+/).filter(Boolean).map((part) => {
    const [a, b] = part.split('-').map((x) => parseInt(x, 16));
    return [a, b === undefined ? a : b];
  });
}

const fontPackages = [...new Set(['fonts-dejavu-core', ...listed('run.txt').filter((p) => /^fonts-/.test(p))])];
const absent = fontPackages.filter((p) => !installed(p) || run('fc-query', ['--version']).status !== 0);

test('every sign of the client is drawn by a font of the run lane', { skip: absent.length ? `not installed here: ${absent.join(', ')}` : false }, () => {
  const ranges = fontPackages.flatMap((p) => run('dpkg', ['-L', p]).stdout.split('\n')
    .filter((f) => /\.(ttf|otf|ttc)$/i.test(f) && fs.existsSync(f)).flatMap(coverage));
  assert.ok(ranges.length > 0, 'the font packages hold no font files');
  const signs = clientSigns();
  assert.ok(signs.includes('⭳') && signs.includes('✓'), 'the client\'s signs were found');
  const missing = signs.filter((ch) => !ranges.some(([a, b]) => ch.codePointAt(0) >= a && ch.codePointAt(0) <= b));
  assert.deepEqual(missing.map((ch) => `${ch} U+${ch.codePointAt(0).toString(16).toUpperCase()}`), []);
});
