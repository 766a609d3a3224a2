'use strict';
// ESLint for the browser client (web/): `no-undef` against exactly the names each script
// declares in its opening comment (its uses of the other scripts, read by
// tests/web/contracts.js) and the browser's own globals. Run by tests/web/run.sh.
const globals = require('globals');
const { readContracts, declaredGlobals } = require('./tests/web/contracts');

const readonly = (list) => Object.fromEntries(list.map((n) => [n, 'readonly']));

module.exports = [
  { ignores: ['build/**', 'build-*/**', 'node_modules/**', 'tests/out/**', 'bench/out/**'] },
  // every script of web/, also one the page does not load: the browser's globals only
  {
    files: ['web/**/*.js'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'script', globals: readonly(Object.keys(globals.browser)) },
    // (a directive for a rule this lint does not run is left alone)
    linterOptions: { reportUnusedDisableDirectives: 'off' },
    rules: { 'no-undef': 'error' },
  },
  // each script of the page: and the names its contract declares
  ...Object.entries(readContracts()).map(([file, c]) => ({
    files: ['web/' + file],
    languageOptions: { globals: readonly(declaredGlobals(c)) },
  })),
];
