'use strict';
// Helpers for the player search tests: a club in the in-memory document service with a staff
// member, a team lead, a viewer and an account without team; the real client signed in as one
// of them with its model loaded and the player search on screen; dialog and toast helpers.
const { FakeCloud, storeClient, seedCloud } = require('./store-support');

const WHO = {
  staff: { uid: 'u1', leader: true, name: 'Sina Staff', email: 'sina@x.de', discord: 'sina#1' },
  lead: { uid: 'u2', leader: false, name: 'Bea Lead', email: 'bea@x.de', discord: 'bea' },
  viewer: { uid: 'u3', leader: false, name: 'Vera', email: 'vera@x.de', discord: '' },
  plain: { uid: 'u4', leader: false, name: 'Paul Player', email: 'paul@x.de', discord: 'paul#7' },
};

/// The store tests' club, with a viewer (u3) added to team t1, whose lead is u2.
function seedSearch(cloud) {
  seedCloud(cloud);
  cloud.put('tavaro_teams/t1', {
    catId: 'c1', name: 'Team 1', order: 0, lastJoin: '',
    members: {
      m2: { name: 'Bea', nick: '', role: '', active: true, order: 1, uid: 'u2', email: 'b@x.de', perm: 'lead' },
      m1: { name: 'Al', nick: 'al', role: 'IGL', active: true, order: 0, uid: '', email: '', perm: '' },
      m3: { name: 'Vera', nick: '', role: '', active: true, order: 2, uid: 'u3', email: 'v@x.de', perm: 'view' },
    },
    access: { u2: 'lead', u3: 'view' }, accessUids: ['u2', 'u3'],
  });
}

/// A post document as the client writes it (flat), with defaults.
function postDoc(over) {
  return Object.assign({
    game: 'Rainbow Six Siege', team: 'Team 1', teamId: 't1', leadUids: ['u2'], roles: 'Support',
    requirements: '', times: '', age: '', language: 'Deutsch', contact: '', description: '',
    trackerRequired: true, status: 'offen', authorUid: 'u2', authorName: 'Bea Lead',
    createdAt: '2026-03-01T10:00:00.000Z',
  }, over || {});
}
function appDoc(over) {
  return Object.assign({
    uid: 'u4', leadUids: ['u2'], postId: 'p1', postTitle: 'Rainbow Six Siege › Team 1: Support', name: 'Paul',
    discord: 'paul#7', tracker: '', kd: '', rank: '', age: '', roles: '', message: '',
    createdAt: '2026-03-02T10:00:00.000Z',
  }, over || {});
}
function profileDoc(over) {
  return Object.assign({
    name: 'Paul', game: 'Apex Legends', roles: '', rank: '', kd: '', tracker: '', times: '', age: '',
    language: 'Deutsch', discord: 'paul#7', description: '', updatedAt: '2026-03-03T10:00:00.000Z', approved: false,
  }, over || {});
}

/// Loads the client signed in as `who` (a key of WHO or a record) against `cloud` (default: a
/// seeded one), loads its model and shows the player search, without loading it yet. Toasts
/// are recorded in `c.toasts()`. `opts.setup(window)` runs before the scripts.
async function searchClient(who, opts = {}) {
  let cloud = opts.cloud;
  if (!cloud) { cloud = new FakeCloud(); seedSearch(cloud); }
  const c = await storeClient({ cloud, who: typeof who === 'string' ? WHO[who] : who, setup: opts.setup });
  await c.wait('loadAll()');
  c.run(`globalThis.__toasts = [];
    { const shown = toast; toast = (t) => { __toasts.push(t); shown(t); }; }
    document.getElementById('app').classList.remove('hidden');
    currentView = 'search';
    render();`);
  c.calls.length = 0;
  c.toasts = () => c.json('__toasts');
  c.html = (sel) => c.get(`(document.querySelector(${JSON.stringify(sel)}) || {}).innerHTML`);
  c.text = (sel) => c.get(`(document.querySelector(${JSON.stringify(sel)}) || {}).textContent`);
  c.texts = (sel) => c.json(`[...document.querySelectorAll(${JSON.stringify(sel)})].map((e) => e.textContent.trim())`);
  c.count = (sel) => c.get(`document.querySelectorAll(${JSON.stringify(sel)}).length`);
  c.click = (sel) => c.run(`document.querySelector(${JSON.stringify(sel)}).click()`);
  c.fill = (values) => c.run(`for (const [k, v] of Object.entries(${JSON.stringify(values)})) {
    const el = document.getElementById(k); if (el.type === 'checkbox') el.checked = !!v; else el.value = v; }`);
  /// Clicks the dialog action whose label is `label`.
  c.action = (label) => c.run(`[...document.querySelectorAll('#dlgActions button')]
    .find((b) => b.textContent === ${JSON.stringify(label)}).click()`);
  c.dlgOpen = () => c.get('dlgOpen()');
  c.settle = settle;
  return c;
}

/// Lets the page's promise chains and fake requests run.
async function settle() {
  for (let i = 0; i < 30; i++) await new Promise((r) => setImmediate(r));
}

/// Waits until `cond()` holds (polled), failing after a while.
async function until(cond, what) {
  for (let i = 0; i < 400; i++) {
    if (cond()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error('not reached: ' + (what || cond.toString()));
}

module.exports = { WHO, seedSearch, searchClient, postDoc, appDoc, profileDoc, settle, until };
