'use strict';
// Loads the real browser client into a jsdom window: web/index.html as the document and its
// scripts in their load order, each run as a classic script in one shared global scope (as a
// browser does), so that top-level `const` and `function` declarations of one script are seen
// by the next.
//
//   const c = loadClient({ url, fetch, setup });
//   c.window            the jsdom window
//   c.get('db')         evaluates an expression in the page's global scope
//   c.run('init()')     the same, for statements
//
// `fetch` becomes window.fetch before any script runs; `setup(window)` may install further
// stand-ins (EventSource, Notification, localStorage content) at that point.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { JSDOM } = require('jsdom');

const WEB = path.join(__dirname, '..', '..', 'web');

function scriptOrder(html) {
  const out = [];
  const re = /<script\b[^>]*\bsrc="([^"]+)"[^>]*><\/script>/g;
  let m;
  while ((m = re.exec(html))) out.push(m[1]);
  return out;
}

function loadClient(opts = {}) {
  const url = opts.url || 'http://127.0.0.1:47831/';
  const html = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
  const scripts = opts.scripts || scriptOrder(html);
  const body = html.replace(/<script\b[^>]*\bsrc="[^"]+"[^>]*><\/script>/g, '');
  const dom = new JSDOM(body, { url, runScripts: 'outside-only', pretendToBeVisual: true });
  const window = dom.window;
  if (opts.fetch) window.fetch = opts.fetch;
  if (opts.setup) opts.setup(window);
  const ctx = dom.getInternalVMContext();
  for (const name of scripts) {
    const file = path.join(WEB, name);
    const src = opts.sources && opts.sources[name] !== undefined
      ? opts.sources[name] : fs.readFileSync(file, 'utf8');
    new vm.Script(src, { filename: file }).runInContext(ctx);
  }
  const run = (code) => new vm.Script(code).runInContext(ctx);
  return { window, dom, get: run, run, close: () => window.close() };
}

/// A fetch stand-in: `routes` is a function (url, init) => {status, body, statusText} or a
/// promise of it; a thrown error or rejected promise becomes a network failure, and a request
/// whose `signal` aborts rejects at once (its call then has `aborted`). Every call is recorded
/// in `calls` as {url, method, headers, body}.
function fakeFetch(routes) {
  const calls = [];
  const fn = async (url, init = {}) => {
    const call = { url: String(url), method: (init.method || 'GET').toUpperCase(),
      headers: init.headers || {}, body: init.body };
    calls.push(call);
    // a cancelled request (AbortController) rejects at once, also while its route is held
    const signal = init.signal;
    const aborted = () => Object.assign(new Error('The operation was aborted.'), { name: 'AbortError' });
    if (signal && signal.aborted) throw aborted();
    let r;
    try {
      const routed = Promise.resolve().then(() => routes(call.url, init, call));
      r = signal ? await new Promise((resolve, reject) => {
        signal.addEventListener('abort', () => { call.aborted = true; reject(aborted()); }, { once: true });
        routed.then(resolve, reject);
      }) : await routed;
    } catch (e) {
      if (e && e.name === 'AbortError') throw e;
      throw new TypeError('Failed to fetch');
    }
    if (!r) throw new TypeError('Failed to fetch');
    const status = r.status || 200;
    const text = typeof r.body === 'string' ? r.body : JSON.stringify(r.body === undefined ? {} : r.body);
    return {
      ok: status >= 200 && status < 300, status, statusText: r.statusText || '',
      text: async () => text,
      json: async () => JSON.parse(text),
    };
  };
  fn.calls = calls;
  return fn;
}

module.exports = { loadClient, fakeFetch, scriptOrder, WEB };
