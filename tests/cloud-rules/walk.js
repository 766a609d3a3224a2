// Walks the client's reads and writes against a running tavaro-cloud with real tokens, for
// staff, a team lead, a viewer, an account without team and a blocked account, and checks that
// each is answered as the access rules say (see docs/access-rules.md).
//
// Usage: node walk.js BASE PROJECT APIKEY   (BASE like http://127.0.0.1:47999)
'use strict';

const [BASE, PROJECT, KEY] = process.argv.slice(2);
if (!BASE || !PROJECT || !KEY) {
  console.error('usage: node walk.js BASE PROJECT APIKEY');
  process.exit(2);
}
const ROOT = `projects/${PROJECT}/databases/(default)/documents`;
const DOCS = `${BASE}/v1/${ROOT}`;

// ---- typed values -------------------------------------------------------------------------

const ts = (t) => ({ __ts: t });
function enc(v) {
  if (v === null) return { nullValue: null };
  if (typeof v === 'boolean') return { booleanValue: v };
  if (typeof v === 'number') return { integerValue: String(v) };
  if (typeof v === 'string') return { stringValue: v };
  if (Array.isArray(v)) return { arrayValue: { values: v.map(enc) } };
  if (v.__ts) return { timestampValue: v.__ts };
  return { mapValue: { fields: fields(v) } };
}
function fields(o) {
  const f = {};
  for (const [k, v] of Object.entries(o)) f[k] = enc(v);
  return f;
}

// ---- requests -----------------------------------------------------------------------------

async function call(method, url, token, body) {
  const headers = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const res = await fetch(url, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  let json = {};
  try {
    json = await res.json();
  } catch (e) {
    json = {};
  }
  return { status: res.status, json };
}

const accounts = {};
async function signUp(role) {
  const email = `${role}@Tavaro-Test.de`;  // mixed case: the service matches case-insensitively
  const r = await call('POST', `${BASE}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=${KEY}`,
    null, { email, password: 'geheim123', returnSecureToken: true });
  if (r.status !== 200) throw new Error(`signUp ${role}: ${r.status} ${JSON.stringify(r.json)}`);
  accounts[role] = { uid: r.json.localId, token: r.json.idToken, email: email.toLowerCase() };
}
const tok = (role) => (role === 'anon' ? null : accounts[role].token);
const uid = (role) => accounts[role].uid;

function mask(paths) {
  return paths.map((p) => `updateMask.fieldPaths=${encodeURIComponent(p)}`).join('&');
}
const get = (role, path) => call('GET', `${DOCS}/${path}`, tok(role));
const list = (role, path) => call('GET', `${DOCS}/${path}?pageSize=300`, tok(role));
const put = (role, path, data) => call('PATCH', `${DOCS}/${path}`, tok(role), { fields: fields(data) });
const patch = (role, path, data, paths) =>
  call('PATCH', `${DOCS}/${path}?${mask(paths || Object.keys(data))}`, tok(role), { fields: fields(data) });
const create = (role, coll, data) => call('POST', `${DOCS}/${coll}`, tok(role), { fields: fields(data) });
const del = (role, path) => call('DELETE', `${DOCS}/${path}`, tok(role));
const query = (role, coll, field, op, value) =>
  call('POST', `${DOCS}:runQuery`, tok(role), {
    structuredQuery: {
      from: [{ collectionId: coll }],
      where: { fieldFilter: { field: { fieldPath: field }, op, value: enc(value) } },
    },
  });
const update = (path, data, paths) => {
  const w = { update: { name: `${ROOT}/${path}`, fields: fields(data) } };
  if (paths) w.updateMask = { fieldPaths: paths };
  return w;
};
const commit = (role, writes) => call('POST', `${DOCS}:commit`, tok(role), { writes });
const rows = (r) => (Array.isArray(r.json) ? r.json.filter((x) => x.document).length : -1);

// ---- checking -----------------------------------------------------------------------------

let failures = 0;
let checks = 0;
async function expect(what, promise, status, more) {
  const r = await promise;
  checks++;
  let ok = r.status === status;
  let extra = '';
  if (ok && more) {
    const m = more(r);
    if (m !== true) {
      ok = false;
      extra = ` (${m})`;
    }
  }
  if (!ok) {
    failures++;
    console.log(`FAIL ${what}: got ${r.status}, want ${status}${extra} ${JSON.stringify(r.json).slice(0, 300)}`);
  }
  return r;
}
// The entry of member m on day `day` in a month document as returned, or undefined.
function entryOf(doc, day, m) {
  const f = (v) => (v && v.mapValue && v.mapValue.fields) || {};
  return f(f(f(doc.fields && doc.fields.days)[day]).m)[m];
}
const count = (n) => (r) => rows(r) === n || `${rows(r)} rows, want ${n}`;

// ---- the walk -----------------------------------------------------------------------------

const NOW = '2026-05-04T10:00:00.000Z';
function profile(role) {
  return { name: role, discord: `${role}#1`, email: accounts[role].email,
    createdAt: ts(NOW), privacyAccepted: ts(NOW), ageConfirmed: ts(NOW) };
}
function member(name, role, perm, order, active = true) {
  return { name, nick: '', role: '', active, order, uid: role ? uid(role) : '',
    email: role ? accounts[role].email : '', perm: role ? perm : '' };
}

async function main() {
  // Sign-up: the first account becomes staff (--first-account-staff); each writes its profile.
  for (const role of ['staff', 'lead', 'viewer', 'plain', 'blocked']) await signUp(role);
  for (const role of Object.keys(accounts)) {
    await expect(`${role} writes own profile at sign-up`, put(role, `tavaro_users/${uid(role)}`, profile(role)), 200);
  }
  await expect('profile with another address refused', put('plain', `tavaro_users/${uid('plain')}`,
    { ...profile('plain'), email: accounts.lead.email }), 403);
  await expect('profile under another uid refused', put('plain', `tavaro_users/${uid('lead')}`, profile('plain')), 403);
  await expect('own profile read', get('plain', `tavaro_users/${uid('plain')}`), 200);
  await expect('other profile refused', get('plain', `tavaro_users/${uid('lead')}`), 403);

  // Staff status at sign-in.
  await expect('staff reads own staff document', get('staff', `tavaro_leiter/${uid('staff')}`), 200);
  await expect('non-staff reads own missing staff document', get('lead', `tavaro_leiter/${uid('lead')}`), 404);
  await expect('others\' staff document refused', get('lead', `tavaro_leiter/${uid('staff')}`), 403);

  // First setup by staff: settings, lead list, category, team, a month.
  const T = 'tvrteam1';
  const team = {
    catId: 'cat1', name: 'Team 1', order: 0,
    members: { m1: member('Lea', 'lead', 'lead', 0), m2: member('Vic', 'viewer', 'view', 1),
      m3: member('Ohne', null, '', 2) },
    access: { [uid('lead')]: 'lead', [uid('viewer')]: 'view' },
    accessUids: [uid('lead'), uid('viewer')].sort(),
    lastJoin: '',
  };
  await expect('staff first setup', commit('staff', [
    update('tavaro_config/main', { types: ['Training'], excusedNeutral: true, lateCounts: true, defFrom: '19:00', defTo: '23:00' }),
    update('tavaro_config/leads', { uids: [uid('lead')] }),
    update('tavaro_categories/cat1', { name: 'Valorant', color: '#3b82f6', order: 0 }),
    update(`tavaro_teams/${T}`, team),
    update(`tavaro_teams/${T}/months/2026-05`, { days: { '2026-05-04': { type: 'Training', m: {} } } },
      ['days.`2026-05-04`.type']),
  ]), 200);
  await expect('lead may not write settings', put('lead', 'tavaro_config/main', { types: [] }), 403);
  await expect('lead may not write the lead list', put('lead', 'tavaro_config/leads', { uids: [uid('plain')] }), 403);

  // Full load.
  for (const role of ['lead', 'viewer', 'plain']) {
    await expect(`${role} reads settings`, get(role, 'tavaro_config/main'), 200);
    await expect(`${role} reads missing notify settings`, get(role, 'tavaro_config/notify'), 404);
    await expect(`${role} lists categories`, list(role, 'tavaro_categories'), 200);
  }
  await expect('no token, no settings', get('anon', 'tavaro_config/main'), 403);
  await expect('lead list is staff\'s', get('lead', 'tavaro_config/leads'), 403);
  await expect('staff list teams', list('staff', 'tavaro_teams'), 200,
    (r) => (r.json.documents || []).length === 1 || 'one team');
  await expect('lead queries own teams', query('lead', 'tavaro_teams', 'accessUids', 'ARRAY_CONTAINS', uid('lead')), 200, count(1));
  await expect('viewer queries own teams', query('viewer', 'tavaro_teams', 'accessUids', 'ARRAY_CONTAINS', uid('viewer')), 200, count(1));
  await expect('plain account queries own teams', query('plain', 'tavaro_teams', 'accessUids', 'ARRAY_CONTAINS', uid('plain')), 200, count(0));
  await expect('viewer may not list all teams', list('viewer', 'tavaro_teams'), 403);
  await expect('query for another uid refused', query('plain', 'tavaro_teams', 'accessUids', 'ARRAY_CONTAINS', uid('lead')), 403);
  await expect('viewer reads the team', get('viewer', `tavaro_teams/${T}`), 200);
  await expect('plain account may not read the team', get('plain', `tavaro_teams/${T}`), 403);

  // Months.
  await expect('viewer reads a month', get('viewer', `tavaro_teams/${T}/months/2026-05`), 200);
  await expect('viewer reads a missing month', get('viewer', `tavaro_teams/${T}/months/2026-04`), 404);
  await expect('plain account refused a missing month', get('plain', `tavaro_teams/${T}/months/2026-04`), 403);
  await expect('viewer lists the months', list('viewer', `tavaro_teams/${T}/months`), 200);
  await expect('batchGet with a refused document refused', call('POST', `${DOCS}:batchGet`, tok('plain'),
    { documents: [`${ROOT}/tavaro_config/main`, `${ROOT}/tavaro_teams/${T}`] }), 403);

  // A lead's saves: entries, members, admission.
  const entry = (day, m, e) => update(`tavaro_teams/${T}/months/2026-05`, { days: { [day]: { m: { [m]: e } } } },
    [`days.\`${day}\`.m.${m}`]);
  await expect('lead writes an entry', commit('lead', [entry('2026-05-04', 'm2', { s: 'a', f: '18:00' })]), 200);
  await expect('lead creates a month by its first entry', commit('lead', [
    update(`tavaro_teams/${T}/months/2026-06`, { days: { '2026-06-01': { m: { m1: { s: 'x' } } } } }, ['days.`2026-06-01`.m.m1'])]), 200);
  await expect('viewer never writes months', commit('viewer', [entry('2026-05-04', 'm2', { s: 'x' })]), 403);
  await expect('lead renames a member', commit('lead', [
    update(`tavaro_teams/${T}`, { members: { m2: member('Victor', 'viewer', 'view', 1) } }, ['members.m2'])]), 200);
  await expect('lead may not rename the team', commit('lead', [update(`tavaro_teams/${T}`, { name: 'X', members: {} }, ['name'])]), 403);
  await expect('lead may not promote a viewer', commit('lead', [update(`tavaro_teams/${T}`, {
    members: { m2: member('Victor', 'viewer', 'lead', 1) },
    access: { [uid('lead')]: 'lead', [uid('viewer')]: 'lead' } }, ['members.m2', 'access'])]), 403);
  await expect('viewer never writes the team', commit('viewer', [
    update(`tavaro_teams/${T}`, { members: { m2: member('Me', 'viewer', 'view', 1) } }, ['members.m2'])]), 403);
  await expect('a commit with one refused write is refused whole', commit('lead', [
    entry('2026-05-04', 'm1', { s: 'a' }),
    update(`tavaro_teams/${T}`, { order: 7, members: {} }, ['order'])]), 403);
  await expect('nothing of the refused commit was stored', get('lead', `tavaro_teams/${T}/months/2026-05`), 200,
    (r) => !entryOf(r.json, '2026-05-04', 'm1') || 'the m1 entry was stored');
  const admitted = { ...team.access, [uid('plain')]: 'view' };
  await expect('lead admits an applicant as viewer', commit('lead', [update(`tavaro_teams/${T}`, {
    members: { m9: member('Pia', 'plain', 'view', 3) }, access: admitted,
    accessUids: Object.keys(admitted).sort(), lastJoin: uid('plain') },
  ['access', 'accessUids', 'lastJoin', 'members.m9'])]), 200);
  await expect('the admitted account now finds the team', query('plain', 'tavaro_teams', 'accessUids', 'ARRAY_CONTAINS', uid('plain')), 200, count(1));

  // Linking by e-mail is staff's.
  await expect('staff look up an account by e-mail', query('staff', 'tavaro_users', 'email', 'EQUAL', accounts.lead.email), 200, count(1));
  await expect('lead may not look up accounts', query('lead', 'tavaro_users', 'email', 'EQUAL', accounts.plain.email), 403);

  // Posts.
  const post = (author, teamId, leads) => ({ game: 'Valorant', team: teamId ? 'Team 1' : '', teamId, leadUids: leads,
    roles: 'Support', requirements: '', times: '', age: '', language: 'Deutsch', contact: '', description: '',
    trackerRequired: true, status: 'offen', authorUid: uid(author), authorName: author, createdAt: ts(NOW) });
  const p = await expect('lead posts for own team', create('lead', 'tavaro_gesuche', post('lead', T, [uid('lead')])), 200);
  const postId = (p.json.name || '').split('/').pop();
  await expect('posts are public', list('anon', 'tavaro_gesuche'), 200, (r) => (r.json.documents || []).length === 1 || 'one post');
  await expect('post leads must be the team\'s', create('lead', 'tavaro_gesuche', post('lead', T, [uid('lead'), uid('plain')])), 403);
  await expect('viewer does not post', create('viewer', 'tavaro_gesuche', post('viewer', '', [])), 403);
  await expect('author marks the post filled', patch('lead', `tavaro_gesuche/${postId}`, { status: 'besetzt', updatedAt: ts(NOW) }), 200);
  await expect('others may not edit the post', patch('plain', `tavaro_gesuche/${postId}`, { status: 'offen', updatedAt: ts(NOW) }), 403);

  // Applications.
  const app = (role) => ({ uid: uid(role), leadUids: [uid('lead')], postId, postTitle: 'Valorant › Team 1: Support',
    name: role, discord: '', tracker: '', kd: '', rank: '', age: '', roles: '', message: 'Hallo', createdAt: ts(NOW) });
  const a = await expect('account applies', create('plain', 'tavaro_bewerbungen', app('plain')), 200);
  const appId = (a.json.name || '').split('/').pop();
  await expect('application for another uid refused', create('plain', 'tavaro_bewerbungen', app('viewer')), 403);
  await expect('new application may not be approved', create('plain', 'tavaro_bewerbungen', { ...app('plain'), approved: true }), 403);
  await expect('applicant queries own applications', query('plain', 'tavaro_bewerbungen', 'uid', 'EQUAL', uid('plain')), 200, count(1));
  await expect('lead queries released applications: none yet', query('lead', 'tavaro_bewerbungen', 'visibleTo', 'ARRAY_CONTAINS', uid('lead')), 200, count(0));
  await expect('unreleased application hidden from the lead', get('lead', `tavaro_bewerbungen/${appId}`), 403);
  await expect('lead may not release', patch('lead', `tavaro_bewerbungen/${appId}`, { visibleTo: [uid('lead')], approved: true, approvedBy: 'x' }), 403);
  await expect('staff release', patch('staff', `tavaro_bewerbungen/${appId}`, { visibleTo: [uid('lead')], approved: true, approvedBy: 'Chefin' }), 200);
  await expect('lead queries released applications', query('lead', 'tavaro_bewerbungen', 'visibleTo', 'ARRAY_CONTAINS', uid('lead')), 200, count(1));
  await expect('viewer may not decide', patch('viewer', `tavaro_bewerbungen/${appId}`, { status: 'abgelehnt', decidedBy: 'v', decidedAt: ts(NOW) }), 403);
  await expect('applicant may not decide', patch('plain', `tavaro_bewerbungen/${appId}`, { status: 'angenommen', decidedBy: 'p', decidedAt: ts(NOW) }), 403);
  await expect('lead accepts', patch('lead', `tavaro_bewerbungen/${appId}`,
    { status: 'angenommen', decidedBy: 'Lea', decidedAt: ts(NOW), teamName: 'Valorant › Team 1' }), 200);
  await expect('staff list applications', list('staff', 'tavaro_bewerbungen'), 200);
  await expect('lead may not list all applications', list('lead', 'tavaro_bewerbungen'), 403);

  // Team-search profiles.
  const search = { name: 'Pia', game: 'Valorant', roles: '', rank: '', kd: '', tracker: '', times: '', age: '',
    language: 'Deutsch', discord: 'pia', description: '', updatedAt: ts(NOW), approved: false };
  await expect('owner reads own missing team search', get('plain', `tavaro_teamsuche/${uid('plain')}`), 404);
  await expect('owner publishes a team search', put('plain', `tavaro_teamsuche/${uid('plain')}`, search), 200);
  await expect('owner may not release it', put('plain', `tavaro_teamsuche/${uid('plain')}`, { ...search, approved: true }), 403);
  await expect('lead may not read it before release', get('lead', `tavaro_teamsuche/${uid('plain')}`), 403);
  await expect('staff release it', patch('staff', `tavaro_teamsuche/${uid('plain')}`, { approved: true, approvedBy: 'Chefin' }), 200);
  await expect('lead reads it after release', get('lead', `tavaro_teamsuche/${uid('plain')}`), 200);
  await expect('lead queries released profiles', query('lead', 'tavaro_teamsuche', 'approved', 'EQUAL', true), 200, count(1));
  await expect('viewer may not query profiles', query('viewer', 'tavaro_teamsuche', 'approved', 'EQUAL', true), 403);
  await expect('staff list all profiles', list('staff', 'tavaro_teamsuche'), 200);

  // Blocking.
  await expect('account reads own missing block', get('plain', `tavaro_blocked/${uid('plain')}`), 404);
  await expect('lead may not block', put('lead', `tavaro_blocked/${uid('blocked')}`, { name: '', reason: '', by: 'x', at: ts(NOW) }), 403);
  await expect('staff block', put('staff', `tavaro_blocked/${uid('blocked')}`, { name: 'B', reason: '', by: 'Chefin', at: ts(NOW) }), 200);
  await expect('blocked account reads own block', get('blocked', `tavaro_blocked/${uid('blocked')}`), 200);
  await expect('blocked account may not apply', create('blocked', 'tavaro_bewerbungen', app('blocked')), 403);
  await expect('blocked account may not search a team', put('blocked', `tavaro_teamsuche/${uid('blocked')}`, search), 403);

  // Roles view.
  for (const c of ['tavaro_users', 'tavaro_leiter', 'tavaro_blocked']) {
    await expect(`staff list ${c}`, list('staff', c), 200);
    await expect(`lead may not list ${c}`, list('lead', c), 403);
  }
  await expect('staff grant staff', put('staff', `tavaro_leiter/${uid('viewer')}`, { name: 'viewer' }), 200);
  await expect('the new staff member lists all teams', list('viewer', 'tavaro_teams'), 200);
  await expect('staff revoke staff', del('staff', `tavaro_leiter/${uid('viewer')}`), 200);
  await expect('revoked account no longer lists all teams', list('viewer', 'tavaro_teams'), 403);
  await expect('nobody makes themselves staff', put('lead', `tavaro_leiter/${uid('lead')}`, { name: 'lead' }), 403);
  await expect('staff unblock', del('staff', `tavaro_blocked/${uid('blocked')}`), 200);

  // Account deletion of the plain account: its team search, applications, profile.
  await expect('owner deletes own team search', del('plain', `tavaro_teamsuche/${uid('plain')}`), 200);
  await expect('applicant deletes own application', del('plain', `tavaro_bewerbungen/${appId}`), 200);
  await expect('others may not delete a profile', del('lead', `tavaro_users/${uid('plain')}`), 403);
  await expect('owner deletes own profile', del('plain', `tavaro_users/${uid('plain')}`), 200);

  // Retention clean-up and team deletion are staff's.
  await expect('lead may not delete a month', del('lead', `tavaro_teams/${T}/months/2026-06`), 403);
  await expect('staff delete an old month', del('staff', `tavaro_teams/${T}/months/2026-06`), 200);
  await expect('lead may not delete the team', del('lead', `tavaro_teams/${T}`), 403);
  await expect('author deletes the post', del('lead', `tavaro_gesuche/${postId}`), 200);
  await expect('staff delete the team', del('staff', `tavaro_teams/${T}`), 200);

  console.log(`${checks} checks, ${failures} failed`);
  process.exit(failures ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
