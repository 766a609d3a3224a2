'use strict';
// The written contracts of the client's scripts. Each script of web/ opens with a comment that
// names what it provides to the other scripts and what it uses of them, in this form:
//
//   // Provides:
//   //   a, b,
//   //   c
//   // Uses:
//   //   store.js: x, y,
//   //     z
//   // Uses when present (called only once their script provides them):
//   //   account.js: accountDlg
//
// A script without a "Provides:" block provides nothing. The contract test checks these lists
// against the loaded page, and eslint.config.js allows each script exactly the names it
// declares here (and the browser's own), so a call to a name no script provides fails the lint.
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const WEB = path.join(ROOT, 'web');
const NAME = /^[A-Za-z_$][\w$]*$/;

/// The script names of web/index.html in their load order.
function loadOrder() {
  const html = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
  const out = [];
  const re = /<script\b[^>]*\bsrc="([^"]+)"[^>]*><\/script>/g;
  let m;
  while ((m = re.exec(html))) out.push(m[1]);
  return out;
}

/// The opening comment of a script's text: its leading `//` lines, without the slashes.
function openingComment(src) {
  const lines = [];
  for (const line of src.split('\n')) {
    if (!line.startsWith('//')) break;
    lines.push(line.slice(2));
  }
  return lines;
}

function names(text, where) {
  return text.split(',').map((x) => x.trim()).filter((x) => x !== '').map((x) => {
    if (!NAME.test(x)) throw new Error(`${where}: "${x}" is not a name`);
    return x;
  });
}

/// The contract of one script's text: {provides: [names], uses: {file: [names]},
/// usesWhenPresent: {file: [names]}}. Throws on a list it cannot read.
function parseContract(src, file = 'script') {
  const c = { provides: [], uses: {}, usesWhenPresent: {} };
  let block = null;   // 'provides', 'uses' or 'usesWhenPresent'
  let entry = null;   // the file of the uses entry being continued
  for (const line of openingComment(src)) {
    const head = /^ (Provides|Uses when present|Uses)\b[^:]*:\s*(.*)$/.exec(line);
    if (head) {
      block = head[1] === 'Provides' ? 'provides' : head[1] === 'Uses' ? 'uses' : 'usesWhenPresent';
      entry = null;
      if (head[2].trim()) throw new Error(`${file}: the names of "${head[1]}" go on the lines below it`);
      continue;
    }
    if (!block || !/^ {3}/.test(line)) { block = null; continue; }
    if (block === 'provides') { c.provides.push(...names(line, file)); continue; }
    const e = /^ {3}([\w.-]+\.js):(.*)$/.exec(line);
    if (e) {
      entry = e[1];
      if (!c[block][entry]) c[block][entry] = [];
      c[block][entry].push(...names(e[2], file));
    } else if (entry && /^ {5}/.test(line)) {
      c[block][entry].push(...names(line, file));
    } else {
      throw new Error(`${file}: cannot read the contract line "//${line}"`);
    }
  }
  return c;
}

/// The contracts of every script of the page, by file name, in load order.
function readContracts() {
  const out = {};
  for (const f of loadOrder()) out[f] = parseContract(fs.readFileSync(path.join(WEB, f), 'utf8'), f);
  return out;
}

/// Every name a script may use of the others: its uses, present or not yet.
function declaredGlobals(c) {
  const out = new Set();
  for (const group of [c.uses, c.usesWhenPresent]) for (const f of Object.keys(group)) for (const n of group[f]) out.add(n);
  return [...out];
}

module.exports = { loadOrder, openingComment, parseContract, readContracts, declaredGlobals, WEB, ROOT };
