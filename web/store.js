// Tavaro Anwesenheit: store.js
// Document values and collection operations of the hosted database, the layout of the
// attendance documents, the field-level synchronisation of the model `db` with the cloud,
// the offline copy and the personal preferences of this browser.
//
// Pure logic (codecs, `fp`, `same`, `clone`, `canon`, `diffWrites`) needs no page; everything
// that talks to the service goes through `fbFetch` and `authHeaders` of search.js. The store
// reads the model `db` but never replaces it, and asks nothing of the page: what it needs of
// the page's state comes in as arguments (`storeGuard(busy)`), and a model it builds (a full
// load, a merge, the offline copy) is answered for app.js to make its `db`.
//
// Provides:
//   IS_EXE, Store, COL_CFG, COL_CATS, COL_TEAMS, isObj, fsEnc, fsFields, fsDec, fsObj, toFS,
//   fromFS, fp, same, clone, docName, fsGet, fsList, fsQuery, fsCommit, createDoc, patchDoc,
//   deleteDoc, lookupUserByEmail, canon, diffWrites, storeTouch, storeTouchAll, storeImage,
//   storeSync, storeGuard, storeLoadAll, applyTeamMonth, monthLoaded, storeEnsureMonth,
//   storeEnsureAllMonths, storeReloadAllMonths, storePollAll, storePollMonth, applyPrefs,
//   loadPrefs, savePrefs, serviceOverride, setServiceOverride, savePending, loadPending, saveCache,
//   cacheDb, loadCache, removeCache, flushCachedPending, useCacheOffline, storeReset
// Uses:
//   app.js: db, DEFAULT_TYPES
//   search.js: FB, fbFetch, authHeaders, session, isLeader
'use strict';

const COL_CFG = 'tavaro_config';
const COL_CATS = 'tavaro_categories';
const COL_TEAMS = 'tavaro_teams';
const COMMIT_CHUNK = 450;
const PREFS_KEY = 'tvr_prefs';
const CACHE_PREFIX = 'tvr_cache_';
const PENDING_PREFIX = 'tvr_pending_';

/// Desktop mode: the page is served by the desktop host on 127.0.0.1 or localhost with an
/// explicit port, and the page does not force web mode.
const IS_EXE = (function () {
  try {
    const l = window.location;
    return (l.hostname === '127.0.0.1' || l.hostname === 'localhost') && l.port !== '' &&
      !window.FORCE_WEB;
  } catch (e) {
    return false;
  }
})();

/// Synchronisation state. `snapshot` is the canonical image last known to be in the cloud,
/// `loaded` team id → Set of month ids read, `allLoaded` team id → true after a full month
/// listing, `offline` while working from the offline copy. `pendingDel` lists teams whose
/// month documents still have to be deleted (kept in the offline copy until that succeeded);
/// `syncN` counts the saves started, so that readers can tell that a save began meanwhile;
/// `gen` counts the models the store took or made (a full load, a merge, the offline copy, a
/// reset), so that a month read for a model that is gone meanwhile is dropped.
/// `track` switches on the incremental image: set it only when every change of a team's
/// days is reported with `storeTouch` (a replaced `days` map or model is noticed by itself).
const Store = {
  snapshot: null,
  loaded: {},
  allLoaded: {},
  offline: false,
  pendingDel: [],
  pendingUid: null,
  syncN: 0,
  gen: 0,
  times: {},        // team id → update time of its document as last read or written
  syncNotes: null,  // what the last save or sending of unsent writes found: {gone, merged}
  track: false,
  _img: null,       // last image built by storeImage
  _imgDays: {},     // team id → the `days` map that image was built from
  _touched: new Set(), // "teamId|YYYY-MM" changed since _img was built
  _restTouched: new Set(), // team ids whose days changed since the offline copy's root was built
  _inflight: {},    // "teamId|YYYY-MM" → pending month read
  _cacheTooBig: 0,  // size of the smallest offline copy the browser refused
  _parts: new Map(), // part key of the offline copy → month image it holds
  _partsRoot: null,
  _swept: false,
  _bigParts: new Map(), // the same for the copy in the browser's database (IndexedDB)
  _bigRoot: null,   // root key whose copy lives in the browser's database
  _bigNext: null,   // the next write of that copy, waiting for the one under way
  _bigRun: null,    // the write under way (a promise), or null
};

// ---------------------------------------------------------------------------------------
// Small helpers

/// Sets an own member, also for the name "__proto__" that a plain assignment would turn into
/// a prototype change.
function putOwn(o, k, v) {
  if (k === '__proto__') Object.defineProperty(o, k, { value: v, enumerable: true, writable: true, configurable: true });
  else o[k] = v;
  return o;
}

function isObj(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
function lastSeg(name) { const s = String(name || ''); return s.slice(s.lastIndexOf('/') + 1); }
function ownHas(o, k) { return Object.prototype.hasOwnProperty.call(o, k); }
function storeUid() { return session && session.uid ? String(session.uid) : null; }

// ---------------------------------------------------------------------------------------
// Nested codec

/// One plain value as a typed value; maps and lists nest to any depth.
function fsEnc(v) {
  if (v === null || v === undefined) return { nullValue: null };
  if (v === true || v === false) return { booleanValue: v };
  if (typeof v === 'number') {
    if (Number.isInteger(v)) {
      return { integerValue: Math.abs(v) < 1e21 ? String(v) : BigInt(v).toString() };
    }
    return { doubleValue: v };
  }
  if (Array.isArray(v)) return { arrayValue: { values: v.map(fsEnc) } };
  if (typeof v === 'object') return { mapValue: { fields: fsFields(v) } };
  return { stringValue: String(v) };
}

/// The fields object of a plain object: every own member in order, undefined ones left out.
function fsFields(o) {
  const out = {};
  if (!o || typeof o !== 'object') return out;
  for (const k of Object.keys(o)) {
    if (o[k] !== undefined) putOwn(out, k, fsEnc(o[k]));
  }
  return out;
}

/// A typed value as a plain value; unknown kinds and a missing value give null.
function fsDec(t) {
  if (!t || typeof t !== 'object') return null;
  if (t.stringValue !== undefined) return t.stringValue;
  if (t.booleanValue !== undefined) return t.booleanValue;
  if (t.integerValue !== undefined) return Number(t.integerValue);
  if (t.doubleValue !== undefined) return Number(t.doubleValue);
  if (t.timestampValue !== undefined) return t.timestampValue;
  if (t.arrayValue !== undefined) {
    const vals = t.arrayValue && Array.isArray(t.arrayValue.values) ? t.arrayValue.values : [];
    return vals.map(fsDec);
  }
  if (t.mapValue !== undefined) return fsObj(t.mapValue && t.mapValue.fields);
  return null;
}

/// A fields object as a plain object (absent fields: an empty object).
function fsObj(fields) {
  const out = {};
  if (!fields || typeof fields !== 'object') return out;
  for (const k of Object.keys(fields)) putOwn(out, k, fsDec(fields[k]));
  return out;
}

// ---------------------------------------------------------------------------------------
// Flat codec

function isDate(v) { return Object.prototype.toString.call(v) === '[object Date]'; }

/// A request body `{fields}` of one level of scalars, dates and lists of texts.
function toFS(o) {
  const fields = {};
  for (const k of Object.keys(o || {})) {
    const v = o[k];
    let f;
    if (v === null || v === undefined) continue;
    if (v === true || v === false) f = { booleanValue: v };
    else if (typeof v === 'number') f = Number.isInteger(v) ? { integerValue: String(v) } : { doubleValue: v };
    else if (isDate(v)) f = { timestampValue: v.toISOString() };
    else if (Array.isArray(v)) f = v.length ? { arrayValue: { values: v.map((x) => ({ stringValue: String(x) })) } } : { arrayValue: {} };
    else f = { stringValue: String(v) };
    putOwn(fields, k, f);
  }
  return { fields };
}

/// A document as a plain object beginning with `id`; list elements read as texts.
function fromFS(doc) {
  const out = { id: lastSeg(doc && doc.name) };
  const fields = (doc && doc.fields) || {};
  for (const k of Object.keys(fields)) {
    const f = fields[k] || {};
    let v = null;
    if (f.arrayValue !== undefined) {
      const vals = f.arrayValue && Array.isArray(f.arrayValue.values) ? f.arrayValue.values : [];
      v = vals.map((e) => (e && e.stringValue !== undefined ? e.stringValue
        : e && e.integerValue !== undefined ? e.integerValue : null));
    } else if (f.stringValue !== undefined) v = f.stringValue;
    else if (f.booleanValue !== undefined) v = f.booleanValue;
    else if (f.integerValue !== undefined) v = Number(f.integerValue);
    else if (f.doubleValue !== undefined) v = Number(f.doubleValue);
    else if (f.timestampValue !== undefined) v = f.timestampValue;
    putOwn(out, k, v);
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Field paths, comparison, copies

/// A field-path segment in the service's syntax: bare when it is a plain identifier, else in
/// backquotes with backslashes doubled and backquotes escaped.
function fp(seg) {
  const s = String(seg);
  if (/^[A-Za-z_][A-Za-z0-9_]*$/.test(s)) return s;
  return '`' + s.replace(/\\/g, '\\\\').replace(/`/g, '\\`') + '`';
}

/// Equal JSON texts, a missing value counting as null (member order matters).
function same(a, b) {
  return JSON.stringify(a === undefined ? null : a) === JSON.stringify(b === undefined ? null : b);
}

/// A deep copy through JSON.
function clone(v) { return v === undefined ? undefined : JSON.parse(JSON.stringify(v)); }

// ---------------------------------------------------------------------------------------
// Resource names and collection operations

/// The resource name of a document path, used inside commits.
function docName(path) {
  return 'projects/' + FB.cfg().projectId + '/databases/(default)/documents/' + path;
}

// Each segment of a document path is URL-encoded, so an odd id can never reach another path.
function docUrl(path) {
  return FB.docs() + '/' + String(path).split('/').map(encodeURIComponent).join('/');
}

async function jsonHeaders() {
  return Object.assign({ 'Content-Type': 'application/json' }, await authHeaders());
}

/// Reads one document; a missing one raises the error with status 404.
async function fsGet(path) {
  return fbFetch(docUrl(path), { method: 'GET', cache: 'no-store', headers: await authHeaders() });
}

/// Every document of a collection, all pages concatenated in the service's order.
async function fsList(path) {
  const s = session;
  const out = [];
  let token = '';
  do {
    if (token) sameSession(s);
    let url = docUrl(path) + '?pageSize=300';
    if (token) url += '&pageToken=' + encodeURIComponent(token);
    const r = await fbFetch(url, { method: 'GET', cache: 'no-store', headers: await authHeaders() });
    if (r && Array.isArray(r.documents)) out.push(...r.documents);
    const next = r && r.nextPageToken ? String(r.nextPageToken) : '';
    token = next === token ? '' : next; // a token that repeats would never end
  } while (token);
  return out;
}

/// The documents of a top-level collection matching one field filter.
async function fsQuery(collectionId, field, op, value) {
  const body = {
    structuredQuery: {
      from: [{ collectionId }],
      where: { fieldFilter: { field: { fieldPath: field }, op, value: fsEnc(value) } },
    },
  };
  const r = await fbFetch(FB.docs() + ':runQuery', {
    method: 'POST', headers: await jsonHeaders(), body: JSON.stringify(body),
  });
  if (!Array.isArray(r)) return [];
  return r.filter((row) => row && row.document).map((row) => row.document);
}

/// The time limit of a commit of `n` writes: the 20 s of every request, and 100 ms more per write.
function commitTimeout(n) { return 20000 + 100 * n; }

/// Raises (without status, like a request that could not be sent) when the session `s` that
/// began a request of several steps is no longer the current one: the next step would go out
/// under another account, or under nobody.
function sameSession(s) {
  if (session !== s) throw Object.assign(new Error('Abgemeldet.'), { stale: true });
}

/// Commits the writes in order, in chunks of at most 450, one request after the other; stops
/// at the first chunk that fails and raises its error. Answers the `writeResults` of all
/// chunks in order. A chunk is not sent once the session that began the commit has ended.
async function fsCommit(writes) {
  const s = session;
  const results = [];
  for (let i = 0; i < writes.length; i += COMMIT_CHUNK) {
    if (i) sameSession(s);
    const chunk = writes.slice(i, i + COMMIT_CHUNK);
    const r = await fbFetch(FB.docs() + ':commit', {
      method: 'POST', headers: await jsonHeaders(), timeout: commitTimeout(chunk.length),
      body: JSON.stringify({ writes: chunk }),
    });
    const wr = r && Array.isArray(r.writeResults) ? r.writeResults : [];
    for (let j = 0; j < chunk.length; j++) results.push(isObj(wr[j]) ? wr[j] : {});
  }
  return results;
}

/// Creates a document with an id chosen by the service.
async function createDoc(collection, data) {
  return fbFetch(docUrl(collection), {
    method: 'POST', headers: await jsonHeaders(), body: JSON.stringify(toFS(data)),
  });
}

/// Writes the keys of `data` (flat codec) and only those; a key whose value is null or
/// undefined removes that field. Without any key nothing is sent, because an update without
/// mask would replace the whole document.
async function patchDoc(collection, id, data) {
  const keys = Object.keys(data || {});
  if (!keys.length) return null;
  const mask = keys.map((k) => 'updateMask.fieldPaths=' + encodeURIComponent(k)).join('&');
  return fbFetch(docUrl(collection + '/' + id) + '?' + mask, {
    method: 'PATCH', headers: await jsonHeaders(), body: JSON.stringify(toFS(data)),
  });
}

async function deleteDoc(collection, id) {
  return fbFetch(docUrl(collection + '/' + id), { method: 'DELETE', headers: await authHeaders() });
}

/// The account whose profile holds this address (as typed, then in lower case): its uid
/// followed by the profile's fields, or null.
async function lookupUserByEmail(email) {
  const typed = String(email == null ? '' : email).trim();
  const cands = [typed];
  if (typed.toLowerCase() !== typed) cands.push(typed.toLowerCase());
  for (const c of cands) {
    const docs = await fsQuery('tavaro_users', 'email', 'EQUAL', c);
    if (docs.length) return Object.assign({ uid: lastSeg(docs[0].name) }, fsObj(docs[0].fields));
  }
  return null;
}

// ---------------------------------------------------------------------------------------
// Canonical image

function storeText(v) { return v == null ? '' : String(v); }

function cfgImage(model) {
  const s = model.settings || {};
  return {
    types: Array.isArray(model.types) ? model.types.slice() : [],
    excusedNeutral: !!s.excusedNeutral,
    lateCounts: !!s.lateCounts,
    defFrom: s.defFrom || '19:00',
    defTo: s.defTo || '23:00',
  };
}

function memberImage(m, i) {
  const uid = m.uid ? String(m.uid) : '';
  return {
    name: storeText(m.name),
    nick: storeText(m.nick),
    role: storeText(m.role),
    active: m.active !== false,
    order: i,
    uid,
    email: storeText(m.email),
    perm: uid ? (m.perm === 'lead' ? 'lead' : 'view') : '',
  };
}

/// The image of one team document; `access` is always recomputed from the members.
function teamImage(t, i) {
  const members = {};
  const access = {};
  (Array.isArray(t.members) ? t.members : []).forEach((m, j) => {
    if (!m) return;
    putOwn(members, storeText(m.id), memberImage(m, j));
    if (m.uid && m.active !== false) {
      const u = String(m.uid);
      putOwn(access, u, m.perm === 'lead' || (ownHas(access, u) && access[u] === 'lead') ? 'lead' : 'view');
    }
  });
  return {
    catId: storeText(t.catId),
    name: storeText(t.name),
    order: i,
    members,
    access,
    accessUids: Object.keys(access).sort(),
    lastJoin: storeText(t.lastJoin),
  };
}

function dayImage(d) {
  const o = {};
  if (d.type) o.type = d.type;
  if (d.note) o.note = d.note;
  o.m = clone(isObj(d.m) ? d.m : {});
  return o;
}

// The loaded months of a team as month id → { day key → day record }, from one pass over the
// team's days.
function groupDays(t, months) {
  const by = {};
  for (const ym of months) by[ym] = {};
  const days = isObj(t.days) ? t.days : {};
  for (const k of Object.keys(days)) {
    const ym = k.slice(0, 7);
    if (ownHas(by, ym) && isObj(days[k])) putOwn(by[ym], k, days[k]);
  }
  return by;
}

function monthImage(dayMap) {
  const o = {};
  for (const k of Object.keys(dayMap)) putOwn(o, k, dayImage(dayMap[k]));
  return o;
}

function loadedList(tid) {
  const s = Store.loaded[tid];
  return s ? Array.from(s) : [];
}

// Builds the image of `model`; `reuse(tid, ym)` may answer an existing month image known to
// equal the model's month, everything else is computed.
function canonWith(model, reuse) {
  const img = { cfg: cfgImage(model), cats: {}, teams: {}, months: {} };
  (Array.isArray(model.categories) ? model.categories : []).forEach((c, i) => {
    if (c) putOwn(img.cats, storeText(c.id), { name: storeText(c.name), color: storeText(c.color), order: i });
  });
  const leads = new Set();
  (Array.isArray(model.teams) ? model.teams : []).forEach((t, i) => {
    if (!t) return;
    const tid = storeText(t.id);
    const ti = teamImage(t, i);
    putOwn(img.teams, tid, ti);
    for (const u of ti.accessUids) if (ti.access[u] === 'lead') leads.add(u);
    putOwn(img.months, tid, teamMonthsImage(t, tid, reuse));
  });
  if (isLeader()) img.leads = Array.from(leads).sort();
  return img;
}

// The images of a team's loaded months, in the order of the loaded set; `reuse(tid, ym, t)`
// may answer an image built before.
function teamMonthsImage(t, tid, reuse) {
  const months = loadedList(tid);
  const tm = {};
  let missing = null;
  for (const ym of months) {
    const r = reuse ? reuse(tid, ym, t) : undefined;
    if (r !== undefined) putOwn(tm, ym, r);
    else (missing || (missing = [])).push(ym);
  }
  if (missing) {
    const by = groupDays(t, missing);
    for (const ym of missing) putOwn(tm, ym, monthImage(by[ym]));
  }
  // keep the order of the loaded set
  const ordered = {};
  for (const ym of months) putOwn(ordered, ym, tm[ym]);
  return ordered;
}

/// The canonical image of a model: the shape of the cloud documents, months only as far as
/// they are loaded (`Store.loaded`), `leads` only for staff.
function canon(model) { return canonWith(model, null); }

/// Reports that the days of a team changed in one month (a day key or month id); needed for
/// the incremental image (`Store.track`).
function storeTouch(team, key) {
  const tid = team && typeof team === 'object' ? team.id : team;
  if (tid == null || key == null) return;
  Store._touched.add(String(tid) + '|' + String(key).slice(0, 7));
  Store._restTouched.add(String(tid));
}

/// Forgets the incremental image, so that the next one is built in full.
function storeTouchAll() {
  Store._img = null;
  Store._imgDays = {};
  Store._touched = new Set();
  restDays = new WeakMap();
}

/// The image of `db` as `canon` gives it. With `Store.track`, months that were not touched
/// since the last image, of a team whose `days` map is still the same object, are taken over
/// from that image instead of being copied again.
function storeImage() {
  const img = canonWith(db, imageReuse());
  imageBuilt(img);
  shareMonths(img);
  return img;
}

// A month of the snapshot whose text equals the image's month (a month just read, for
// instance, is built once for each) is replaced by the image's own object: the write list and
// the unsent writes then pass over it by identity instead of comparing it day by day at every
// save. Both are never changed after they are built.
function shareMonths(img) {
  const snap = Store.snapshot;
  if (!snap || !isObj(snap.months)) return;
  for (const tid of Object.keys(img.months)) {
    const sm = ownHas(snap.months, tid) ? snap.months[tid] : null;
    if (!isObj(sm)) continue;
    const im = img.months[tid];
    for (const ym of Object.keys(im)) {
      if (!ownHas(sm, ym) || sm[ym] === im[ym]) continue;
      if (monthText(sm[ym]) === monthText(im[ym])) sm[ym] = im[ym];
    }
  }
}

// The reuse rule of the incremental image: a month of the last image, unless it was touched
// since or its team's `days` map was replaced.
function imageReuse() {
  const prev = Store.track ? Store._img : null;
  if (!prev) return null;
  const touched = Store._touched;
  const days = Store._imgDays;
  return (tid, ym, t) => {
    if (days[tid] !== t.days || touched.has(tid + '|' + ym)) return undefined;
    const pm = prev.months[tid];
    return pm && ownHas(pm, ym) ? pm[ym] : undefined;
  };
}
function imageBuilt(img) {
  Store._img = img;
  Store._imgDays = {};
  for (const t of (db && Array.isArray(db.teams) ? db.teams : [])) if (t) putOwn(Store._imgDays, storeText(t.id), t.days);
  Store._touched = new Set();
}

/// Only the month images of `db` (team id → month id → image), as `storeImage` gives them.
/// With `Store.track` the months built here are kept for the next `storeImage`, and the team
/// documents, which the offline copy does not need, are not built.
function storeMonthsImage() {
  const reuse = imageReuse();
  if (!reuse) return storeImage().months;
  const months = {};
  for (const t of (db && Array.isArray(db.teams) ? db.teams : [])) {
    if (!t) continue;
    const tid = storeText(t.id);
    putOwn(months, tid, teamMonthsImage(t, tid, reuse));
  }
  // the team documents of the kept image are never taken over (they are built every time)
  imageBuilt(Object.assign({}, Store._img, { months }));
  return months;
}

// ---------------------------------------------------------------------------------------
// Write list

function updateWrite(path, fields, mask) {
  const w = { update: { name: docName(path), fields } };
  if (mask) w.updateMask = { fieldPaths: mask };
  return w;
}

const TEAM_FIELDS = ['catId', 'name', 'order', 'access', 'accessUids', 'lastJoin'];
const EMPTY_DAY = { m: {} };

function keysThenNew(a, b) {
  const out = Object.keys(a);
  for (const k of Object.keys(b)) if (!ownHas(a, k)) out.push(k);
  return out;
}

function monthWrite(tid, ym, oldM, newM) {
  if (oldM === newM) return null;
  const mask = [];
  const body = { days: {} };
  const dayBody = (d) => {
    if (!ownHas(body.days, d)) putOwn(body.days, d, { m: {} });
    return body.days[d];
  };
  for (const d of keysThenNew(oldM, newM)) {
    const od = (ownHas(oldM, d) && oldM[d]) || EMPTY_DAY;
    const nd = (ownHas(newM, d) && newM[d]) || EMPTY_DAY;
    // a touched month's days are all copied again: one comparison of a whole day first
    if (od === nd || sameImage(od, nd)) continue;
    const dp = 'days.' + fp(d);
    for (const f of ['type', 'note']) {
      if (!same(od[f], nd[f])) {
        mask.push(dp + '.' + f);
        if (nd[f]) dayBody(d)[f] = nd[f];
      }
    }
    const om = isObj(od.m) ? od.m : {};
    const nm = isObj(nd.m) ? nd.m : {};
    for (const mid of keysThenNew(om, nm)) {
      const ov = ownHas(om, mid) ? om[mid] : undefined;
      const nv = ownHas(nm, mid) ? nm[mid] : undefined;
      if (!same(ov, nv)) {
        mask.push(dp + '.m.' + fp(mid));
        if (nv !== undefined) putOwn(dayBody(d).m, mid, nv);
      }
    }
  }
  if (!mask.length) return null;
  return updateWrite(COL_TEAMS + '/' + tid + '/months/' + ym, fsFields(body), mask);
}

// The masked update of a team document present in both images, or null.
function teamWrite(id, ot, nt) {
  if (ot === nt || sameImage(ot, nt)) return null; // most teams are unchanged: one comparison each
  const mask = [];
  const body = {};
  for (const f of TEAM_FIELDS) {
    if (!same(ot[f], nt[f])) { mask.push(f); body[f] = nt[f]; }
  }
  body.members = {};
  const om = ot.members || {}, nm = nt.members || {};
  for (const mid of keysThenNew(om, nm)) {
    if (!same(ownHas(om, mid) ? om[mid] : undefined, ownHas(nm, mid) ? nm[mid] : undefined)) {
      mask.push('members.' + fp(mid));
      if (ownHas(nm, mid)) putOwn(body.members, mid, nm[mid]);
    }
  }
  return mask.length ? updateWrite(COL_TEAMS + '/' + id, fsFields(body), mask) : null;
}

/// The writes that turn the cloud state `a` into `b`: settings, lead list, categories, then
/// per team its document and its months. A team deletion is a delete carrying `teamDel`, the
/// team id; its month documents are added by the caller.
function diffWrites(a, b) {
  a = a || {};
  const writes = [];
  if (!same(a.cfg, b.cfg)) writes.push(updateWrite(COL_CFG + '/main', fsFields(b.cfg)));
  if (Array.isArray(b.leads) && (!Array.isArray(a.leads) || !same(a.leads, b.leads))) {
    writes.push(updateWrite(COL_CFG + '/leads', fsFields({ uids: b.leads })));
  }
  const ac = a.cats || {}, bc = b.cats || {};
  for (const id of keysThenNew(ac, bc)) {
    if (!ownHas(bc, id)) writes.push({ delete: docName(COL_CATS + '/' + id) });
    else if (!ownHas(ac, id) || !same(ac[id], bc[id])) writes.push(updateWrite(COL_CATS + '/' + id, fsFields(bc[id])));
  }
  const at = a.teams || {}, bt = b.teams || {};
  const am = a.months || {}, bm = b.months || {};
  for (const id of keysThenNew(at, bt)) {
    if (!ownHas(bt, id)) {
      writes.push({ delete: docName(COL_TEAMS + '/' + id), teamDel: id });
      continue;
    }
    const nt = bt[id];
    if (!ownHas(at, id)) {
      writes.push(updateWrite(COL_TEAMS + '/' + id, fsFields(nt)));
    } else {
      const w = teamWrite(id, at[id], nt);
      if (w) writes.push(w);
    }
    const oms = ownHas(am, id) ? am[id] || {} : {};
    const nms = ownHas(bm, id) ? bm[id] || {} : {};
    for (const ym of Object.keys(nms)) {
      const w = monthWrite(id, ym, ownHas(oms, ym) ? oms[ym] || {} : {}, nms[ym] || {});
      if (w) writes.push(w);
    }
  }
  return writes;
}

// ---------------------------------------------------------------------------------------
// Month documents of deleted teams

function addPendingDel(ids) {
  const uid = storeUid();
  if (Store.pendingUid !== uid) { Store.pendingDel = []; Store.pendingUid = uid; }
  for (const id of ids) if (!Store.pendingDel.includes(id)) Store.pendingDel.push(id);
}

function dropPendingDel(ids) {
  Store.pendingDel = Store.pendingDel.filter((x) => !ids.includes(x));
}

// Lists the month documents of the given teams; answers the deletes, the ids whose listing
// succeeded and those to try again. A listing refused for good (a status other than 401, 408,
// 429 or 5xx) will never succeed for this account and is given up.
async function listMonthDeletes(ids) {
  const deletes = [];
  const done = [];
  const again = [];
  for (const id of ids) {
    try {
      const docs = await fsList(COL_TEAMS + '/' + id + '/months');
      for (const d of docs) if (d && d.name) deletes.push({ delete: d.name });
      done.push(id);
    } catch (e) {
      const st = e && e.status;
      if (!st || st === 401 || st === 408 || st === 429 || st >= 500) again.push(id);
      else done.push(id);
    }
  }
  return { deletes, done, again };
}

// Commits `writes` after taking out the team-deletion markers and appends the deletes of the
// month documents of those teams and of teams still waiting from earlier saves. A team whose
// months could not be listed waits in `Store.pendingDel` (kept in the offline copy) once its
// team document is gone, i.e. after the commit succeeded; a failed commit leaves the deletion
// in the snapshot's difference anyway. Teams of `alive` (present in the model) never wait:
// their month documents are in use again (a restored backup keeps the ids).
async function commitWithMonthDeletes(writes, alive) {
  const dels = writes.filter((w) => w.teamDel !== undefined).map((w) => String(w.teamDel));
  const plain = writes.map((w) => (w.teamDel !== undefined ? { delete: w.delete } : w));
  addPendingDel([]);
  if (alive) Store.pendingDel = Store.pendingDel.filter((id) => !alive.has(id));
  const ids = dels.concat(Store.pendingDel.filter((id) => !dels.includes(id)));
  if (!plain.length && !ids.length) return { n: 0, writes: plain, results: [] };
  const s = session;
  const { deletes, done, again } = await listMonthDeletes(ids);
  sameSession(s);
  const all = plain.concat(deletes);
  const results = all.length ? await fsCommit(all) : [];
  dropPendingDel(done);
  addPendingDel(again);
  return { n: all.length, writes: plain, results };
}

// ---------------------------------------------------------------------------------------
// Conditions on team documents

// The id of the team a write belongs to (its team document or one of its month documents),
// and whether it is the team document itself; null for other writes.
function teamOfWrite(w) {
  const name = String((w && (w.update ? w.update.name : w.delete)) || '');
  const pre = docName(COL_TEAMS + '/');
  if (!name.startsWith(pre)) return null;
  const rest = name.slice(pre.length).split('/');
  return { id: rest[0], doc: rest.length === 1 };
}

/// Gives each masked update of a team document that `snapshot` knows (a team this client
/// loaded) the condition that the team is still as last read or written: its update time from
/// `times`, or, where that is unknown, that it still exists. A team deleted by someone else
/// is then never created again by a late write, and a write over changes of others is refused.
function withPreconditions(writes, snapshot, times) {
  const teams = (snapshot && snapshot.teams) || {};
  return writes.map((w) => {
    const t = w.update && w.updateMask ? teamOfWrite(w) : null;
    if (!t || !t.doc || !ownHas(teams, t.id)) return w;
    const at = isObj(times) && ownHas(times, t.id) ? times[t.id] : '';
    return Object.assign({}, w, { currentDocument: at ? { updateTime: at } : { exists: true } });
  });
}

// Whether a refused commit may have failed on a condition: the document is missing (404,
// answered as 400 FAILED_PRECONDITION by older services) or was changed (FAILED_PRECONDITION).
function refusedByCondition(e) {
  return !!e && (e.status === 404 || e.code === 'FAILED_PRECONDITION' || /FAILED_PRECONDITION/.test(String(e.detail || '')));
}

// Splits a field path of this client's writes into its names (bare or in backquotes).
function splitPath(p) {
  const out = [];
  let i = 0;
  while (i < p.length) {
    let seg = '';
    if (p[i] === '`') {
      for (i++; i < p.length && p[i] !== '`'; i++) seg += p[i] === '\\' ? p[++i] : p[i];
      i++;
    } else {
      while (i < p.length && p[i] !== '.') seg += p[i++];
    }
    out.push(seg);
    if (p[i] === '.') i++;
  }
  return out;
}
function typedAt(fields, segs) {
  let cur = { mapValue: { fields } };
  for (const k of segs) {
    const f = cur && cur.mapValue && cur.mapValue.fields;
    if (!isObj(f) || !ownHas(f, k)) return undefined;
    cur = f[k];
  }
  return cur;
}
function setTypedAt(fields, segs, v) {
  let f = fields;
  for (const k of segs.slice(0, -1)) {
    if (!isObj(f[k]) || !isObj(f[k].mapValue)) putOwn(f, k, { mapValue: { fields: {} } });
    if (!isObj(f[k].mapValue.fields)) f[k].mapValue.fields = {};
    f = f[k].mapValue.fields;
  }
  const last = segs[segs.length - 1];
  if (v === undefined) delete f[last]; else putOwn(f, last, clone(v));
}

/// The masked update `w` of a team document again, on top of the team as the cloud holds it
/// now (`doc`): the paths the writer changed (its fields and members) are set over the fresh
/// fields, `access` and `accessUids` are derived anew from the merged members and written
/// where they differ from the fresh ones, and the condition becomes the fresh update time.
/// Nothing another client changed is undone, nothing the writer entered is lost. Answers the
/// write and the merged fields.
function rebaseTeamWrite(w, doc) {
  const fields = clone(isObj(doc.fields) ? doc.fields : {});
  const body = w.update.fields || {};
  const own = w.updateMask.fieldPaths.filter((p) => p !== 'access' && p !== 'accessUids');
  for (const p of own) setTypedAt(fields, splitPath(p), typedAt(body, splitPath(p)));
  const mm = typedAt(fields, ['members']);
  const members = fsObj(mm && mm.mapValue ? mm.mapValue.fields : {});
  const access = {};
  for (const k of Object.keys(members)) {
    const m = members[k];
    if (!isObj(m) || !m.uid || m.active === false) continue;
    const u = String(m.uid);
    putOwn(access, u, m.perm === 'lead' || (ownHas(access, u) && access[u] === 'lead') ? 'lead' : 'view');
  }
  const accessUids = Object.keys(access).sort();
  const was = fsObj(doc.fields || {});
  const sorted = (o) => JSON.stringify(Object.keys(isObj(o) ? o : {}).sort().map((k) => [k, o[k]]));
  const mask = own.slice();
  const out = { members: { mapValue: { fields: {} } } };
  for (const p of own) setTypedAt(out, splitPath(p), typedAt(fields, splitPath(p)));
  putOwn(fields, 'access', fsEnc(access));
  putOwn(fields, 'accessUids', fsEnc(accessUids));
  if (sorted(was.access) !== sorted(access)) { mask.push('access'); out.access = fields.access; }
  if (!same(was.accessUids, accessUids)) { mask.push('accessUids'); out.accessUids = fields.accessUids; }
  const write = { update: { name: w.update.name, fields: out }, updateMask: { fieldPaths: mask } };
  write.currentDocument = doc.updateTime ? { updateTime: doc.updateTime } : { exists: true };
  return { write, fields };
}

// Notes the update times the service answered for the team documents written.
function noteTimes(writes, results) {
  writes.forEach((w, i) => {
    const t = teamOfWrite(w);
    if (!t || !t.doc) return;
    if (w.delete) delete Store.times[t.id];
    else if (results[i] && results[i].updateTime) putOwn(Store.times, t.id, String(results[i].updateTime));
  });
}

/// Commits `writes` (see commitWithMonthDeletes). When the service refuses it on a team's
/// condition, the conditioned teams are read again: a team deleted meanwhile loses all its
/// writes (its name goes into `gone`), a team changed meanwhile gets its writes rebased on the
/// fresh document (`rebaseTeamWrite`; the merged fields go into `merged`), and the rest is sent
/// again, up to three times. An account that is not staff meets a missing team as a refusal by
/// the access rules (403, for its write and its read alike, also of a month alone): then every
/// team written is read again, and one the account can no longer read counts as gone. A
/// refusal the fresh teams do not explain passes to the caller.
/// Answers {n, gone: [{id, name}], merged: {team id → fields}}.
async function commitSafely(writes, alive, nameOf) {
  const gone = [];
  const merged = {};
  const s0 = session;
  for (let round = 0; ; round++) {
    try {
      const r = await commitWithMonthDeletes(writes, alive);
      // (the times belong to the session that wrote: another one's store has its own)
      if (session === s0) noteTimes(r.writes, r.results);
      return { n: r.n, gone, merged };
    } catch (e) {
      const conditioned = writes.filter((w) => w.currentDocument && teamOfWrite(w) && teamOfWrite(w).doc);
      const ruled = !!e && e.status === 403 && !isLeader();
      if (round >= 3 || !(ruled || (refusedByCondition(e) && conditioned.length))) throw e;
      const s = session;
      const dropped = new Set();
      const rebased = new Map();
      // the team document's write of each team to read again, or null for a team written only
      // in its months (read again after a refusal by the access rules)
      const check = new Map(conditioned.map((w) => [teamOfWrite(w).id, w]));
      if (ruled) for (const w of writes) if (teamOfWrite(w) && !check.has(teamOfWrite(w).id)) check.set(teamOfWrite(w).id, null);
      for (const [id, w] of check) {
        const read = fsGet(COL_TEAMS + '/' + id);
        const doc = await (ruled ? read.catch((x) => { if (x && (x.status === 404 || x.status === 403)) return null; throw x; }) : docOrNull(read));
        sameSession(s);
        if (!doc) {
          dropped.add(id);
          gone.push({ id, name: nameOf(id) });
        } else if (w && doc.updateTime && doc.updateTime !== w.currentDocument.updateTime) {
          const r = rebaseTeamWrite(w, doc);
          rebased.set(w, r.write);
          putOwn(merged, id, r.fields);
        }
      }
      if (!dropped.size && !rebased.size) throw e;
      writes = writes.filter((w) => !(teamOfWrite(w) && dropped.has(teamOfWrite(w).id))).map((w) => rebased.get(w) || w);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Saving

/// Sends the differences of `db` against the snapshot and answers the number of writes sent
/// (0 when nothing differed). The target image is built synchronously at the call, before
/// anything is awaited, so edits made after the call are not part of it and stay for the next
/// save; a caller can compare its own change counter taken right before the call.
async function storeSync() {
  Store.syncN++;
  if (!Store.snapshot) throw new Error('Die Daten sind noch nicht geladen.');
  const s = session;
  const gen = Store.gen;
  const target = storeImage();
  const writes = withPreconditions(diffWrites(Store.snapshot, target), Store.snapshot, Store.times);
  const nameOf = (id) => { const t = teamIn(db, id); return t ? storeText(t.name) : ''; };
  const r = await commitSafely(writes, new Set(Object.keys(target.teams)), nameOf);
  const n = r.n;
  const cur = Store.snapshot;
  // signed out (or in again) meanwhile, or the store was reset: nothing to keep
  if (!cur || session !== s || Store.gen !== gen) return n;
  // a team another client deleted leaves the model with its unsent changes; a team another
  // client changed takes the merged document into the model and the target
  for (const g of r.gone) {
    const t = teamIn(db, g.id);
    if (t) db.teams.splice(db.teams.indexOf(t), 1);
    for (const m of [target.teams, target.months, Store.loaded, Store.allLoaded, Store.times]) delete m[g.id];
  }
  for (const id of Object.keys(r.merged)) {
    const t = teamIn(db, id);
    if (!t) continue;
    const fresh = teamFromDoc({ name: docName(COL_TEAMS + '/' + id), fields: r.merged[id] });
    for (const k of ['catId', 'name', 'members', 'access', 'lastJoin']) t[k] = fresh[k];
    putOwn(target.teams, id, teamImage(t, db.teams.indexOf(t)));
  }
  Store.syncNotes = r.gone.length || Object.keys(r.merged).length
    ? { gone: r.gone.map((g) => g.name), merged: Object.keys(r.merged) } : null;
  // months read while the commit ran are in the snapshot but not in the target; a team no
  // longer in the target (deleted) leaves the snapshot with all its months, so that a team
  // brought back later (a restored backup) has every month written again
  for (const tid of Object.keys(cur.months || {})) {
    if (!ownHas(target.teams, tid)) continue;
    const cm = cur.months[tid] || {};
    const tm = ownHas(target.months, tid) ? target.months[tid] : null;
    for (const ym of Object.keys(cm)) {
      if (tm && ownHas(tm, ym)) continue;
      if (!monthLoaded(tid, ym)) continue;
      putOwn(target.months, tid, putOwn(Object.assign({}, ownHas(target.months, tid) ? target.months[tid] : {}), ym, cm[ym]));
    }
  }
  Store.snapshot = target;
  if (n || Store.syncNotes) {
    Store.offline = false;
    saveCache();
  }
  return n;
}

// The team with this id in a model, or null.
function teamIn(model, id) {
  return (model && Array.isArray(model.teams) && model.teams.find((t) => t && storeText(t.id) === id)) || null;
}

// ---------------------------------------------------------------------------------------
// Full load

function docOrNull(p) {
  return p.catch((e) => { if (e && e.status === 404) return null; throw e; });
}

// The reads of a full load, at the same time: settings, categories, teams and, for staff,
// the lead list (whose failure counts as a missing list).
async function loadReads() {
  const staff = isLeader();
  const uid = storeUid();
  const [cfgDoc, catDocs, teamDocs, leadsDoc] = await Promise.all([
    docOrNull(fsGet(COL_CFG + '/main')),
    fsList(COL_CATS),
    staff ? fsList(COL_TEAMS) : fsQuery(COL_TEAMS, 'accessUids', 'ARRAY_CONTAINS', uid),
    staff ? fsGet(COL_CFG + '/leads').catch(() => null) : Promise.resolve(null),
  ]);
  return { staff, cfgDoc, catDocs, teamDocs, leadsDoc };
}

function byOrder(list) {
  return list
    .map((x, i) => ({ x, i, o: Number(x.order) || 0 }))
    .sort((p, q) => p.o - q.o || p.i - q.i)
    .map((p) => { delete p.x.order; return p.x; });
}

/// Takes quick mode, the folded categories and the service override of this browser into a
/// settings record (the override is removed when this browser has none).
function applyPrefs(settings, prefs) {
  const p = prefs || loadPrefs();
  settings.quickMode = !!p.quickMode;
  settings.collapsed = isObj(p.collapsed) ? p.collapsed : {};
  if (isObj(p.firebase)) settings.firebase = { projectId: storeText(p.firebase.projectId), apiKey: storeText(p.firebase.apiKey) };
  else delete settings.firebase;
  return settings;
}

// Builds the model from the documents read (no further request).
function modelFromReads(r) {
  const cfg = r.cfgDoc ? fsObj(r.cfgDoc.fields) : null;
  const types = cfg && Array.isArray(cfg.types) && cfg.types.length ? cfg.types.map(storeText) : DEFAULT_TYPES.slice();
  const settings = {
    excusedNeutral: cfg ? cfg.excusedNeutral === true : true,
    lateCounts: cfg ? cfg.lateCounts === true : true,
    defFrom: cfg && typeof cfg.defFrom === 'string' && cfg.defFrom ? cfg.defFrom : '19:00',
    defTo: cfg && typeof cfg.defTo === 'string' && cfg.defTo ? cfg.defTo : '23:00',
  };
  applyPrefs(settings);
  const categories = byOrder((r.catDocs || []).filter((d) => d && d.name)
    .map((d) => Object.assign({ id: '' }, fsObj(d.fields), { id: lastSeg(d.name) })));
  const teams = byOrder((r.teamDocs || []).filter((d) => d && d.name).map(teamFromDoc));
  return { categories, teams, types, settings };
}

/// The model's team record of a team document (with its `order`, no days).
function teamFromDoc(d) {
  const f = fsObj(d.fields);
  const mm = isObj(f.members) ? f.members : {};
  const members = byOrder(Object.keys(mm).filter((k) => isObj(mm[k])).map((k) => {
    const m = Object.assign({ id: k }, mm[k], { id: k }); // the map key is the id
    if (!m.uid) { delete m.uid; delete m.email; delete m.perm; }
    return m;
  }));
  return {
    id: lastSeg(d.name), catId: storeText(f.catId), name: storeText(f.name), members,
    access: isObj(f.access) ? f.access : {}, lastJoin: storeText(f.lastJoin), days: {},
    order: f.order,
  };
}

// The update times of the team documents read.
function timesFromReads(r) {
  const out = {};
  for (const d of r.teamDocs || []) if (d && d.name && d.updateTime) putOwn(out, lastSeg(d.name), String(d.updateTime));
  return out;
}

function leadsFromReads(r) {
  if (!r.staff) return undefined;
  if (!r.leadsDoc) return null;
  const u = fsObj(r.leadsDoc.fields).uids;
  return Array.isArray(u) ? u : [];
}

/// A token of the current state for a reader that replaces or merges what it read:
/// `storeGuardOk` answers false once another session is signed in (or nobody), a save started
/// or the store was reset or took another model since, or while `busy()` (given by the page: edits wait for their save, or another
/// reason to drop what was read) answers true.
function storeGuard(busy) {
  return { syncN: Store.syncN, gen: Store.gen, session, busy: busy || null };
}

function storeGuardOk(g) {
  if (!g) return true;
  if (g.session !== session) return false;
  if (g.busy && g.busy()) return false;
  return Store.syncN === g.syncN && Store.gen === g.gen;
}

/// Reads settings, categories and teams and builds the model from them, with its snapshot;
/// answers `{empty, model}` (`empty`: a staff member found neither categories nor teams),
/// and the caller makes `model` its `db`. With `opts.guard` (from `storeGuard`) what was read
/// is dropped when an edit or a save began meanwhile, and the answer is
/// `{empty: false, dropped: true}` (the store is then left as it was). What was read for a
/// session that is no longer the current one (signed out, or another account signed in while
/// the reads ran) is always dropped in the same way.
async function storeLoadAll(opts) {
  const s = session;
  const r = await loadReads();
  if (session !== s || (opts && opts.guard && !storeGuardOk(opts.guard))) return { empty: false, dropped: true };
  const nd = modelFromReads(r);
  Store.loaded = {};
  Store.allLoaded = {};
  Store.times = timesFromReads(r);
  Store.gen++;
  const img = canon(nd);
  storeTouchAll();
  const leads = leadsFromReads(r);
  Store.snapshot = leads === undefined ? img : Object.assign({}, img, { leads });
  return { empty: r.staff && !nd.categories.length && !nd.teams.length, model: nd };
}

// ---------------------------------------------------------------------------------------
// Months

/// Puts one month as read into the model and the snapshot and marks it loaded.
function applyTeamMonth(team, ym, days) {
  const src = isObj(days) ? clone(days) : {};
  const put = {};
  for (const k of Object.keys(src)) {
    if (!k.startsWith(ym) || !isObj(src[k])) continue;
    if (!isObj(src[k].m)) src[k].m = {};
    putOwn(put, k, src[k]);
  }
  if (!isObj(team.days)) team.days = {};
  for (const k of Object.keys(team.days)) if (k.startsWith(ym)) delete team.days[k];
  for (const k of Object.keys(put)) putOwn(team.days, k, clone(put[k]));
  const tid = storeText(team.id);
  if (!(Store.loaded[tid] instanceof Set)) putOwn(Store.loaded, tid, new Set());
  Store.loaded[tid].add(ym);
  if (Store.snapshot && Store.snapshot.months) {
    const tm = Object.assign({}, ownHas(Store.snapshot.months, tid) ? Store.snapshot.months[tid] : {});
    putOwn(tm, ym, monthImage(put));
    putOwn(Store.snapshot.months, tid, tm);
  }
  storeTouch(tid, ym);
}

function inModel(team) {
  return !!db && Array.isArray(db.teams) && db.teams.includes(team);
}

/// Whether the month `ym` of team `tid` is loaded (in the model and the snapshot).
function monthLoaded(tid, ym) { return Store.loaded[tid] instanceof Set && Store.loaded[tid].has(ym); }

function monthDocDays(doc) {
  const d = doc ? fsObj(doc.fields).days : null;
  return isObj(d) ? d : {};
}

/// Reads the month unless it is loaded; answers true when it put the month in place. Reads
/// of the same month share one request, and a month that was loaded, or whose team left the
/// model, while the request ran is not put in place again.
async function storeEnsureMonth(team, ym) {
  if (!team || monthLoaded(storeText(team.id), ym)) return false;
  const gen = Store.gen;
  const s = session;
  const key = storeText(team.id) + '|' + ym;
  let p = Store._inflight[key];
  if (!p) {
    p = docOrNull(fsGet(COL_TEAMS + '/' + team.id + '/months/' + ym));
    Store._inflight[key] = p;
    p.then(() => { delete Store._inflight[key]; }, () => { delete Store._inflight[key]; });
  }
  const doc = await p;
  if (session !== s || Store.gen !== gen || !inModel(team) || monthLoaded(storeText(team.id), ym)) return false;
  applyTeamMonth(team, ym, monthDocDays(doc));
  return true;
}

/// Lists every month document of the team (each time, since others may have created months)
/// and puts in place those not loaded yet; loaded months, which may hold unsaved edits, stay.
/// Answers true when a month was put in place.
async function storeEnsureAllMonths(team) {
  if (!team) return false;
  const gen = Store.gen;
  const s = session;
  const docs = await fsList(COL_TEAMS + '/' + team.id + '/months');
  if (session !== s || Store.gen !== gen || !inModel(team)) return false;
  const tid = storeText(team.id);
  let put = false;
  for (const d of docs) {
    const ym = lastSeg(d && d.name);
    if (!ym || monthLoaded(tid, ym)) continue;
    applyTeamMonth(team, ym, monthDocDays(d));
    put = true;
  }
  putOwn(Store.allLoaded, tid, true);
  return put;
}

/// Lists every month document of the team and puts each in place as the cloud holds it now,
/// the loaded months too, so that model and snapshot know every entry there is (a deletion
/// then reaches all of them, also those others wrote since a month was read). Only for a model
/// without pending edits: what was read is dropped, and {dropped: true} answered, when an edit
/// or a save began after `guard` (from `storeGuard`) was taken, or the team left the model.
async function storeReloadAllMonths(team, guard) {
  if (!team) return { dropped: true };
  const s = session;
  const docs = await fsList(COL_TEAMS + '/' + team.id + '/months');
  if (session !== s || !inModel(team) || !storeGuardOk(guard)) return { dropped: true };
  for (const d of docs) {
    const ym = lastSeg(d && d.name);
    if (/^\d{4}-\d{2}$/.test(ym)) applyTeamMonth(team, ym, monthDocDays(d));
  }
  putOwn(Store.allLoaded, storeText(team.id), true);
  return { months: docs.length };
}

// ---------------------------------------------------------------------------------------
// Merging the changes of others

/// The full part of a poll: reads settings, categories and teams again and builds a new model
/// from them, taking over the days of every team of `db` (its loaded months stay as they are,
/// unsent edits included) and the loaded months; answers `{model, changed}` (`changed`: the
/// settings, categories or teams differ from the snapshot's), and the caller makes `model` its
/// `db` at once. Answers null, leaving everything as it was, when `guard` (from `storeGuard`)
/// no longer holds after the reads.
async function storePollAll(guard) {
  if (!Store.snapshot) return null;
  const before = JSON.stringify([Store.snapshot.cats, Store.snapshot.teams, Store.snapshot.cfg]);
  const r = await loadReads();
  if (!storeGuardOk(guard) || !Store.snapshot) return null;
  const keepDays = {};
  for (const t of db.teams || []) if (t) putOwn(keepDays, storeText(t.id), t.days);
  const keepMonths = Store.snapshot.months || {};
  const nd = modelFromReads(r);
  for (const t of nd.teams) t.days = ownHas(keepDays, t.id) ? keepDays[t.id] : {};
  Store.times = timesFromReads(r);
  Store.gen++;
  // every month of the old snapshot is taken over as it is; only months missing there are
  // built from the model
  const img = canonWith(nd, (tid, ym) => (ownHas(keepMonths, tid) && ownHas(keepMonths[tid], ym) ? keepMonths[tid][ym] : undefined));
  const months = Object.assign({}, img.months);
  for (const tid of Object.keys(keepMonths)) {
    putOwn(months, tid, Object.assign({}, ownHas(months, tid) ? months[tid] : {}, keepMonths[tid]));
  }
  img.months = months;
  const leads = leadsFromReads(r);
  Store.snapshot = leads === undefined ? img : Object.assign(img, { leads });
  return { model: nd, changed: JSON.stringify([img.cats, img.teams, img.cfg]) !== before };
}

/// The month part of a poll: reads the month `ym` of `team` (a team of `db`) again and puts
/// it into the model and the snapshot. Answers whether the month differs from the snapshot's
/// before, or null, changing nothing, when `guard` no longer holds after the read or the team
/// left the model meanwhile.
async function storePollMonth(team, ym, guard) {
  if (!Store.snapshot || !team) return null;
  const tid = storeText(team.id);
  const sm = Store.snapshot.months && ownHas(Store.snapshot.months, tid) ? Store.snapshot.months[tid] : null;
  const before = JSON.stringify(sm && ownHas(sm, ym) ? sm[ym] : {});
  const doc = await docOrNull(fsGet(COL_TEAMS + '/' + team.id + '/months/' + ym));
  if (!storeGuardOk(guard) || !Store.snapshot || !inModel(team)) return null;
  applyTeamMonth(team, ym, monthDocDays(doc));
  return JSON.stringify(Store.snapshot.months[tid][ym]) !== before;
}

// ---------------------------------------------------------------------------------------
// Preferences and the offline copy

/// The personal preferences of this browser; an empty object when missing or unreadable.
function loadPrefs() {
  try {
    const p = JSON.parse(localStorage.getItem(PREFS_KEY));
    return isObj(p) ? p : {};
  } catch (e) {
    return {};
  }
}

function writePrefs(p) {
  try { localStorage.setItem(PREFS_KEY, JSON.stringify(p)); } catch (e) { /* storage refused */ }
}

/// Stores quick mode and the folded categories from `db.settings`; the service override of
/// this browser stays as it is stored (it changes only through `setServiceOverride`).
function savePrefs() {
  const s = (db && db.settings) || {};
  const p = { quickMode: !!s.quickMode, collapsed: isObj(s.collapsed) ? s.collapsed : {} };
  const old = loadPrefs();
  if (isObj(old.firebase)) p.firebase = old.firebase;
  writePrefs(p);
}

/// The service override of this browser ({projectId, apiKey}), or null.
function serviceOverride() {
  const f = loadPrefs().firebase;
  return isObj(f) && (f.projectId || f.apiKey) ? { projectId: storeText(f.projectId), apiKey: storeText(f.apiKey) } : null;
}

/// Sets (a record with a project id or a key) or removes (null or both empty) the service
/// override in this browser's preferences and mirrors it into `db.settings.firebase`. It is
/// never part of the shared data.
function setServiceOverride(o) {
  const p = loadPrefs();
  const v = o && (storeText(o.projectId).trim() || storeText(o.apiKey).trim())
    ? { projectId: storeText(o.projectId).trim(), apiKey: storeText(o.apiKey).trim() } : null;
  if (v) p.firebase = v; else delete p.firebase;
  writePrefs(p);
  if (db && db.settings) {
    if (v) db.settings.firebase = Object.assign({}, v); else delete db.settings.firebase;
  }
}

function cacheKey() { return CACHE_PREFIX + (storeUid() || 'x'); }

function loadedLists() {
  const out = {};
  for (const k of Object.keys(Store.loaded)) putOwn(out, k, Array.from(Store.loaded[k] || []));
  return out;
}

// JSON texts of month images. Month images are never changed after they are built, so a text
// stays valid for as long as its image lives; the copy is then assembled from texts instead of
// encoding every loaded month again at each save.
const monthTexts = new WeakMap();

function monthText(m) {
  if (!m || typeof m !== 'object') return JSON.stringify(m === undefined ? null : m);
  let t = monthTexts.get(m);
  if (t === undefined) { t = JSON.stringify(m); monthTexts.set(m, t); }
  return t;
}

// JSON texts of team and day images, kept like the month texts: images are never changed after
// they are built, so the snapshot's texts are made once, not at every save's comparison.
const imageTexts = new WeakMap();
function imageText(v) {
  if (!v || typeof v !== 'object') return JSON.stringify(v === undefined ? null : v);
  let t = imageTexts.get(v);
  if (t === undefined) { t = JSON.stringify(v); imageTexts.set(v, t); }
  return t;
}
/// `same` for images (team images, day images of a month image), with their texts kept.
function sameImage(a, b) { return imageText(a) === imageText(b); }

function monthsLength(months) {
  let n = 0;
  for (const tid of Object.keys(months || {})) {
    const tm = months[tid] || {};
    for (const ym of Object.keys(tm)) n += monthText(tm[ym]).length;
  }
  return n;
}

// With `Store.track` the copy is kept in parts: the root key holds the model without the days
// of its loaded months, the snapshot without its months, the loaded months and the list of
// parts; each loaded month of the model ("d") and of the snapshot ("s") has a key of its own,
// {root}|{d or s}|{team id}|{month id}. A save rewrites only the parts whose month changed
// (and the root), instead of the whole copy. Parts are written before the root that names
// them. `Store._parts` remembers which month image each part key holds; a write of another
// page of this browser (the storage event) makes the next copy rewrite every part.
function partKey(root, kind, tid, ym) { return root + '|' + kind + '|' + tid + '|' + ym; }

function cachePartKeys(root) {
  const out = [];
  for (let i = 0; i < localStorage.length; i++) {
    const k = localStorage.key(i);
    if (k && k.startsWith(root + '|')) out.push(k);
  }
  return out;
}

// Removes the browser-storage form of a copy (its root and parts).
function removeLocalCopy(root) {
  try {
    for (const k of cachePartKeys(root)) localStorage.removeItem(k);
    localStorage.removeItem(root);
  } catch (e) { /* storage refused */ }
  if (Store._partsRoot === root) Store._parts = new Map();
}

/// Removes an account's offline copy with all its parts, in browser storage and in the
/// browser's database, and its unsent writes (the current account without uid).
function removeCache(uid) {
  const id = uid === undefined ? (storeUid() || 'x') : uid || 'x';
  const root = CACHE_PREFIX + id;
  removeLocalCopy(root);
  try { localStorage.removeItem(PENDING_PREFIX + id); } catch (e) { /* storage refused */ }
  if (Store._bigRoot === root) { Store._bigRoot = null; Store._bigParts = new Map(); Store._bigNext = null; }
  if (cacheDb.available()) cacheDb.drop(root).catch(() => {});
}

// a write of another page of this browser makes the next copy rewrite every part
window.addEventListener('storage', (e) => {
  if (!e.key || e.key.startsWith(CACHE_PREFIX)) { Store._parts = new Map(); Store._bigParts = new Map(); }
});

// The model as the copy's root holds it: each team's `days` only with the days of months that
// are not kept in parts. The model itself is left alone; untouched members are shared.
// With `Store.track`, a team's days outside its parts are kept per team (they change only with
// a touch of that team, a replaced `days` map or another set of loaded months).
let restDays = new WeakMap();
function rootModel(model, months) {
  if (!isObj(model) || !Array.isArray(model.teams)) return model;
  const teams = model.teams.map((t) => {
    if (!isObj(t) || !ownHas(t, 'days') || !isObj(t.days)) return t;
    const tid = storeText(t.id);
    const tm = ownHas(months, tid) ? months[tid] : {};
    const sig = Object.keys(tm).join(',');
    const kept = Store.track ? restDays.get(t) : undefined;
    let rest;
    if (kept && kept.days === t.days && kept.sig === sig && !Store._restTouched.has(tid)) {
      rest = kept.rest;
    } else {
      rest = {};
      for (const dk of Object.keys(t.days)) if (!ownHas(tm, dk.slice(0, 7))) putOwn(rest, dk, t.days[dk]);
      restDays.set(t, { days: t.days, sig, rest });
    }
    return { ...t, days: rest };
  });
  Store._restTouched = new Set();
  return { ...model, teams };
}

// The text of a copy's root: the model and the snapshot as given (texts), the loaded months, the
// marker `pend` (where its unsent writes are: "entry", the entry of their own; "copy", only in
// this copy) and, for a copy in parts, the list of its parts.
function rootText(dbText, snapText, extra, parts) {
  return '{"db":' + dbText + ',"snapshot":' + snapText + ',"loaded":' + JSON.stringify(extra.loaded) +
    ',"pendingDel":' + JSON.stringify(extra.pendingDel) + ',"times":' + JSON.stringify(Store.times) + ',"at":' + extra.at +
    ',"pend":"' + extra.pend + '"' +
    (parts ? ',"parts":' + JSON.stringify(parts) : '') + '}';
}

// The parts a copy of the current state consists of: part key → month image, the parts list,
// and the size of all month texts.
function copyParts(root) {
  const img = { months: storeMonthsImage() };
  const snap = Store.snapshot;
  const want = new Map();
  const parts = { d: {}, s: {} };
  const add = (kind, months) => {
    for (const tid of Object.keys(months || {})) {
      const tm = months[tid] || {};
      parts[kind][tid] = Object.keys(tm);
      for (const ym of parts[kind][tid]) want.set(partKey(root, kind, tid, ym), tm[ym]);
    }
  };
  add('d', img.months);
  if (snap) add('s', snap.months);
  const size = monthsLength(img.months) + (snap ? monthsLength(snap.months) : 0);
  return { months: img.months, want, parts, size };
}

// The root's model and snapshot texts of a copy in parts (their months are in the parts).
// Shallow copies stand in for the teams and the snapshot, so that the texts come from
// JSON.stringify without a replacer (the same text, several times faster).
function rootTexts(months) {
  const snap = Store.snapshot;
  return {
    dbText: JSON.stringify(rootModel(db, months)),
    snapText: snap ? JSON.stringify(ownHas(snap, 'months') ? { ...snap, months: {} } : snap) : 'null',
  };
}

// Writes the copy in parts; answers the size of all month texts. Throws when the browser
// refuses a write or a copy of about that size (at most 5 % smaller) was refused before.
function writeCacheParts(root, extra) {
  const { months, want, parts, size } = copyParts(root);
  if (Store._cacheTooBig && size >= Store._cacheTooBig * 0.95) throw Object.assign(new Error('too large'), { size });
  if (Store._partsRoot !== root) { Store._parts = new Map(); Store._partsRoot = root; }
  const sweep = Store._parts.size === 0; // first copy of this page: parts of older copies may lie around
  try {
    for (const [k, m] of want) {
      if (Store._parts.get(k) === m) continue;
      localStorage.setItem(k, monthText(m));
      Store._parts.set(k, m);
    }
    // the root: the model's days outside its loaded months stay in it, the rest is in parts
    const { dbText, snapText } = rootTexts(months);
    localStorage.setItem(root, rootText(dbText, snapText, extra, parts));
  } catch (e) {
    e.size = size;
    throw e;
  }
  for (const k of Array.from(Store._parts.keys())) {
    if (!want.has(k)) { localStorage.removeItem(k); Store._parts.delete(k); }
  }
  if (sweep) for (const k of cachePartKeys(root)) if (!want.has(k)) localStorage.removeItem(k);
  return size;
}

/// The key of the current account's unsent writes.
function pendingKey() { return PENDING_PREFIX + (storeUid() || 'x'); }

/// The current account's unsent writes as stored ({writes, alive, del, at}), or null.
function loadPending() {
  try {
    const p = JSON.parse(localStorage.getItem(pendingKey()));
    return isObj(p) && Array.isArray(p.writes) ? p : null;
  } catch (e) {
    return null;
  }
}

/// Stores what `db` holds and the cloud lacks, as a small entry of its own apart from the
/// offline copy: the writes from the snapshot to the model (`writes`, with their conditions),
/// the teams of the model (`alive`), the names of the teams written (`names`) and the teams
/// whose month documents still wait for their deletion (`del`); removes
/// the entry when nothing is unsent. Answers whether the entry tells what is unsent (false when
/// the browser refused it). Without snapshot (nothing loaded) it leaves the entry alone.
function savePending() {
  if (!Store.snapshot || !isObj(db)) return true;
  const target = storeImage();
  const writes = withPreconditions(diffWrites(Store.snapshot, target), Store.snapshot, Store.times);
  const del = Store.pendingUid === storeUid() ? Store.pendingDel : [];
  const names = {};
  for (const w of writes) {
    const t = teamOfWrite(w);
    const team = t ? teamIn(db, t.id) : null;
    if (team) putOwn(names, t.id, storeText(team.name));
  }
  try {
    if (!writes.length && !del.length) localStorage.removeItem(pendingKey());
    else localStorage.setItem(pendingKey(), JSON.stringify({ writes, alive: Object.keys(target.teams), del, names, at: Date.now() }));
    return true;
  } catch (e) {
    return false;
  }
}

/// Writes the unsent writes (`savePending`, always first) and then the offline copy of `db`,
/// the snapshot and the loaded months under the current account's key. The copy goes into
/// browser storage while it fits; one the browser refuses (full storage) goes into the
/// browser's database (IndexedDB, written in the background, only changed parts), and a small
/// root in browser storage points there, so a large club keeps working offline. Answers whether
/// the copy was stored or handed to the browser's database.
function saveCache() {
  const entry = savePending();
  const root = cacheKey();
  const extra = { loaded: loadedLists(), pendingDel: Store.pendingUid === storeUid() ? Store.pendingDel : [], at: Date.now(),
    pend: entry ? 'entry' : 'copy' };
  if (Store._bigRoot === root || bigCopyMarked(root)) return writeBigCopy(root, extra);
  try {
    const model = db;
    if (Store.track && isObj(model)) {
      writeCacheParts(root, extra);
    } else {
      localStorage.setItem(root, rootText(JSON.stringify(model), JSON.stringify(Store.snapshot), extra, null));
      if (Store._parts.size || !Store._swept) {
        Store._swept = true;
        for (const k of cachePartKeys(root)) localStorage.removeItem(k);
        Store._parts = new Map();
      }
    }
    return true;
  } catch (e) {
    // a copy of this size does not fit: later copies that are not smaller are not tried; the
    // older copy in browser storage goes (it would show an old state)
    const size = e && e.size;
    if (size && (!Store._cacheTooBig || size < Store._cacheTooBig)) Store._cacheTooBig = size;
    removeLocalCopy(root);
    return writeBigCopy(root, extra);
  }
}

// Whether browser storage holds the small root that points to a copy in the browser's database.
function bigCopyMarked(root) {
  try {
    const t = localStorage.getItem(root);
    return !!t && t.length < 200 && isObj(JSON.parse(t)) && JSON.parse(t).in === 'idb';
  } catch (e) {
    return false;
  }
}

/// The browser's database for offline copies that do not fit browser storage (IndexedDB,
/// database "tavaro-offline", store "copy": key → text, the keys those of browser storage).
/// The one seam to it; tests replace its functions.
const cacheDb = {
  db: null,
  available() { return typeof indexedDB !== 'undefined' && !!indexedDB; },
  open() {
    if (!this.db) {
      this.db = new Promise((resolve, reject) => {
        const r = indexedDB.open('tavaro-offline', 1);
        r.onupgradeneeded = () => r.result.createObjectStore('copy');
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error);
      });
      this.db.catch(() => { this.db = null; });
    }
    return this.db;
  },
  /// Puts `puts` ([key, text] pairs) and deletes `dels` (keys) in one transaction.
  async write(puts, dels) {
    const d = await this.open();
    await new Promise((resolve, reject) => {
      const tx = d.transaction('copy', 'readwrite');
      const st = tx.objectStore('copy');
      for (const k of dels) st.delete(k);
      for (const [k, v] of puts) st.put(v, k);
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error);
    });
  },
  /// The texts of a copy: its root and its parts, as a Map key → text.
  async read(root) {
    const d = await this.open();
    return new Promise((resolve, reject) => {
      const out = new Map();
      const tx = d.transaction('copy', 'readonly');
      const rq = tx.objectStore('copy').openCursor(IDBKeyRange.bound(root, root + '|\uffff'));
      rq.onsuccess = () => {
        const cur = rq.result;
        if (!cur) return;
        const k = String(cur.key);
        if (k === root || k.startsWith(root + '|')) out.set(k, cur.value);
        cur.continue();
      };
      tx.oncomplete = () => resolve(out);
      tx.onerror = () => reject(tx.error);
    });
  },
  /// Deletes a copy with its parts.
  async drop(root) {
    const d = await this.open();
    await new Promise((resolve, reject) => {
      const tx = d.transaction('copy', 'readwrite');
      const st = tx.objectStore('copy');
      st.delete(root);
      st.delete(IDBKeyRange.bound(root + '|', root + '|\uffff'));
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
    });
  },
};

/// At most this many characters go into one transaction of the browser's database, so that a
/// first write of a large copy hands the page back between its parts.
const BIG_TX_CHARS = 4e6;

// Hands the copy to the browser's database: the write starts now, or after the one under way
// (a newer state replaces one still waiting). Answers false when there is no such database.
function writeBigCopy(root, extra) {
  if (!cacheDb.available()) return false;
  if (Store._bigRoot !== root) { Store._bigRoot = root; Store._bigParts = new Map(); }
  try { localStorage.setItem(root, JSON.stringify({ in: 'idb', at: extra.at, pend: extra.pend })); } catch (e) { /* storage refused */ }
  Store._bigNext = { root, extra, session };
  if (!Store._bigRun) {
    Store._bigRun = (async () => {
      try {
        while (Store._bigNext) {
          const job = Store._bigNext;
          Store._bigNext = null;
          try { if (job.session === session) await writeBigOnce(job.root, job.extra); } catch (e) { Store._bigParts = new Map(); /* written again in full next time */ }
        }
      } finally {
        Store._bigRun = null;
      }
    })();
  }
  return true;
}

// One write of the copy into the browser's database: the parts whose month changed since the
// last write (all of them the first time, in transactions of at most BIG_TX_CHARS), then the
// root naming them, the parts no longer needed deleted with it.
async function writeBigOnce(root, extra) {
  if (Store._bigRoot !== root) return;
  const s = session;
  const model = db;
  const groups = [[]];
  let chars = 0;
  const written = [];
  const puts = (k, v, m) => {
    if (chars + v.length > BIG_TX_CHARS && groups[groups.length - 1].length) { groups.push([]); chars = 0; }
    groups[groups.length - 1].push([k, v]);
    chars += v.length;
    if (m !== undefined) written.push([k, m]);
  };
  let dels = [];
  let want = null;
  if (Store.track && isObj(model)) {
    const cp = copyParts(root);
    want = cp.want;
    for (const [k, m] of want) if (Store._bigParts.get(k) !== m) puts(k, monthText(m), m);
    const { dbText, snapText } = rootTexts(cp.months);
    puts(root, rootText(dbText, snapText, extra, cp.parts));
    dels = Array.from(Store._bigParts.keys()).filter((k) => !want.has(k));
  } else {
    puts(root, rootText(JSON.stringify(model), JSON.stringify(Store.snapshot), extra, null));
  }
  const first = Store._bigParts.size === 0;
  for (let i = 0; i < groups.length; i++) {
    await cacheDb.write(groups[i], i === 0 ? dels : []);
    if (Store._bigRoot !== root || session !== s) return;
  }
  for (const k of dels) Store._bigParts.delete(k);
  for (const [k, m] of written) Store._bigParts.set(k, m);
  if (first && want) {
    // parts of older copies under this root that the new one does not name
    const old = await cacheDb.read(root);
    const stale = Array.from(old.keys()).filter((k) => k !== root && !want.has(k));
    if (stale.length) await cacheDb.write([], stale);
  }
}

// Puts a copy together from its root text and a reader of its parts; null for a missing or
// unreadable copy, a model the page cannot show, or a missing or unreadable part.
function assembleCopy(text, part) {
  const c = JSON.parse(text);
  if (!isObj(c) || !isObj(c.db)) return null;
  if (!Array.isArray(c.db.teams) || !Array.isArray(c.db.categories)) return null;
  if (ownHas(c, 'parts')) {
    if (!isObj(c.parts)) return null;
    const byId = new Map();
    for (const t of c.db.teams) if (isObj(t)) byId.set(storeText(t.id), t);
    for (const kind of ['d', 's']) {
      const map = isObj(c.parts[kind]) ? c.parts[kind] : {};
      for (const tid of Object.keys(map)) {
        if (kind === 's') {
          if (!isObj(c.snapshot)) return null;
          if (!isObj(c.snapshot.months)) c.snapshot.months = {};
          if (!ownHas(c.snapshot.months, tid) || !isObj(c.snapshot.months[tid])) putOwn(c.snapshot.months, tid, {});
        }
        for (const ym of Array.isArray(map[tid]) ? map[tid] : []) {
          const m = JSON.parse(part(tid, ym, kind));
          if (!isObj(m)) return null;
          if (kind === 'd') {
            const t = byId.get(tid);
            if (!t) continue;
            if (!isObj(t.days)) t.days = {};
            for (const k of Object.keys(m)) putOwn(t.days, k, m[k]);
          } else {
            putOwn(c.snapshot.months[tid], ym, m);
          }
        }
      }
    }
    delete c.parts;
  }
  return c;
}

/// The offline copy of the current account, or null: from browser storage, or from the
/// browser's database when the copy lives there (the small root in browser storage says so, or
/// browser storage has none). A copy kept in parts is put together; a missing or unreadable part
/// makes the whole copy count as missing.
async function loadCache() {
  const root = cacheKey();
  let text = null;
  try { text = localStorage.getItem(root); } catch (e) { text = null; }
  if (text && !bigCopyMarked(root)) {
    try {
      return assembleCopy(text, (tid, ym, kind) => localStorage.getItem(partKey(root, kind, tid, ym)));
    } catch (e) {
      return null;
    }
  }
  if (!cacheDb.available()) return null;
  try {
    const texts = await cacheDb.read(root);
    if (!texts.has(root)) return null;
    return assembleCopy(texts.get(root), (tid, ym, kind) => {
      const k = partKey(root, kind, tid, ym);
      return texts.has(k) ? texts.get(k) : null;
    });
  } catch (e) {
    return null;
  }
}

function setsFrom(loaded) {
  const out = {};
  if (!isObj(loaded)) return out;
  for (const k of Object.keys(loaded)) {
    if (Array.isArray(loaded[k])) putOwn(out, k, new Set(loaded[k].map(String)));
  }
  return out;
}

/// Sends the edits the current account made and the cloud lacks: the unsent writes kept apart
/// from the copy (`savePending`), or, for a copy whose unsent writes are only in it (an older
/// copy, or the entry was refused), the writes from the copy's snapshot to its model; together
/// with the month deletes of teams deleted earlier. Refused conditions are handled as by a save
/// (`commitSafely`: a team deleted meanwhile loses its writes and is named in
/// `Store.syncNotes.gone`, a changed one is rebased). Answers the number of writes sent. After a
/// successful commit the entry of unsent writes is removed; the copy itself stays as it is.
/// The entry is the one of the account that sent it, also when another account signed in while
/// the writes were under way (that account's own entry stays, and the answer is not its news).
async function flushCachedPending() {
  const s = session;
  const key = pendingKey();
  const p = loadPending();
  let writes = [];
  let alive = null;
  if (p) {
    writes = p.writes.filter(isObj);
    alive = new Set(Array.isArray(p.alive) ? p.alive.map(String) : []);
    if (Array.isArray(p.del)) addPendingDel(p.del.map(String));
  } else {
    // (an account without a copy in browser storage has nothing to send: no database read)
    let c = null;
    try { c = localStorage.getItem(cacheKey()) ? await loadCache() : null; } catch (e) { c = null; }
    sameSession(s);
    if (c && Array.isArray(c.pendingDel)) addPendingDel(c.pendingDel.map(String));
    if (c && c.pend !== 'entry' && isObj(c.snapshot)) {
      Store.loaded = setsFrom(c.loaded);
      const img = canon(c.db);
      writes = diffWrites(c.snapshot, img);
      alive = new Set(Object.keys(img.teams));
    }
  }
  const names = p && isObj(p.names) ? p.names : {};
  const r = await commitSafely(writes, alive, (id) => (ownHas(names, id) ? storeText(names[id]) : ''));
  if (p) { try { localStorage.removeItem(key); } catch (e) { /* storage refused */ } }
  if (session === s) Store.syncNotes = r.gone.length ? { gone: r.gone.map((g) => g.name), merged: [] } : null;
  return r.n;
}

/// Makes the offline copy the state of the store and switches to offline work; answers the
/// copy's model, which the caller makes its `db`, or null without copy. The connection stays
/// the one of this browser's preferences.
async function useCacheOffline() {
  const s = session;
  const c = await loadCache();
  if (!c || session !== s) return null;
  const nd = c.db;
  if (!isObj(nd.settings)) nd.settings = {};
  const o = serviceOverride();
  if (o) nd.settings.firebase = o; else delete nd.settings.firebase;
  Store.gen++;
  Store.snapshot = isObj(c.snapshot) ? c.snapshot : null;
  Store.loaded = setsFrom(c.loaded);
  Store.times = isObj(c.times) ? c.times : {};
  if (Array.isArray(c.pendingDel)) addPendingDel(c.pendingDel.map(String));
  Store.offline = true;
  storeTouchAll();
  return nd;
}

/// Forgets all synchronisation state (sign-out, or the session ended).
function storeReset() {
  Store.snapshot = null;
  Store.loaded = {};
  Store.allLoaded = {};
  Store.offline = false;
  Store.pendingDel = [];
  Store.pendingUid = null;
  Store.times = {};
  Store.syncNotes = null;
  Store._inflight = {};
  Store._cacheTooBig = 0;
  Store._parts = new Map();
  Store._bigRoot = null;
  Store._bigParts = new Map();
  Store._bigNext = null;
  Store.gen++;
  storeTouchAll();
}
