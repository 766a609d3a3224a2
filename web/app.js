// Tavaro Anwesenheit: app.js, the attendance workspace.
//   1. the model: tables, date/hour/quota functions, migrations, entry primitives, access rules
//   2. start-up, saving, polling and the desktop host's liveness calls
//   3. the shell: render, sidebar, dialogs, toasts, popover, page-wide keys
//   4. the month grid with its popovers, quick mode and undo
//   5. categories, teams and members
//   6. statistics
//   7. export, printing and backups
//   8. the settings dialog
// Pure model functions (section 1) touch no DOM, so node can test them on their own. This
// script owns the model `db` and the page's state (the view, the team and month shown, the
// save flags); the store gets what it needs of them as arguments and answers what it builds.
//
// Provides:
//   STATUS, STATUS_KEYS, CYCLE, COLORS, DEFAULT_TYPES, WD, WD_LONG, MONTHS, DASH, db, uid, pad,
//   iso, todayISO, fmtDate, dow, daysInMonth, monthDays, isoWeek, weekDays, shortT, normTime,
//   minutes, timeText, hoursOf, fmtH, rateCls, pct, memberStats, entry, hasField, touchDay,
//   setEntry, cleanupDay, seed, normalize, team, teamById, catOf, teamsOf, firstTeamId,
//   accessOf, myRole, canEdit, canEditMembers, hasAnyLead, guardEdit,
//   dirty, saving, saveTimer, emptyDb, setSaveState, afterLogin, resetWorkspace, scheduleSave,
//   save, editsPending, currentView, currentTeamId, currentTab, viewY, viewM, viewYm,
//   $, esc, safeColor, show, render, renderSidebar, openDlg, confirmDlg, finishDlg, dlgOpen,
//   fieldFocusedIn, toast, toastUndo, popOpen, placePop, hidePop, renderGrid, finishGridRows,
//   backupData, ensureDailyBackup
// Uses:
//   store.js: IS_EXE, Store, COL_TEAMS, isObj, same, clone, fsGet, fsList, fsQuery, fsCommit,
//     createDoc, patchDoc, deleteDoc, lookupUserByEmail, canon, storeTouch, storeSync,
//     storeGuard, storeLoadAll, monthLoaded, storeEnsureMonth, storeEnsureAllMonths,
//     storeReloadAllMonths, storePollAll, storePollMonth, applyPrefs, loadPrefs, savePrefs,
//     serviceOverride, setServiceOverride, saveCache, flushCachedPending, useCacheOffline,
//     storeTouchAll, storeReset
//   search.js: FB, fetchText, fbFetch, session, isLeader, ensureAuth, renderUserBox, renderSearch,
//     refreshSearch
//   notify.js: getNotifyCfg, saveNotifyWebhook, webhookOk, askNotifyPermission
//   roles.js: renderRoles, loadRoles
//   cleanup.js: runCleanup
'use strict';

/* ======================================================================================
 * 1. Model
 * ==================================================================================== */

const STATUS = {
  a: { label: 'Anwesend', short: '✓', cls: 'st-a', color: '#22c55e' },
  x: { label: 'Abwesend', short: '✗', cls: 'st-x', color: '#ef4444' },
  e: { label: 'Entschuldigt', short: 'E', cls: 'st-e', color: '#3b82f6' },
  s: { label: 'Zu spät', short: 'S', cls: 'st-s', color: '#eab308' },
};
const STATUS_KEYS = ['a', 'x', 'e', 's'];
/// Quick-mode order: empty → present → absent → excused → empty. Late is not part of it.
const CYCLE = ['', 'a', 'x', 'e'];
const COLORS = ['#ffffff', '#ef4444', '#f97316', '#eab308', '#22c55e', '#14b8a6', '#3b82f6',
  '#8b5cf6', '#ec4899'];
const DEFAULT_TYPES = ['Training', 'Scrim', 'Match', 'Turnier', 'Meeting', 'VOD-Review'];
const WD = ['So', 'Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa'];
const WD_LONG = ['Sonntag', 'Montag', 'Dienstag', 'Mittwoch', 'Donnerstag', 'Freitag', 'Samstag'];
const MONTHS = ['Januar', 'Februar', 'März', 'April', 'Mai', 'Juni', 'Juli', 'August',
  'September', 'Oktober', 'November', 'Dezember'];
const DASH = '–';

/// The attendance model; replaced whole on load, first setup, backup import and sign-out.
let db = null;

/// A fresh id: the time in ms in base 36 followed by up to five random base-36 characters.
function uid() {
  return Date.now().toString(36) + Math.random().toString(36).slice(2, 7);
}

/// A number as text of at least two digits.
function pad(n) { return (n < 10 && n >= 0 ? '0' : '') + n; }
/// Day key YYYY-MM-DD from year, month index (0–11) and day of month.
function iso(y, m, d) { return y + '-' + pad(m + 1) + '-' + pad(d); }
function todayISO() { const d = new Date(); return iso(d.getFullYear(), d.getMonth(), d.getDate()); }
/// A day key as DD.MM.YYYY.
function fmtDate(k) { return k ? k.slice(8, 10) + '.' + k.slice(5, 7) + '.' + k.slice(0, 4) : ''; }
/// The local date of a day key at 12:00, so that daylight-saving changes cannot shift it.
function noonOf(k) { return new Date(+k.slice(0, 4), +k.slice(5, 7) - 1, +k.slice(8, 10), 12); }
/// Weekday number, 0 Sunday to 6 Saturday.
function dow(k) { return noonOf(k).getDay(); }
function daysInMonth(y, m) { return new Date(y, m + 1, 0, 12).getDate(); }
/// The day keys of a month, first to last.
function monthDays(y, m) {
  const out = [];
  const n = daysInMonth(y, m);
  for (let d = 1; d <= n; d++) out.push(iso(y, m, d));
  return out;
}
/// ISO 8601 week number of a day key.
function isoWeek(k) {
  const d = noonOf(k);
  d.setDate(d.getDate() - ((d.getDay() + 6) % 7) + 3);          // the Thursday of its week
  const jan4 = new Date(d.getFullYear(), 0, 4, 12);
  const monday4 = new Date(jan4);
  monday4.setDate(jan4.getDate() - ((jan4.getDay() + 6) % 7));
  return 1 + Math.round((d - monday4 - 3 * 86400000) / (7 * 86400000));
}
/// Day key of a local Date.
function keyOf(d) { return iso(d.getFullYear(), d.getMonth(), d.getDate()); }
/// The seven day keys Monday to Sunday of the week holding day k.
function weekDays(k) {
  const d = noonOf(k);
  d.setDate(d.getDate() - ((d.getDay() + 6) % 7));
  const out = [];
  for (let i = 0; i < 7; i++) { out.push(keyOf(d)); d.setDate(d.getDate() + 1); }
  return out;
}
/// Short form of a time: 18:00 → 18, 00:00 → 0, 08:30 → 8:30, none → empty.
function shortT(t) {
  if (!t) return '';
  const [h, mm] = String(t).split(':');
  if (mm === '00') return String(parseInt(h, 10));
  return String(t).replace(/^0/, '');
}
/// A typed time of day as HH:MM on the 24-hour clock: '' for an empty field, null for text that is
/// no time. Accepts hours alone ("18", "8"), hours and two-digit minutes with ":" or "."
/// ("18:30", "8.05") and four or three digits ("1830", "830"); "24" and "24:00" are midnight at
/// the end of the day, written 00:00.
function normTime(text) {
  const v = String(text == null ? '' : text).trim();
  if (!v) return '';
  const m = /^(\d{1,2})(?:[:.]?(\d{2}))?$/.exec(v);
  if (!m) return null;
  const h = +m[1], mi = m[2] === undefined ? 0 : +m[2];
  if (mi > 59 || h > 24 || (h === 24 && mi !== 0)) return null;
  return pad(h % 24) + ':' + pad(mi);
}
/// A time as minutes since midnight, or null for no time.
function minutes(t) {
  if (!t) return null;
  const s = String(t);
  if (s.length === 5 && s.charCodeAt(2) === 58) {
    // HH:MM, the stored form: read digit by digit (the statistics do this for every entry)
    const h1 = s.charCodeAt(0) - 48, h2 = s.charCodeAt(1) - 48, m1 = s.charCodeAt(3) - 48, m2 = s.charCodeAt(4) - 48;
    if (h1 >= 0 && h1 <= 9 && h2 >= 0 && h2 <= 9 && m1 >= 0 && m1 <= 9 && m2 >= 0 && m2 <= 9) return (h1 * 10 + h2) * 60 + m1 * 10 + m2;
  }
  const [h, mm] = s.split(':');
  return parseInt(h, 10) * 60 + parseInt(mm || '0', 10);
}
/// Time span of an entry, e.g. 18–22 or 18–? or ?–22; empty without times.
function timeText(e) {
  if (!e || (!e.f && !e.t)) return '';
  return (e.f ? shortT(e.f) : '?') + DASH + (e.t ? shortT(e.t) : '?');
}

function settingsOf() { return (db && db.settings) || {}; }

/// Hours of one entry; a span of zero or less runs over midnight.
function hoursOf(e) {
  if (!e) return 0;
  if (e.s !== 'a' && e.s !== 's' && !e.f && !e.t) return 0;
  const st = settingsOf();
  const from = minutes(e.f || st.defFrom || '19:00');
  const to = minutes(e.t || st.defTo || '23:00');
  let span = to - from;
  if (span <= 0) span += 1440;
  return span / 60;
}
/// Hours as text: – for 0, else rounded half up to one decimal with a decimal comma and " h".
function fmtH(h) {
  if (!h) return DASH;
  const r = Math.round(h * 10 + 1e-9) / 10;
  return String(r).replace('.', ',') + ' h';
}
function rateCls(r) {
  if (r === null || r === undefined) return '';
  return r >= 0.8 ? 'rate-good' : r >= 0.6 ? 'rate-mid' : 'rate-bad';
}
function pct(r) {
  if (r === null || r === undefined) return DASH;
  return Math.round(r * 100) + ' %';
}
/// Counts, hours and quota of one member (record or id) over a list of day keys.
function memberStats(t, member, keys) {
  const mid = typeof member === 'string' ? member : member && member.id;
  const r = { a: 0, x: 0, e: 0, s: 0, h: 0, rate: null };
  const st = settingsOf();
  for (const k of keys) {
    const e = entry(t, k, mid);
    if (!e) continue;
    if (e.s && STATUS[e.s]) r[e.s]++;
    if (e.s !== 'x' && e.s !== 'e') r.h += hoursOf(e);
  }
  r.rate = quotaOf(r);
  return r;
}
/// The quota of the counts {a, x, e, s} under the settings: present over counted days, or null
/// when no day counts.
function quotaOf(r) {
  const st = settingsOf();
  const lateCounts = st.lateCounts !== false, excusedNeutral = st.excusedNeutral !== false;
  const present = r.a + (lateCounts ? r.s : 0);
  const den = r.a + r.s + r.x + (excusedNeutral ? 0 : r.e);
  return den ? present / den : null;
}

/// The member's entry of a day, or undefined.
function entry(t, k, mid) {
  const d = t && t.days && t.days[k];
  return (d && d.m && d.m[mid]) || undefined;
}
function hasField(e) { return !!e && !!(e.s || e.f || e.t || e.n); }
/// Reports a change of a team's days in place to the store, which keeps its image of the
/// months incrementally, and to the grid, which builds again the rows it changed. Every
/// in-place change of `days` goes through here. `mids` names the members whose entries of day
/// `k` changed (an empty list: none, e.g. an empty day record taken out); without it the day as
/// a whole changed (its type or note, or entries of any member).
function touchDay(t, k, mids) {
  storeTouch(t, k);
  gridTouched(t, k, mids);
}
/// Stores (or, for an absent or empty entry, removes) a member's entry of a day.
function setEntry(t, k, mid, e) {
  if (!t.days) t.days = {};
  if (!t.days[k]) t.days[k] = { m: {} };
  if (!t.days[k].m) t.days[k].m = {};
  if (!hasField(e)) delete t.days[k].m[mid];
  else t.days[k].m[mid] = e;
  touchDay(t, k, [mid]);
  cleanupDay(t, k);
}
/// Removes a day record that holds no entries, no type and no note.
function cleanupDay(t, k) {
  const d = t.days && t.days[k];
  if (!d) return;
  if ((!d.m || !Object.keys(d.m).length) && !d.type && !d.note) { delete t.days[k]; touchDay(t, k, []); }
}

const SEED_CATS = [['Rainbow Six Siege', '#3b82f6'], ['Overwatch 2', '#f97316'],
  ['Apex Legends', '#ef4444'], ['Counter-Strike 2', '#eab308']];
/// Four game categories with one empty "Team 1" each.
function seed() {
  const categories = [], teams = [];
  for (const [name, color] of SEED_CATS) {
    const c = { id: uid(), name, color };
    categories.push(c);
    teams.push({ id: uid(), catId: c.id, name: 'Team 1', members: [], days: {} });
  }
  return { categories, teams, types: DEFAULT_TYPES.slice(),
    settings: { excusedNeutral: true, lateCounts: true, quickMode: false } };
}

const OLD_CODES = { a: 'a', s: 's', e: 'e', u: 'x' };

/// Gives every record of `list` an id of its own: one without an id (or with an empty one), or
/// with an id that an earlier record of the list has, gets a fresh one.
function repairIds(list) {
  const seen = new Set();
  for (const x of list) {
    let id = typeof x.id === 'string' || typeof x.id === 'number' ? String(x.id) : '';
    if (!id || seen.has(id)) {
      do { id = uid(); } while (seen.has(id));
    }
    x.id = id;
    seen.add(id);
  }
}

/// Repairs data that did not come from the cloud (older local data, backups); in place. Ids
/// are repaired first: categories, teams and each team's members without an id of their own
/// get fresh ones (a member's entries stay with the first member of an id), since a record
/// without id cannot be written to the cloud and would block every save.
function normalize(d) {
  if (!isObj(d)) d = seed();
  if (!Array.isArray(d.teams)) d.teams = [];
  if (!Array.isArray(d.categories)) d.categories = [];
  d.teams = d.teams.filter(isObj);
  d.categories = d.categories.filter(isObj);
  repairIds(d.categories);
  repairIds(d.teams);
  for (const t of d.teams) {
    if (Array.isArray(t.members)) {
      t.members = t.members.filter(isObj);
      repairIds(t.members);
    }
  }
  for (const t of d.teams) {
    if (t.catId && d.categories.some((c) => c.id === t.catId)) continue;
    const c = { id: uid(), name: t.name || 'Team', color: t.color || '#ffffff' };
    d.categories.push(c);
    t.catId = c.id;
    t.name = 'Team 1';
  }
  const hasOw = d.categories.some((c) => /overwatch/i.test(String(c.name || '')));
  const owDone = isObj(d.settings) && d.settings.owAdded;
  if (!hasOw && !owDone) d.categories.splice(1, 0, { id: uid(), name: 'Overwatch 2', color: '#f97316' });
  d.settings = Object.assign({}, isObj(d.settings) ? d.settings : {}, { owAdded: true });
  if (!Array.isArray(d.types) || !d.types.length) d.types = DEFAULT_TYPES.slice();
  if (d.settings.excusedNeutral === undefined) d.settings.excusedNeutral = true;
  if (d.settings.lateCounts === undefined) d.settings.lateCounts = true;
  for (const t of d.teams) {
    if (!Array.isArray(t.members)) t.members = [];
    if (!isObj(t.days)) t.days = {};
    delete t.color;
    for (const m of t.members) if (m && m.active === undefined) m.active = true;
    if (Array.isArray(t.sessions) && isObj(t.att)) {
      for (const s of t.sessions) {
        if (!s || typeof s.date !== 'string') continue;
        const day = t.days[s.date] || (t.days[s.date] = { m: {} });
        if (!day.m) day.m = {};
        if (s.type && !day.type) day.type = s.type;
        if (s.note && !day.note) day.note = s.note;
        const att = isObj(t.att[s.id]) ? t.att[s.id] : {};
        for (const mid of Object.keys(att)) {
          if (day.m[mid]) continue;
          const code = att[mid];
          const e = { s: OLD_CODES[code] || code };
          if (s.time) e.f = s.time;
          day.m[mid] = e;
        }
        cleanupDay(t, s.date);
      }
      delete t.sessions;
      delete t.att;
    }
  }
  return d;
}

/// The team shown in the team view.
function team() { return (db && db.teams.find((t) => t.id === currentTeamId)) || null; }
/// The team with this id in the model, or null.
function teamById(id) { return (db && db.teams.find((t) => t.id === id)) || null; }
function catOf(t) { return (t && db.categories.find((c) => c.id === t.catId)) || null; }
function teamsOf(c) { return db.teams.filter((t) => t.catId === c.id); }
function firstTeamId() {
  for (const c of db.categories) {
    const t = db.teams.find((x) => x.catId === c.id);
    if (t) return t.id;
  }
  return null;
}

/// Account uid to right, computed afresh from the active linked members.
function accessOf(t) {
  const acc = {};
  for (const m of (t && t.members) || []) {
    if (!m || !m.uid || m.active === false) continue;
    acc[m.uid] = m.perm === 'lead' || acc[m.uid] === 'lead' ? 'lead' : 'view';
  }
  return acc;
}
/// "admin", "lead", "view" or empty.
function myRole(t) {
  if (!t) return '';
  if (isLeader()) return 'admin';
  if (!session || !session.uid) return '';
  return accessOf(t)[session.uid] || (t.access && t.access[session.uid]) || '';
}
function canEdit(t) { const r = myRole(t); return r === 'admin' || r === 'lead'; }
function canEditMembers(t) { return isLeader() || myRole(t) === 'lead'; }
function hasAnyLead() { return isLeader() || !!(db && db.teams.some((t) => myRole(t) === 'lead')); }
/// True when the current team may be edited; otherwise shows the read-only toast.
function guardEdit() {
  if (canEdit(team())) return true;
  toast('Du hast für dieses Team nur Leserechte.');
  return false;
}

/* ======================================================================================
 * 2. Start-up, saving, polling
 * ==================================================================================== */

let dirty = false;
let saving = false;
let saveTimer = null;
let pollN = 0;
/// Grows with every edit; a save clears `dirty` only when it has not moved since the save began.
let editSeq = 0;
/// Grows at every reset of the workspace: a save begun before it leaves the save flags alone.
let saveEpoch = 0;
let updateChecked = false;
let downloadChecked = false;

/// The empty model, with quick mode and folded categories from the personal preferences.
function emptyDb() {
  return { types: DEFAULT_TYPES.slice(), categories: [], teams: [],
    settings: applyPrefs({ excusedNeutral: true, lateCounts: true }) };
}

function setSaveState(text, err) {
  const el = $('#saveState');
  if (!el) return;
  // the text sits in a box laid out on its own (see the style sheet); touched only when it
  // changes, as even the same text set again costs a layout pass
  let box = el.firstElementChild;
  if (!box) { el.textContent = ''; box = el.appendChild(document.createElement('span')); }
  if (box.textContent !== text) box.textContent = text;
  if (el.classList.contains('err') !== !!err) el.classList.toggle('err', !!err);
}
/// The local time as HH:MM (24 hours), as de-CH writes it. Built by hand: a locale formatter
/// made at every save costs milliseconds of the main thread.
function hhmm() {
  const d = new Date();
  return pad(d.getHours()) + ':' + pad(d.getMinutes());
}

function init() {
  const now = new Date();
  viewY = now.getFullYear();
  viewM = now.getMonth();
  db = emptyDb();
  // Every in-place change of a team's days reports itself (touchDay), so the store may keep
  // its image of the months incrementally.
  Store.track = true;
  bind();
  setSaveState('Bereit');
  return Promise.resolve().then(ensureAuth).then((ok) => { if (ok) return afterLogin(); })
    .catch((e) => { console.error(e); });
}

async function afterLogin() {
  const s = session;
  try {
    const r = await loadLeaderData();
    // signed out, or in as another account, while loading: that sign-in runs its own start-up
    if (session !== s || r.dropped) return;
    if (!isLeader() && !db.teams.length) currentView = 'search';
    const off = Store.offline;
    if (r.setupFailed) {
      setSaveState(r.setupFailed === 'offline' ? 'Offline – wird nachgeholt' : 'Speichern fehlgeschlagen!', true);
    } else {
      setSaveState(off ? 'Offline' : 'Bereit', off);
    }
    // today's backup into the desktop host's data folder, in the background (staff only)
    if (!off && isLeader()) ensureDailyBackup();
  } catch (e) {
    if (session !== s) return;
    if (!db) db = emptyDb();
    toast('Laden fehlgeschlagen: ' + (e && e.message));
    setSaveState('Laden fehlgeschlagen', true);
  }
  render();
  updateHint();
  refreshSearch(currentView !== 'search').catch(() => {});
  checkUpdate();
  checkDownload();
  // the retention clean-up, 4 s after the start-up; it decides itself whether it is due
  setTimeout(() => {
    if (session !== s) return;
    runCleanup().then((r) => { if (r && r.months && session === s) render(); }).catch(() => {});
  }, 4000);
}

/// The workspace as after sign-out: no pending save, the empty model, the store reset (no
/// snapshot, no loaded months, not offline, no month deletes or reads waiting), no team, the
/// team view, the grid's drawing state forgotten. Sends nothing.
function resetWorkspace() {
  clearTimeout(saveTimer);
  saveTimer = null;
  dirty = false;
  saving = false;             // a save still under way belongs to the session that ended
  saveEpoch++;
  db = emptyDb();
  storeReset();
  currentTeamId = null;
  currentView = 'team';
  gridReset();
}

/// Loads everything the user may see: pending offline edits first, then the full load, the
/// first setup of an empty database, and for staff the lead-list sync. Without network it falls
/// back to the offline copy. With `guarded` (the offline retry) a load during which the user
/// began to edit or a save started is dropped and answered {dropped: true}, leaving model and
/// snapshot alone. So is every load whose session is no longer the current one when a step
/// ends (signed out, or another account signed in meanwhile): nothing of it reaches the model,
/// the snapshot or the new account's offline copy.
async function loadLeaderData(opts) {
  const guarded = !!(opts && opts.guarded);
  const s = session;
  let setup;
  try {
    const guard = guarded ? storeGuard(editsPending) : null;
    try { await flushCachedPending(); } catch (e) { if (!e || !e.status) throw e; }
    if (session !== s) return { dropped: true };
    const flushed = Store.syncNotes;
    Store.syncNotes = null;
    const r = guard ? await loadAll({ guard }) : await loadAll();
    if (r.dropped) return { dropped: true };
    if (r.empty) setup = await firstSetup();
    else if (isLeader()) { try { await storeSync(); } catch (e) { /* the next save retries */ } }
    if (session !== s || setup === null) return { dropped: true };
    if (!setup || setup.ok) {
      Store.offline = false;
      saveCache();
    }
    if (flushed && flushed.gone.length) toast(flushed.gone.map((name) => 'Team „' + name + '“ wurde inzwischen gelöscht.').join(' '));
  } catch (e) {
    if (!session) throw e;                   // the session ended (refused refresh)
    if (session !== s) return { dropped: true };
    if (e && e.status) throw e;
    if (!(await workOffline())) throw new Error('Keine Internetverbindung und noch keine Offline-Kopie vorhanden.');
    if (session !== s) return { dropped: true };
    toast('Offline – du siehst den zuletzt gespeicherten Stand');
  }
  if (!currentTeamId || !teamById(currentTeamId)) currentTeamId = firstTeamId();
  return setup && !setup.ok ? { setupFailed: setup.offline ? 'offline' : 'refused' } : {};
}

/// The full load (`storeLoadAll`) with its model made the page's `db`; answers `{empty}`, or
/// `{empty: false, dropped: true}` when its guard dropped what it read (nothing changed).
async function loadAll(opts) {
  const r = await storeLoadAll(opts);
  if (r.dropped) return { empty: false, dropped: true };
  db = r.model;
  return { empty: r.empty };
}
/// Work from the offline copy (`useCacheOffline`), its model made the page's `db`; answers
/// false without a copy.
async function workOffline() {
  const m = await useCacheOffline();
  if (!m) return false;
  db = m;
  return true;
}

/// The local data file of the desktop host when it holds teams, else null.
async function localData() {
  if (!IS_EXE) return null;
  try {
    const r = await fetchText('/api/data', { cache: 'no-store' });
    if (!r.ok) return null;
    const j = JSON.parse(r.text);
    if (j && isObj(j.data) && Array.isArray(j.data.teams) && j.data.teams.length) return j.data;
  } catch (e) { /* no local data */ }
  return null;
}

/// Fills an empty cloud database: with the local data when accepted, else with the seed.
/// Answers {ok: true} once uploaded, or {ok: false, offline} when the upload failed (the
/// model then stays in place, unsent, and the save path sends it: the next try after a
/// refusal, the offline retry without network); null when the session ended meanwhile.
async function firstSetup() {
  const s = session;
  const local = await localData();
  if (session !== s) return null;
  let use = false;
  if (local) {
    use = await confirmDlg('Vorhandene Daten übernehmen?',
      'Die gemeinsame Datenbank ist noch leer. Auf diesem PC gibt es Anwesenheitslisten (' +
      local.teams.length + ' Teams). Sollen sie jetzt hochgeladen werden, damit alle Teamleiter sie sehen?',
      'Hochladen', 'Leer starten');
    if (session !== s) return null;
  }
  const nd = normalize(use ? local : undefined);
  delete nd.settings.firebase;                 // local data never changes the connection
  applyPrefs(nd.settings);
  db = nd;
  for (const k of Object.keys(Store.loaded)) delete Store.loaded[k];
  for (const k of Object.keys(Store.allLoaded)) delete Store.allLoaded[k];
  for (const t of db.teams) {
    Store.loaded[t.id] = new Set(Object.keys(t.days).filter((k) => /^\d{4}-\d{2}/.test(k))
      .map((k) => k.slice(0, 7)));
    Store.allLoaded[t.id] = true;
  }
  Store.snapshot = { cfg: null, cats: {}, teams: {}, months: {} };
  const r = await uploadFirst();
  if (r && r.ok && use) toast('Daten hochgeladen – jetzt für alle Teamleiter sichtbar');
  return r;
}

/// The first upload of `db` against the empty snapshot. A refusal shows its error and offers
/// to try again; declined, the model stays unsent and marked dirty (the save line shows the
/// failure, the next edit or Ctrl+S sends it). Without network the client works offline and
/// retries like any save. Answers as `firstSetup`.
async function uploadFirst() {
  const s = session;
  for (;;) {
    try {
      await storeSync();
      return { ok: true };
    } catch (e) {
      if (session !== s) return null;
      try { saveCache(); } catch (e2) { /* storage refused */ }
      if (!e || !e.status) {
        dirty = true;
        editSeq++;
        Store.offline = true;
        armSave(15000);
        return { ok: false, offline: true };
      }
      const again = await confirmDlg('Hochladen fehlgeschlagen',
        'Die Daten konnten nicht in die gemeinsame Datenbank hochgeladen werden: ' + e.message,
        'Erneut versuchen', 'Später');
      if (session !== s) return null;
      if (!again) {
        dirty = true;
        editSeq++;
        return { ok: false, offline: false };
      }
    }
  }
}

/// True when version text a is newer than b (three numeric parts, missing ones 0).
function newer(a, b) {
  const parts = (v) => String(v === undefined || v === null ? '0' : v).split('.')
    .map((x) => (/^\d+$/.test(x.trim()) ? parseInt(x, 10) : 0));
  const pa = parts(a), pb = parts(b);
  for (let i = 0; i < 3; i++) {
    const x = pa[i] || 0, y = pb[i] || 0;
    if (x !== y) return x > y;
  }
  return false;
}
/// Desktop mode, once per page: shows the update banner when the site has a newer version.
async function checkUpdate() {
  if (!IS_EXE || updateChecked) return;
  updateChecked = true;
  try {
    const site = FB.site();
    const loc = JSON.parse((await fetchText('version.json', { cache: 'no-store' })).text);
    const rr = await fetchText(site + '/version.json', { cache: 'no-store' });
    if (!rr.ok) return;
    const rem = JSON.parse(rr.text);
    if (!rem || !newer(rem.version, loc && loc.version)) return;
    const path = typeof rem.download === 'string' && /^\/[^/\\]/.test(rem.download)
      ? rem.download : '/download/Tavaro-Anwesenheit.zip';
    const b = $('#updBanner');
    b.innerHTML = '⬆ Neue Version ' + esc(rem.version) + ' verfügbar<br><a href="' +
      esc(site + path) + '" target="_blank" rel="noopener noreferrer">Jetzt herunterladen</a>';
    b.classList.remove('hidden');
  } catch (e) { /* silent */ }
}

/// Web mode, once per page: offers the Windows version (`.dl-btn`, hidden until then) only
/// when the site's version.json names its download, which the site has only with the archive.
async function checkDownload() {
  if (IS_EXE || downloadChecked) return;
  downloadChecked = true;
  try {
    const r = await fetchText('version.json', { cache: 'no-store' });
    const v = r.ok ? JSON.parse(r.text) : null;
    show($('.dl-btn'), !!v && typeof v.download === 'string');
  } catch (e) { /* no version file: the link stays hidden */ }
}

/// Tells what the last save (or the sending of unsent writes) found: each team another client
/// deleted meanwhile, whose unsent changes were dropped, once; a team that went or took
/// others' changes redraws the page.
function syncNotesShown() {
  const notes = Store.syncNotes;
  Store.syncNotes = null;
  if (!notes) return;
  if (notes.gone.length) {
    toast(notes.gone.map((name) => 'Team „' + name + '“ wurde inzwischen gelöscht.').join(' '));
    if (currentTeamId && !teamById(currentTeamId)) currentTeamId = firstTeamId();
  }
  render();
}

/// Restarts the one save timer.
function armSave(delay) {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => { saveTimer = null; save(); }, delay);
}
/// Called after every change of `db`: stores the preferences and, for editors, saves soon.
function scheduleSave(delay) {
  try { savePrefs(); } catch (e) { /* storage refused */ }
  if (!hasAnyLead()) return;
  dirty = true;
  editSeq++;
  try { saveCache(); } catch (e) { /* storage refused */ }
  setSaveState('Speichert …');
  armSave(delay === undefined || delay === null ? 500 : delay);
}
/// Writes the differences now. Resolves with the save's failure (an error), or null.
async function save() {
  if (!hasAnyLead()) { dirty = false; return null; }
  if (saving) { armSave(300); return null; }
  saving = true;
  const seq = editSeq;
  const epoch = saveEpoch;
  const s = session;
  let failure = null;
  try {
    await storeSync();
    if (session !== s || epoch !== saveEpoch) {
      // signed out (or in again) meanwhile: the save belongs to the session that ended
    } else {
      syncNotesShown();
    }
    if (session !== s || epoch !== saveEpoch) {
      // (nothing more for a session that ended)
    } else if (editSeq === seq) {
      dirty = false;
      setSaveState('Gespeichert · ' + hhmm());
    } else {
      setSaveState('Speichert …');            // newer edits wait for the rescheduled save
      if (!saveTimer) armSave(300);
    }
  } catch (e) {
    failure = e;
    if (!session || session !== s || epoch !== saveEpoch) {
      // The session ended during the save (a refused token refresh, a sign-out): the gate
      // shows and the unsent edits stay in this account's offline copy; nothing to retry here.
    } else if (e && e.status) {
      setSaveState('Speichern fehlgeschlagen!', true);
      toast('Speichern fehlgeschlagen: ' + e.message);
    } else {
      Store.offline = true;
      setSaveState('Offline – wird nachgeholt', true);
      armSave(15000);
    }
  } finally {
    if (epoch === saveEpoch) saving = false;
  }
  return failure;
}

/// True while a poll (or the offline retry) is under way; the next tick then skips, so that an
/// older answer arriving late cannot replace a newer one.
let polling = false;
/// One poll: retries while offline, else merges the changes of others. Failures are silent.
async function pollTick() {
  if (!session || !db || polling) return;
  polling = true;
  try {
    if (Store.offline) {
      if (dirty) { await save(); return; }
      if (saving || popOpen() || dlgOpen()) return;
      const r = await loadLeaderData({ guarded: true });
      if (r && r.dropped) return;
      if (!Store.offline) { setSaveState('Wieder online'); render(); }
      return;
    }
    pollN++;
    if (await pollMerge(pollN % 4 === 0)) render();
  } catch (e) { /* ignored */ } finally {
    polling = false;
  }
}

/// True while edits wait for their save or a save runs: what a read brings is then dropped.
function editsPending() { return dirty || saving; }

/// Merges what others changed: with `full` the settings, categories and teams (the loaded
/// months stay as they are, and a team on screen that others deleted gives way to the first
/// team), then the month on screen. Does nothing while edits are pending, a save runs, the
/// client is offline or a popover or dialog is open; drops what it read when that changed
/// meanwhile. Answers true when the visible data changed.
async function pollMerge(full) {
  if (!session || !db || !Store.snapshot || Store.offline || editsPending() || popOpen() || dlgOpen()) return false;
  let changed = false;
  if (full) {
    const r = await storePollAll(storeGuard(editsPending));
    if (!r) return false;
    db = r.model;
    if (currentTeamId && !teamById(currentTeamId)) currentTeamId = firstTeamId();
    changed = r.changed;
  }
  const t = currentView === 'team' ? team() : null;
  if (t) {
    const tid = t.id;
    const m = await storePollMonth(t, viewYm(), storeGuard(() => editsPending() || currentTeamId !== tid));
    if (m === null) return changed;
    if (m) changed = true;
  }
  if (changed) saveCache();
  return changed;
}

let liveStream = null;
/// Desktop mode: the event stream and the 5 s ping keep the desktop host alive.
function startLiveness() {
  if (!IS_EXE) return;
  try { if (typeof EventSource === 'function') liveStream = new EventSource('/api/events'); } catch (e) { /* ignored */ }
  setInterval(() => {
    try { Promise.resolve(fetch('/api/ping', { method: 'POST' })).catch(() => {}); } catch (e) { /* ignored */ }
  }, 5000);
}

/* ======================================================================================
 * 3. Shell
 * ==================================================================================== */

let currentView = 'team';
let currentTeamId = null;
let currentTab = 'grid';
let viewY = new Date().getFullYear();
let viewM = new Date().getMonth();

function $(sel) { return document.querySelector(sel); }
const ESC_MAP = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
/// Text safe for markup; absent values give empty text.
function esc(v) {
  if (v === undefined || v === null) return '';
  return String(v).replace(/[&<>"']/g, (c) => ESC_MAP[c]);
}
/// A colour fit for a style attribute (#rgb…#rrggbbaa), else white.
function safeColor(c) { return /^#[0-9a-f]{3,8}$/i.test(String(c || '')) ? c : '#ffffff'; }
function show(el, on) { if (el) el.classList.toggle('hidden', !on); }
function activeCount(t) { return t.members.filter((m) => m.active !== false).length; }

/// Rebuilds the visible page from the model and the view state.
function render() {
  if (!db) return;
  const admin = isLeader();
  const b = document.body.classList;
  b.toggle('no-leader', !admin);
  b.toggle('no-teams', !admin && !db.teams.length);
  b.toggle('is-web', !IS_EXE);
  if (!admin && !db.teams.length) currentView = 'search';
  if (currentView === 'roles' && !admin) currentView = 'search';
  renderSidebar();
  renderUserBox();
  $('#navSearch').classList.toggle('active', currentView === 'search');
  $('#navRoles').classList.toggle('active', currentView === 'roles');
  show($('#searchView'), currentView === 'search');
  show($('#rolesView'), currentView === 'roles');
  if (currentView === 'search' || currentView === 'roles') {
    show($('#empty'), false);
    show($('#teamView'), false);
    if (currentView === 'search') renderSearch();
    else renderRoles();
    return;
  }
  const t = team();
  if (!t) {
    $('#emptyText').textContent = db.categories.length
      ? 'Lege in einer Kategorie links mit „+“ ein Team an.'
      : 'Lege links eine Kategorie (z. B. ein Spiel) und darin dein erstes Team an.';
    show($('#empty'), true);
    show($('#teamView'), false);
    return;
  }
  show($('#empty'), false);
  show($('#teamView'), true);
  const c = catOf(t);
  $('#teamName').innerHTML = '<span class="crumb">' + esc(c ? c.name : '') +
    '</span><span class="crumb-sep">›</span>' + esc(t.name);
  $('#teamDot').style.background = safeColor(c && c.color);
  show($('#editTeamBtn'), admin);
  const role = myRole(t);
  const badge = $('#roleBadge');
  badge.textContent = role === 'view' ? 'Nur ansehen' : role === 'lead' ? 'Teamleiter' : '';
  show(badge, role === 'view' || role === 'lead');
  for (const btn of document.querySelectorAll('#tabs [data-tab]')) {
    btn.classList.toggle('active', btn.dataset.tab === currentTab);
  }
  for (const name of ['grid', 'members', 'stats']) show($('#tab-' + name), name === currentTab);
  if (currentTab === 'grid') renderGrid();
  else if (currentTab === 'members') renderMembers();
  else renderStats();
}

/// Rebuilds the category and team list.
function renderSidebar() {
  if (!db) return;
  const st = db.settings || (db.settings = {});
  if (!isObj(st.collapsed)) st.collapsed = {};
  const admin = isLeader();
  const out = [];
  for (const c of db.categories) {
    const ts = teamsOf(c);
    if (!admin && !ts.length) continue;
    const closed = !!st.collapsed[c.id];
    const n = ts.reduce((sum, t) => sum + activeCount(t), 0);
    out.push('<div class="cat" data-cat="', esc(c.id), '"><div class="cat-head" data-cat-head="',
      esc(c.id), '"><span class="caret', closed ? ' closed' : '', '">▾</span><span class="dot" style="background:',
      safeColor(c.color), '"></span><span class="cat-name">', esc(c.name),
      '</span><span class="cnt" title="Aktive Spieler">', n, '</span>');
    if (admin) {
      out.push('<button type="button" class="icon-btn" data-edit-cat="', esc(c.id),
        '" title="Kategorie bearbeiten">✎</button><button type="button" class="icon-btn" data-add-team="',
        esc(c.id), '" title="Team in dieser Kategorie anlegen">+</button>');
    }
    out.push('</div>');
    if (!closed) {
      out.push('<div class="cat-teams">');
      for (const t of ts) {
        const act = t.id === currentTeamId && currentView === 'team';
        out.push('<div class="team-item', act ? ' active' : '', '" data-team="', esc(t.id), '"',
          admin ? ' draggable="true"' : '', '><span class="t-name">', esc(t.name),
          '</span><span class="cnt">', activeCount(t), '</span></div>');
      }
      if (!ts.length && admin) {
        out.push('<div class="team-item add" data-add-team="', esc(c.id), '">+ Team anlegen</div>');
      }
      out.push('</div>');
    }
    out.push('</div>');
  }
  // A cell edit changes no name or count: the same markup is not parsed and laid out again.
  const el = $('#teamList');
  const html = out.join('');
  const last = Grid.sidebar;
  if (last && last.el === el && last.html === html && last.first === el.firstChild &&
      last.count === el.childElementCount) return;
  el.innerHTML = html;
  Grid.sidebar = { el, html, first: el.firstChild, count: el.childElementCount };
}

function switchTab(name) {
  currentTab = name;
  hidePop();
  render();
}
function shiftMonth(step) {
  viewM += step;
  if (viewM < 0) { viewM = 11; viewY--; }
  if (viewM > 11) { viewM = 0; viewY++; }
  hidePop();
  render();
}

/* ---- dialog ---- */

let dlgResolve = null;
function dlgOpen() {
  const d = $('#dlg');
  return !!d && (d.open || d.hasAttribute('open'));
}
function closeDlgElement() {
  const d = $('#dlg');
  if (!d) return;
  if (typeof d.close === 'function' && d.open) d.close();
  d.removeAttribute('open');
}
/// Resolves an open dialog with a result and closes it.
function finishDlg(v) {
  const r = dlgResolve;
  dlgResolve = null;
  closeDlgElement();
  if (r) r(v);
}
/// True when a field (input, select, text area) inside `box` has the focus.
function fieldFocusedIn(box) {
  const a = document.activeElement;
  return !!a && !!box && box.contains(a) && a.matches('input, select, textarea');
}
/// Shows the modal dialog; resolves with the chosen action's value, or null on Escape.
function openDlg(title, body, actions) {
  if (dlgResolve) finishDlg(null);
  $('#dlgTitle').textContent = title;
  $('#dlgBody').innerHTML = body || '';
  const row = $('#dlgActions');
  row.innerHTML = '';
  const p = new Promise((resolve) => { dlgResolve = resolve; });
  const mine = dlgResolve;
  for (const a of actions || []) {
    const btn = document.createElement('button');
    btn.type = a.submit ? 'submit' : 'button';
    btn.className = 'btn' + (a.cls ? ' ' + a.cls : '') + (a.left ? ' left' : '');
    btn.textContent = a.label;
    btn.addEventListener('click', (ev) => {
      ev.preventDefault();
      if (dlgResolve !== mine) return;
      if (a.submit && !$('#dlgForm').reportValidity()) return;
      const result = a.value !== undefined ? a.value : true;
      const done = (r) => { if (r !== false && dlgResolve === mine) finishDlg(result); };
      if (!a.handler) return done(undefined);
      const r = a.handler(result);
      if (r && typeof r.then === 'function') r.then(done, (e) => toast('Fehler: ' + (e && e.message)));
      else done(r);
    });
    row.appendChild(btn);
  }
  const d = $('#dlg');
  if (typeof d.showModal === 'function') { try { if (!d.open) d.showModal(); } catch (e) { d.setAttribute('open', ''); } }
  else d.setAttribute('open', '');
  d.scrollTop = 0; // the one dialog element keeps the scroll of the dialog before, down at its buttons
  // The first field gets the focus, unless a field of the dialog has it already: one typed
  // into before this runs (a busy machine) keeps it, so no typing lands half in another field.
  setTimeout(() => {
    const body = $('#dlgBody');
    const f = body.querySelector('input, select, textarea');
    if (f && dlgResolve === mine && !fieldFocusedIn(body)) f.focus();
  }, 30);
  return p;
}
/// A yes/no question; true only for yes.
function confirmDlg(title, text, yes, no, danger) {
  return openDlg(title, '<p class="info">' + esc(text) + '</p>', [
    { label: no || 'Abbrechen', value: false, cls: 'ghost' },
    { label: yes || 'Löschen', value: true, submit: true, cls: danger ? 'danger' : 'primary' },
  ]).then((r) => r === true);
}

/* ---- toast ---- */

let toastTimer = null;
/// Calls a popover method of the toast if the browser has it; a browser refusing it (an
/// element in the wrong state) leaves the toast shown the plain way.
function toastLayer(el, method) {
  if (typeof el[method] !== 'function' || !el.hasAttribute('popover')) return;
  try { el[method](); } catch (e) { /* not in a state for it: nothing to do */ }
}
function showToast(ms) {
  const el = $('#toast');
  el.classList.remove('hidden');
  // The toast is a manual popover: shown again it becomes the topmost element of the top
  // layer, so it lies above a modal dialog and its backdrop opened before it.
  toastLayer(el, 'hidePopover');
  toastLayer(el, 'showPopover');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(hideToast, ms);
}
function hideToast() {
  clearTimeout(toastTimer);
  toastTimer = null;
  const el = $('#toast');
  if (!el) return;
  el.classList.add('hidden');
  toastLayer(el, 'hidePopover');
}
/// A transient message, as plain text; 2.6 s after the last call it hides.
function toast(text) {
  const el = $('#toast');
  if (!el) return;
  el.textContent = text;
  showToast(2600);
}
/// A toast with an undo button; its text is escaped.
function toastUndo(text) {
  const el = $('#toast');
  if (!el) return;
  el.innerHTML = esc(text) + ' <button type="button" class="btn sm toast-undo">Rückgängig (Strg+Z)</button>';
  showToast(4000);
}

/* ---- popover ---- */

let popPlacedAt = 0;
/// What the popover edits: {kind: 'cell'|'day', tid, day, mid, work}.
let popCtx = null;
function popOpen() { const p = $('#pop'); return !!p && !p.classList.contains('hidden'); }
/// Shows the popover below the anchor (above it when there is no room below), in the window.
function placePop(anchor) {
  const p = $('#pop');
  p.classList.remove('hidden');
  popPlacedAt = Date.now();
  const r = anchor.getBoundingClientRect();
  const w = p.offsetWidth, h = p.offsetHeight;
  const vw = window.innerWidth, vh = window.innerHeight;
  const x = r.left + r.width / 2 - w / 2;
  let y = r.bottom + 6;
  if (y + h > vh - 8) y = r.top - h - 6;
  // placed by a transform, which moves it without a layout pass
  p.style.transform = 'translate(' + Math.round(Math.max(8, Math.min(x, vw - w - 8))) + 'px, ' + Math.round(Math.max(8, y)) + 'px)';
}
/// Closes the popover. A closed popover stays in the page, invisible and out of the window (see
/// the style sheet): taking it out of the page in the same frame as a grid change would make the
/// browser lay out the whole table again. Its content stays until the next popover replaces it;
/// nothing reads it without `popCtx`.
function hidePop() {
  const p = $('#pop');
  popCtx = null;
  if (!p || p.classList.contains('hidden')) return;
  // keys go to the page again at once, not to a field of the closed popover
  const f = document.activeElement;
  if (f && f !== document.body && p.contains(f) && typeof f.blur === 'function') f.blur();
  p.classList.add('hidden');
}

/* ---- bindings ---- */

let bound = false;
let dragId = null;
function inField(el) { return !!el && !!el.closest && !!el.closest('input, select, textarea'); }
function closeDrawerSoon() { setTimeout(() => document.body.classList.remove('menu-open'), 50); }

function onSidebarClick(ev) {
  const add = ev.target.closest('[data-add-team]');
  if (add) { addTeam(add.dataset.addTeam); return; }
  const ed = ev.target.closest('[data-edit-cat]');
  if (ed) { editCategory(ed.dataset.editCat); return; }
  const head = ev.target.closest('[data-cat-head]');
  if (head) {
    const id = head.dataset.catHead;
    db.settings.collapsed[id] = !db.settings.collapsed[id];
    scheduleSave();
    renderSidebar();
    return;
  }
  const item = ev.target.closest('[data-team]');
  if (item) {
    currentTeamId = item.dataset.team;
    currentView = 'team';
    hidePop();
    render();
  }
}
/// Moves team `id` before team `beforeId`, or to the end of category `catId`.
function moveTeam(id, beforeId, catId) {
  const i = db.teams.findIndex((t) => t.id === id);
  if (i < 0 || id === beforeId) return false;
  const t = db.teams[i];
  if (beforeId) {
    const target = teamById(beforeId);
    if (!target) return false;
    db.teams.splice(i, 1);
    t.catId = target.catId;
    db.teams.splice(db.teams.indexOf(target), 0, t);
  } else {
    if (!db.categories.some((c) => c.id === catId)) return false;
    db.teams.splice(i, 1);
    t.catId = catId;
    db.teams.push(t);
  }
  return true;
}
function onDrop(ev) {
  ev.preventDefault();
  const id = dragId;
  dragId = null;
  if (!id || !isLeader()) return;
  const item = ev.target.closest('.team-item[data-team]');
  const block = ev.target.closest('.cat[data-cat]');
  let moved = false;
  if (item) moved = moveTeam(id, item.dataset.team, null);
  else if (block) moved = moveTeam(id, null, block.dataset.cat);
  if (moved) { scheduleSave(); render(); }
}

function onKey(ev) {
  const k = (ev.key || '').toLowerCase();
  const mod = ev.ctrlKey || ev.metaKey;
  if (k === 'escape') { hidePop(); return; }
  if (mod && k === 's') {
    ev.preventDefault();
    clearTimeout(saveTimer);
    saveTimer = null;
    save();
    return;
  }
  if (mod && k === 'z') {
    if (inField(ev.target) || dlgOpen() || !canEdit(team())) return;
    ev.preventDefault();
    hidePop();
    undo();
    return;
  }
  if (ev.altKey && (k === 'arrowleft' || k === 'arrowright')) {
    if (currentTab !== 'grid' || dlgOpen() || popOpen() || inField(ev.target)) return;
    ev.preventDefault();
    shiftMonth(k === 'arrowleft' ? -1 : 1);
  }
}

/// Attaches every handler of the shell and the grid, once.
function bind() {
  if (bound) return;
  bound = true;
  const on = (sel, type, fn) => { const el = $(sel); if (el) el.addEventListener(type, fn); };
  on('#teamList', 'click', onSidebarClick);
  on('#teamList', 'dragstart', (ev) => {
    const item = ev.target.closest && ev.target.closest('.team-item[data-team]');
    if (!item || !isLeader()) { ev.preventDefault(); return; }
    dragId = item.dataset.team;
    try { ev.dataTransfer.setData('text/plain', dragId); } catch (e) { /* not needed */ }
  });
  on('#teamList', 'dragover', (ev) => ev.preventDefault());
  on('#teamList', 'drop', onDrop);
  on('#navSearch', 'click', () => {
    currentView = 'search'; hidePop(); render();
    refreshSearch(false).catch(() => {});
    askNotifyPermission();
  });
  on('#navRoles', 'click', () => { currentView = 'roles'; hidePop(); render(); loadRoles(); });
  on('#addTeamBtn', 'click', () => addCategory());
  on('#emptyAdd', 'click', () => (db.categories.length ? addTeam() : addCategory()));
  on('#editTeamBtn', 'click', () => editTeam());
  on('#settingsBtn', 'click', () => settings());
  on('#tabs', 'click', (ev) => { const b = ev.target.closest('[data-tab]'); if (b) switchTab(b.dataset.tab); });
  on('#prevMonth', 'click', () => shiftMonth(-1));
  on('#nextMonth', 'click', () => shiftMonth(1));
  on('#todayBtn', 'click', () => {
    const d = new Date();
    viewY = d.getFullYear(); viewM = d.getMonth();
    Grid.drawnKey = null;
    hidePop();
    render();
  });
  on('#showInactive', 'change', () => renderGrid());
  on('#statPeriod', 'change', () => renderStats());
  on('#memberForm', 'submit', (ev) => { ev.preventDefault(); addMember(); });
  on('#memberTable', 'click', onMemberTableClick);
  on('#exportCsvBtn', 'click', () => csvExport());
  on('#printBtn', 'click', () => printView());
  on('#menuBtn', 'click', () => document.body.classList.toggle('menu-open'));
  on('#drawerShade', 'click', () => document.body.classList.remove('menu-open'));
  on('#sidebar', 'click', (ev) => {
    if (ev.target.closest('.team-item[data-team], .nav-item, #addTeamBtn, #settingsBtn, .dl-btn, #ubAccount, #ubLogout')) {
      closeDrawerSoon();
    }
  });
  // dialog
  on('#dlg', 'cancel', (ev) => { ev.preventDefault(); finishDlg(null); });
  // (the close event of a dialog comes after a task; by then another dialog may have replaced
  // it in the element, which must stay)
  on('#dlg', 'close', () => { if (dlgResolve && !dlgOpen()) finishDlg(null); });
  on('#dlgForm', 'submit', (ev) => ev.preventDefault());
  on('#dlgBody', 'click', (ev) => {
    const v = ev.target.closest('[data-dlg-value]');
    if (v) { ev.preventDefault(); finishDlg(v.getAttribute('data-dlg-value')); }
  });
  // toast
  on('#toast', 'click', (ev) => {
    if (!ev.target.closest('.toast-undo')) return;
    ev.preventDefault();
    ev.stopPropagation();
    hideToast();
    undo();
  });
  // grid and popover
  on('#gridWrap', 'click', onGridClick);
  on('#gridWrap', 'contextmenu', onGridContext);
  on('#gridWrap', 'mousedown', onGridPress);
  on('#gridWrap', 'scroll', () => {
    const w = $('#gridWrap');
    Grid.scroll = { left: w.scrollLeft, top: w.scrollTop };
    if (popOpen() && Date.now() - popPlacedAt > 400) hidePop();
  });
  on('#pop', 'click', onPopClick);
  on('#pop', 'input', onPopInput);
  on('#pop', 'change', onPopChange);
  on('#pop', 'keydown', onPopKey);
  document.addEventListener('mousedown', (ev) => {
    if (!popOpen()) return;
    const t = ev.target;
    if (t.closest && (t.closest('#pop') || t.closest('td.c') || t.closest('.day-h'))) return;
    hidePop();
  });
  document.addEventListener('keydown', onKey);
  document.addEventListener('keydown', onGridKey);
  document.addEventListener('contextmenu', (ev) => {
    if (!(ev.target.closest && ev.target.closest('input, textarea'))) ev.preventDefault();
  });
  window.addEventListener('beforeunload', (ev) => {
    if (!dirty) return;
    save();
    ev.preventDefault();
    ev.returnValue = '';
  });
}

/* ======================================================================================
 * 4. Month grid
 * ==================================================================================== */

/// Records {teamId, day, mid, prev} of quick clears, newest last, at most 50.
const undoStack = [];
const UNDO_MAX = 50;

/// The drawing state of the month grid and of what is drawn with it (the legend, the sidebar,
/// the cell popover): what a drawing may reuse of the one before. `gridReset()` forgets it all.
const Grid = {
  /// "teamId|YYYY-MM" of the month load the grid started, or null
  loadKey: null,
  /// "teamId|year|month" last drawn, for the scroll rule
  drawnKey: null,
  /// the markup parts of the last drawing (`gridParts`) with what they were built from
  /// ({key, ym, showIn, team, days, look}), or null
  last: null,
  /// the table element last put into gridWrap
  node: null,
  /// what changed in the drawn team month since that drawing, as its edits report it
  /// (`touchDay`): the members whose entries changed, and `all` for a change of a whole day
  changed: { mids: new Set(), all: false },
  /// body rows of the last full drawing not yet in the table: {node, rows, from, …}, or null
  rest: null,
  /// true while renderGrid runs (it draws by itself after finishing the rows)
  drawing: false,
  /// the end of a filled cell's markup by the look of its entry (see `cellTail`)
  tails: new Map(),
  /// the template element rows and cells are parsed in
  template: null,
  /// last scroll position of the grid area, kept by its scroll listener (reading it while
  /// drawing would force a layout of the whole table)
  scroll: { left: 0, top: 0 },
  /// pending scroll after the next layout: 'today', a position to restore, or null
  scrollTo: null,
  /// the animation frame that applies it, or 0
  scrollFrame: 0,
  /// the legend's and the sidebar's last drawn markup and what it put into their element
  legend: null,
  sidebar: null,
  /// the cell popover's elements once built: {head, title, sub, st, pF, pT, pN, pWd, pWk, wdText}
  cellPop: null,
};
/// Forgets the drawing state: the next drawing builds the table, the legend, the sidebar and the
/// cell popover anew and scrolls to today (a frame already asked for still runs).
function gridReset() {
  Object.assign(Grid, { loadKey: null, drawnKey: null, last: null, node: null, changed: { mids: new Set(), all: false },
    rest: null, template: null, scroll: { left: 0, top: 0 }, scrollTo: null, legend: null, sidebar: null, cellPop: null });
  Grid.tails.clear();
}
/// Notes a change of a team's days for the row reuse of the next drawing (see `touchDay`).
function gridTouched(t, k, mids) {
  const last = Grid.last;
  if (!last || last.team !== t || String(k).slice(0, 7) !== last.ym) return;
  if (mids === undefined) Grid.changed.all = true;
  else for (const m of mids) Grid.changed.mids.add(m);
}
/// What a drawing's rows show besides the entries: today's date, the settings the hours and
/// quotas follow, and the name, nick, role and active flag of every member. Rows are reused only
/// while it stays the same.
function gridLook(t) {
  const st = settingsOf();
  const out = [todayISO(), st.defFrom, st.defTo, st.lateCounts !== false, st.excusedNeutral !== false];
  for (const m of t.members) out.push(m.id, m.name, m.nick, m.role, m.active !== false);
  return JSON.stringify(out);
}

function viewYm() { return viewY + '-' + pad(viewM + 1); }
function gridMsg(html) { $('#gridWrap').innerHTML = '<div class="grid-msg">' + html + '</div>'; }

/// Column classes of each day of a month.
function dayClasses(days) {
  const today = todayISO();
  return days.map((k, i) => {
    const w = dow(k);
    return 'day' + (w === 0 ? ' sun' : w === 6 ? ' sat' : '') + (w === 1 && i > 0 ? ' wk' : '') +
      (k === today ? ' today' : '');
  });
}

function cellTitle(e) {
  if (!e) return '';
  const parts = [];
  if (e.s && STATUS[e.s]) parts.push(STATUS[e.s].label);
  const tt = timeText(e);
  if (tt) parts.push(tt + ' Uhr');
  if (e.n) parts.push(e.n);
  return parts.join(' · ');
}
function cellInner(e) {
  let h = '';
  const st = e && e.s && STATUS[e.s];
  if (st) h = '<span class="' + st.cls + '">' + st.short + '</span>';
  else if (!e || (!e.f && !e.t)) h = '<span class="none"></span>';
  const tt = timeText(e);
  if (tt) h += '<span class="tm">' + esc(tt) + '</span>';
  return h;
}
const EMPTY_CELL_TAIL = '"><span class="none"></span></td>';

/// The end of a filled cell's markup, from the closing quote of its data-mid: its title and
/// content. Entries that look the same share one string (a month repeats a few of them).
function cellTail(e) {
  const key = tailKeyPart(e.s) && tailKeyPart(e.f) && tailKeyPart(e.t) && (e.n === undefined || typeof e.n === 'string')
    ? e.s + '\u0001' + e.f + '\u0001' + e.t + '\u0001' + e.n : null;
  let h = key === null ? undefined : Grid.tails.get(key);
  if (h === undefined) {
    h = '" title="' + esc(cellTitle(e)) + '">' + cellInner(e) + '</td>';
    if (key === null) return h;
    if (Grid.tails.size >= 2000) Grid.tails.clear();
    Grid.tails.set(key, h);
  }
  return h;
}
/// Whether a status or time can stand in a cell key as it is (no separator inside).
function tailKeyPart(v) {
  return v === undefined || (typeof v === 'string' && v.length <= 8 && !v.includes('\u0001'));
}

/// Markup of the month table of a loaded team month, in parts: `head` (table start, both header
/// rows, tbody start), one string per member row, `foot` (the tfoot) and `footRow` (its row). Pure apart from
/// today's date. With `limit`, only the first `limit` rows are built (the others are null, and
/// `built` tells how many are there); the footer still counts every row.
function gridParts(t, y, m, showInactive, limit, reuse) {
  const days = monthDays(y, m);
  const cls = dayClasses(days);
  const rows = t.members.filter((x) => showInactive || x.active !== false);
  const mids = rows.map((x) => x.id);
  // `reuse` {rows, mids, head, only}: the parts of the last drawing, of which only the rows of
  // the members in `only` may have changed since; the others are taken over as they are.
  if (reuse && (reuse.mids.length !== mids.length || reuse.mids.some((x, i) => x !== mids[i]))) reuse = null;
  const out = ['<table class="grid"><thead><tr class="kw"><th class="namecol" rowspan="2">Spieler</th>'];
  const weeks = reuse ? [] : days.map(isoWeek);
  let i = reuse ? days.length : 0, first = true;
  while (i < days.length) {
    const w = weeks[i];
    let j = i;
    while (j + 1 < days.length && weeks[j + 1] === w) j++;
    out.push('<th class="kw-cell', first ? '' : ' wk', '" colspan="', j - i + 1, '">KW ', w, '</th>');
    first = false;
    i = j + 1;
  }
  out.push('<th class="sumcol h" rowspan="2">Std.</th><th class="sumcol q" rowspan="2">Quote</th></tr><tr class="days">');
  if (!reuse) days.forEach((k, n) => {
    const d = t.days[k];
    const w = dow(k);
    const tip = [WD_LONG[w] + ', ' + fmtDate(k)];
    if (d && d.type) tip.push(d.type);
    if (d && d.note) tip.push(d.note);
    out.push('<th class="day-h ', cls[n], '" data-day="', k, '" title="', esc(tip.join(' · ')),
      '"><span class="wd">', WD[w], '</span><span class="dn">', +k.slice(8), '</span><span class="tg',
      d && d.type ? '' : ' none', '">', esc(d && d.type ? d.type : ''), '&nbsp;</span></th>');
  });
  out.push('</tr></thead><tbody>');
  const head = reuse ? reuse.head : out.join('');
  const rowHtml = [];
  const present = new Array(days.length).fill(0);
  const pre = days.map((k, n) => '<td class="c ' + cls[n] + '" data-day="' + k + '" data-mid="');
  const dayM = days.map((k) => (t.days[k] && t.days[k].m) || null);
  const upto = limit === undefined || limit === null ? rows.length : Math.min(rows.length, limit);
  const count = (id) => {
    for (let n = 0; n < days.length; n++) {
      const e = dayM[n] ? dayM[n][id] : undefined;
      if (e && (e.s === 'a' || e.s === 's')) present[n]++;
    }
  };
  for (let r = upto; r < rows.length; r++) count(rows[r].id);
  for (let r = 0; r < upto; r++) {
    const mem = rows[r];
    if (reuse && reuse.rows[r] != null && !reuse.only.has(mem.id)) {
      count(mem.id);
      rowHtml.push(reuse.rows[r]);
      continue;
    }
    out.length = 0;
    const sub = [mem.nick, mem.role].filter((x) => x).join(' · ');
    out.push('<tr', mem.active === false ? ' class="inactive"' : '', '><td class="namecol"><div class="m-name">',
      esc(mem.name), '</div><div class="m-sub">', esc(sub), '</div></td>');
    const mid = esc(mem.id);
    for (let n = 0; n < days.length; n++) {
      const e = dayM[n] ? dayM[n][mem.id] : undefined;
      if (!e) { out.push(pre[n], mid, EMPTY_CELL_TAIL); continue; }
      if (e.s === 'a' || e.s === 's') present[n]++;
      out.push(pre[n], mid, cellTail(e));
    }
    const st = memberStats(t, mem, days);
    out.push('<td class="sumcol h">', fmtH(st.h), '</td><td class="sumcol q ', rateCls(st.rate), '">',
      pct(st.rate), '</td></tr>');
    rowHtml.push(out.join(''));
  }
  for (let r = upto; r < rows.length; r++) rowHtml.push(null);
  out.length = 0;
  out.push('<tr class="foot"><td class="namecol">Anwesend</td>');
  days.forEach((k, n) => out.push('<td class="', cls[n], '">', present[n] || '', '</td>'));
  out.push('<td class="sumcol h"></td><td class="sumcol q"></td></tr>');
  const footRow = out.join('');
  return { head, rows: rowHtml, foot: '<tfoot>' + footRow + '</tfoot>', footRow, built: upto, mids };
}
/// The whole month table as one markup string.
function gridTable(t, y, m, showInactive) {
  const p = gridParts(t, y, m, showInactive);
  return p.head + p.rows.join('') + '</tbody>' + p.foot + '</table>';
}

/// Draws the grid of the current team and displayed month into gridWrap, or a placeholder.
/// `onlyMids` (optional) names the members whose entries the one change since the last drawing
/// touched (a cell edit): when that drawing is of the same table and no other change was saved
/// since, only their rows and the footer are built again.
function renderGrid(onlyMids) {
  const wrap = $('#gridWrap');
  if (!wrap || !db) return;
  renderLegend();
  const label = $('#monthLabel');
  const lt = MONTHS[viewM] + ' ' + viewY;
  if (label && label.textContent !== lt) label.textContent = lt;
  const t = team();
  if (!t) { wrap.innerHTML = ''; return; }
  const ym = viewYm();
  if (!monthLoaded(t.id, ym)) {
    if (Store.offline) { gridMsg('Offline – dieser Monat ist nicht in der Offline-Kopie.'); return; }
    gridMsg('Lädt ' + MONTHS[viewM] + ' …');
    const key = t.id + '|' + ym;
    if (Grid.loadKey === key) return;
    Grid.loadKey = key;
    const tid = t.id;
    const stillShown = () => currentTeamId === tid && currentTab === 'grid' && currentView === 'team';
    Promise.resolve().then(() => storeEnsureMonth(t, ym)).then(() => {
      if (Grid.loadKey === key) Grid.loadKey = null;
      if (stillShown()) renderGrid();
    }, (e) => {
      if (Grid.loadKey === key) Grid.loadKey = null;
      if (stillShown() && viewYm() === ym) gridMsg('⚠ ' + esc(e && e.message));
    });
    return;
  }
  if (!t.members.length) {
    wrap.innerHTML = '<div class="grid-empty"><p>Dieses Team hat noch keine Mitglieder.</p>' +
      '<button type="button" class="btn primary" data-go-tab="members">Mitglieder hinzufügen</button></div>';
    return;
  }
  const inactive = $('#showInactive');
  const key = t.id + '|' + viewY + '|' + viewM;
  // a team or month coming on screen builds only the rows drawn at once (see below)
  const first = key !== Grid.drawnKey ? gridFirstRows() : Infinity;
  const showIn = !!(inactive && inactive.checked);
  const look = gridLook(t);
  const prev = Grid.last;
  const ch = Grid.changed;
  // Rows are taken over from the last drawing when it shows the same team month with the same
  // look and the model changed since only in entries of members whose rows are built again:
  // those the caller names and those its edits reported (gridParts itself checks that the rows
  // are those of the same members in the same order).
  const reuse = onlyMids && prev && prev.key === key && prev.showIn === showIn && prev.team === t &&
    prev.days === t.days && prev.look === look && !ch.all && prev.built === prev.rows.length
    ? { rows: prev.rows, mids: prev.mids, head: prev.head, only: new Set([...onlyMids, ...ch.mids]) } : null;
  const parts = gridParts(t, viewY, viewM, showIn, first === Infinity ? undefined : first, reuse);
  Object.assign(parts, { key, ym, showIn, team: t, days: t.days, look });
  Grid.drawing = true;
  try { finishGridRows(); } finally { Grid.drawing = false; }
  const last = Grid.last;
  const tbl = wrap.firstChild;
  const changed = [];
  const same = parts.built === parts.rows.length && last && tbl && tbl === Grid.node && last.head === parts.head &&
    last.rows.length === parts.rows.length && tbl.tBodies[0] &&
    tbl.tBodies[0].rows.length === parts.rows.length && tbl.tFoot;
  if (same) parts.rows.forEach((r, i) => { if (r !== last.rows[i]) changed.push(i); });
  if (same && changed.length <= Math.max(2, parts.rows.length / 4)) {
    // Same month, days and rows: only the rows (and the footer) whose markup changed are
    // parsed again, so an edit or a poll does not rebuild the whole table.
    const body = tbl.tBodies[0];
    for (const i of changed) patchRow(body.rows[i], parts.rows[i], last.rows[i]);
    if (parts.foot !== last.foot) patchRow(tbl.tFoot.rows[0], parts.footRow, last.footRow);
  } else {
    // A team or month coming on screen: the rows that fit in the window are drawn now, the
    // rest right after the next paint, so the first picture does not wait for rows below
    // the fold. A redraw of what is on screen keeps all rows (and the scroll position).
    const now = parts.rows.length > first ? parts.rows.slice(0, first) : parts.rows;
    const html = parts.head + now.join('') + '</tbody>' + parts.foot + '</table>';
    if (now !== parts.rows && tbl && tbl === Grid.node) {
      // The window's rows fill the grid frame, so the previous table, put below the new
      // one, is out of sight; taking it apart waits until after the paint as well. Its cells
      // take no clicks (see gridCell).
      for (let n = wrap.childNodes.length - 1; n > 0; n--) wrap.removeChild(wrap.childNodes[n]);
      wrap.insertAdjacentHTML('afterbegin', html);
    } else {
      wrap.innerHTML = html;
    }
    Grid.node = wrap.firstChild;
    if (now !== parts.rows) {
      Grid.rest = { node: Grid.node, rows: parts.rows, from: first, t, y: viewY, m: viewM, showIn };
      afterNextPaint(finishGridRows);
    }
  }
  Grid.last = parts;
  Grid.changed = { mids: new Set(), all: false };
  if (key !== Grid.drawnKey) {
    Grid.drawnKey = key;
    Grid.scrollTo = 'today';
  } else if (Grid.scrollTo !== 'today') {
    Grid.scrollTo = { left: Grid.scroll.left, top: Grid.scroll.top };
  }
  scheduleGridScroll();
  markGridFocus();
}

/// Makes el's attributes those of model (same element type).
function syncAttrs(el, model) {
  for (const at of [...el.attributes]) if (!model.hasAttribute(at.name)) el.removeAttribute(at.name);
  for (const at of model.attributes) if (el.getAttribute(at.name) !== at.value) el.setAttribute(at.name, at.value);
}
/// Makes the node `a` equal to the parsed node `b` of the same type and name: attributes and text
/// are set where they differ, children of the same kinds are made equal one by one, other
/// children are replaced by b's (which are moved, not copied). Only what differs is touched, so
/// the browser lays out only the boxes whose content changed.
function patchNode(a, b) {
  if (a.nodeType !== 1) { if (a.nodeValue !== b.nodeValue) a.nodeValue = b.nodeValue; return; }
  syncAttrs(a, b);
  const ac = a.childNodes, bc = b.childNodes;
  let alike = ac.length === bc.length;
  for (let i = 0; alike && i < ac.length; i++) alike = ac[i].nodeType === bc[i].nodeType && ac[i].nodeName === bc[i].nodeName;
  if (!alike) { a.replaceChildren(...bc); return; }
  for (let i = 0; i < ac.length; i++) if (!ac[i].isEqualNode(bc[i])) patchNode(ac[i], bc[i]);
}
/// Makes the table row `row` equal to the row markup `html`, touching only what differs, so a
/// one-cell edit does not make the browser lay out a whole new row. With `was`, the markup the
/// row was drawn from, only the cells whose markup differs are parsed and compared.
function patchRow(row, html, was) {
  const tpl = Grid.template || (Grid.template = document.createElement('template'));
  if (was !== undefined) {
    // cell markup ends with "</td>", which no escaped text contains
    const a = was.split('</td>'), b = html.split('</td>');
    if (a.length === b.length && a.length === row.cells.length + 1 && a[0] === b[0] && a[a.length - 1] === b[b.length - 1]) {
      for (let i = 1; i < b.length - 1; i++) {
        if (a[i] === b[i]) continue;
        tpl.innerHTML = '<table><tbody><tr>' + b[i] + '</td></tr></tbody></table>';
        const nc = tpl.content.querySelector('td, th');
        const cur = row.cells[i];
        if (!nc || nc.tagName !== cur.tagName) { tpl.innerHTML = ''; return patchRow(row, html); }
        patchNode(cur, nc);
      }
      tpl.innerHTML = '';
      return;
    }
  }
  tpl.innerHTML = '<table><tbody>' + html + '</tbody></table>';
  const nr = tpl.content.querySelector('tr');
  if (!nr || nr.cells.length !== row.cells.length) { row.outerHTML = html; return; }
  syncAttrs(row, nr);
  for (let i = 0; i < nr.cells.length; i++) {
    const a = row.cells[i], b = nr.cells[i];
    if (a.isEqualNode(b)) continue;
    if (a.tagName !== b.tagName) { a.outerHTML = b.outerHTML; continue; }
    patchNode(a, b);
  }
  tpl.innerHTML = '';
}

/// Height of a member row and the least height the page keeps off the grid frame, in pixels
/// (the cell height and the frame's max-height of the style sheet).
const GRID_ROW_PX = 38;
const GRID_FRAME_OFF_PX = 250;
/// Least height of the table's two header rows and its footer row, in pixels (≈ 97 drawn).
const GRID_HEAD_PX = 90;
/// How many body rows a first drawing puts in at once: at least the rows the grid frame can
/// show (its height is at most the window's less the page around it, less the header and
/// footer rows that stay in view).
function gridFirstRows() {
  return Math.max(8, Math.ceil(((window.innerHeight || 0) - GRID_FRAME_OFF_PX - GRID_HEAD_PX) / GRID_ROW_PX) + 1);
}
/// Runs fn after the next paint (a frame, then a task), or soon where frames are not drawn.
function afterNextPaint(fn) {
  if (typeof window.requestAnimationFrame === 'function') window.requestAnimationFrame(() => setTimeout(fn, 0));
  else setTimeout(fn, 0);
}
/// Puts the rows a first drawing left for later into its table, if that table is still shown.
function finishGridRows() {
  const rest = Grid.rest;
  Grid.rest = null;
  if (!rest || rest.node !== Grid.node || !rest.node.isConnected) return;
  const wrap = rest.node.parentNode;
  while (rest.node.nextSibling) wrap.removeChild(rest.node.nextSibling);   // the previous table
  const body = rest.node.tBodies[0];
  if (!body || body.rows.length !== rest.from) return;
  if (rest.rows.length > rest.from && rest.rows[rest.from] === null) {
    // the rows' markup is built now, from the model as it is; a team whose rows changed
    // meanwhile is drawn again in full
    const p = gridParts(rest.t, rest.y, rest.m, rest.showIn);
    if (p.rows.length !== rest.rows.length || Grid.last !== null && Grid.last.rows !== rest.rows) {
      Grid.last = null;
      if (!Grid.drawing) renderGrid();
      return;
    }
    for (let i = rest.from; i < p.rows.length; i++) rest.rows[i] = p.rows[i];
  }
  body.insertAdjacentHTML('beforeend', rest.rows.slice(rest.from).join(''));
  if (Grid.last && Grid.last.rows === rest.rows) Grid.last.built = rest.rows.length;
}

function scheduleGridScroll() {
  if (Grid.scrollFrame) return;
  const raf = window.requestAnimationFrame || ((fn) => setTimeout(fn, 0));
  Grid.scrollFrame = raf(applyGridScroll) || 1;
}
/// Runs before the next paint: scrolls to today's column on a first drawing, else keeps the view.
function applyGridScroll() {
  Grid.scrollFrame = 0;
  const wrap = $('#gridWrap');
  const to = Grid.scrollTo;
  Grid.scrollTo = null;
  if (!wrap || !to) return;
  if (to === 'today') {
    const th = wrap.querySelector('.day-h.today');
    wrap.scrollLeft = th ? Math.max(0, th.offsetLeft - 260) : 0;
    wrap.scrollTop = 0;
  } else {
    if (wrap.scrollLeft !== to.left) wrap.scrollLeft = to.left;
    if (wrap.scrollTop !== to.top) wrap.scrollTop = to.top;
  }
  Grid.scroll = { left: wrap.scrollLeft, top: wrap.scrollTop };
}

function renderLegend() {
  const el = $('#legend');
  if (!el) return;
  const html = STATUS_KEYS.map((k) => '<span class="lg"><span class="' + STATUS[k].cls + '">' +
    STATUS[k].short + '</span> ' + STATUS[k].label + '</span>').join('') +
    '<span class="lg"><span class="lg-box" style="border:1px dashed #555"></span> Leer</span>' +
    '<span class="lg"><span class="lg-box" style="background:var(--sunH)"></span> Sonntag</span>';
  // every grid redraw asks for the legend: the same markup is not parsed and laid out again
  const last = Grid.legend;
  if (last && last.el === el && last.html === html && last.first === el.firstChild &&
      last.count === el.childElementCount) return;
  el.innerHTML = html;
  Grid.legend = { el, html, first: el.firstChild, count: el.childElementCount };
}

function updateHint() {
  const el = $('#gridHint');
  if (!el) return;
  el.innerHTML = db && db.settings && db.settings.quickMode
    ? '<b>Schnellmodus:</b> Klick schaltet ✓ → ✗ → E → leer · <b>Rechtsklick</b> für Uhrzeit von/bis · ' +
      '<b>Strg + Klick</b>: Feld sofort leeren · Strg+Z: rückgängig'
    : '<b>Klick auf ein Feld</b>: Status wählen und optional Uhrzeit von/bis eintragen (z. B. ab 18 bis 22) · ' +
      '<b>Strg + Klick</b> (links oder rechts): Feld sofort leeren · Strg+Z: rückgängig · ' +
      'Klick auf einen Tag: Art/Notiz und ganze Spalte';
}

/// Quick mode: the entry after one click on a cell holding e.
function cycleEntry(e) {
  let pos = CYCLE.indexOf((e && e.s) || '');
  if (pos < 0) pos = 0;
  const s = CYCLE[(pos + 1) % CYCLE.length];
  const ne = Object.assign({}, e || {});
  if (s) ne.s = s; else delete ne.s;
  if (s === 'x' || s === 'e') { delete ne.f; delete ne.t; }
  return ne;
}

/// The element matching sel around the event's target, if it belongs to the table on screen
/// (not to a previous table still waiting to be taken apart).
function gridCell(ev, sel) {
  const el = ev.target.closest(sel);
  return el && (!Grid.node || !Grid.node.isConnected || Grid.node.contains(el)) ? el : null;
}
function onGridClick(ev) {
  const go = ev.target.closest('[data-go-tab]');
  if (go) { switchTab(go.dataset.goTab); return; }
  const cell = gridCell(ev, 'td.c[data-mid]');
  const dh = cell ? null : gridCell(ev, '.day-h[data-day]');
  if (!cell && !dh) return;
  if (!guardEdit()) return;
  if (dh) { ev.stopPropagation(); openDayPop(dh); return; }
  hidePop();
  if (ev.ctrlKey || ev.metaKey) { quickClear(cell); return; }
  if (!db.settings.quickMode || ev.shiftKey) { openCellPop(cell); return; }
  const t = team();
  const { day, mid } = cell.dataset;
  setEntry(t, day, mid, cycleEntry(entry(t, day, mid)));
  scheduleSave();
  renderGrid([mid]);
}
function onGridContext(ev) {
  const cell = gridCell(ev, 'td.c[data-mid]');
  if (!cell) return;
  ev.preventDefault();
  if (!guardEdit()) return;
  hidePop();
  if (ev.ctrlKey || ev.metaKey) quickClear(cell);
  else openCellPop(cell);
}

const START_CHIPS = ['16:00', '17:00', '18:00', '19:00', '20:00'];
const END_CHIPS = ['21:00', '22:00', '23:00', '00:00'];
function statusButtons(attr, sel) {
  return STATUS_KEYS.map((k) => '<button type="button" class="st-btn' + (k === sel ? ' sel' : '') +
    '" ' + attr + '="' + k + '"><span class="' + STATUS[k].cls + '">' + STATUS[k].short + '</span> ' +
    STATUS[k].label + '</button>').join('');
}

/// A time field that shows HH:MM on the 24-hour clock in every browser locale (a native time
/// input follows the browser's own locale, not the page's, and may show 12 hours).
function timeField(id, value) {
  return '<input type="text" id="' + id + '" class="time-in" inputmode="numeric" maxlength="5" ' +
    'placeholder="HH:MM" autocomplete="off" spellcheck="false" value="' + esc(value || '') + '">';
}

/// The cell popover's content in #pop, built once and kept while nothing else replaced it: an
/// opening then only changes the texts and values that differ, so the browser does not parse
/// and lay out the whole popover anew at every click on a cell.
function cellPopContent(p) {
  if (Grid.cellPop && p.firstChild === Grid.cellPop.head && Grid.cellPop.head.isConnected) return Grid.cellPop;
  p.innerHTML = '<div class="pop-head"><div class="pop-title"></div><div class="pop-sub"></div></div>' +
    '<div class="pop-st">' + statusButtons('data-st', null) + '</div>' +
    '<div class="pop-lbl">Uhrzeit (optional) – oder einfach oben einen Status anklicken</div>' +
    '<div class="row2"><label>Von' + timeField('pF', '') + '</label><label>Bis' + timeField('pT', '') +
      '</label></div>' +
    '<div class="chips">' + START_CHIPS.map((c) => '<button type="button" class="chip" data-from="' + c +
      '">ab ' + shortT(c) + '</button>').join('') + '</div>' +
    '<div class="chips">' + END_CHIPS.map((c) => '<button type="button" class="chip" data-to="' + c +
      '">bis ' + (c === '00:00' ? '24' : shortT(c)) + '</button>').join('') + '</div>' +
    '<input type="text" id="pN" maxlength="80" placeholder="Notiz (optional)" value="">' +
    '<label class="chk"><input type="checkbox" id="pWd"> </label>' +
    '<label class="chk"><input type="checkbox" id="pWk"> Für die ganze Woche (Mo–So) übernehmen</label>' +
    '<div class="pop-actions"><button type="button" class="btn danger left" data-act="clear">Leeren</button>' +
    '<button type="button" class="btn ghost" data-act="cancel">Abbrechen</button>' +
    '<button type="button" class="btn primary" data-act="save">Speichern</button></div>';
  const q = (sel) => p.querySelector(sel);
  const pWd = q('#pWd');
  Grid.cellPop = {
    head: p.firstChild, title: q('.pop-title'), sub: q('.pop-sub'), st: [...p.querySelectorAll('[data-st]')],
    pF: q('#pF'), pT: q('#pT'), pN: q('#pN'), pWd, pWk: q('#pWk'), wdText: pWd.nextSibling,
  };
  return Grid.cellPop;
}
function setText(el, text) { if (el.textContent !== text) el.textContent = text; }
function setValue(el, v) { if (el.value !== v) el.value = v; }

/// Opens the cell popover for the cell's member and day.
function openCellPop(cell) {
  const t = team();
  if (!t) return;
  const { day, mid } = cell.dataset;
  const mem = t.members.find((x) => x.id === mid);
  if (!mem) return;
  const cur = entry(t, day, mid);
  const work = cur ? JSON.parse(JSON.stringify(cur)) : {};
  const w = dow(day);
  const p = $('#pop');
  const el = cellPopContent(p);
  setText(el.title, mem.name);
  setText(el.sub, WD_LONG[w] + ', ' + fmtDate(day));
  for (const b of el.st) if (b.classList.contains('sel') !== (b.dataset.st === work.s)) b.classList.toggle('sel');
  for (const [f, v] of [[el.pF, work.f], [el.pT, work.t], [el.pN, work.n]]) {
    setValue(f, v || '');
    if (f.classList.contains('bad')) f.classList.remove('bad');
  }
  el.pWd.checked = false;
  el.pWk.checked = false;
  const wd = ' Für alle ' + WD_LONG[w] + 'e im ' + MONTHS[viewM] + ' übernehmen';
  if (el.wdText.nodeValue !== wd) el.wdText.nodeValue = wd;
  const ctx = { kind: 'cell', tid: t.id, day, mid, work, ym: viewYm(), busy: false };
  popCtx = ctx;
  placePop(cell);
  // (not when the user is typing in another of its fields already)
  setTimeout(() => {
    if (popCtx !== ctx || fieldFocusedIn($('#pop'))) return;
    const f = $('#pF');
    if (f) f.focus({ preventScroll: true });
  }, 20);
}

/// Opens the day popover for a day of the current team.
function openDayPop(th) {
  const t = team();
  if (!t) return;
  const day = th.dataset.day;
  const d = t.days[day] || {};
  const p = $('#pop');
  p.innerHTML = '<div class="pop-head"><div class="pop-title">' + WD_LONG[dow(day)] + ', ' + fmtDate(day) +
    '</div><div class="pop-sub">Gilt für die ganze Spalte</div></div>' +
    '<label>Art<select id="dY"><option value="">–</option>' + db.types.map((x) => '<option value="' +
      esc(x) + '"' + (x === d.type ? ' selected' : '') + '>' + esc(x) + '</option>').join('') + '</select></label>' +
    '<label>Notiz<input type="text" id="dN" maxlength="80" placeholder="z. B. Gegner" value="' +
      esc(d.note || '') + '"></label>' +
    '<div class="pop-lbl">Alle leeren Felder (aktive Spieler) setzen auf:</div>' +
    '<div class="pop-st">' + statusButtons('data-fill', null) + '</div>' +
    '<div class="pop-actions"><button type="button" class="btn danger left" data-act="clearcol">Spalte leeren</button>' +
    '<button type="button" class="btn ghost" data-act="cancel">Abbrechen</button>' +
    '<button type="button" class="btn primary" data-act="ok">OK</button></div>';
  if (!db.types.includes(d.type)) $('#dY').value = '';
  popCtx = { kind: 'day', tid: t.id, day };
  placePop(th);
}

/// The days a cell-popover commit applies to.
function targetDays(day, allWeekday, wholeWeek) {
  const set = new Set([day]);
  if (allWeekday) {
    const w = dow(day);
    for (const k of monthDays(viewY, viewM)) if (dow(k) === w) set.add(k);
  }
  if (wholeWeek) for (const k of weekDays(day)) set.add(k);
  return [...set].sort();
}

function presentRule(ctx) {
  if (!ctx.work.s || ctx.work.s === 'x' || ctx.work.s === 'e') setWorkStatus(ctx, 'a');
}
function setWorkStatus(ctx, s) {
  ctx.work.s = s;
  for (const b of document.querySelectorAll('#pop [data-st]')) b.classList.toggle('sel', b.dataset.st === s);
}

/// Applies the cell popover to its target days (or clears them).
async function commitCellPop(clear) {
  const ctx = popCtx;
  if (!ctx || ctx.kind !== 'cell' || ctx.busy) return;
  let ne = null;
  if (!clear) {
    ne = {};
    const fIn = $('#pF'), tIn = $('#pT');
    const f = normTime(fIn.value), to = normTime(tIn.value), n = $('#pN').value.trim();
    fIn.classList.toggle('bad', f === null);
    tIn.classList.toggle('bad', to === null);
    if (f === null || to === null) {
      toast('Uhrzeit bitte als HH:MM (24 Stunden) eingeben, z. B. 18:30');
      (f === null ? fIn : tIn).focus();
      return;
    }
    fIn.value = f;
    tIn.value = to;
    if (ctx.work.s) ne.s = ctx.work.s;
    if (f) ne.f = f;
    if (to) ne.t = to;
    if (n) ne.n = n;
    if ((ne.f || ne.t) && !ne.s) ne.s = 'a';
    if (!hasField(ne)) ne = null;
  }
  const targets = targetDays(ctx.day, $('#pWd').checked, $('#pWk').checked);
  const t = teamById(ctx.tid);
  if (!t) { hidePop(); return; }
  ctx.busy = true;
  try {
    for (const ym of [...new Set(targets.map((k) => k.slice(0, 7)))]) {
      if (!monthLoaded(t.id, ym)) await storeEnsureMonth(t, ym);
    }
  } catch (e) {
    ctx.busy = false;
    toast('Konnte nicht alle Tage laden: ' + (e && e.message));
    return;
  }
  ctx.busy = false;
  if (popCtx !== ctx) return;                      // closed meanwhile
  const t2 = teamById(ctx.tid);
  if (!t2) { hidePop(); return; }
  for (const k of targets) setEntry(t2, k, ctx.mid, ne ? JSON.parse(JSON.stringify(ne)) : null);
  hidePop();
  scheduleSave();
  renderGrid([ctx.mid]);
  renderSidebar();
  if (targets.length > 1) toast(targets.length + ' Tage ' + (ne ? 'eingetragen' : 'geleert'));
}

/// Stores the day popover's type and note into the day record.
function storeDayInfo(t, day) {
  const d = t.days[day] || (t.days[day] = { m: {} });
  if (!d.m) d.m = {};
  const type = $('#dY').value, note = $('#dN').value.trim();
  if (type) d.type = type; else delete d.type;
  if (note) d.note = note; else delete d.note;
  touchDay(t, day);
  cleanupDay(t, day);
}

function onPopClick(ev) {
  const ctx = popCtx;
  if (!ctx) return;
  const b = ev.target.closest('button');
  if (!b) return;
  if (ctx.kind === 'cell') {
    if (b.dataset.st) {
      const s = b.dataset.st;
      setWorkStatus(ctx, s);
      const quiet = !$('#pF').value && !$('#pT').value && !$('#pN').value.trim() &&
        !$('#pWd').checked && !$('#pWk').checked;
      if (quiet) { commitCellPop(false); return; }
      if (s === 'x' || s === 'e') { $('#pF').value = ''; $('#pT').value = ''; }
      return;
    }
    if (b.dataset.from) { $('#pF').value = b.dataset.from; presentRule(ctx); return; }
    if (b.dataset.to) { $('#pT').value = b.dataset.to; presentRule(ctx); return; }
    if (b.dataset.act === 'save') commitCellPop(false);
    else if (b.dataset.act === 'clear') commitCellPop(true);
    else if (b.dataset.act === 'cancel') hidePop();
    return;
  }
  const t = teamById(ctx.tid);
  if (!t) { hidePop(); return; }
  if (b.dataset.fill) {
    storeDayInfo(t, ctx.day);
    let n = 0;
    for (const m of t.members) {
      if (m.active === false || entry(t, ctx.day, m.id)) continue;
      setEntry(t, ctx.day, m.id, { s: b.dataset.fill });
      n++;
    }
    hidePop();
    scheduleSave();
    renderGrid();
    toast(n + ' Felder gesetzt');
    return;
  }
  if (b.dataset.act === 'ok') { dayOk(t, ctx.day); return; }
  if (b.dataset.act === 'cancel') { hidePop(); return; }
  if (b.dataset.act === 'clearcol') {
    const day = ctx.day, tid = t.id;
    hidePop();
    confirmDlg('Spalte leeren?', 'Alle Einträge vom ' + fmtDate(day) + ' in diesem Team werden gelöscht.',
      'Leeren', 'Abbrechen', true).then((yes) => {
      const tt = teamById(tid);
      if (!yes || !tt) return;
      delete tt.days[day];
      touchDay(tt, day);
      scheduleSave();
      renderGrid();
    });
  }
}
function dayOk(t, day) {
  storeDayInfo(t, day);
  hidePop();
  scheduleSave();
  renderGrid();
}
function onPopInput(ev) {
  const ctx = popCtx;
  if (ctx && ctx.kind === 'cell' && (ev.target.id === 'pF' || ev.target.id === 'pT')) {
    ev.target.classList.remove('bad');
    presentRule(ctx);
  }
}
/// A time field left with a time in another form shows it as HH:MM.
function onPopChange(ev) {
  const el = ev.target;
  if (!popCtx || popCtx.kind !== 'cell' || (el.id !== 'pF' && el.id !== 'pT')) return;
  const v = normTime(el.value);
  if (v === null) el.classList.add('bad');
  else el.value = v;
}
function onPopKey(ev) {
  const ctx = popCtx;
  if (!ctx) return;
  if (ev.key === 'Escape') { ev.preventDefault(); hidePop(); return; }
  // Enter commits, also from a chip or status button that has the focus; on the action
  // buttons it runs their own action.
  if (ev.key !== 'Enter' || (ev.target.closest && ev.target.closest('[data-act]'))) return;
  ev.preventDefault();
  if (ctx.kind === 'cell') commitCellPop(false);
  else { const t = teamById(ctx.tid); if (t) dayOk(t, ctx.day); else hidePop(); }
}

/// Ctrl+click: removes a cell's entry at once, undoable.
function quickClear(cell) {
  const t = team();
  if (!t) return;
  const { day, mid } = cell.dataset;
  const e = entry(t, day, mid);
  if (!e) return;
  undoStack.push({ teamId: t.id, day, mid, prev: JSON.parse(JSON.stringify(e)) });
  while (undoStack.length > UNDO_MAX) undoStack.shift();
  setEntry(t, day, mid, null);
  scheduleSave();
  renderGrid([mid]);
  renderSidebar();
  toastUndo('Feld geleert');
}

/// Puts the newest quick-cleared entry back.
async function undo() {
  const rec = undoStack.pop();
  if (!rec) { toast('Nichts zum Rückgängigmachen'); return; }
  const t = teamById(rec.teamId);
  if (!t) return;
  if (!canEdit(t)) { toast('Du hast für dieses Team nur Leserechte.'); return; }
  const ym = rec.day.slice(0, 7);
  if (!monthLoaded(t.id, ym)) {
    // The month was dropped since (a new sign-in); restoring into an unloaded month would
    // never be saved, so load it first.
    try { await storeEnsureMonth(t, ym); } catch (e) {
      undoStack.push(rec);
      toast('Fehler: ' + (e && e.message));
      return;
    }
  }
  setEntry(teamById(rec.teamId) || t, rec.day, rec.mid, JSON.parse(JSON.stringify(rec.prev)));
  scheduleSave();
  render();
  toast('Wiederhergestellt');
}

/* ---- keyboard entry ---- */

/// The cell the keys work on, {tid, day, mid}, or null: set by a press on a cell and moved by
/// the arrow keys.
let gridFocus = null;
/// The cell element that carries the visible focus (class `kf`), or null.
let gridFocusEl = null;
/// Status keys: the digits 1–4 and the letters of the statuses.
const KEY_STATUS = { 1: 'a', 2: 'x', 3: 'e', 4: 's', a: 'a', x: 'x', e: 'e', s: 's' };
const KEY_MOVES = { arrowleft: [0, -1], arrowright: [0, 1], arrowup: [-1, 0], arrowdown: [1, 0] };

/// Member ids of the grid's rows, in the order drawn.
function gridRowIds(t) {
  const inactive = $('#showInactive');
  const all = !!(inactive && inactive.checked);
  return t.members.filter((x) => all || x.active !== false).map((x) => x.id);
}
/// The table cell of focus record f in the grid on screen, or null.
function focusCellOf(f) {
  const t = team();
  const tbl = $('#gridWrap table.grid');
  if (!f || !t || f.tid !== t.id || !tbl || !tbl.tBodies[0]) return null;
  const r = gridRowIds(t).indexOf(f.mid);
  const d = monthDays(viewY, viewM).indexOf(f.day);
  const row = r >= 0 && d >= 0 ? tbl.tBodies[0].rows[r] : null;
  const c = row && row.cells[d + 1];
  return c && c.dataset.day === f.day && c.dataset.mid === f.mid ? c : null;
}
/// Puts the visible focus on the focus record's cell (when the keys are in use), off elsewhere.
/// Runs after every drawing of the grid, which may have replaced or patched the cell.
function markGridFocus() {
  const wrap = $('#gridWrap');
  const el = wrap && wrap.classList.contains('kbd') ? focusCellOf(gridFocus) : null;
  if (gridFocusEl && gridFocusEl !== el) gridFocusEl.classList.remove('kf');
  if (el && !el.classList.contains('kf')) el.classList.add('kf');
  gridFocusEl = el;
}
/// A press on a member cell makes it the keys' cell; the visible focus waits for a key.
function onGridPress(ev) {
  const cell = gridCell(ev, 'td.c[data-mid]');
  const t = team();
  $('#gridWrap').classList.remove('kbd');
  gridFocus = cell && t ? { tid: t.id, day: cell.dataset.day, mid: cell.dataset.mid } : gridFocus;
  markGridFocus();
}
/// The focus record moved by rows dr and days dd within the grid on screen (kept at its edges);
/// a record of another team or month starts on the first row, at today or the first day.
function movedFocus(f, dr, dd) {
  const t = team();
  const rows = gridRowIds(t);
  const days = monthDays(viewY, viewM);
  if (!rows.length) return null;
  let r = f && f.tid === t.id ? rows.indexOf(f.mid) : -1;
  let d = f && f.tid === t.id ? days.indexOf(f.day) : -1;
  if (r < 0 || d < 0) {
    if (r < 0) r = 0;
    if (d < 0) d = f && f.tid === t.id ? Math.min(days.length, +f.day.slice(8)) - 1 : Math.max(0, days.indexOf(todayISO()));
    return { tid: t.id, day: days[d], mid: rows[r] };
  }
  r = Math.max(0, Math.min(rows.length - 1, r + dr));
  d = Math.max(0, Math.min(days.length - 1, d + dd));
  return { tid: t.id, day: days[d], mid: rows[r] };
}
/// Scrolls the grid area so that cell c is not hidden under the sticky name, sum, header or
/// footer cells.
function revealCell(c) {
  const w = $('#gridWrap');
  const tbl = c.closest('table');
  const row = c.parentNode;
  const wr = w.getBoundingClientRect(), cr = c.getBoundingClientRect();
  const nameW = row.cells[0].getBoundingClientRect().width;
  const sumW = row.cells[row.cells.length - 1].getBoundingClientRect().width +
    row.cells[row.cells.length - 2].getBoundingClientRect().width;
  const headH = tbl.tHead ? tbl.tHead.getBoundingClientRect().height : 0;
  const footH = tbl.tFoot ? tbl.tFoot.getBoundingClientRect().height : 0;
  const left = wr.left + w.clientLeft, top = wr.top + w.clientTop;
  if (cr.left < left + nameW) w.scrollLeft -= left + nameW - cr.left;
  else if (cr.right > left + w.clientWidth - sumW) w.scrollLeft += cr.right - (left + w.clientWidth - sumW);
  if (cr.top < top + headH) w.scrollTop -= top + headH - cr.top;
  else if (cr.bottom > top + w.clientHeight - footH) w.scrollTop += cr.bottom - (top + w.clientHeight - footH);
  // the next drawing keeps this position (the scroll event comes only with the next frame)
  Grid.scroll = { left: w.scrollLeft, top: w.scrollTop };
}
/// Sets status s on a cell from the keyboard: the entry keeps its note (and, unless absent or
/// excused, its times); the entry it replaces can be brought back with Strg+Z.
function keyStatus(cell, s) {
  const t = team();
  const { day, mid } = cell.dataset;
  const old = entry(t, day, mid);
  if (old && old.s === s && (s === 'a' || s === 's' || (!old.f && !old.t))) return;
  const ne = Object.assign({}, old || {}, { s });
  if (s === 'x' || s === 'e') { delete ne.f; delete ne.t; }
  undoStack.push({ teamId: t.id, day, mid, prev: old ? JSON.parse(JSON.stringify(old)) : null });
  while (undoStack.length > UNDO_MAX) undoStack.shift();
  setEntry(t, day, mid, ne);
  scheduleSave();
  renderGrid([mid]);
}
/// Keys of the month grid, while its tab is shown and the focus is on the page or the grid (not
/// in a field, the popover or a dialog): arrows move the focus, 1–4 or A/X/E/S set a status,
/// Delete or Backspace clear the cell (undoable), Enter opens the cell popover. Editing keys
/// pass the same rights check as a click.
function onGridKey(ev) {
  if (ev.ctrlKey || ev.metaKey || ev.altKey || ev.defaultPrevented) return;
  if (currentView !== 'team' || currentTab !== 'grid' || dlgOpen() || popOpen()) return;
  const tg = ev.target;
  const wrap = $('#gridWrap');
  if (!wrap || !(tg === document.body || tg === document.documentElement || wrap.contains(tg))) return;
  const k = (ev.key || '').toLowerCase();
  const move = KEY_MOVES[k];
  const st = KEY_STATUS[k];
  const clear = k === 'delete' || k === 'backspace';
  if (!move && !st && !clear && k !== 'enter') return;
  const t = team();
  if (!t || !$('#gridWrap table.grid')) return;
  finishGridRows();
  if (move) {
    ev.preventDefault();
    gridFocus = movedFocus(gridFocus, move[0], move[1]);
    wrap.classList.add('kbd');
    markGridFocus();
    if (gridFocusEl) revealCell(gridFocusEl);
    return;
  }
  const cell = focusCellOf(gridFocus);
  if (!cell) return;
  ev.preventDefault();
  wrap.classList.add('kbd');
  markGridFocus();
  if (!guardEdit()) return;
  if (st) keyStatus(cell, st);
  else if (clear) quickClear(cell);
  else openCellPop(cell);
}

/* ======================================================================================
 * 5. Categories, teams and members
 * ==================================================================================== */

// The sidebar's category and team dialogs, the members tab with its form and table, and the
// links of members to user accounts. Every change is made to `db` in place, then saved
// (`scheduleSave`) and drawn (`render`); deleted categories, teams and members reach the cloud
// through the synchronisation of the store.

/// Markup of the colour choice: one round button per entry of COLORS, `sel` preselected (none
/// when it is not among them). `pickedColor()` reads the choice back.
function colorPicker(sel) {
  return '<div class="color-pick" role="radiogroup" aria-label="Farbe">' + COLORS.map((c) =>
    '<label class="swatch" title="' + c + '"><input type="radio" name="fColor" value="' + c + '"' +
    (c === sel ? ' checked' : '') + '><span style="background:' + c + '"></span></label>').join('') + '</div>';
}
/// The colour chosen in the open dialog's picker, or null.
function pickedColor() {
  const r = $('#dlgBody input[name="fColor"]:checked');
  return r ? r.value : null;
}
/// Markup of the category selection `fCat`: every category in model order, `selId` selected.
function catSelect(selId) {
  return '<select id="fCat">' + db.categories.map((c) => '<option value="' + esc(c.id) + '"' +
    (c.id === selId ? ' selected' : '') + '>' + esc(c.name) + '</option>').join('') + '</select>';
}
/// Markup of the right selection `fPerm`: "view" unless the current right is "lead".
function permSelect(cur) {
  return '<select id="fPerm"><option value="view"' + (cur === 'lead' ? '' : ' selected') +
    '>Spieler (sieht das Team)</option><option value="lead"' + (cur === 'lead' ? ' selected' : '') +
    '>Teamleiter (darf eintragen)</option></select>';
}
/// The trimmed text of a required dialog field; when it is blank the field says so and the
/// dialog stays open (the handler then answers false).
function filledText(el) {
  const v = el.value.trim();
  if (v) return v;
  el.value = '';
  if (typeof el.reportValidity === 'function') el.reportValidity();
  el.focus();
  return '';
}
/// The closing sentence of the delete questions of categories and teams: the desktop program
/// keeps a daily backup of the whole data in its data folder; the web version has none.
function backupNote() { return IS_EXE ? ' Eine tägliche Sicherung liegt im Datenordner.' : ''; }
/// Desktop program: before a category or team is deleted, today's backup of the whole data is
/// made sure to be in the data folder (`ensureDailyBackup`); when it could not be written, the
/// user is asked again with that said. True when the deletion may go on.
async function backupBeforeDelete() {
  if (!IS_EXE || await ensureDailyBackup()) return true;
  return confirmDlg('Ohne Sicherung löschen?', 'Die tägliche Sicherung konnte nicht in den Datenordner ' +
    'geschrieben werden. Trotzdem endgültig löschen?', 'Endgültig löschen', 'Abbrechen', true);
}
function catById(id) { return (db && db.categories.find((c) => c.id === id)) || null; }

/// The dialog "Neue Kategorie"; with „Team 1“ ticked the new team opens on the members tab.
async function addCategory() {
  if (!isLeader()) return;
  let input = null;
  const body = '<label>Name (z. B. Spiel)<input id="fName" required maxlength="60" placeholder="z. B. Valorant"></label>' +
    '<div class="fld"><div class="fld-lbl">Farbe</div>' + colorPicker(COLORS[6]) + '</div>' +
    '<label class="chk"><input type="checkbox" id="fFirst" checked> Direkt „Team 1“ darin anlegen</label>';
  const r = await openDlg('Neue Kategorie', body, [
    { label: 'Abbrechen', value: false, cls: 'ghost' },
    { label: 'Anlegen', value: 'ok', submit: true, cls: 'primary', handler: () => {
      const name = filledText($('#fName'));
      if (!name) return false;
      input = { name, color: pickedColor() || '#ffffff', first: $('#fFirst').checked };
      return true;
    } },
  ]);
  if (r !== 'ok' || !input) return;
  const c = { id: uid(), name: input.name, color: input.color };
  db.categories.push(c);
  if (input.first) {
    const t = { id: uid(), catId: c.id, name: 'Team 1', members: [], days: {} };
    db.teams.push(t);
    currentTeamId = t.id;
    currentTab = 'members';
    currentView = 'team';
    hidePop();
  }
  scheduleSave();
  render();
}

/// The dialog "Kategorie bearbeiten" of category `id`: name, colour, or deletion with its teams.
async function editCategory(id) {
  const c = catById(id);
  if (!c || !isLeader()) return;
  let input = null;
  const n = teamsOf(c).length;
  const body = '<label>Name<input id="fName" required maxlength="60" value="' + esc(c.name) + '"></label>' +
    '<div class="fld"><div class="fld-lbl">Farbe</div>' + colorPicker(c.color) + '</div>' +
    '<p class="info">' + n + ' Team(s) in dieser Kategorie.</p>';
  const r = await openDlg('Kategorie bearbeiten', body, [
    { label: 'Kategorie löschen', value: 'del', cls: 'danger', left: true },
    { label: 'Abbrechen', value: false, cls: 'ghost' },
    { label: 'Speichern', value: 'save', submit: true, cls: 'primary', handler: () => {
      input = { name: $('#fName').value.trim(), color: pickedColor() };
      return true;
    } },
  ]);
  const cur = catById(id);
  if (!cur) return;
  if (r === 'save' && input) {
    if (input.name) cur.name = input.name;
    if (input.color) cur.color = input.color;
    scheduleSave();
    render();
    return;
  }
  if (r !== 'del') return;
  const ts = teamsOf(cur);
  const text = ts.length
    ? '„' + cur.name + '“ und alle ' + ts.length + ' Team(s) darin (' + ts.map((t) => t.name).join(', ') +
      ') mit allen Mitgliedern und Einträgen werden gelöscht.'
    : '„' + cur.name + '“ wird gelöscht.';
  if (!(await confirmDlg('Kategorie löschen?', text + backupNote(), 'Endgültig löschen', 'Abbrechen', true))) return;
  if (!(await backupBeforeDelete())) return;
  deleteCategory(id);
  scheduleSave();
  render();
}
/// Takes a category and all its teams out of the model; the current team falls back to the
/// first one left when it was among them.
function deleteCategory(id) {
  db.teams = db.teams.filter((t) => t.catId !== id);
  db.categories = db.categories.filter((c) => c.id !== id);
  if (db.settings && isObj(db.settings.collapsed)) delete db.settings.collapsed[id];
  if (!teamById(currentTeamId)) currentTeamId = firstTeamId();
}

/// The name proposed for a new team of category c: "Team " and its number of teams plus one.
function proposedTeamName(c) { return 'Team ' + ((c ? teamsOf(c).length : 0) + 1); }
/// Copies of the active members of team `src` with fresh ids, every other field (account link
/// and right included) unchanged; no attendance.
function copyMembers(src) {
  return ((src && src.members) || []).filter((m) => m && m.active !== false)
    .map((m) => Object.assign(clone(m), { id: uid() }));
}

/// The dialog "Neues Team", in category `catId` (else the current team's, else the first);
/// without any category the new-category dialog opens instead.
async function addTeam(catId) {
  if (!isLeader()) return;
  if (!db.categories.length) { addCategory(); return; }
  const cur = team();
  const pre = catById(catId) || (cur && catOf(cur)) || db.categories[0];
  const copyOpts = [];
  for (const c of db.categories) {
    for (const t of teamsOf(c)) copyOpts.push('<option value="' + esc(t.id) + '">' + esc(c.name) + ' › ' + esc(t.name) + '</option>');
  }
  let input = null;
  const body = '<label>Kategorie' + catSelect(pre.id) + '</label>' +
    '<label>Teamname<input id="fTeam" required maxlength="60" value="' + esc(proposedTeamName(pre)) + '"></label>' +
    '<p class="info">Tipp: Mitglieder eines bestehenden Teams kannst du beim Anlegen übernehmen.</p>' +
    '<label>Mitglieder übernehmen von (optional)<select id="fCopy"><option value="">– keine –</option>' +
    copyOpts.join('') + '</select></label>';
  const r = await openDlg('Neues Team', body, [
    { label: 'Abbrechen', value: false, cls: 'ghost' },
    { label: 'Anlegen', value: 'ok', submit: true, cls: 'primary', handler: () => {
      const name = filledText($('#fTeam'));
      if (!name) return false;
      input = { name, catId: $('#fCat').value, copy: $('#fCopy').value };
      return true;
    } },
  ]);
  if (r !== 'ok' || !input) return;
  const cat = catById(input.catId) || pre;
  if (!catById(cat.id)) return;                 // the category went away meanwhile
  const members = input.copy ? copyMembers(teamById(input.copy)) : [];
  const t = { id: uid(), catId: cat.id, name: input.name, members, days: {} };
  db.teams.push(t);
  if (isObj(db.settings.collapsed)) delete db.settings.collapsed[cat.id];
  currentTeamId = t.id;
  currentView = 'team';
  currentTab = members.length ? 'grid' : 'members';
  hidePop();
  scheduleSave();
  render();
}

/// The dialog "Team bearbeiten" of the current team: name, category, or deletion.
async function editTeam() {
  const t = team();
  if (!t || !isLeader()) return;
  const tid = t.id;
  let input = null;
  const body = '<label>Kategorie' + catSelect(t.catId) + '</label>' +
    '<label>Teamname<input id="fTeam" required maxlength="60" value="' + esc(t.name) + '"></label>';
  const r = await openDlg('Team bearbeiten', body, [
    { label: 'Team löschen', value: 'del', cls: 'danger', left: true },
    { label: 'Abbrechen', value: false, cls: 'ghost' },
    { label: 'Speichern', value: 'save', submit: true, cls: 'primary', handler: () => {
      input = { name: $('#fTeam').value.trim(), catId: $('#fCat').value };
      return true;
    } },
  ]);
  const cur = teamById(tid);
  if (!cur) return;
  if (r === 'save' && input) {
    if (input.name) cur.name = input.name;
    if (catById(input.catId)) cur.catId = input.catId;
    scheduleSave();
    render();
    return;
  }
  if (r !== 'del') return;
  const c = catOf(cur);
  const text = '„' + (c ? c.name : '') + ' › ' + cur.name + '“ mit allen Mitgliedern und Einträgen wird gelöscht.';
  if (!(await confirmDlg('Team löschen?', text + backupNote(), 'Endgültig löschen', 'Abbrechen', true))) return;
  if (!(await backupBeforeDelete())) return;
  db.teams = db.teams.filter((x) => x.id !== tid);
  currentTeamId = firstTeamId();
  scheduleSave();
  render();
}

/// Links member `m` to the account of `email` with right `perm` ("view" or "lead"). Answers true
/// when the member's link is settled (removed for an empty address, the right changed for the
/// address it already has, or the account found and linked), false when the caller must stop:
/// the lookup failed (toast) or there is no such account (a dialog, awaited until it is closed).
/// `why`, when given, gets `reason` "failed" or "none" on false.
async function linkAccount(m, email, perm, why) {
  const mail = String(email == null ? '' : email).trim();
  const right = perm === 'lead' ? 'lead' : 'view';
  if (!mail) { delete m.uid; delete m.email; delete m.perm; return true; }
  if (m.uid && m.email && String(m.email).toLowerCase() === mail.toLowerCase()) { m.perm = right; return true; }
  let acc;
  try {
    acc = await lookupUserByEmail(mail);
  } catch (e) {
    toast('Konto-Suche fehlgeschlagen: ' + (e && e.message));
    if (why) why.reason = 'failed';
    return false;
  }
  if (!acc || !acc.uid) {
    if (why) why.reason = 'none';
    await openDlg('Kein Konto gefunden', '<p class="info">Zu <b>' + esc(mail) + '</b> gibt es noch kein Konto.</p>' +
      '<p class="info">Die Person muss das Programm (oder die Web-Version) einmal öffnen und sich mit dieser ' +
      'E-Mail registrieren. Danach kannst du sie hier verknüpfen.</p>',
    [{ label: 'OK', submit: true, cls: 'primary' }]);
    return false;
  }
  m.uid = String(acc.uid);
  m.email = typeof acc.email === 'string' && acc.email ? acc.email : mail;
  m.perm = right;
  return true;
}

/// True while "+ Mitglied" waits for an account lookup.
let memberAdding = false;
/// "+ Mitglied": adds the member of the members form to the current team and clears the form;
/// for staff with an e-mail it is linked first, and stays in the form when that fails.
async function addMember() {
  const t = team();
  if (!t || !canEditMembers(t) || memberAdding) return;
  const nameEl = $('#mName');
  const name = nameEl.value.trim();
  if (!name) {
    nameEl.value = '';
    if (typeof nameEl.reportValidity === 'function') nameEl.reportValidity();
    nameEl.focus();
    return;
  }
  const m = { id: uid(), name, nick: $('#mNick').value.trim(), role: $('#mRole').value.trim(), active: true };
  const mail = isLeader() ? $('#mMail').value.trim() : '';
  const tid = t.id;
  if (mail) {
    const btn = $('#memberForm button[type="submit"]');
    memberAdding = true;
    if (btn) btn.disabled = true;
    let ok = false;
    try { ok = await linkAccount(m, mail, $('#mPerm').value); } finally {
      memberAdding = false;
      if (btn) btn.disabled = false;
    }
    if (!ok) return;
  }
  const t2 = teamById(tid);
  if (!t2) return;
  t2.members.push(m);
  $('#memberForm').reset();
  nameEl.focus();
  scheduleSave();
  render();
  if (m.uid) toast(m.name + ' sieht jetzt dieses Team');
}

/// The dialog "Mitglied bearbeiten" of member `id` of the current team; `draft` (optional)
/// holds the input of an earlier opening to show again.
async function editMember(id, draft) {
  const t = team();
  if (!t || !canEditMembers(t)) return;
  const m = t.members.find((x) => x.id === id);
  if (!m) return;
  const staff = isLeader();
  const tid = t.id;
  const v = draft || { name: m.name, nick: m.nick, role: m.role, active: m.active !== false,
    mail: m.email || '', perm: m.perm };
  let body = '<label>Name<input id="fN" required maxlength="60" value="' + esc(v.name) + '"></label>' +
    '<label>Ingame-Name<input id="fK" maxlength="60" value="' + esc(v.nick) + '"></label>' +
    '<label>Rolle<input id="fR" maxlength="60" value="' + esc(v.role) + '"></label>';
  if (staff) {
    const ph = m.uid && !m.email ? 'Konto über Bewerbung verknüpft' : 'leer = kein Zugriff';
    body += '<label>Konto (E-Mail)<input id="fMail" type="email" maxlength="200" value="' + esc(v.mail) +
      '" placeholder="' + ph + '"></label><label>Berechtigung' + permSelect(v.perm) + '</label>' +
      '<p class="info">Nur mit verknüpftem Konto sieht die Person dieses Team. „Teamleiter“ darf zusätzlich ' +
      'Spieler verwalten und Anwesenheit eintragen.</p>';
  } else if (m.uid) {
    body += '<p class="info">Verknüpftes Konto: ' + (m.perm === 'lead' ? 'Teamleiter' : 'Spieler') +
      ' – Zugriffe vergibt Staff.</p>';
  }
  body += '<label class="chk"><input type="checkbox" id="fA"' + (v.active ? ' checked' : '') +
    '> Aktiv (inaktive Mitglieder werden ausgeblendet und verlieren den Zugriff)</label>';
  let busy = false;
  const r = await openDlg('Mitglied bearbeiten', body, [
    { label: 'Löschen', value: 'del', cls: 'danger', left: true },
    { label: 'Abbrechen', value: false, cls: 'ghost' },
    { label: 'Speichern', value: 'save', submit: true, cls: 'primary', handler: async () => {
      if (busy) return false;
      busy = true;
      const mine = $('#fN');
      const ours = () => dlgOpen() && $('#fN') === mine;
      const input = { name: $('#fN').value.trim(), nick: $('#fK').value.trim(), role: $('#fR').value.trim(),
        active: $('#fA').checked, mail: staff ? $('#fMail').value.trim() : m.email || '',
        perm: staff ? $('#fPerm').value : m.perm };
      try {
        const res = await saveMember(tid, id, input, staff, ours);
        // the dialog "Kein Konto gefunden" took this one's place: open it again with the input
        if (res === 'again') editMember(id, input);
        return res === true;
      } finally { busy = false; }
    } },
  ]);
  if (r === 'del') deleteMember(tid, id);
}
/// Applies the input of the member dialog to member `mid` of team `tid`; the account link is
/// worked out on a copy first. Answers true when applied, false when nothing was (the dialog
/// stays open, or it was closed meanwhile), 'again' when the lookup found no account.
async function saveMember(tid, mid, input, staff, ours) {
  const t0 = teamById(tid);
  const m0 = t0 && t0.members.find((x) => x.id === mid);
  if (!m0) return true;
  const link = { uid: m0.uid, email: m0.email, perm: m0.perm };
  if (!input.mail && m0.uid && !m0.email) {
    if (staff) link.perm = input.perm === 'lead' ? 'lead' : 'view';    // linked by an admission: kept
  } else if (staff) {
    const why = {};
    if (!(await linkAccount(link, input.mail, input.perm, why))) return why.reason === 'none' ? 'again' : false;
  }
  if (!ours()) return false;                    // closed meanwhile: nothing is applied
  const t = teamById(tid);
  const m = t && t.members.find((x) => x.id === mid);
  if (!m) return true;
  if (input.name) m.name = input.name;
  m.nick = input.nick;
  m.role = input.role;
  m.active = !!input.active;
  if (link.uid) { m.uid = link.uid; m.email = link.email || ''; m.perm = link.perm === 'lead' ? 'lead' : 'view'; } else {
    delete m.uid; delete m.email; delete m.perm;
  }
  scheduleSave();
  render();
  return true;
}
/// Asks, then deletes member `mid` of team `tid` with its entries in every month of the team,
/// all of which are read first as the cloud holds them; a failed read deletes nothing.
async function deleteMember(tid, mid) {
  const t = teamById(tid);
  const m = t && t.members.find((x) => x.id === mid);
  if (!m) return;
  const text = '„' + m.name + '“ und alle Einträge werden gelöscht' + (m.uid ? ', der Zugriff auf das Team endet' : '') +
    '. Tipp: Stattdessen auf „Inaktiv“ setzen behält die Historie.';
  if (!(await confirmDlg('Mitglied löschen?', text, 'Löschen', 'Abbrechen', true))) return;
  try {
    // Every month is read again as the cloud holds it, the loaded ones too (others may have
    // written entries of this member since), once this client's own edits are sent. An edit,
    // a save or a full poll putting new team records in place meanwhile: read once more.
    for (let i = 0; ; i++) {
      if (!(await flushSave())) throw new Error('Die offenen Änderungen konnten nicht gespeichert werden.');
      const cur = teamById(tid);
      if (!cur) return;
      const r = await storeReloadAllMonths(cur, storeGuard(editsPending));
      if (!r.dropped && teamById(tid) === cur) break;
      if (i >= 4) throw new Error('Die Daten ändern sich gerade, bitte noch einmal versuchen.');
    }
  } catch (e) {
    toast('Konnte nicht alle Tage laden: ' + (e && e.message));
    return;
  }
  const cur = teamById(tid);
  if (!cur) return;
  removeMember(cur, mid);
  scheduleSave();
  render();
}
/// Sends the pending edits now, after the save under way; answers true when none are left.
async function flushSave() {
  for (let i = 0; i < 3; i++) {
    for (let n = 0; saving && n < 600; n++) await new Promise((r) => setTimeout(r, 50));
    if (saving) return false;
    if (!dirty) return true;
    clearTimeout(saveTimer);
    saveTimer = null;
    await save();
  }
  return !dirty && !saving;
}
/// Takes member `mid` out of team t, with its entry of every day (each day cleaned up after)
/// and its undo records, which would otherwise bring an entry of no member back.
function removeMember(t, mid) {
  t.members = t.members.filter((x) => x.id !== mid);
  for (const k of Object.keys(t.days || {})) {
    const d = t.days[k];
    if (!d || !isObj(d.m) || !Object.prototype.hasOwnProperty.call(d.m, mid)) continue;
    delete d.m[mid];
    touchDay(t, k);
    cleanupDay(t, k);
  }
  for (let i = undoStack.length - 1; i >= 0; i--) {
    if (undoStack[i].teamId === t.id && undoStack[i].mid === mid) undoStack.splice(i, 1);
  }
}

/// Swaps the member at row `i` of the current team with its neighbour above (−1) or below (+1).
function moveMember(i, dir) {
  const t = team();
  if (!t || !canEditMembers(t)) return;
  const j = i + dir;
  if (!Number.isInteger(i) || i < 0 || j < 0 || i >= t.members.length || j >= t.members.length) return;
  const a = t.members[i];
  t.members[i] = t.members[j];
  t.members[j] = a;
  scheduleSave();
  render();
}

/// The members tab: the form (for those who may edit members; e-mail and right for staff
/// only), the note for the others, and the members table in model order.
function renderMembers() {
  const t = team();
  const tbl = $('#memberTable');
  if (!t || !tbl) return;
  const edit = canEditMembers(t);
  const staff = isLeader();
  show($('#memberForm'), edit);
  show($('#mMail'), staff);
  show($('#mPerm'), staff);
  show($('#memberNote'), !edit);
  if (!t.members.length) {
    tbl.innerHTML = '<tbody><tr><td class="empty-row">Noch keine Mitglieder' + (staff ? ' – oben hinzufügen' : '') +
      '.</td></tr></tbody>';
    return;
  }
  const rows = t.members.map((m) => {
    let acct = '<span class="muted">kein Konto verknüpft</span>';
    if (m.uid) {
      acct = m.perm === 'lead' ? '<span class="pill pill-lead">Teamleiter</span>' : '<span class="pill">Spieler (sieht Team)</span>';
      if (staff) acct += '<div class="acct-mail">🔗 ' + (m.email ? esc(m.email) : 'Konto über Bewerbung verknüpft') + '</div>';
    }
    const on = m.active !== false;
    const mid = esc(m.id);
    const act = edit
      ? '<button type="button" class="btn sm" data-act="up" data-mid="' + mid + '" title="Nach oben">↑</button>' +
        '<button type="button" class="btn sm" data-act="down" data-mid="' + mid + '" title="Nach unten">↓</button>' +
        '<button type="button" class="btn sm" data-act="edit" data-mid="' + mid + '">Bearbeiten</button>'
      : '';
    return '<tr' + (on ? '' : ' class="inactive"') + '><td class="m-name">' + esc(m.name) + '</td><td>' + esc(m.nick) +
      '</td><td>' + esc(m.role) + '</td><td>' + acct + '</td><td><span class="pill ' + (on ? 'pill-ok">Aktiv' : 'pill-no">Inaktiv') +
      '</span></td><td class="m-act">' + act + '</td></tr>';
  });
  tbl.innerHTML = '<thead><tr><th>Name</th><th>Ingame-Name</th><th>Rolle</th><th>Konto &amp; Rechte</th><th>Status</th>' +
    '<th></th></tr></thead><tbody>' + rows.join('') + '</tbody>';
}
/// The members table's one listener: "↑", "↓" and "Bearbeiten" name their member by id.
function onMemberTableClick(ev) {
  const b = ev.target.closest('button[data-act][data-mid]');
  const t = team();
  if (!b || !t) return;
  const mid = b.dataset.mid;
  if (b.dataset.act === 'edit') { editMember(mid); return; }
  const i = t.members.findIndex((x) => x.id === mid);
  if (i >= 0) moveMember(i, b.dataset.act === 'up' ? -1 : 1);
}

/* ======================================================================================
 * 6. Statistics
 * ==================================================================================== */

/// The day keys a statistics period counts: "month" every day of the displayed month, "year"
/// the team's day keys of the displayed year, "all" all of the team's day keys (in order).
function statDays(t, period) {
  if (period !== 'year' && period !== 'all') return monthDays(viewY, viewM);
  const keys = Object.keys((t && t.days) || {}).filter((k) => DAY_KEY_RE.test(k));
  const pre = viewY + '-';
  return (period === 'year' ? keys.filter((k) => k.startsWith(pre)) : keys).sort();
}
const DAY_KEY_RE = /^\d{4}-\d{2}-\d{2}$/;

/// The `statLabel` text of a period.
function statLabelText(period) {
  if (period === 'year') return 'Jahr ' + viewY;
  if (period === 'all') return 'Alle Einträge';
  return MONTHS[viewM] + ' ' + viewY;
}

/// The `memberStats` of each active member over the days, month by month, in one pass:
/// {rows: [{m, i, st}] in model order, `st` the sums over all the days with their quota;
/// byMonth: month id → the members' stats of that month, in the same order}.
function statMonthly(t, days) {
  const keysBy = new Map();
  for (const k of days) {
    const ym = k.slice(0, 7);
    let ks = keysBy.get(ym);
    if (!ks) keysBy.set(ym, (ks = []));
    ks.push(k);
  }
  const byMonth = new Map();
  for (const ym of keysBy.keys()) byMonth.set(ym, []);
  const rows = t.members.filter((m) => m.active !== false).map((m, i) => {
    const st = { a: 0, x: 0, e: 0, s: 0, h: 0, rate: null };
    for (const [ym, ks] of keysBy) {
      const ms = memberStats(t, m, ks);
      byMonth.get(ym).push(ms);
      st.a += ms.a; st.x += ms.x; st.e += ms.e; st.s += ms.s; st.h += ms.h;
    }
    st.rate = quotaOf(st);
    return { m, i, st };
  });
  return { rows, byMonth };
}

/// Rows sorted by quota, highest first; rows without a quota last; equal quotas in model order.
function sortRows(rows) {
  return rows.slice().sort((p, q) => {
    const a = p.st.rate, b = q.st.rate;
    if (a === null && b === null) return p.i - q.i;
    if (a === null) return 1;
    if (b === null) return -1;
    return b - a || p.i - q.i;
  });
}
/// The active members of a team with their stats over the days, sorted (`sortRows`).
function statRows(t, days) { return sortRows(statMonthly(t, days).rows); }

/// The plain mean of the quotas that exist, or null when no row has one.
function avgRate(rows) {
  const rates = rows.map((r) => r.st.rate).filter((r) => r !== null);
  return rates.length ? rates.reduce((s, r) => s + r, 0) / rates.length : null;
}

/// The team figures of a period: {avg, present, hours, absent, active}. `present` counts the
/// days on which at least one active member was there ("a" or "s", whatever the settings).
function statSummary(t, days, rows) {
  const ids = rows.map((r) => r.m.id);
  let present = 0;
  for (const k of days) {
    const m = t.days && t.days[k] && t.days[k].m;
    if (m && ids.some((id) => m[id] && (m[id].s === 'a' || m[id].s === 's'))) present++;
  }
  return {
    avg: avgRate(rows),
    present,
    hours: rows.reduce((s, r) => s + r.st.h, 0),
    absent: rows.reduce((s, r) => s + r.st.x, 0),
    active: rows.length,
  };
}

/// The colour of a quota bar: grey without a quota, else that of present, late or absent.
function barColor(rate) {
  if (rate === null || rate === undefined) return '#444';
  return rate >= 0.8 ? STATUS.a.color : rate >= 0.6 ? STATUS.s.color : STATUS.x.color;
}

/// The team's quota per month of a period (year: the twelve months of the displayed year;
/// all: every month from the first to the last with days): [{ym, rate}], rate as `avgRate`
/// of the active members over that month's days, null for a month without any quota.
/// `monthly` is `statMonthly` of the same days when already at hand.
function statMonths(t, period, days, monthly) {
  const by = (monthly || statMonthly(t, days)).byMonth;
  const yms = [];
  if (period === 'year') {
    for (let m = 0; m < 12; m++) yms.push(viewY + '-' + pad(m + 1));
  } else if (days.length) {
    let y = +days[0].slice(0, 4), m = +days[0].slice(5, 7) - 1;
    const last = days[days.length - 1].slice(0, 7);
    for (;;) {
      const ym = y + '-' + pad(m + 1);
      yms.push(ym);
      if (ym >= last) break;
      if (++m > 11) { m = 0; y++; }
    }
  }
  return yms.map((ym) => ({ ym, rate: by.has(ym) ? avgRate(by.get(ym).map((st) => ({ st }))) : null }));
}

/// A month id as its name and year ("März 2025").
function monthName(ym) { return (MONTHS[+ym.slice(5, 7) - 1] || ym) + ' ' + ym.slice(0, 4); }

/// The chart of the team's quota per month, as inline SVG markup (empty when no month has a
/// quota): a line through the months that have one, a point per such month coloured by
/// `rateCls` with its label ("März 2025: 83 %") shown on hover, guide lines at 60 % and 80 %.
function statChart(points) {
  if (!points.some((p) => p.rate !== null)) return '';
  const W = 720, H = 170, L = 40, R = 12, T = 12, B = 28;
  const n = points.length;
  const x = (i) => L + (n === 1 ? (W - L - R) / 2 : i * (W - L - R) / (n - 1));
  const y = (r) => T + (1 - r) * (H - T - B);
  const out = ['<svg class="stat-chart" viewBox="0 0 ', W, ' ', H, '" role="img" aria-label="Anwesenheit pro Monat">'];
  for (const g of [0, 0.6, 0.8, 1]) {
    out.push('<line class="guide', g === 0.6 || g === 0.8 ? ' mark' : '', '" x1="', L, '" x2="', W - R, '" y1="', y(g),
      '" y2="', y(g), '"></line><text class="ax" x="', L - 6, '" y="', y(g) + 4, '" text-anchor="end">', Math.round(g * 100), ' %</text>');
  }
  // axis labels: every month while twelve fit, else every second, third … month; the year
  // beside the month when the chart spans more than one year
  const oneYear = points[0].ym.slice(0, 4) === points[n - 1].ym.slice(0, 4);
  const every = Math.ceil(n / 12);
  points.forEach((p, i) => {
    if (i % every) return;
    const name = MONTHS[+p.ym.slice(5, 7) - 1].slice(0, 3) + (oneYear ? '' : ' ' + p.ym.slice(2, 4));
    out.push('<text class="ax" x="', x(i), '" y="', H - 8, '" text-anchor="middle">', esc(name), '</text>');
  });
  // the line through consecutive months with a quota
  let seg = [];
  const endSeg = () => {
    if (seg.length > 1) out.push('<polyline class="line" points="', seg.join(' '), '"></polyline>');
    seg = [];
  };
  points.forEach((p, i) => {
    if (p.rate === null) { endSeg(); return; }
    seg.push(x(i).toFixed(1) + ',' + y(p.rate).toFixed(1));
  });
  endSeg();
  points.forEach((p, i) => {
    if (p.rate === null) return;
    const label = monthName(p.ym) + ': ' + pct(p.rate);
    const cx = x(i).toFixed(1), cy = y(p.rate);
    // the label above the point (below it near the top), kept inside the chart at both ends
    const lx = Math.min(W - R - 60, Math.max(L + 60, x(i))).toFixed(1);
    const ly = (cy < T + 22 ? cy + 22 : cy - 12).toFixed(1);
    out.push('<g class="pt ', rateCls(p.rate), '" data-ym="', p.ym, '"><circle cx="', cx, '" cy="', cy.toFixed(1),
      '" r="5"></circle><circle class="hit" cx="', cx, '" cy="', cy.toFixed(1), '" r="11"></circle><text class="pt-label" x="', lx,
      '" y="', ly, '" text-anchor="middle">', esc(label), '</text><title>', esc(label), '</title></g>');
  });
  out.push('</svg>');
  return out.join('');
}

/// "teamId|period|month" of the statistics load under way, or null.
let statLoadKey = null;

/// Draws the statistics tab for the current team and the chosen period, loading the months
/// it needs first (unless offline, where it counts what is loaded).
function renderStats() {
  const t = team();
  const sel = $('#statPeriod');
  if (!t || !sel || !db) return;
  const period = sel.value === 'year' || sel.value === 'all' ? sel.value : 'month';
  $('#statLabel').textContent = statLabelText(period);
  const kpis = $('#kpis'), table = $('#statTable'), chart = $('#statChart');
  const ym = viewYm();
  const missing = period === 'month' ? !monthLoaded(t.id, ym) : !(Store.allLoaded && Store.allLoaded[t.id]);
  if (missing && !Store.offline) {
    kpis.innerHTML = '';
    if (chart) chart.innerHTML = '';
    table.innerHTML = '<tbody><tr><td class="muted">Lädt …</td></tr></tbody>';
    const key = t.id + '|' + period + '|' + ym;
    if (statLoadKey === key) return;
    statLoadKey = key;
    const tid = t.id;
    const same = () => currentTeamId === tid && currentTab === 'stats' && currentView === 'team';
    Promise.resolve().then(() => (period === 'month' ? storeEnsureMonth(t, ym) : storeEnsureAllMonths(t))).then(() => {
      if (statLoadKey === key) statLoadKey = null;
      if (same()) renderStats();
    }, (e) => {
      if (statLoadKey === key) statLoadKey = null;
      if (same() && $('#statPeriod').value === period && viewYm() === ym) {
        table.innerHTML = '<tbody><tr><td class="err">⚠ ' + esc(e && e.message) + '</td></tr></tbody>';
      }
    });
    return;
  }
  const days = statDays(t, period);
  const monthly = statMonthly(t, days);
  const rows = sortRows(monthly.rows);
  const sum = statSummary(t, days, rows);
  const tile = (v, l) => '<div class="kpi"><div class="v">' + esc(v) + '</div><div class="l">' + l + '</div></div>';
  kpis.innerHTML = tile(sum.present, 'Tage mit Anwesenheit') + tile(pct(sum.avg), 'Ø Anwesenheit') +
    tile(fmtH(sum.hours), 'Stunden gesamt') + tile(sum.active, 'Aktive Spieler') + tile(sum.absent, 'Abwesend (Tage)');
  if (chart) chart.innerHTML = period === 'month' ? '' : statChart(statMonths(t, period, days, monthly));
  if (!rows.length) {
    table.innerHTML = '<tbody><tr><td class="muted">Keine aktiven Mitglieder.</td></tr></tbody>';
    return;
  }
  const out = ['<thead><tr><th>Spieler</th><th class="num">Anwesend</th><th class="num">Zu spät</th>',
    '<th class="num">Entsch.</th><th class="num">Abwesend</th><th class="num">Stunden</th><th>Quote</th><th></th></tr></thead><tbody>'];
  for (const { m, st } of rows) {
    const w = st.rate === null ? 0 : Math.round(st.rate * 100);
    out.push('<tr><td><div class="m-name">', esc(m.name), '</div><div class="m-sub">', esc(m.nick || ''), '</div></td>',
      '<td class="num">', st.a, '</td><td class="num">', st.s, '</td><td class="num">', st.e, '</td><td class="num">', st.x,
      '</td><td class="num">', fmtH(st.h), '</td><td class="bar-cell"><div class="bar"><div class="bar-fill" style="width:', w,
      '%;background:', barColor(st.rate), '"></div></div></td><td class="num"><b class="', rateCls(st.rate), '">', pct(st.rate), '</b></td></tr>');
  }
  out.push('</tbody>');
  table.innerHTML = out.join('');
}

/* ======================================================================================
 * 7. Export, printing and backups
 * ==================================================================================== */

// Used by other scripts: `backupData()` (the backup form of the model) and
// `ensureDailyBackup()` (today's backup in the desktop host's data file; cleanup.js awaits it).

/// One CSV cell: always in double quotes, a double quote inside doubled.
function csvCell(v) { return '"' + String(v === undefined || v === null ? '' : v).replace(/"/g, '""') + '"'; }
/// Hours for the CSV: rounded half up to one decimal, decimal comma, no unit, 0 for none.
function csvHours(h) {
  const r = Math.round((h || 0) * 10 + 1e-9) / 10;
  return r ? String(r).replace('.', ',') : '0';
}
/// A CSV cell of one entry: status label, time text and note, those present joined by a blank.
function csvEntry(e) {
  if (!e) return '';
  return [e.s && STATUS[e.s] ? STATUS[e.s].label : '', timeText(e), e.n || ''].filter((x) => x).join(' ');
}
/// The members a month's grid lists: the active ones, or all with `showInactive`.
function listedMembers(t, showInactive) {
  return t.members.filter((m) => showInactive || m.active !== false);
}
/// Whether the grid's "Inaktive zeigen" is ticked.
function showingInactive() { const el = $('#showInactive'); return !!(el && el.checked); }

/// The CSV text of a team's month (year, month index): byte order mark, a header row and one
/// row per listed member, every cell quoted, semicolons between cells, CR LF between rows and
/// none after the last.
function csvText(t, y, m, showInactive) {
  const days = monthDays(y, m);
  const head = ['Spieler', 'Ingame-Name', 'Rolle'];
  for (const k of days) {
    const d = t.days && t.days[k];
    head.push(WD[dow(k)] + ' ' + fmtDate(k) + (d && d.type ? ' ' + d.type : ''));
  }
  head.push('Anwesend', 'Zu spät', 'Entschuldigt', 'Abwesend', 'Stunden', 'Quote');
  const rows = [head];
  for (const mem of listedMembers(t, showInactive)) {
    const st = memberStats(t, mem, days);
    rows.push([mem.name, mem.nick || '', mem.role || ''].concat(days.map((k) => csvEntry(entry(t, k, mem.id))),
      [st.a, st.s, st.e, st.x, csvHours(st.h), pct(st.rate)]));
  }
  return '\uFEFF' + rows.map((r) => r.map(csvCell).join(';')).join('\r\n');
}

/// A file name with the characters that file systems reject (\ / : * ? " < > |, control
/// characters) replaced by underscores.
function safeFileName(name) {
  // eslint-disable-next-line no-control-regex
  return String(name).replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, '_');
}
/// The CSV file name of a team's month.
function csvFileName(t, y, m) {
  const c = catOf(t);
  return safeFileName('Anwesenheit ' + (c ? c.name : '') + ' ' + t.name + ' ' + MONTHS[m] + ' ' + y + '.csv');
}

/// Hands a file to the browser as a download.
function download(name, content, type) {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 2000);
}

/// Makes sure the displayed month of team t is loaded (reading it unless offline); false with
/// a toast when it cannot be, or when another team was chosen meanwhile.
async function shownMonthReady(t) {
  const ym = viewYm();
  if (monthLoaded(t.id, ym)) return true;
  if (Store.offline) { toast('Offline – dieser Monat ist nicht in der Offline-Kopie.'); return false; }
  try {
    await storeEnsureMonth(t, ym);
  } catch (e) {
    toast('Fehler: ' + (e && e.message));
    return false;
  }
  return team() === t && viewYm() === ym && monthLoaded(t.id, ym);
}

/// The current team's displayed month as a CSV file.
async function csvExport() {
  const t = team();
  if (!t || !(await shownMonthReady(t))) return;
  download(csvFileName(t, viewY, viewM), csvText(t, viewY, viewM, showingInactive()), 'text/csv;charset=utf-8');
  toast('CSV gespeichert (Ordner „Downloads“)');
}

/// The print sheet of a team's month (markup for `printArea`); `today` is the day key of the
/// "Stand" date.
function printSheet(t, y, m, showInactive, today) {
  const c = catOf(t);
  const days = monthDays(y, m);
  const cls = days.map((k, i) => {
    const w = dow(k);
    return [w === 0 ? 'sun' : w === 6 ? 'sat' : '', w === 1 && i > 0 ? 'wk' : ''].filter((x) => x).join(' ');
  });
  const td = (i) => (cls[i] ? '<td class="' + cls[i] + '">' : '<td>');
  const out = ['<h1>Tavaro eSports – ', esc(c ? c.name : ''), ' › ', esc(t.name), '</h1><p>Anwesenheit ', MONTHS[m], ' ', y,
    ' · Stand ', fmtDate(today), '</p><table><thead><tr><th>Spieler</th>'];
  days.forEach((k, i) => {
    out.push(cls[i] ? '<th class="' + cls[i] + '">' : '<th>', WD[dow(k)], '<br>', +k.slice(8), '</th>');
  });
  out.push('<th>Std.</th><th>Quote</th></tr></thead><tbody>');
  for (const mem of listedMembers(t, showInactive)) {
    out.push('<tr><td>', esc(mem.name), '</td>');
    days.forEach((k, i) => {
      const e = entry(t, k, mem.id);
      const tt = timeText(e);
      out.push(td(i), e && e.s && STATUS[e.s] ? STATUS[e.s].short : '', tt ? '<br><small>' + esc(tt) + '</small>' : '', '</td>');
    });
    const st = memberStats(t, mem, days);
    out.push('<td>', fmtH(st.h), '</td><td>', pct(st.rate), '</td></tr>');
  }
  out.push('</tbody></table><p class="print-legend">✓ Anwesend · ✗ Abwesend · E Entschuldigt · S Zu spät</p>');
  return out.join('');
}

/// Fills the print area with the current team's displayed month and opens the print dialog.
async function printView() {
  const t = team();
  if (!t || !(await shownMonthReady(t))) return;
  $('#printArea').innerHTML = printSheet(t, viewY, viewM, showingInactive(), todayISO());
  window.print();
}
// the print area holds the sheet only while printing
window.addEventListener('afterprint', () => { const p = $('#printArea'); if (p) p.innerHTML = ''; });

/* ---- the backup file ---- */

/// The backup file's text: the whole model (day types, settings, categories, teams with their
/// members and days), indented by `indent` blanks (compact without).
function backupText(indent) {
  const d = db || {};
  const o = Object.assign({ types: d.types, settings: d.settings, categories: d.categories, teams: d.teams }, d);
  return indent ? JSON.stringify(o, null, indent) : JSON.stringify(o);
}
/// The backup file's object: a copy of the whole model as the export writes it. Callers load
/// all months first (`loadAllMonths`) where the backup has to be complete.
function backupData() { return JSON.parse(backupText()); }

/// Loads every month of every team that is not fully loaded yet, team after team, telling
/// `progress(done, total)` before each. Teams are taken by id from the model as it is at each
/// step, so a full poll that replaced the team records meanwhile does not leave a team out.
/// Answers {error: the first failure or null, complete: whether every team is fully loaded}.
async function loadAllMonths(progress) {
  let error = null, done = 0;
  const tried = new Set();
  for (let round = 0; round < 3 && !error; round++) {
    const ids = db.teams.filter((t) => !Store.allLoaded[t.id] && !tried.has(t.id)).map((t) => t.id);
    if (!ids.length) break;
    const total = done + ids.length;
    for (const id of ids) {
      const t = teamById(id);
      if (!t) continue;
      if (progress) progress(done, total);
      try {
        await storeEnsureAllMonths(t);
      } catch (e) {
        if (!error) error = e;
        tried.add(id);
      }
      done++;
    }
  }
  return { error, complete: !!db && db.teams.every((t) => Store.allLoaded[t.id]) };
}

/// "Tavaro-Anwesenheit-Sicherung YYYY-MM-DD.json" of today.
function backupFileName() { return 'Tavaro-Anwesenheit-Sicherung ' + todayISO() + '.json'; }

/// Writes the backup file of the whole model, all months loaded first (progress in the toast).
async function exportBackup() {
  const who = curUid();
  toast('Sicherung wird erstellt …');
  const r = await loadAllMonths((i, n) => { if (i > 0) toast('Sicherung wird erstellt … (Team ' + (i + 1) + ' von ' + n + ')'); });
  if (curUid() !== who) return;                 // signed out meanwhile: the model is another
  if (r.error || !r.complete) {
    toast('Nicht alle Monate geladen: ' + (r.error ? r.error.message : 'Die Teams haben sich während des Ladens geändert.'));
  }
  download(backupFileName(), backupText(2), 'application/json');
  if (!r.error && r.complete) toast('Sicherung gespeichert (Ordner „Downloads“)');
}

/// The parsed backup of a file's text; throws "Keine gültige Sicherung" without a team list.
/// The desktop program's data file and its daily copies in "Sicherungen" hold the backup as
/// `data` of their record ({version, saved, data}); such a file is read as that backup.
function parseBackup(text) {
  let v;
  try { v = JSON.parse(String(text).replace(/^\uFEFF/, '')); } catch (e) { throw new Error('Die Datei ist kein gültiges JSON.'); }
  if (isObj(v) && !('teams' in v) && isObj(v.data) && Array.isArray(v.data.teams)) v = v.data;
  if (!isObj(v) || !Array.isArray(v.teams)) throw new Error('Keine gültige Sicherung');
  return v;
}

/// The model a backup turns into: numeric ids become texts, records without a usable id get a
/// fresh one (members without one have no entries), day keys that are no dates are dropped, the one-time category marker
/// is removed so that `normalize` adds "Overwatch 2" where no category holds it, then
/// `normalize`; quick mode, folded categories and the service override come from this
/// browser's preferences, never from the file.
function importModel(data) {
  const fresh = (o) => {
    if (!isObj(o)) return;
    if (typeof o.id === 'number' && Number.isFinite(o.id)) o.id = String(o.id);   // entries use its text
    if (typeof o.id !== 'string' || !o.id) o.id = uid();
  };
  if (Array.isArray(data.categories)) data.categories.forEach(fresh);
  for (const t of data.teams) {
    fresh(t);
    if (!isObj(t)) continue;
    if (Array.isArray(t.members)) t.members.forEach(fresh);
    if (isObj(t.days)) for (const k of Object.keys(t.days)) if (!DAY_KEY_RE.test(k) || !isObj(t.days[k])) delete t.days[k];
  }
  if (isObj(data.settings)) delete data.settings.owAdded;
  const nd = normalize(data);
  applyPrefs(nd.settings);
  return nd;
}

/// Reads a file as UTF-8 text (a byte order mark is dropped), with a German message when the
/// browser cannot.
function fileText(file) {
  return new Promise((resolve, reject) => {
    const fail = () => reject(new Error('Die Datei konnte nicht gelesen werden.'));
    try {
      const r = new FileReader();
      r.onload = () => resolve(String(r.result));
      r.onerror = fail;
      r.readAsText(file, 'utf-8');
    } catch (e) { fail(); }
  });
}

/// The backup import of a chosen file: parsed, confirmed, every month of the current model
/// loaded (so the save knows every month to replace) and, in desktop mode, the current model
/// written to the desktop host's data file first; then the model is replaced and saved at once.
/// Nothing changes when any step fails.
async function importBackup(file) {
  try {
    const data = parseBackup(await fileText(file));
    const n = data.teams.length;
    if (dlgOpen()) finishDlg(null);              // the settings dialog, without its inputs
    // Desktop program: the host keeps one copy a day in "Sicherungen" (of the data file as it
    // was before the day's first write), so the data replaced now stays in the data file until
    // the next day's first write copies it there; a second import on the same day would write
    // over it, which the download offered here in both modes leaves safe.
    const body = '<p class="info">' + esc('Die aktuellen Daten werden durch die Sicherung (' + n + ' Teams) ersetzt.') + '</p>' +
      (IS_EXE ? '<p class="note">Die aktuellen Daten werden vorher im Datenordner gesichert (in „anwesenheit-daten.json“, ' +
          'ab dem nächsten Tag auch im Ordner „Sicherungen“); diese Dateien lassen sich hier wieder importieren.</p>'
        : '<p class="note">Lade die aktuellen Daten vorher als Datei herunter, um sie wiederherstellen zu können.</p>') +
      '<div class="set-data"><button type="button" class="btn" data-backup-now>⭳ Aktuelle Daten vorher sichern</button></div>';
    const yes = await openDlg('Sicherung importieren?', body, [
      { label: 'Abbrechen', value: false, cls: 'ghost' },
      { label: 'Ersetzen', value: true, submit: true, cls: 'danger' },
    ]);
    if (yes !== true) return;
    const who = curUid();
    toast('Sicherung wird eingespielt …');
    const r = await loadAllMonths((i, k) => { if (i > 0) toast('Sicherung wird eingespielt … (Team ' + (i + 1) + ' von ' + k + ')'); });
    if (curUid() !== who || !Store.snapshot) return;        // signed out meanwhile
    if (r.error || !r.complete) {
      throw new Error('Nicht alle Monate der aktuellen Daten geladen' + (r.error ? ': ' + r.error.message : '') + '.');
    }
    if (IS_EXE) {
      try {
        dailyMark(await hostWrite(backupText()));
      } catch (e) {
        throw new Error('Die aktuellen Daten konnten nicht gesichert werden: ' + (e && e.message));
      }
      if (curUid() !== who || !Store.snapshot) return;
    }
    db = importModel(data);
    const snap = Store.snapshot;
    for (const t of db.teams) {
      if (!snap.teams || !Object.prototype.hasOwnProperty.call(snap.teams, t.id)) {
        // a team the cloud does not hold (any more): what the snapshot may still know of its
        // months is gone with it, so every month of the backup is written anew
        if (snap.months) delete snap.months[t.id];
        delete Store.loaded[t.id];
      }
      if (!(Store.loaded[t.id] instanceof Set)) Store.loaded[t.id] = new Set();
      for (const k of Object.keys(t.days)) Store.loaded[t.id].add(k.slice(0, 7));
    }
    storeTouchAll();
    currentTeamId = firstTeamId();
    scheduleSave(0);
    render();
    toast('Sicherung importiert');
  } catch (e) {
    toast('Import fehlgeschlagen: ' + (e && e.message));
  }
}

/// The signed-in account's uid, or null.
function curUid() { return session && session.uid ? session.uid : null; }

// the settings dialog's backup buttons and file field, and the import question's download
document.addEventListener('click', (ev) => {
  const el = ev.target && ev.target.closest ? ev.target : null;
  if (!el) return;
  if (el.closest('#sExp') || el.closest('[data-backup-now]')) { ev.preventDefault(); exportBackup(); return; }
  if (el.closest('#sImp')) { ev.preventDefault(); const f = $('#sFile'); if (f) f.click(); }
});
document.addEventListener('change', (ev) => {
  const f = ev.target;
  if (!f || f.id !== 'sFile') return;
  const file = f.files && f.files[0];
  f.value = '';
  if (file) importBackup(file);
});

/* ---- the daily backup in the desktop host's data folder ---- */

/// Browser-storage key of the record {day, version} of the last daily backup written.
const DAILY_KEY = 'tvr_daily_backup';
let dailyRun = null;
let dailyFailShown = false;

/// Records that today's backup is version `version` of the host's data file.
function dailyMark(version) {
  try { localStorage.setItem(DAILY_KEY, JSON.stringify({ day: todayISO(), version })); } catch (e) { /* storage refused */ }
}
/// Whether today's backup was written as `version`, and nothing wrote the data file since.
function dailyDone(version) {
  try {
    const r = JSON.parse(localStorage.getItem(DAILY_KEY));
    return isObj(r) && r.day === todayISO() && r.version === version;
  } catch (e) {
    return false;
  }
}

/// A request to the desktop host's local API with its time limit (`ms`, else that of every
/// request); answers {status, body}. One that cannot be sent or is not answered in time raises.
async function hostCall(path, init, ms) {
  let r;
  try { r = await fetchText(path, Object.assign({ cache: 'no-store' }, init), ms); } catch (e) {
    throw new Error('Keine Verbindung zum Programm.');
  }
  let body = {};
  try { body = JSON.parse(r.text); } catch (e) { body = {}; }
  return { status: r.status, body: isObj(body) ? body : {} };
}
/// The time limit of writing the host's data file: the whole model of a large club goes to the
/// disk in one request, far more than the answer of a document read.
const HOST_WRITE_MS = 120000;
/// The version of the host's data file.
async function hostVersion() {
  const r = await hostCall('/api/ping', { method: 'POST' });
  if (r.status !== 200) throw new Error(r.body.error || 'HTTP ' + r.status);
  return Number(r.body.version) || 0;
}
/// Writes a JSON text as the host's data document, under the version check: never forced, so a
/// data file that cannot be read is reported, not replaced. A write that another window made
/// between reading the version and writing (409) is followed by one more try on its version.
/// Answers the new version.
async function hostWrite(dataText) {
  let base = await hostVersion();
  for (let i = 0; i < 2; i++) {
    const r = await hostCall('/api/data', { method: 'PUT', headers: { 'Content-Type': 'application/json' },
      body: '{"baseVersion":' + base + ',"force":false,"data":' + dataText + '}' }, HOST_WRITE_MS);
    if (r.status === 200) return Number(r.body.version) || 0;
    if (r.status !== 409) throw new Error(r.body.error || 'HTTP ' + r.status);
    base = Number(r.body.version) || 0;
  }
  throw new Error('Die Datendatei wurde gleichzeitig von anderer Stelle geändert.');
}

/// What the save line showed before the backup's progress, and the progress text shown.
let lineMine = null, lineBefore = null;
/// Shows the backup's progress in the save line unless a save is pending or running.
function backupLine(text) {
  const el = $('#saveState');
  if (!el) return;
  if (el.textContent !== lineMine) lineBefore = { text: el.textContent, err: el.classList.contains('err') };
  if (dirty || saving) return;
  lineMine = text;
  setSaveState(text, false);
}
/// Puts back what the save line showed, unless a save wrote its own state meanwhile.
function backupLineDone() {
  const el = $('#saveState');
  if (el && lineMine !== null && el.textContent === lineMine && lineBefore) setSaveState(lineBefore.text, lineBefore.err);
  lineMine = null;
  lineBefore = null;
}

/// Desktop mode, for staff: makes sure today's backup of the whole model (all months loaded,
/// the backup file's content) is in the desktop host's data file, writing it when not yet done
/// today, so that the host's daily rotation keeps copies in "Sicherungen". Runs in the
/// background with its progress in the save line; a failure is reported once per page.
/// Resolves true when today's backup is there, false when it could not be written (also
/// offline, or for a user who is not staff, whose model is not the whole data); in web mode
/// true at once. Calls while one runs share it.
function ensureDailyBackup() {
  if (!IS_EXE) return Promise.resolve(true);
  if (!dailyRun) {
    dailyRun = runDailyBackup();
    dailyRun.then(() => { dailyRun = null; });
  }
  return dailyRun;
}
async function runDailyBackup() {
  const who = curUid();
  if (!who || !isLeader() || !db || !Store.snapshot) return false;
  try {
    if (dailyDone(await hostVersion())) return true;
    if (Store.offline) return false;            // tried again once online
    const r = await loadAllMonths((i, n) => backupLine('Tägliche Sicherung … ' + (i + 1) + '/' + n));
    if (curUid() !== who || !Store.snapshot) return false;
    if (r.error) throw r.error;
    if (!r.complete) throw new Error('Die Teams haben sich während des Ladens geändert.');
    backupLine('Tägliche Sicherung wird geschrieben …');
    dailyMark(await hostWrite(backupText()));
    return true;
  } catch (e) {
    if (!dailyFailShown) {
      dailyFailShown = true;
      toast('Tägliche Sicherung fehlgeschlagen: ' + (e && e.message));
    }
    return false;
  } finally {
    backupLineDone();
  }
}
/// Every 10 minutes the daily backup is checked again (a new day, the network back).
const DAILY_CHECK_MS = 10 * 60 * 1000;
if (IS_EXE) {
  setInterval(() => {
    if (curUid() && isLeader() && db && Store.snapshot && !Store.offline) ensureDailyBackup();
  }, DAILY_CHECK_MS);
}

/* ======================================================================================
 * 8. Settings
 * ==================================================================================== */

/// The day types typed into the settings: split at commas, each part trimmed, empty parts and
/// repeats (the first one stays) dropped.
function parseTypes(text) {
  const out = [];
  for (const part of String(text === undefined || text === null ? '' : text).split(',')) {
    const v = part.trim();
    if (v && !out.includes(v)) out.push(v);
  }
  return out;
}

/// The settings dialog's body for the current settings, webhook and service override.
function settingsBody(st, hook, ov) {
  const chk = (id, on, text) => '<label class="chk"><input type="checkbox" id="' + id + '"' + (on ? ' checked' : '') +
    '> ' + esc(text) + '</label>';
  const def = (window.FIREBASE_DEFAULT && window.FIREBASE_DEFAULT.projectId) || '';
  return '<div class="set-grp"><div class="set-lbl">Berechnung der Quote</div>' +
      chk('sE', st.excusedNeutral !== false, '„Entschuldigt“ zählt nicht gegen die Quote') +
      chk('sL', st.lateCounts !== false, '„Zu spät“ zählt als anwesend') + '</div>' +
    '<div class="set-grp"><div class="set-lbl">Bedienung</div>' +
      chk('sQ', !!st.quickMode, 'Schnellmodus: Klick schaltet direkt ✓ → ✗ → E → leer (Uhrzeit dann per Rechtsklick)') + '</div>' +
    '<div class="set-grp"><div class="set-lbl">Pauschale Zeit, wenn bei „Anwesend“ keine Uhrzeit eingetragen ist (für die Stunden-Statistik)</div>' +
      '<div class="row2"><label>Von' + timeField('sDF', st.defFrom || '19:00') + '</label><label>Bis' +
      timeField('sDT', st.defTo || '23:00') + '</label></div></div>' +
    '<label>Arten für Tage (mit Komma getrennt)<input type="text" id="sT" value="' + esc((db.types || []).join(', ')) + '"></label>' +
    '<label>Discord-Benachrichtigung (Webhook-URL, optional)<input type="text" id="sHook" autocomplete="off" spellcheck="false" ' +
      'placeholder="https://discord.com/api/webhooks/123456789012345678/abcdef…" value="' + esc(hook) + '"></label>' +
    '<p class="note">Bei neuen Bewerbungen und Teamsuchen kommt eine Nachricht in den Kanal. In Discord: Kanal-Einstellungen → ' +
      'Integrationen → Webhooks.<br>Hinweis: Angemeldete Konten können diese Adresse technisch auslesen. Falls jemand den Kanal ' +
      'zuspammt, den Webhook in Discord einfach löschen und neu anlegen.</p>' +
    '<details class="set-adv"' + (ov.projectId || ov.apiKey ? ' open' : '') + '><summary>Erweitert: Firebase-Verbindung (Spielersuche)</summary>' +
      '<label>Projekt-ID<input type="text" id="sFP" autocomplete="off" spellcheck="false" placeholder="' + esc(def) + '" value="' +
        esc(ov.projectId) + '"></label>' +
      '<label>Web-API-Key<input type="text" id="sFK" autocomplete="off" spellcheck="false" placeholder="Standard verwenden" value="' +
        esc(ov.apiKey) + '"></label>' +
      '<p class="note">Leer lassen = Standard (Tavaro-Projekt).</p></details>' +
    '<div class="set-data"><button type="button" class="btn" id="sExp">⭳ Sicherung exportieren</button>' +
      '<button type="button" class="btn" id="sImp">⭱ Sicherung importieren</button>' +
      '<input type="file" id="sFile" accept=".json,application/json" class="hidden"></div>';
}

/// Opens the settings dialog "Einstellungen & Daten" (staff only) and applies what is saved.
async function settings() {
  if (!isLeader() || !db) return;
  // The webhook is read afresh first; until it arrives the button says so and takes no
  // second click.
  const btn = $('#settingsBtn');
  if (btn.disabled) return;
  const label = btn.lastElementChild;
  const text = label.textContent;
  btn.disabled = true;
  label.textContent = 'Lädt …';
  let cfg;
  try {
    cfg = await getNotifyCfg(true);
  } finally {
    btn.disabled = false;
    label.textContent = text;
  }
  const hook = isObj(cfg) && typeof cfg.webhook === 'string' ? cfg.webhook : '';
  const ov = serviceOverride() || { projectId: '', apiKey: '' };
  const actions = [];
  if (IS_EXE) actions.push({ label: 'Programm beenden', cls: 'danger', left: true, handler: () => { quitApp(); } });
  actions.push({ label: 'Schließen', value: false, cls: 'ghost' });
  actions.push({ label: 'Speichern', submit: true, cls: 'primary', handler: () => applySettings(hook, ov) });
  await openDlg('Einstellungen & Daten', settingsBody(db.settings || {}, hook, ov), actions);
}

/// Applies the settings dialog's fields (its "Speichern"); answers false, keeping the dialog
/// open, when a time field holds no time. `hook` and `ov` are the webhook and the service
/// override the dialog opened with.
function applySettings(hook, ov) {
  const fIn = $('#sDF'), tIn = $('#sDT');
  const from = normTime(fIn.value), to = normTime(tIn.value);
  fIn.classList.toggle('bad', from === null);
  tIn.classList.toggle('bad', to === null);
  if (from === null || to === null) {
    toast('Uhrzeit bitte als HH:MM (24 Stunden) eingeben, z. B. 18:30');
    (from === null ? fIn : tIn).focus();
    return false;
  }
  const st = db.settings || (db.settings = {});
  st.excusedNeutral = $('#sE').checked;
  st.lateCounts = $('#sL').checked;
  st.quickMode = $('#sQ').checked;
  st.defFrom = from || '19:00';
  st.defTo = to || '23:00';
  const newHook = $('#sHook').value.trim();
  const next = { projectId: $('#sFP').value.trim(), apiKey: $('#sFK').value.trim() };
  const types = parseTypes($('#sT').value);
  if (types.length) db.types = types;
  scheduleSave();
  render();
  updateHint();
  if (newHook !== hook) saveHook(newHook);
  if (next.projectId !== ov.projectId || next.apiKey !== ov.apiKey) switchService(next);
  return undefined;
}

/// Stores the webhook address (empty: removes it) after the acceptance rule.
function saveHook(addr) {
  if (addr && !webhookOk(addr)) { toast('Das ist keine gültige Discord-Webhook-Adresse.'); return Promise.resolve(false); }
  return saveNotifyWebhook(addr).then(() => {
    toast(addr ? 'Discord-Benachrichtigung gespeichert' : 'Discord-Benachrichtigung entfernt');
    return true;
  }, (e) => { toast('Fehler: ' + (e && e.message)); return false; });
}

/// Runs a pending save to its end (one attempt; a failed save keeps its changes in the offline
/// copy, which the next start sends).
async function finishSaving() {
  while (saving) await new Promise((r) => setTimeout(r, 100));
  if (dirty) {
    clearTimeout(saveTimer);
    saveTimer = null;
    await save();
  }
}

/// Changes the connection to the hosted services: what is pending is saved over the old one
/// first, then the override is stored in this browser and the page starts again, so that the
/// sign-in, the data and the offline copy all belong to the new connection (data loaded from
/// one project is never written into another).
async function switchService(next) {
  try { await finishSaving(); } catch (e) { /* kept in the offline copy */ }
  setServiceOverride(next);
  toast('Verbindung geändert – die Seite wird neu geladen …');
  setTimeout(reloadPage, 800);
}
/// Starts the page again.
function reloadPage() { window.location.reload(); }

/// "Programm beenden": saves what is pending, asks the desktop host to end, closes the window
/// and leaves a plain notice for a window the browser keeps open.
async function quitApp() {
  try { await finishSaving(); } catch (e) { /* kept in the offline copy */ }
  try { await fetch('/api/quit', { method: 'POST' }); } catch (e) { /* the host may be gone already */ }
  try { window.close(); } catch (e) { /* not allowed: the notice stays */ }
  document.body.innerHTML = '<div class="quit-note"><h1>Beendet</h1><p>Du kannst dieses Fenster schließen.</p></div>';
}

/* ---- start ---- */

setInterval(pollTick, 15000);
startLiveness();
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
else setTimeout(init, 0);
