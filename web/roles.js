// Tavaro Anwesenheit: roles.js
// The staff view "Rollen & Konten": every registered account with its role in the club
// (staff, team lead, player, member) and its block, with the actions to grant and revoke staff
// rights and to block and unblock. Team roles are not edited here: they follow from the member
// lists of the teams. The pure part (sortRoleUsers, roleMatches, roleKind, roleCounts) needs
// no page.
//
// Provides:
//   roleUsers, roleStaff, roleBlocked, roleErr, roleQuery, loadRoles, teamRolesOf, renderRoles,
//   sortRoleUsers, roleMatches, roleKind, roleCounts
// Uses:
//   store.js: fsList, fsObj, deleteDoc
//   search.js: session, writeWholeDoc, blockUser, COL_BLOCKED
//   app.js: db, accessOf, catOf, esc, confirmDlg, toast
'use strict';

const COL_USERS = 'tavaro_users';
const COL_STAFF = 'tavaro_leiter';

/// All account profiles ({uid, name, email, discord, …}), sorted by name, nameless ones first.
let roleUsers = [];
/// The ids of all staff documents.
let roleStaff = new Set();
/// Account id → the fields of its block record ({name, reason, by, at}).
let roleBlocked = new Map();
/// The error of the last load, or empty text.
let roleErr = '';
/// The search text; it lives as long as the page.
let roleQuery = '';

// Whether a load is under way and whether one ever succeeded (for the "Lädt …" row), and the
// number of the latest load (an older load that finishes later is dropped).
let roleLoading = false;
let roleLoaded = false;
let roleLoadSeq = 0;

const roleCollator = typeof Intl !== 'undefined' && Intl.Collator ? new Intl.Collator('de') : null;

function lastIdOf(name) {
  const s = String(name || '');
  return s.slice(s.lastIndexOf('/') + 1);
}

function roleText(v) { return typeof v === 'string' ? v : v == null ? '' : String(v); }

/// The profiles sorted by name in German order; profiles without a name come first.
function sortRoleUsers(list) {
  const cmp = roleCollator ? roleCollator.compare : (a, b) => a.localeCompare(b);
  return list.slice().sort((a, b) => {
    const x = roleText(a.name), y = roleText(b.name);
    if (!x || !y) return x ? 1 : y ? -1 : 0;
    return cmp(x, y);
  });
}

/// True when the account is listed for the query: an empty query, or its name, e-mail or chat
/// name contains it, all in lower case.
function roleMatches(u, query) {
  const q = roleText(query).toLowerCase();
  if (!q) return true;
  return roleText(u.name).toLowerCase().includes(q) || roleText(u.email).toLowerCase().includes(q) ||
    roleText(u.discord).toLowerCase().includes(q);
}

/// Account id → its team roles [{team: "{category} › {team}", role: "lead"|"view"}], for every
/// loaded team in model order whose access (from its active linked members) names the account.
function teamRolesIndex() {
  const idx = new Map();
  for (const t of (db && Array.isArray(db.teams) ? db.teams : [])) {
    if (!t) continue;
    const acc = accessOf(t);
    const c = catOf(t);
    const label = (c ? roleText(c.name) : '') + ' › ' + roleText(t.name);
    for (const uid of Object.keys(acc)) {
      let list = idx.get(uid);
      if (!list) idx.set(uid, (list = []));
      list.push({ team: label, role: acc[uid] === 'lead' ? 'lead' : 'view' });
    }
  }
  return idx;
}

/// The team roles of one account, as `teamRolesIndex` gives them; an empty list when none.
function teamRolesOf(uid) {
  return teamRolesIndex().get(String(uid)) || [];
}

/// "staff", "lead" or "member": the counter an account falls under.
function roleKind(uid, staff, teamRoles) {
  if (staff.has(uid)) return 'staff';
  return (teamRoles || []).some((r) => r.role === 'lead') ? 'lead' : 'member';
}

/// The three counters over all loaded accounts, each counted once.
function roleCounts(users, staff, idx) {
  const n = { staff: 0, lead: 0, member: 0 };
  for (const u of users) n[roleKind(u.uid, staff, idx.get(u.uid))]++;
  return n;
}

/// Lists the three collections at the same time, each completely; only when all three succeed
/// are the view's lists replaced, otherwise the failure's text goes into `roleErr`. Renders
/// the view afterwards.
async function loadRoles() {
  roleErr = '';
  const seq = ++roleLoadSeq;
  roleLoading = true;
  if (!roleLoaded) renderRoles();
  let err = '';
  let got = null;
  try {
    got = await Promise.all([fsList(COL_USERS), fsList(COL_STAFF), fsList(COL_BLOCKED)]);
  } catch (e) {
    err = (e && e.message) || String(e);
  }
  if (seq !== roleLoadSeq) return;
  roleLoading = false;
  if (got) {
    const [users, staff, blocked] = got;
    roleUsers = sortRoleUsers(users.filter((d) => d && d.name)
      .map((d) => Object.assign({}, fsObj(d.fields), { uid: lastIdOf(d.name) })));
    roleStaff = new Set(staff.filter((d) => d && d.name).map((d) => lastIdOf(d.name)));
    roleBlocked = new Map(blocked.filter((d) => d && d.name).map((d) => [lastIdOf(d.name), fsObj(d.fields)]));
    roleLoaded = true;
  } else {
    roleErr = err;
  }
  renderRoles();
}

function roleRowHtml(u, me, idx) {
  const uid = u.uid;
  const roles = idx.get(uid) || [];
  const staff = roleStaff.has(uid);
  const block = roleBlocked.get(uid);
  const name = roleText(u.name);
  let pill;
  if (block) pill = '<span class="pill pill-no" title="' + esc(roleText(block.reason)) + '">⛔ Gesperrt</span>';
  else if (staff) pill = '<span class="pill pill-lead">Staff</span>';
  else if (roles.some((r) => r.role === 'lead')) pill = '<span class="pill">Teamleiter</span>';
  else if (roles.length) pill = '<span class="pill">Spieler</span>';
  else pill = '<span class="muted">Mitglied</span>';
  const teams = roles.length
    ? roles.map((r) => '<div>' + esc(r.team) + (r.role === 'lead' ? ' (Leitung)' : '') + '</div>').join('')
    : '–';
  let acts = '';
  if (uid !== me) {
    const id = esc(uid);
    acts = staff
      ? '<button type="button" class="btn sm danger" data-unstaff="' + id + '">Staff entfernen</button>'
      : '<button type="button" class="btn sm" data-staff="' + id + '">Zu Staff machen</button>';
    if (!staff) {
      acts += block
        ? ' <button type="button" class="btn sm" data-unblock="' + id + '">Entsperren</button>'
        : ' <button type="button" class="btn sm" data-block="' + id + '" data-block-name="' +
          esc(name || roleText(u.email)) + '">⛔ Blockieren</button>';
    }
  }
  return '<td>' + (name ? esc(name) : '–') + (uid === me ? ' <small class="muted">(du)</small>' : '') +
    '</td><td>' + esc(roleText(u.email)) + '</td><td>' + esc(roleText(u.discord)) + '</td><td>' + pill +
    '</td><td class="role-teams">' + teams + '</td><td class="role-acts">' + acts + '</td>';
}

// The table body is drawn in blocks: the first ROLE_BLOCK listed accounts at once, every
// further block as a gap row of about its height that is filled when it comes near the visible
// part of the page. A club of thousands of accounts so costs a window's worth of rows per
// drawing, and typing in the search field redraws only the body.
const ROLE_BLOCK = 25;
const ROLE_ROW_H = 41;

/// What the body shows: {listed, idx, me, body, observer}.
let roleDrawn = null;

function roleRowsHtml(d, from, to) {
  const out = [];
  for (let i = from; i < to; i++) {
    const u = d.listed[i];
    out.push('<tr data-uid="', esc(u.uid), '">', roleRowHtml(u, d.me, d.idx), '</tr>');
  }
  return out.join('');
}

// The scroll container that the gaps are watched in: the main area, where it scrolls itself;
// else the window.
function roleScrollRoot(view) {
  const main = view.closest('.main');
  if (!main || typeof getComputedStyle !== 'function') return null;
  const oy = getComputedStyle(main).overflowY;
  return oy === 'auto' || oy === 'scroll' ? main : null;
}

function fillRoleGap(d, gap) {
  if (roleDrawn !== d || !gap.isConnected) return;
  const from = Number(gap.getAttribute('data-from'));
  const to = Number(gap.getAttribute('data-to'));
  if (d.observer) d.observer.unobserve(gap);
  gap.insertAdjacentHTML('beforebegin', roleRowsHtml(d, from, to));
  gap.remove();
}

// Draws the table body for the accounts the query lists (all of them without a way to watch
// the gaps).
function drawRoleBody(body, idx) {
  if (roleDrawn && roleDrawn.observer) roleDrawn.observer.disconnect();
  const listed = roleUsers.filter((u) => roleMatches(u, roleQuery));
  const d = { listed, idx, me: session ? session.uid : '', body, observer: null };
  roleDrawn = d;
  if (!listed.length) {
    const none = roleLoading && !roleLoaded ? 'Lädt …' : 'Keine Konten gefunden.';
    body.innerHTML = '<tr class="roles-none"><td colspan="6" class="muted">' + none + '</td></tr>';
    return;
  }
  const lazy = typeof IntersectionObserver === 'function';
  const first = lazy ? Math.min(listed.length, ROLE_BLOCK) : listed.length;
  const out = [roleRowsHtml(d, 0, first)];
  for (let i = first; i < listed.length; i += ROLE_BLOCK) {
    const to = Math.min(listed.length, i + ROLE_BLOCK);
    out.push('<tr class="roles-gap" data-from="', i, '" data-to="', to, '"><td colspan="6" style="height:',
      (to - i) * ROLE_ROW_H, 'px"></td></tr>');
  }
  body.innerHTML = out.join('');
  if (first === listed.length) return;
  d.observer = new IntersectionObserver((entries) => {
    for (const e of entries) if (e.isIntersecting) fillRoleGap(d, e.target);
  }, { root: roleScrollRoot(body), rootMargin: '600px 0px' });
  for (const gap of body.querySelectorAll('tr.roles-gap')) d.observer.observe(gap);
}

// What the view was last built from; a rebuild from the same lists, query and team roles
// leaves the page as it is (the page renders at every change of the workspace).
let roleBuilt = null;

/// Rebuilds the view; does nothing while it is hidden, or when nothing it shows changed since
/// the last build. A search field that has the focus keeps it, with its caret, in the rebuilt
/// view.
function renderRoles() {
  const view = document.getElementById('rolesView');
  if (!view || view.classList.contains('hidden')) return;
  const idx = teamRolesIndex();
  const key = { users: roleUsers, staff: roleStaff, blocked: roleBlocked, view, first: null,
    text: JSON.stringify([roleErr, roleLoading && !roleLoaded, roleQuery, session ? session.uid : '', [...idx]]) };
  const b = roleBuilt;
  if (b && b.users === key.users && b.staff === key.staff && b.blocked === key.blocked && b.view === view &&
      b.text === key.text && view.firstChild === b.first && b.first) return;
  const old = document.getElementById('roleSearch');
  const focus = old && document.activeElement === old ? [old.selectionStart, old.selectionEnd] : null;
  const n = roleCounts(roleUsers, roleStaff, idx);
  const out = ['<div class="roles-head"><div class="roles-title"><h1>Rollen &amp; Konten</h1>',
    '<p class="muted">Staff hat volle Rechte. Teamleiter und Spieler vergibst du im jeweiligen Team unter „Mitglieder“.</p></div>',
    '<div class="roles-tools"><input type="search" id="roleSearch" class="roles-search" placeholder="Suchen …" autocomplete="off" value="',
    esc(roleQuery), '"><button type="button" id="roleReload" class="icon-btn" title="Aktualisieren">⟳</button></div></div>',
    '<div class="kpis roles-tiles">',
    '<div class="tile"><div class="v">', n.staff, '</div><div class="l">Staff</div></div>',
    '<div class="tile"><div class="v">', n.lead, '</div><div class="l">Teamleiter</div></div>',
    '<div class="tile"><div class="v">', n.member, '</div><div class="l">Mitglieder / Spieler</div></div></div>'];
  if (roleErr) {
    out.push('<p class="roles-err">⚠ ', esc(roleErr), '</p>');
  } else {
    out.push('<div class="tbl-wrap"><table class="tbl roles-tbl"><colgroup><col class="c-name"><col class="c-mail">',
      '<col class="c-chat"><col class="c-role"><col class="c-teams"><col class="c-acts"></colgroup><thead><tr><th>Name</th>',
      '<th>E-Mail</th><th>Discord</th><th>Rolle</th><th>Teams</th><th></th></tr></thead><tbody></tbody></table></div>');
  }
  if (roleDrawn && roleDrawn.observer) roleDrawn.observer.disconnect();
  roleDrawn = null;
  view.innerHTML = out.join('');
  key.first = view.firstChild;
  roleBuilt = key;
  const body = view.querySelector('.roles-tbl tbody');
  if (body) drawRoleBody(body, idx);
  if (focus) {
    const f = document.getElementById('roleSearch');
    f.focus();
    f.setSelectionRange(focus[0], focus[1]);
  }
}

// Typing in the search field: only the table body is drawn again for the new query, so the
// field itself, its focus and its caret stay as they are; without a table the view is rebuilt
// (keeping the focus).
function onRoleInput(ev) {
  const f = ev.target;
  if (!f || f.id !== 'roleSearch') return;
  roleQuery = f.value;
  const d = roleDrawn;
  if (!d || !d.body.isConnected) { renderRoles(); return; }
  drawRoleBody(d.body, d.idx);
  // the view now shows this query: a later render with nothing else changed leaves it alone
  if (roleBuilt) {
    const t = JSON.parse(roleBuilt.text);
    t[2] = roleQuery;
    roleBuilt.text = JSON.stringify(t);
  }
}

function roleUser(uid) {
  return roleUsers.find((u) => u.uid === uid) || { uid, name: '', email: '' };
}

function roleName(u) { return roleText(u.name) || roleText(u.email); }

// Runs a confirmed write of the view; a failure is a toast and the lists stay as they are.
async function roleAction(title, text, yes, danger, write, done) {
  if (!(await confirmDlg(title, text, yes, 'Abbrechen', danger))) return;
  try {
    await write();
  } catch (e) {
    toast('Fehler: ' + (e && e.message));
    return;
  }
  toast(done);
  await loadRoles();
}

async function onRoleClick(ev) {
  const el = ev.target;
  if (!(el instanceof Element)) return;
  if (el.id === 'roleReload') { loadRoles(); return; }
  if (el.hasAttribute('data-block')) {
    const uid = el.getAttribute('data-block');
    try {
      await blockUser(uid, el.getAttribute('data-block-name') || '');
    } catch (e) {
      toast('Fehler: ' + (e && e.message));
    }
    await loadRoles();
    return;
  }
  if (el.hasAttribute('data-unblock')) {
    const u = roleUser(el.getAttribute('data-unblock'));
    await roleAction('Entsperren?', roleName(u) + ' kann sich danach wieder bewerben und eine Teamsuche erstellen.',
      'Entsperren', false, () => deleteDoc(COL_BLOCKED, u.uid), 'Entsperrt');
    return;
  }
  if (el.hasAttribute('data-staff')) {
    const u = roleUser(el.getAttribute('data-staff'));
    await roleAction('Zu Staff machen?',
      roleName(u) + ' bekommt volle Rechte: alle Teams sehen und bearbeiten, Rollen vergeben, löschen.',
      'Zu Staff machen', false,
      () => writeWholeDoc(COL_STAFF + '/' + encodeURIComponent(u.uid), { name: roleName(u) }), 'Ist jetzt Staff');
    return;
  }
  if (el.hasAttribute('data-unstaff')) {
    const u = roleUser(el.getAttribute('data-unstaff'));
    await roleAction('Staff entfernen?',
      roleName(u) + ' verliert die vollen Rechte. Zugriffe auf einzelne Teams bleiben bestehen.',
      'Entfernen', true, () => deleteDoc(COL_STAFF, u.uid), 'Staff-Rechte entfernt');
  }
}

(function bindRoles() {
  const view = typeof document !== 'undefined' ? document.getElementById('rolesView') : null;
  if (!view) return;
  view.addEventListener('click', (ev) => { onRoleClick(ev); });
  view.addEventListener('input', onRoleInput);
})();
