// In-page stand-in for the hosted document database and the token service, installed before
// the client's scripts load (page.addInitScript). It answers window.fetch for the service's
// addresses from data generated in the page, so that the figures measure the client's own
// work and no network. Every call is recorded in window.__bench.reqs with its time
// (performance.now) and kind.
//
// Argument `cfg`: { teams, members, months: ['YYYY-MM', …], cats, leadUid, staffUid, uid,
// staff, seed, web }; `web: false` leaves desktop mode on (the page is served from 127.0.0.1). Every day of every listed month is filled for every member.
(function install(cfg) {
  'use strict';
  const ORIGIN = 'http://127.0.0.1:47820';
  const PROJECT = 'projects/tavaro-local/databases/(default)/documents';
  const bench = { reqs: [], commits: [], cfg };
  window.__bench = bench;
  if (cfg.web !== false) window.FORCE_WEB = true; // the web version: also served from 127.0.0.1 with a port

  // A signed-in session, as the gate would have stored it.
  try {
    localStorage.setItem('tvr_session', JSON.stringify({
      idToken: 'bench-id-token', refreshToken: 'bench-refresh', uid: cfg.uid, email: cfg.uid + '@bench.test',
      name: cfg.uid, discord: '', exp: Date.now() + 10 * 3600 * 1000, leader: !!cfg.staff,
    }));
  } catch (e) { /* storage refused */ }

  // ---- typed values (the service's wire format) ----
  function enc(v) {
    if (v === null || v === undefined) return { nullValue: null };
    if (typeof v === 'boolean') return { booleanValue: v };
    if (typeof v === 'number') return Number.isInteger(v) ? { integerValue: String(v) } : { doubleValue: v };
    if (typeof v === 'string') return { stringValue: v };
    if (Array.isArray(v)) return { arrayValue: { values: v.map(enc) } };
    const fields = {};
    for (const k of Object.keys(v)) fields[k] = enc(v[k]);
    return { mapValue: { fields } };
  }
  function doc(path, obj) {
    const fields = {};
    for (const k of Object.keys(obj)) fields[k] = enc(obj[k]);
    return { name: PROJECT + '/' + path, fields, createTime: '2026-01-01T00:00:00Z', updateTime: '2026-01-01T00:00:00Z' };
  }

  // ---- deterministic data ----
  let seed = cfg.seed || 12345;
  function rnd() { // mulberry32
    seed |= 0; seed = (seed + 0x6D2B79F5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }
  const pad = (n) => (n < 10 ? '0' : '') + n;
  const tid = (i) => 't' + pad(i);
  const mid = (i, j) => 'm' + pad(i) + '_' + pad(j);
  const TYPES = ['Training', 'Scrim', 'Match', 'Turnier', 'Meeting', 'VOD-Review'];
  const cats = [];
  for (let c = 0; c < cfg.cats; c++) cats.push({ id: 'c' + c, name: 'Spiel ' + (c + 1), color: '#3b82f6', order: c });
  const teams = [];
  for (let i = 0; i < cfg.teams; i++) {
    const members = {};
    const access = {};
    for (let j = 0; j < cfg.members; j++) {
      const m = { name: 'Spieler ' + i + '-' + j, nick: 'nick' + j, role: j % 5 === 0 ? 'Captain' : '', active: true, order: j, uid: '', email: '', perm: '' };
      if (j === 0 && cfg.leadUid && i < 2) { // the team lead of the first two teams
        m.uid = cfg.leadUid; m.email = cfg.leadUid + '@bench.test'; m.perm = 'lead'; access[cfg.leadUid] = 'lead';
      }
      members[mid(i, j)] = m;
    }
    teams.push({ id: tid(i), catId: cats[i % cfg.cats].id, name: 'Team ' + (i + 1), order: i, members, access, accessUids: Object.keys(access).sort(), lastJoin: '' });
  }
  function daysIn(ym) { const y = +ym.slice(0, 4), m = +ym.slice(5, 7); return new Date(y, m, 0, 12).getDate(); }
  // Entries never equal {s:'a', f:'18:00', t:'22:00'}, which the benchmark's edit writes.
  function entryOf() {
    const r = rnd();
    if (r < 0.55) return { s: 'a', f: '19:00', t: '23:00' };
    if (r < 0.70) return { s: 'a' };
    if (r < 0.82) return { s: 'x' };
    if (r < 0.92) return { s: 'e', n: 'krank' };
    return { s: 's', f: '19:30', t: '23:00' };
  }
  const monthCache = new Map();
  function monthDoc(i, ym) {
    const key = i + '|' + ym;
    if (monthCache.has(key)) return monthCache.get(key);
    const days = {};
    for (let d = 1; d <= daysIn(ym); d++) {
      const m = {};
      for (let j = 0; j < cfg.members; j++) m[mid(i, j)] = entryOf();
      const day = { m };
      if (d % 2 === 0) day.type = TYPES[d % TYPES.length];
      if (d % 7 === 0) day.note = 'gegen Team ' + d;
      days[ym + '-' + pad(d)] = day;
    }
    const out = doc('tavaro_teams/' + tid(i) + '/months/' + ym, { days });
    monthCache.set(key, out);
    return out;
  }
  const leads = [];
  for (const t of teams) for (const u of t.accessUids) if (t.access[u] === 'lead' && !leads.includes(u)) leads.push(u);
  leads.sort();

  // ---- the routes ----
  const realFetch = window.fetch.bind(window);
  function answer(status, body) {
    return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
  }
  const notFound = () => answer(404, { error: { code: 404, message: 'NOT_FOUND', status: 'NOT_FOUND' } });
  function route(method, path, body) {
    let m;
    if (path === ':commit' && method === 'POST') {
      const b = JSON.parse(body || '{}');
      bench.commits.push({ at: performance.now(), writes: b.writes || [] });
      return ['commit', answer(200, { writeResults: (b.writes || []).map(() => ({})), commitTime: '2026-01-01T00:00:00Z' })];
    }
    if (path === ':runQuery' && method === 'POST') {
      const q = JSON.parse(body || '{}');
      const u = q.structuredQuery.where.fieldFilter.value.stringValue;
      return ['read', answer(200, teams.filter((t) => t.accessUids.includes(u)).map((t) => ({ document: doc('tavaro_teams/' + t.id, t) })))];
    }
    if (method !== 'GET') return ['other', answer(400, { error: { code: 400, message: 'INVALID_ARGUMENT' } })];
    if ((m = /^\/tavaro_users\/([^/]+)$/.exec(path))) return ['profile', answer(200, doc('tavaro_users/' + m[1], { name: decodeURIComponent(m[1]), email: m[1] + '@bench.test' }))];
    if ((m = /^\/tavaro_leiter\/([^/]+)$/.exec(path))) return ['profile', decodeURIComponent(m[1]) === cfg.staffUid ? answer(200, doc('tavaro_leiter/' + m[1], { name: 'Staff' })) : notFound()];
    if (path === '/tavaro_config/main') return ['read', answer(200, doc('tavaro_config/main', { types: TYPES, excusedNeutral: true, lateCounts: true, defFrom: '19:00', defTo: '23:00' }))];
    if (path === '/tavaro_config/leads') return ['read', answer(200, doc('tavaro_config/leads', { uids: leads }))];
    if (path === '/tavaro_categories') return ['read', answer(200, { documents: cats.map((c) => doc('tavaro_categories/' + c.id, { name: c.name, color: c.color, order: c.order })) })];
    if (path === '/tavaro_teams') return ['read', answer(200, { documents: teams.map((t) => doc('tavaro_teams/' + t.id, t)) })];
    if ((m = /^\/tavaro_teams\/t(\d+)\/months$/.exec(path))) {
      const i = +m[1];
      if (i >= teams.length) return ['month', answer(200, {})];
      return ['month', answer(200, { documents: cfg.months.map((ym) => monthDoc(i, ym)) })];
    }
    if ((m = /^\/tavaro_teams\/t(\d+)\/months\/(\d{4}-\d{2})$/.exec(path))) {
      const i = +m[1];
      if (i >= teams.length || !cfg.months.includes(m[2])) return ['month', notFound()];
      return ['month', answer(200, monthDoc(i, m[2]))];
    }
    return ['other', notFound()];
  }
  window.fetch = function (input, init) {
    const url = typeof input === 'string' ? input : input.url;
    if (!url.startsWith(ORIGIN)) return realFetch(input, init);
    const method = ((init && init.method) || 'GET').toUpperCase();
    const at = performance.now();
    const u = new URL(url);
    let path = decodeURIComponent(u.pathname);
    let kind, res;
    if (path.startsWith('/securetoken.googleapis.com/')) {
      kind = 'token';
      res = answer(200, { id_token: 'bench-id-token', refresh_token: 'bench-refresh', expires_in: '3600' });
    } else {
      const root = '/v1/' + PROJECT;
      path = path.startsWith(root) ? path.slice(root.length) : path;
      [kind, res] = route(method, path, init && init.body);
    }
    bench.reqs.push({ at, kind, method, path });
    return Promise.resolve(res);
  };
})
