'use strict';
// Support for the store tests: an in-memory document service that answers the requests of
// the client (get, list with pages, query, commit with masks, patch, create, delete) the way
// the hosted database does, and a loader that runs the real scripts with it. Names that
// app.js or search.js do not define (yet) get minimal stand-ins here, never in web/.
const { loadClient, fakeFetch } = require('./harness');

const ROOT = '/v1/projects/tavaro-local/databases/(default)/documents';
const NAME_ROOT = 'projects/tavaro-local/databases/(default)/documents/';

// Parses a field path of the service: segments joined by points, a segment either bare or in
// backquotes with \\ and \` escapes.
function parsePath(p) {
  const out = [];
  let i = 0;
  while (i < p.length) {
    let seg = '';
    if (p[i] === '`') {
      i++;
      while (i < p.length && p[i] !== '`') {
        if (p[i] === '\\') i++;
        seg += p[i++];
      }
      i++;
    } else {
      while (i < p.length && p[i] !== '.') seg += p[i++];
    }
    out.push(seg);
    if (p[i] === '.') i++;
  }
  return out;
}

// Decodes typed values independently of the client's codec.
function plain(v) {
  if (!v) return null;
  if ('stringValue' in v) return v.stringValue;
  if ('booleanValue' in v) return v.booleanValue;
  if ('integerValue' in v) return Number(v.integerValue);
  if ('doubleValue' in v) return v.doubleValue;
  if ('timestampValue' in v) return v.timestampValue;
  if ('arrayValue' in v) return (v.arrayValue.values || []).map(plain);
  if ('mapValue' in v) return plainFields(v.mapValue.fields || {});
  return null;
}
function plainFields(f) {
  const o = {};
  for (const k of Object.keys(f || {})) o[k] = plain(f[k]);
  return o;
}

function getAt(fields, segs) {
  let cur = { mapValue: { fields } };
  for (const s of segs) {
    if (!cur || !cur.mapValue || !cur.mapValue.fields || !(s in cur.mapValue.fields)) return undefined;
    cur = cur.mapValue.fields[s];
  }
  return cur;
}
function setAt(fields, segs, val) {
  let f = fields;
  for (let i = 0; i < segs.length - 1; i++) {
    const s = segs[i];
    if (!f[s] || !f[s].mapValue) f[s] = { mapValue: { fields: {} } };
    if (!f[s].mapValue.fields) f[s].mapValue.fields = {};
    f = f[s].mapValue.fields;
  }
  const last = segs[segs.length - 1];
  if (val === undefined) delete f[last]; else f[last] = JSON.parse(JSON.stringify(val));
}

class FakeCloud {
  constructor() {
    this.docs = new Map(); // path → fields
    this.commits = [];     // list of write lists, one per commit request
    this.fail = null;      // (call) → response object, 'offline', or null to answer normally
    this.pageSize = null;  // forces smaller pages than asked for
    this.hold = null;
    this.times = new Map(); // path → update time (ISO text with microseconds)
    this.clock = 0;
    // how a write whose document must exist is refused when it is missing: 404 NOT_FOUND as the
    // hosted service answers, or (oldPreconditions) 400 FAILED_PRECONDITION as tavaro-cloud did
    this.oldPreconditions = false;
  }
  stamp(path) {
    const t = new Date(Date.UTC(2025, 0, 1) + ++this.clock * 1000).toISOString().replace('Z', '') + '123Z';
    this.times.set(path, t);
    return t;
  }
  put(path, obj) { this.docs.set(path, encodeFields(obj)); this.stamp(path); }
  get(path) { return this.docs.has(path) ? plainFields(this.docs.get(path)) : undefined; }
  paths(prefix) { return [...this.docs.keys()].filter((p) => p.startsWith(prefix)).sort(); }
  applyWrite(w) {
    if (w.delete) { const p = w.delete.slice(NAME_ROOT.length); this.docs.delete(p); this.times.delete(p); return {}; }
    const path = w.update.name.slice(NAME_ROOT.length);
    if (!w.updateMask) { this.docs.set(path, JSON.parse(JSON.stringify(w.update.fields || {}))); return { updateTime: this.stamp(path) }; }
    const cur = this.docs.get(path) || {};
    for (const fpath of w.updateMask.fieldPaths) {
      const segs = parsePath(fpath);
      setAt(cur, segs, getAt(w.update.fields || {}, segs));
    }
    this.docs.set(path, cur);
    return { updateTime: this.stamp(path) };
  }
  // The refusal of a write's precondition, or null (checked for all writes before any applies).
  precondition(w, i) {
    const pre = w.currentDocument;
    if (!pre) return null;
    const path = (w.update ? w.update.name : w.delete).slice(NAME_ROOT.length);
    const exists = this.docs.has(path);
    if (pre.exists === true && !exists) {
      return this.oldPreconditions
        ? { status: 400, body: { error: { code: 400, status: 'FAILED_PRECONDITION', message: `No document to update: ${NAME_ROOT}${path}` } } }
        : { status: 404, body: { error: { code: 404, status: 'NOT_FOUND', message: `No document to update: ${NAME_ROOT}${path}` } } };
    }
    if (pre.updateTime !== undefined && (!exists || this.times.get(path) !== pre.updateTime)) {
      return { status: 400, body: { error: { code: 400, status: 'FAILED_PRECONDITION',
        message: `writes[${i}]: the stored version does not match the required base version.` } } };
    }
    return null;
  }
  doc(path) { return { name: NAME_ROOT + path, fields: this.docs.get(path), updateTime: this.times.get(path) }; }
  // `hold(call)` may answer a promise: the request is answered only after it settles (to let
  // a test act while a request is under way).
  route(url, init, call) {
    const h = this.hold && this.hold(call);
    if (h) return Promise.resolve(h).then(() => this.answer(url, init, call));
    return this.answer(url, init, call);
  }
  answer(url, init, call) {
    if (this.fail) {
      const f = this.fail(call);
      if (f === 'offline') return null;
      if (f) return f;
    }
    const u = new URL(url);
    const p = decodeURIComponent(u.pathname);
    const method = call.method;
    const body = init.body ? JSON.parse(init.body) : null;
    if (p === ROOT + ':commit') {
      // like the service: a map with an empty key refuses the whole commit
      const bad = body.writes.findIndex((w) => w.update && hasEmptyKey(w.update.fields));
      if (bad >= 0) {
        return { status: 400, body: { error: { code: 400, status: 'INVALID_ARGUMENT',
          message: `writes[${bad}]: Invalid value for field "members": a map key is empty.` } } };
      }
      for (let i = 0; i < body.writes.length; i++) {
        const refused = this.precondition(body.writes[i], i);
        if (refused) { (this.refused || (this.refused = [])).push(body.writes); return refused; }
      }
      this.commits.push(body.writes);
      return { body: { writeResults: body.writes.map((w) => this.applyWrite(w)) } };
    }
    if (p === ROOT + ':runQuery') {
      const q = body.structuredQuery;
      const coll = q.from[0].collectionId;
      const ff = q.where.fieldFilter;
      const want = plain(ff.value);
      const rows = [];
      for (const path of [...this.docs.keys()]) {
        const segs = path.split('/');
        if (segs.length !== 2 || segs[0] !== coll) continue;
        const v = plain(getAt(this.docs.get(path), [ff.field.fieldPath]));
        const ok = ff.op === 'ARRAY_CONTAINS' ? Array.isArray(v) && v.includes(want) : v === want;
        if (ok) rows.push({ document: this.doc(path) });
      }
      return { body: rows.length ? rows : [{ readTime: 'x' }] };
    }
    const rel = p.slice(ROOT.length + 1);
    const segs = rel.split('/');
    if (method === 'GET' && segs.length % 2 === 1) {
      const all = [...this.docs.keys()].filter((k) => {
        const s = k.split('/');
        return s.length === segs.length + 1 && k.startsWith(rel + '/');
      }).sort();
      const size = this.pageSize || Number(u.searchParams.get('pageSize')) || 300;
      const start = Number(u.searchParams.get('pageToken') || 0);
      const page = all.slice(start, start + size).map((k) => this.doc(k));
      const out = {};
      if (page.length) out.documents = page;
      if (start + size < all.length) out.nextPageToken = String(start + size);
      return { body: out };
    }
    if (method === 'GET') {
      if (!this.docs.has(rel)) return { status: 404, body: { error: { code: 404, message: 'NOT_FOUND: no document' } } };
      return { body: this.doc(rel) };
    }
    if (method === 'DELETE') { this.docs.delete(rel); this.times.delete(rel); return { body: {} }; }
    if (method === 'PATCH') {
      const mask = u.searchParams.getAll('updateMask.fieldPaths');
      const cur = mask.length ? this.docs.get(rel) || {} : {};
      for (const k of mask) { if (body.fields[k]) cur[k] = body.fields[k]; else delete cur[k]; }
      if (!mask.length) Object.assign(cur, body.fields);
      this.docs.set(rel, cur);
      this.stamp(rel);
      return { body: this.doc(rel) };
    }
    if (method === 'POST') {
      const id = 'new' + this.docs.size;
      this.docs.set(rel + '/' + id, body.fields);
      this.stamp(rel + '/' + id);
      return { body: this.doc(rel + '/' + id) };
    }
    return { status: 400, body: { error: { message: 'BAD_REQUEST' } } };
  }
}

// Whether typed fields hold a map with an empty key, at any depth.
function hasEmptyKey(fields) {
  for (const k of Object.keys(fields || {})) {
    if (k === '') return true;
    const v = fields[k];
    if (v && v.mapValue && hasEmptyKey(v.mapValue.fields)) return true;
  }
  return false;
}

// Encodes plain test fixtures (independently of the client's codec).
function enc(v) {
  if (v === null) return { nullValue: null };
  if (typeof v === 'boolean') return { booleanValue: v };
  if (typeof v === 'number') return Number.isInteger(v) ? { integerValue: String(v) } : { doubleValue: v };
  if (Array.isArray(v)) return { arrayValue: { values: v.map(enc) } };
  if (typeof v === 'object') return { mapValue: { fields: encodeFields(v) } };
  return { stringValue: String(v) };
}
function encodeFields(o) {
  const f = {};
  for (const k of Object.keys(o)) f[k] = enc(o[k]);
  return f;
}

// Stand-ins for names of app.js and search.js, defined only where the real scripts do not.
const STANDINS = `
if (typeof FB === 'undefined') globalThis.FB = {
  cfg: () => window.FIREBASE_DEFAULT,
  base: () => window.FIRESTORE_BASE,
  docs: () => window.FIRESTORE_BASE + '/projects/' + FB.cfg().projectId + '/databases/(default)/documents',
};
if (typeof fbFetch === 'undefined') globalThis.fbFetch = async (url, opt) => {
  let r;
  try { r = await fetch(url, opt); } catch (e) { throw new Error('Keine Verbindung zum Internet bzw. zur Datenbank.'); }
  let body = {};
  try { body = JSON.parse(await r.text()); } catch (e) { body = {}; }
  if (!r.ok) { const e = new Error((body.error && body.error.message) || r.statusText); e.status = r.status; throw e; }
  return body;
};
if (typeof session === 'undefined') globalThis.session = null;
if (typeof isLeader === 'undefined') globalThis.isLeader = () => !!(session && session.leader);
if (typeof authHeaders === 'undefined') globalThis.authHeaders = async () => (session ? { Authorization: 'Bearer ' + session.idToken } : {});
if (typeof db === 'undefined') globalThis.db = null;
if (typeof dirty === 'undefined') globalThis.dirty = false;
if (typeof saving === 'undefined') globalThis.saving = false;
if (typeof currentTeamId === 'undefined') globalThis.currentTeamId = null;
if (typeof currentView === 'undefined') globalThis.currentView = 'team';
if (typeof viewY === 'undefined') globalThis.viewY = 2025;
if (typeof viewM === 'undefined') globalThis.viewM = 0;
if (typeof DEFAULT_TYPES === 'undefined') globalThis.DEFAULT_TYPES = ['Training', 'Scrim', 'Match', 'Turnier', 'Meeting', 'VOD-Review'];
if (typeof firstTeamId === 'undefined') globalThis.firstTeamId = () => {
  for (const c of db.categories) { const t = db.teams.find((x) => x.catId === c.id); if (t) return t.id; }
  return null;
};
`;

const OPEN = new Set();
/// Closes every client still open (a failed assertion skips a test's own close); register it
/// with `test.afterEach(closeAll)` so that no page timer outlives its test.
function closeAll() { for (const c of [...OPEN]) c.close(); }

/// Loads the client (in web mode unless `url` says otherwise) against a fresh FakeCloud and
/// lets the page's start-up run without a stored sign-in, so that it stays quiet at the gate;
/// then signs in `who` ({uid, leader}; null for no session) without any request.
async function storeClient(opts = {}) {
  const cloud = opts.cloud || new FakeCloud();
  const fetch = fakeFetch((url, init, call) => cloud.route(url, init, call));
  const c = loadClient({ fetch, url: opts.url || 'https://tavaro.example/', setup: opts.setup });
  await new Promise((r) => setTimeout(r, 5));
  fetch.calls.length = 0;
  c.run(STANDINS);
  // the tests change the model directly, without reporting the days they touch; the
  // incremental image is tested on its own
  c.run(`Store.track = ${opts.track ? 'true' : 'false'};`);
  const who = opts.who === undefined ? { uid: 'u1', leader: true } : opts.who;
  if (who) {
    c.run(`session = ${JSON.stringify(Object.assign({ idToken: 'tok', refreshToken: 'r', email: 'a@b.de',
      name: 'A', discord: '', exp: Date.now() + 3600e3 }, who))};`);
  }
  const close = c.close;
  c.close = () => { OPEN.delete(c); close(); };
  OPEN.add(c);
  c.cloud = cloud;
  c.fetch = fetch;
  c.calls = fetch.calls;
  c.json = (expr) => JSON.parse(c.get(`JSON.stringify(${expr})`));
  c.wait = (expr) => c.get(`(async () => { return JSON.stringify(await (${expr})); })()`).then((t) => (t === undefined ? undefined : JSON.parse(t)));
  return c;
}

/// A client as storeClient makes it (`who`, `setup`, `track`) with the club loaded, January 2025
/// of t1 loaded and that team named T1 in the page, and the commits and calls so far forgotten.
/// Without `cloud` a FakeCloud holding seedCloud's club is used; `prepare(c)` runs before the load.
async function loadedClient(opts = {}) {
  let cloud = opts.cloud;
  if (!cloud) {
    cloud = new FakeCloud();
    seedCloud(cloud);
  }
  const c = await storeClient({ cloud, who: opts.who, setup: opts.setup, track: opts.track });
  if (opts.prepare) opts.prepare(c);
  await c.wait('loadAll()');
  await c.wait('storeEnsureMonth(db.teams.find((t) => t.id === "t1"), "2025-01")');
  c.run('var T1 = db.teams.find((t) => t.id === "t1");');
  cloud.commits.length = 0;
  c.calls.length = 0;
  return c;
}

/// A small club as stored in the cloud: two categories, two teams, one month with days.
function seedCloud(cloud) {
  cloud.put('tavaro_config/main', { types: ['Training', 'Match'], excusedNeutral: true, lateCounts: false, defFrom: '18:00', defTo: '22:00' });
  cloud.put('tavaro_categories/c2', { name: 'Overwatch 2', color: '#f97316', order: 1 });
  cloud.put('tavaro_categories/c1', { name: 'Rainbow Six Siege', color: '#3b82f6', order: 0 });
  cloud.put('tavaro_teams/t1', {
    catId: 'c1', name: 'Team 1', order: 0, lastJoin: '',
    members: {
      m2: { name: 'Bea', nick: '', role: '', active: true, order: 1, uid: 'u2', email: 'b@x.de', perm: 'lead' },
      m1: { name: 'Al', nick: 'al', role: 'IGL', active: true, order: 0, uid: '', email: '', perm: '' },
    },
    access: { u2: 'lead' }, accessUids: ['u2'],
  });
  cloud.put('tavaro_teams/t2', {
    catId: 'c2', name: 'Team 1', order: 1, lastJoin: '', members: {}, access: {}, accessUids: [],
  });
  cloud.put('tavaro_teams/t1/months/2025-01', {
    days: {
      '2025-01-06': { type: 'Training', m: { m1: { s: 'a', f: '18:00', t: '22:00' }, m2: { s: 'x' } } },
      '2025-01-08': { note: 'Cup', m: {} },
    },
  });
  cloud.put('tavaro_teams/t1/months/2024-12', { days: { '2024-12-30': { m: { m1: { s: 'e' } } } } });
  cloud.put('tavaro_config/leads', { uids: ['u2'] });
}

/// A promise with its resolve function, for holding a request.
function gate() {
  let open;
  const p = new Promise((r) => { open = r; });
  p.open = open;
  return p;
}

module.exports = { FakeCloud, storeClient, loadedClient, closeAll, gate, seedCloud, parsePath, plain, plainFields, NAME_ROOT };
