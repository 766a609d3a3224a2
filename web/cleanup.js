// Tavaro Anwesenheit: cleanup.js
// The retention clean-up: applications, team-search profiles and attendance months older than
// their periods are deleted in the hosted database and in the loaded model, at most once a day
// per staff account and browser (in desktop mode only after that day's backup of the model).
// The pure part (monthsBack, cleanupCuts, cleanupDue, cleanupOld) needs no page.
//
// Provides:
//   RETENTION, monthsBack, cleanupCuts, cleanupOld, cleanupDue, cleanupKey, dropMonthLocally,
//   runCleanup
// Uses:
//   store.js: IS_EXE, Store, COL_TEAMS, fsList, fsObj, saveCache, storeTouch
//   search.js: FB, fbFetch, idToken, session, isLeader, COL_APPS, COL_TEAMSUCHE
//   app.js: db, toast, ensureDailyBackup
'use strict';

/// The retention periods: applications 6 months after `createdAt`, team-search profiles 12
/// months after `updatedAt`, attendance months two years (24 months) after the month itself.
const RETENTION = { appsMonths: 6, teamsucheMonths: 12, attendanceYears: 2 };

const CLEANUP_PREFIX = 'tvr_cleanup_';
const CLEANUP_EVERY = 86400000;

/// The local date and time `n` calendar months before `date`, with the same day of the month
/// and time of day; a day the target month lacks runs on into the next month (31 August − 6
/// months is 3 March, or 2 March in a leap year).
function monthsBack(date, n) {
  const d = new Date(date.getTime());
  return new Date(d.getFullYear(), d.getMonth() - n, d.getDate(), d.getHours(), d.getMinutes(),
    d.getSeconds(), d.getMilliseconds());
}

function ymOf(d) {
  return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0');
}

/// The three cuts for the moment `now`: `apps` and `ts` as ISO texts in UTC with milliseconds,
/// `month` as the month id (local time) of the date 24 months back. A record goes when its
/// time (month id) sorts strictly before its cut as text.
function cleanupCuts(now) {
  return {
    apps: monthsBack(now, RETENTION.appsMonths).toISOString(),
    ts: monthsBack(now, RETENTION.teamsucheMonths).toISOString(),
    month: ymOf(monthsBack(now, RETENTION.attendanceYears * 12)),
  };
}

/// True when a record with this time (ISO text, or a month id against the month cut) is older
/// than the cut; a missing or non-text time is never old.
function cleanupOld(value, cut) {
  return typeof value === 'string' && value !== '' && value < cut;
}

/// True when the clean-up is due: no readable time of a last run, or that run 24 hours or more
/// ago. A stored time in the future (a clock set back since) counts as no run.
function cleanupDue(last, now) {
  const t = typeof last === 'string' && /^\d+$/.test(last.trim()) ? Number(last) : NaN;
  if (!Number.isFinite(t)) return true;
  const age = now - t;
  return age < 0 || age >= CLEANUP_EVERY;
}

/// The browser-storage key of an account's last run.
function cleanupKey(uid) { return CLEANUP_PREFIX + uid; }

function cleanupLastRun(uid) {
  try { return localStorage.getItem(cleanupKey(uid)); } catch (e) { return null; }
}

function cleanupStoreRun(uid, now) {
  try { localStorage.setItem(cleanupKey(uid), String(now)); } catch (e) { /* storage refused */ }
}

/// Removes a month of a team from the model, its set of loaded months and the snapshot, so that
/// the next save neither writes it back nor deletes anything for it.
function dropMonthLocally(team, ym) {
  const tid = String(team.id);
  if (team.days && typeof team.days === 'object') {
    for (const k of Object.keys(team.days)) if (k.startsWith(ym)) delete team.days[k];
  }
  storeTouch(tid, ym);
  const set = Store.loaded[tid];
  if (set instanceof Set) set.delete(ym);
  const months = Store.snapshot && Store.snapshot.months;
  if (months && Object.prototype.hasOwnProperty.call(months, tid) && months[tid] &&
      Object.prototype.hasOwnProperty.call(months[tid], ym)) {
    // the snapshot's month maps may be shared with the kept image: replaced, not changed
    const tm = Object.assign({}, months[tid]);
    delete tm[ym];
    months[tid] = tm;
  }
}

// Deletes a document by its resource name as a list request gave it; 404 counts as done.
async function cleanupDelete(name, token) {
  const url = FB.base() + '/' + String(name).split('/').map(encodeURIComponent).join('/');
  try {
    await fbFetch(url, { method: 'DELETE', headers: { Authorization: 'Bearer ' + token } });
  } catch (e) {
    if (e && e.status === 404) return;
    throw e;
  }
}

let cleanupRunning = false;

/// Runs the clean-up when it is allowed (a staff member, online) and due (no completed run of
/// this account in this browser in the last 24 hours); in desktop mode only after today's
/// backup of the model has been written. Gives {apps, ts, months}, the numbers deleted, or
/// nothing when it did not run. A failed request ends the run with that failure and stores no
/// time, so the next start tries again.
async function runCleanup() {
  const s = session;
  if (!s || !isLeader() || Store.offline || cleanupRunning) return undefined;
  const uid = s.uid;
  if (!cleanupDue(cleanupLastRun(uid), Date.now())) return undefined;
  cleanupRunning = true;
  try {
    // what is deleted here stays findable in the desktop host's backups for 30 days
    if (IS_EXE && !(await ensureDailyBackup())) return undefined;
    const still = () => session === s && isLeader() && !Store.offline;
    if (!still()) return undefined;
    const cuts = cleanupCuts(new Date(Date.now()));
    const n = { apps: 0, ts: 0, months: 0 };
    const token = await idToken();
    const sweep = async (col, field, cut, key) => {
      const docs = await fsList(col);
      for (const d of docs) {
        if (!still()) throw new Error('Abgemeldet');
        if (!d || !d.name || !cleanupOld(fsObj(d.fields)[field], cut)) continue;
        await cleanupDelete(d.name, token);
        n[key]++;
      }
    };
    await sweep(COL_APPS, 'createdAt', cuts.apps, 'apps');
    await sweep(COL_TEAMSUCHE, 'updatedAt', cuts.ts, 'ts');
    const ids = (db && Array.isArray(db.teams) ? db.teams : []).filter((t) => t && t.id).map((t) => String(t.id));
    for (const tid of ids) {
      const docs = await fsList(COL_TEAMS + '/' + tid + '/months');
      for (const d of docs) {
        if (!still()) throw new Error('Abgemeldet');
        const ym = d && d.name ? String(d.name).slice(String(d.name).lastIndexOf('/') + 1) : '';
        if (!/^\d{4}-\d{2}$/.test(ym) || !cleanupOld(ym, cuts.month)) continue;
        await cleanupDelete(d.name, token);
        n.months++;
        const t = db.teams.find((x) => x && String(x.id) === tid);
        if (t) dropMonthLocally(t, ym);
      }
    }
    cleanupStoreRun(uid, Date.now());
    if (n.apps || n.ts || n.months) {
      saveCache();
      toast('Aufgeräumt: ' + n.apps + ' alte Bewerbung(en), ' + n.ts + ' Teamsuche(n), ' + n.months +
        ' Monat(e) Anwesenheit gelöscht');
    }
    return n;
  } finally {
    cleanupRunning = false;
  }
}
