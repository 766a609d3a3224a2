'use strict';
// The written contracts between the client's scripts (tests/web/contracts.js): every name a
// script says it provides exists once that script has run, every use names a script that
// provides it, and the lint allows a script no name beyond its contract.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadClient } = require('./harness');
const { loadOrder, parseContract, readContracts, WEB, ROOT } = require('./contracts');

const offline = async () => { throw new Error('no network in this test'); };

// Pages only load their scripts here: no timer of theirs runs (the start-up of a page that
// lacks the later scripts would fail), and each is closed after its test.
const pages = [];
function quiet(w) {
  w.setTimeout = () => 0;
  w.setInterval = () => 0;
  const add = w.document.addEventListener;
  w.document.addEventListener = function (type, ...rest) { return type === 'DOMContentLoaded' ? undefined : add.call(this, type, ...rest); };
}
function open(opts) { const c = loadClient(Object.assign({ setup: quiet }, opts)); pages.push(c); return c; }
test.afterEach(() => { while (pages.length) pages.pop().close(); });

/// The names of `list` that are bound in the page's global scope (an element that the window
/// names after its id does not count).
function bound(c, list) {
  return list.filter((n) => c.get(`(() => { try { return !(${n} instanceof Element); } catch (e) { return false; } })()`));
}

test('every script opens with its comment, then \'use strict\', and writes promises as /// comments', () => {
  for (const f of loadOrder()) {
    const src = fs.readFileSync(path.join(WEB, f), 'utf8');
    const first = src.split('\n').find((l) => !l.startsWith('//'));
    assert.equal(first, "'use strict';", f);
    assert.match(src, /^\/\/ Tavaro Anwesenheit: /, f);
    assert.ok(!src.includes('/**'), `${f}: a /** comment (promises are /// comments)`);
  }
});

test('each script provides its listed names: absent before it runs, present after', () => {
  const order = loadOrder();
  const contracts = readContracts();
  for (let i = 0; i < order.length; i++) {
    const f = order[i];
    const list = contracts[f].provides;
    const before = open({ scripts: order.slice(0, i), fetch: offline });
    assert.deepEqual(bound(before, list), [], `${f}: provided before it ran`);
    const after = open({ scripts: order.slice(0, i + 1), fetch: offline });
    assert.deepEqual(list.filter((n) => !bound(after, [n]).length), [], `${f}: listed but not provided`);
  }
});

test('every use names another script of the page that lists the name; present ones too', () => {
  const contracts = readContracts();
  const c = open({ fetch: offline });
  for (const [f, k] of Object.entries(contracts)) {
    for (const [from, list] of Object.entries(k.uses)) {
      assert.ok(from !== f && contracts[from], `${f} uses ${from}, not another script of the page`);
      assert.deepEqual(list.filter((n) => !contracts[from].provides.includes(n)), [], `${f}: uses of ${from} it does not provide`);
    }
    for (const [from, list] of Object.entries(k.usesWhenPresent)) {
      assert.ok(contracts[from], `${f} waits for ${from}, not a script of the page`);
      if (from === f) continue;       // its own part still to come
      // a name that is there must be part of its script's contract
      assert.deepEqual(bound(c, list).filter((n) => !contracts[from].provides.includes(n)), [],
        `${f}: names of ${from} present but not listed there`);
    }
  }
});

test('the contract reader takes wrapped lists and refuses what it cannot read', () => {
  const src = [
    '// X: a script',
    '// Provides:',
    '//   a, b,',
    '//   c',
    '// Uses:',
    '//   one.js: d, e,',
    '//     f',
    '//   two.js: g',
    '// Uses when present (later):',
    '//   three.js: h',
    "'use strict';",
    '// Provides:',
    '//   notInTheOpeningComment',
  ].join('\n');
  assert.deepEqual(parseContract(src), { provides: ['a', 'b', 'c'], uses: { 'one.js': ['d', 'e', 'f'], 'two.js': ['g'] },
    usesWhenPresent: { 'three.js': ['h'] } });
  assert.deepEqual(parseContract("// Just a comment\n'use strict';\n"), { provides: [], uses: {}, usesWhenPresent: {} });
  for (const bad of ['// Provides:\n//   a b\n', '// Uses:\n//   a, b\n', '// Provides: a\n']) {
    assert.throws(() => parseContract(bad), Error, bad);
  }
});

test('the lint refuses a name a script does not declare and allows those it declares', async () => {
  const { ESLint } = require('eslint');
  const eslint = new ESLint({ cwd: ROOT });
  const lint = async (file, extra) => {
    const src = fs.readFileSync(path.join(WEB, file), 'utf8') + '\n' + extra + '\n';
    const [r] = await eslint.lintText(src, { filePath: path.join(WEB, file) });
    return r.messages.map((m) => m.ruleId + ' ' + m.message);
  };
  const cases = [
    // store.js declares nothing of the grid; app.js may save; search.js may not draw the grid
    ['store.js', 'renderGrid();', ["no-undef 'renderGrid' is not defined."]],
    ['store.js', 'fbFetch("x");', []],
    ['app.js', 'storeSync();', []],
    ['app.js', 'nobodyProvidesThis();', ["no-undef 'nobodyProvidesThis' is not defined."]],
    ['search.js', 'renderGrid();', ["no-undef 'renderGrid' is not defined."]],
    ['search.js', 'localStorage.clear(); document.title = "";', []],
  ];
  for (const [file, extra, want] of cases) assert.deepEqual(await lint(file, extra), want, `${file}: ${extra}`);
});
