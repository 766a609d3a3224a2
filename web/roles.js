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
//   search.js: session, writeWholeDoc
//   app.js: db, accessOf, catOf, esc, confirmDlg, toast
// Uses when present (called only once their script provides them):
//   search.js: blockUser
'use strict';

const COL_USERS = 'tavaro_users';
const COL_STAFF = 'tavaro_leiter';
const COL_BLOCKED = 'tavaro_blocked';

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

/// Rebuilds the view; does nothing while it is hidden. A search field that has the focus keeps
/// it, with its caret, in the rebuilt view.
function renderRoles() {
  const view = document.getElementById('rolesView');
  if (!view || view.classList.contains('hidden')) return;
  const old = document.getElementById('roleSearch');
  const focus = old && document.activeElement === old ? [old.selectionStart, old.selectionEnd] : null;
  const idx = teamRolesIndex();
  const n = roleCounts(roleUsers, roleStaff, idx);
  const me = session ? session.uid : '';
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
    out.push('<div class="tbl-wrap"><table class="tbl roles-tbl"><thead><tr><th>Name</th><th>E-Mail</th>',
      '<th>Discord</th><th>Rolle</th><th>Teams</th><th></th></tr></thead><tbody>');
    let shown = 0;
    for (const u of roleUsers) {
      const on = roleMatches(u, roleQuery);
      if (on) shown++;
      out.push('<tr data-uid="', esc(u.uid), '"', on ? '' : ' class="hidden"', '>', roleRowHtml(u, me, idx), '</tr>');
    }
    const none = roleLoading && !roleLoaded ? 'Lädt …' : 'Keine Konten gefunden.';
    out.push('<tr class="roles-none', shown ? ' hidden' : '', '"><td colspan="6" class="muted">', none,
      '</td></tr></tbody></table></div>');
  }
  view.innerHTML = out.join('');
  if (focus) {
    const f = document.getElementById('roleSearch');
    f.focus();
    f.setSelectionRange(focus[0], focus[1]);
  }
}

// Typing in the search field: the rows of the drawn table are shown or hidden by the new query
// (the field itself stays, so focus and caret stay where they are); without a table the view
// is rebuilt, keeping the focus.
function onRoleInput(ev) {
  const f = ev.target;
  if (!f || f.id !== 'roleSearch') return;
  roleQuery = f.value;
  const body = document.querySelector('#rolesView .roles-tbl tbody');
  if (!body) { renderRoles(); return; }
  const byUid = new Map(roleUsers.map((u) => [u.uid, u]));
  let shown = 0;
  let none = null;
  for (const tr of body.rows) {
    const uid = tr.getAttribute('data-uid');
    if (uid === null) { none = tr; continue; }
    const u = byUid.get(uid);
    const on = !!u && roleMatches(u, roleQuery);
    if (on) shown++;
    if (tr.classList.contains('hidden') === on) tr.classList.toggle('hidden', !on);
  }
  if (none) none.classList.toggle('hidden', shown > 0);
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
