// Tavaro Anwesenheit: search.js
// Access to the hosted services (addresses, the request wrapper with its German error texts),
// the sign-in session with its token refresh, sign-in, sign-up and sign-out, the sign-in gate
// and the user box of the sidebar; below them the player search (posts, applications,
// team-search profiles, moderation, admission and blocking).
//
// Provides:
//   FB, fetchText, fbFetch, session, saveSession, isLeader, idToken, authHeaders, authCall, writeWholeDoc,
//   loadProfile, login, signup, resetSignedInState, logout, ensureAuth, showAuthGate, hideAuthGate,
//   renderGate, renderUserBox,
//   COL_POSTS, COL_APPS, COL_TEAMSUCHE, COL_BLOCKED, posts, apps, ownApps, tsList, mySearch,
//   amBlocked, searchErr, searchLoading, searchMode, gameFilter, myLeadTeams, canPost,
//   canSeeApps, canSeePlayers, ownsPost, gameColor, fmtWhen, safeUrl, statusPill, loadPosts,
//   loadApps, loadMyApps, loadTeamsuche, refreshSearch, searchShown, renderSearch, editPost,
//   applyDlg, editTeamsuche, setAppStatus, acceptApp, blockUser
// Uses:
//   store.js: isObj, toFS, fromFS, fsGet, serviceOverride, fsQuery, fsCommit, createDoc, patchDoc,
//     deleteDoc, storeEnsureMonth
//   app.js: db, currentView, esc, toast, hidePop, finishDlg, myRole, afterLogin, resetWorkspace,
//     uid, accessOf, catOf, teamById, safeColor, $, render, renderSidebar, openDlg, confirmDlg,
//     dlgOpen, fieldFocusedIn, save, scheduleSave, saveTimer, saving, viewYm, currentTeamId
//   notify.js: notifyDiscord, updateUnseen, unseen
//   account.js: accountDlg
'use strict';

// ---------------------------------------------------------------------------------------------
// Service addresses and connection settings

/// The connection to the hosted services. `cfg()` is evaluated anew for every request, so a
/// changed service override applies from the next request on.
const FB = {
  /// {apiKey, projectId}: each taken from this browser's service override (the member
  /// `firebase` of the personal preferences) when it is set and not empty, else from the
  /// deployment configuration, each independently of the other. The override lives only in
  /// the preferences, so neither a full load, nor an offline copy, nor a backup changes it.
  cfg() {
    const def = window.FIREBASE_DEFAULT || {};
    const ov = serviceOverride() || {};
    return { apiKey: pickSetting(ov.apiKey, def.apiKey), projectId: pickSetting(ov.projectId, def.projectId) };
  },
  base() { return window.FIRESTORE_BASE || 'https://firestore.googleapis.com/v1'; },
  authBase() { return window.AUTH_BASE || 'https://identitytoolkit.googleapis.com/v1'; },
  tokenBase() { return window.TOKEN_BASE || 'https://securetoken.googleapis.com/v1'; },
  /// The documents root of the configured project.
  docs() {
    return FB.base() + '/projects/' + encodeURIComponent(FB.cfg().projectId) + '/databases/(default)/documents';
  },
  /// The web version's site (no trailing slash): `window.SITE_BASE` when the deployment sets
  /// it, else https://{projectId}.{window.HOSTING_DOMAIN, default web.app}.
  site() {
    if (window.SITE_BASE) return String(window.SITE_BASE).replace(/\/+$/, '');
    return 'https://' + encodeURIComponent(FB.cfg().projectId) + '.' + (window.HOSTING_DOMAIN || 'web.app');
  },
};

function pickSetting(over, def) {
  if (typeof over === 'string' && over.trim() !== '') return over.trim();
  return def == null ? '' : String(def);
}

// ---------------------------------------------------------------------------------------------
// Request wrapper

const NET_ERROR_TEXT = 'Keine Verbindung zum Internet bzw. zur Datenbank.';
const PERMISSION_TEXT = 'Keine Berechtigung (Firestore-Regeln prüfen).';
const WRONG_LOGIN_TEXT = 'E-Mail oder Passwort falsch.';
const EXPIRED_TEXT = 'Anmeldung abgelaufen – bitte neu anmelden.';
const LATER_TEXT = 'Der Dienst ist gerade nicht erreichbar – bitte später nochmal.';
/// The time limit of a request in ms; a commit of many writes gets more (see `fsCommit`).
const REQUEST_MS = 20000;

/// Error texts of the service's code words (the first word of its message).
const FB_ERRORS = {
  EMAIL_NOT_FOUND: WRONG_LOGIN_TEXT,
  INVALID_PASSWORD: WRONG_LOGIN_TEXT,
  INVALID_LOGIN_CREDENTIALS: WRONG_LOGIN_TEXT,
  USER_DISABLED: 'Dieses Konto ist gesperrt.',
  TOO_MANY_ATTEMPTS_TRY_LATER: 'Zu viele Versuche – bitte später nochmal.',
  EMAIL_EXISTS: 'Mit dieser E-Mail gibt es schon ein Konto – bitte anmelden.',
  INVALID_EMAIL: 'Die E-Mail-Adresse ist ungültig.',
  WEAK_PASSWORD: 'Das Passwort ist zu schwach (mindestens 6 Zeichen).',
  MISSING_PASSWORD: 'Bitte ein Passwort eingeben.',
  OPERATION_NOT_ALLOWED: 'Registrierung ist in Firebase noch nicht aktiviert (Authentication → E-Mail/Passwort).',
  INVALID_ID_TOKEN: EXPIRED_TEXT,
  USER_NOT_FOUND: 'Dieses Konto gibt es nicht mehr.',
  TOKEN_EXPIRED: EXPIRED_TEXT,
  INVALID_REFRESH_TOKEN: EXPIRED_TEXT,
  CREDENTIAL_TOO_OLD_LOGIN_AGAIN: 'Die Anmeldung ist zu alt – bitte melde dich neu an und versuche es dann nochmal.',
  LAST_STAFF: 'Es muss mindestens eine Person Staff bleiben. Mache zuerst eine weitere Person zu Staff.',
  INVALID_OOB_CODE: 'Der Link ist ungültig oder schon benutzt.',
  EXPIRED_OOB_CODE: 'Der Link ist abgelaufen.',
};

/// Error texts of the service's status names (`error.status` of its answer), for answers whose
/// message names no code of `FB_ERRORS`: the service's own texts are English and never shown.
const FB_STATUS_TEXTS = {
  INVALID_ARGUMENT: 'Die Datenbank hat die Anfrage als ungültig abgelehnt.',
  FAILED_PRECONDITION: 'Die Daten wurden inzwischen von jemand anderem geändert.',
  OUT_OF_RANGE: 'Die Datenbank hat die Anfrage als ungültig abgelehnt.',
  UNAUTHENTICATED: EXPIRED_TEXT,
  PERMISSION_DENIED: PERMISSION_TEXT,
  NOT_FOUND: 'Das gibt es in der Datenbank nicht (mehr).',
  ALREADY_EXISTS: 'Das gibt es in der Datenbank schon.',
  ABORTED: 'Die Daten wurden gleichzeitig von jemand anderem geändert – bitte nochmal versuchen.',
  RESOURCE_EXHAUSTED: 'Zu viele Anfragen oder zu viele Daten – bitte später nochmal.',
  CANCELLED: 'Die Anfrage wurde abgebrochen.',
  DEADLINE_EXCEEDED: 'Die Datenbank hat nicht rechtzeitig geantwortet – bitte später nochmal.',
  UNIMPLEMENTED: 'Diese Anfrage kennt die Datenbank nicht.',
  INTERNAL: 'Interner Fehler der Datenbank – bitte später nochmal.',
  UNKNOWN: 'Unbekannter Fehler der Datenbank – bitte später nochmal.',
  DATA_LOSS: 'Interner Fehler der Datenbank – bitte später nochmal.',
  UNAVAILABLE: LATER_TEXT,
};

/// The status name that goes with an HTTP status, for answers that name none.
function statusNameOf(status) {
  const by = { 400: 'INVALID_ARGUMENT', 401: 'UNAUTHENTICATED', 403: 'PERMISSION_DENIED', 404: 'NOT_FOUND',
    409: 'ABORTED', 412: 'FAILED_PRECONDITION', 413: 'RESOURCE_EXHAUSTED', 429: 'RESOURCE_EXHAUSTED',
    499: 'CANCELLED', 500: 'INTERNAL', 501: 'UNIMPLEMENTED', 503: 'UNAVAILABLE', 504: 'DEADLINE_EXCEEDED' };
  if (by[status]) return by[status];
  return status >= 500 ? 'UNAVAILABLE' : 'INVALID_ARGUMENT';
}

function netError() {
  return new Error(NET_ERROR_TEXT);
}

/// The German text of a refusal: the code word's text (the first word of the service's
/// message), the permission text for 403, else the text of the status name the answer gives
/// (the document service always names one; its own messages are English and never shown), or,
/// for an answer without any message (an error page), of the HTTP status; a message that
/// names neither a known code nor a status stays as it is. Answers {text, code}; `code` is the
/// status name.
function refusalText(status, body) {
  const e = isObj(body) && isObj(body.error) ? body.error : {};
  const m = typeof e.message === 'string' ? e.message : '';
  const word = m.split(' ')[0];
  const named = typeof e.status === 'string' && Object.prototype.hasOwnProperty.call(FB_STATUS_TEXTS, e.status)
    ? e.status : '';
  const code = named || statusNameOf(status);
  if (word && Object.prototype.hasOwnProperty.call(FB_ERRORS, word)) return { text: FB_ERRORS[word], code };
  if (status === 403) return { text: PERMISSION_TEXT, code };
  if (named) return { text: FB_STATUS_TEXTS[named], code };
  if (!m.trim()) return { text: FB_STATUS_TEXTS[code] + ' (HTTP ' + status + ')', code };
  return { text: m, code };
}

// The bearer token a request carries, or null.
function bearerOf(opts) {
  const h = opts && opts.headers;
  const a = h && (h.Authorization || h.authorization);
  return typeof a === 'string' && a.startsWith('Bearer ') ? a.slice(7) : null;
}

/// Sends one request and answers its body parsed as JSON (a body that is not JSON counts as
/// an empty object). A request that cannot be sent, or whose answer has not fully arrived
/// within its time limit (`opts.timeout` ms, else 20 s; the request is then cancelled, so a
/// late answer is never read), raises the connection text without `status`. An answer outside
/// 200–299 raises a German text with `status` (the HTTP status), `code` (the service's status
/// name, e.g. "FAILED_PRECONDITION") and `detail` (the service's own message) set.
/// A document call refused with 401 for the current session's token is sent once more, with
/// a refreshed token (or the newer one the session holds meanwhile); when the refresh or the
/// repeat is refused too, the session ends as after a refused refresh.
async function fbFetch(url, opts) {
  const s = session;
  const sent = bearerOf(opts);
  try {
    return await fbSend(url, opts);
  } catch (e) {
    if (e.status !== 401 || !sent || !s || session !== s) throw e;
    let tok = s.idToken;
    if (tok === sent) tok = await idToken(true); // refused: the session ended, the error has no status
    if (session !== s) throw e;
    const again = Object.assign({}, opts, { headers: Object.assign({}, opts.headers, { Authorization: 'Bearer ' + tok }) });
    try {
      return await fbSend(url, again);
    } catch (e2) {
      if (e2.status !== 401 || session !== s) throw e2;
      endSession(s);
      throw new Error(EXPIRED_TEXT);
    }
  }
}

/// Sends a request and reads its answer as text within `ms` milliseconds (20 s when not
/// given); answers {status, ok, statusText, text}. A request that cannot be sent, or whose
/// answer has not fully arrived in time, raises the connection text without `status`; the
/// request is then cancelled, so a late answer is never read.
async function fetchText(url, init, ms) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), ms > 0 ? ms : REQUEST_MS);
  try {
    let res;
    try {
      res = await fetch(url, Object.assign({}, init, { signal: ctl.signal }));
    } catch (e) {
      throw netError();
    }
    let text = '';
    try {
      text = await res.text();
    } catch (e) {
      if (ctl.signal.aborted) throw netError();
    }
    return { status: res.status, ok: res.status >= 200 && res.status <= 299, statusText: res.statusText || '', text };
  } finally {
    clearTimeout(timer);
  }
}

// One request with its time limit (see fbFetch).
async function fbSend(url, opts) {
  const o = Object.assign({ cache: 'no-store' }, opts || {});
  const limit = o.timeout;
  delete o.timeout;
  const res = await fetchText(url, o, limit);
  const text = res.text;
  let body = {};
  try {
    const parsed = text ? JSON.parse(text) : {};
    if (parsed && typeof parsed === 'object') body = parsed;
  } catch (e) {
    body = {};
  }
  if (res.status < 200 || res.status > 299) {
    const { text: msg, code } = refusalText(res.status, body);
    const err = new Error(msg);
    err.status = res.status;
    err.code = code;
    const e = isObj(body.error) ? body.error : {};
    err.detail = typeof e.message === 'string' && e.message ? e.message : res.statusText;
    throw err;
  }
  return body;
}

// ---------------------------------------------------------------------------------------------
// Session

const SESSION_KEY = 'tvr_session';
const LASTMAIL_KEY = 'tvr_lastmail';
const EXPIRED_GATE_TEXT = 'Deine Anmeldung ist abgelaufen – bitte neu anmelden.';

function readSession() {
  try {
    const s = JSON.parse(localStorage.getItem(SESSION_KEY) || 'null');
    if (s && typeof s === 'object' && typeof s.refreshToken === 'string' && typeof s.uid === 'string') return s;
  } catch (e) { /* an unreadable value counts as no session */ }
  return null;
}

/// The signed-in session, or null.
let session = readSession();

/// Writes the session, or removes the stored one when nobody is signed in. Storage failures
/// are ignored.
function saveSession() {
  try {
    if (session) localStorage.setItem(SESSION_KEY, JSON.stringify(session));
    else localStorage.removeItem(SESSION_KEY);
  } catch (e) { /* storage refused */ }
}

function isLeader() {
  return !!(session && session.leader === true);
}

// The one token refresh in flight and the session it was started for. Requests made in the
// token's last minute all wait for this one refresh instead of each starting their own.
let tokenRefresh = null;
let tokenRefreshFor = null;

/// A valid id token, or null without session. In the token's last 60 s (or with `force`, after
/// the service refused the token) it is refreshed first. A refresh that cannot reach the
/// service raises the connection error and keeps the session; one the service refuses ends
/// the session, shows the gate and raises without status.
async function idToken(force) {
  if (!session) return null;
  if (!force && Date.now() < session.exp - 60000) return session.idToken;
  if (!tokenRefresh || tokenRefreshFor !== session) {
    const s = session;
    const p = refreshIdToken(s);
    tokenRefresh = p;
    tokenRefreshFor = s;
    const done = () => { if (tokenRefresh === p) { tokenRefresh = null; tokenRefreshFor = null; } };
    p.then(done, done);
  }
  return tokenRefresh;
}

/// Ends the session `s` (when it is still the current one) as a refused refresh does: nobody
/// signed in, the page reset like after a sign-out, the gate with the expiry message. The
/// account's unsent edits stay in its offline copy and go out at its next sign-in.
function endSession(s) {
  if (session !== s) return;
  gateMode = 'login';
  session = null;
  saveSession();
  resetSignedInState();
  showAuthGate(EXPIRED_GATE_TEXT);
}

async function refreshIdToken(s) {
  let r;
  try {
    r = await fbFetch(FB.tokenBase() + '/token?key=' + encodeURIComponent(FB.cfg().apiKey), {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: 'grant_type=refresh_token&refresh_token=' + encodeURIComponent(s.refreshToken),
    });
  } catch (e) {
    if (e.status === undefined) throw e;
    endSession(s);
    throw new Error(EXPIRED_TEXT);
  }
  // Signed out (or another account signed in) while the refresh ran: the answer belongs to a
  // session that no longer exists and must not be stored into the current one.
  if (session !== s) throw new Error(EXPIRED_TEXT);
  s.idToken = r.id_token;
  if (r.refresh_token) s.refreshToken = r.refresh_token;
  s.exp = Date.now() + expirySeconds(r.expires_in) * 1000;
  saveSession();
  return s.idToken;
}

function expirySeconds(v) {
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? n : 3600;
}

/// {Authorization: "Bearer …"} with a valid token, or {} without session.
async function authHeaders() {
  const t = await idToken();
  return t ? { Authorization: 'Bearer ' + t } : {};
}

/// One call of the sign-in service's account interface ("accounts:{op}"), without bearer token.
function authCall(op, body) {
  return fbFetch(FB.authBase() + '/accounts:' + op + '?key=' + encodeURIComponent(FB.cfg().apiKey), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

/// Starts the session from a sign-in or sign-up answer; `loadProfile` saves it.
function startSession(r) {
  session = {
    idToken: r.idToken,
    refreshToken: r.refreshToken,
    uid: r.localId,
    email: r.email,
    name: r.email,
    discord: '',
    exp: Date.now() + expirySeconds(r.expiresIn) * 1000,
    leader: false,
  };
}

function profilePath(col, uid) {
  return col + '/' + encodeURIComponent(uid);
}

/// Writes a whole profile document (no mask: every other field goes).
async function writeWholeDoc(path, data) {
  const headers = Object.assign({ 'Content-Type': 'application/json' }, await authHeaders());
  return fbFetch(FB.docs() + '/' + path, { method: 'PATCH', headers, body: JSON.stringify(toFS(data)) });
}

function nonEmptyText(v) {
  return typeof v === 'string' && v.trim() !== '';
}

/// Fills name, chat name and staff flag of the session from the profile and staff documents
/// and saves the session. An account without profile gets one; only a missing staff document
/// clears the staff flag, so a failing read never demotes a stored staff session. Raises only
/// when the service cannot be reached (or the session ended).
async function loadProfile() {
  const s = session;
  if (!s) return;
  try {
    const p = fromFS(await fsGet(profilePath('tavaro_users', s.uid)));
    if (nonEmptyText(p.name)) s.name = p.name;
    s.discord = typeof p.discord === 'string' ? p.discord : '';
  } catch (e) {
    if (e.status === undefined) throw e;
    if (e.status === 404) {
      const name = String(s.email || '').split('@')[0] || 'Spieler';
      try {
        await writeWholeDoc(profilePath('tavaro_users', s.uid),
          { name, email: String(s.email || '').toLowerCase(), createdAt: new Date(Date.now()) });
        s.name = name;
      } catch (e2) { /* the profile is repaired at the next sign-in */ }
    }
  }
  try {
    const l = fromFS(await fsGet(profilePath('tavaro_leiter', s.uid)));
    s.leader = true;
    if (nonEmptyText(l.name)) s.name = l.name;
  } catch (e) {
    if (e.status === undefined) throw e;
    // only a missing staff document makes the account "not staff"; any other refusal (a
    // failing service) leaves the flag as it was stored
    if (e.status === 404) s.leader = false;
  }
  if (session === s) saveSession();
}

/// Signs in. A failure leaves nobody signed in and passes to the caller.
async function login(email, password) {
  const r = await authCall('signInWithPassword', { email, password, returnSecureToken: true });
  startSession(r);
  const s = session;
  try {
    await loadProfile();
  } catch (e) {
    if (session === s) { session = null; saveSession(); }
    throw e;
  }
}

/// Creates the account, its profile with the consent times, and the session.
async function signup(name, discord, email, password) {
  const r = await authCall('signUp', { email, password, returnSecureToken: true });
  startSession(r);
  const s = session;
  s.name = name;
  s.discord = discord;
  const now = new Date(Date.now());
  try {
    await writeWholeDoc(profilePath('tavaro_users', s.uid), {
      name, discord, email: String(email).toLowerCase(),
      createdAt: now, privacyAccepted: now, ageConfirmed: now,
    });
  } catch (e) {
    console.error('Profil konnte nicht gespeichert werden', e);
  }
  try { await loadProfile(); } catch (e) { /* the stored values stay */ }
  if (session === s) saveSession();
}

/// Puts the client back into the signed-out state: empty player-search lists and none of the
/// account's own state there (own applications, own profile, blocked), so that the next account
/// never sees them should its own loads fail; the workspace reset (no pending save, the empty
/// model, no snapshot, no loaded months, not offline, no team), an empty user box. Nothing is
/// sent; unsent edits stay in the account's offline copy.
function resetSignedInState() {
  posts = [];
  apps = [];
  ownApps = [];
  tsList = [];
  mySearch = null;
  amBlocked = false;
  searchMode = 'posts';
  resetWorkspace();
  const box = document.getElementById('userBox');
  if (box) box.innerHTML = '';
}

/// Signs out locally: nothing is sent, the account's offline copy stays.
function logout() {
  gateMode = 'login';
  session = null;
  saveSession();
  resetSignedInState();
  showAuthGate();
  toast('Abgemeldet');
}

/// The start-up check: true when the client may start (with a confirmed or, offline, the
/// stored session), false when the gate shows.
async function ensureAuth() {
  if (!session) {
    showAuthGate();
    return false;
  }
  try {
    await idToken();
    await loadProfile();
  } catch (e) {
    if (!session) return false;
  }
  hideAuthGate();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Sign-in gate

/// The gate's tab: "login" or "register".
let gateMode = 'login';
let gateBusy = false;

const PRIVACY_LINK = 'href="datenschutz.html" target="_blank" rel="noopener noreferrer"';

function gateEl(id) {
  return document.getElementById(id);
}

function showEl(el, on) {
  if (!el) return;
  el.classList.toggle('hidden', !on);
  if (on) el.removeAttribute('hidden');
}

function lastMail() {
  try { return localStorage.getItem(LASTMAIL_KEY) || ''; } catch (e) { return ''; }
}

/// Shows the gate over everything (drawer, popover and dialog closed), with an optional message.
function showAuthGate(msg) {
  document.body.classList.remove('menu-open');
  showEl(gateEl('app'), false);
  hidePop();
  const dlg = gateEl('dlg');
  if (dlg && (dlg.open || dlg.hasAttribute('open'))) {
    // finishDlg (app.js) also settles the dialog's promise with "no answer".
    finishDlg(null);
    dlg.removeAttribute('open');
  }
  showEl(gateEl('authGate'), true);
  renderGate(msg || '');
}

function hideAuthGate() {
  showEl(gateEl('authGate'), false);
  showEl(gateEl('app'), true);
  renderUserBox();
}

function gateField(id, label, attrs) {
  return '<div class="gate-field"><label for="' + id + '">' + label + '</label><input id="' + id + '" name="' + id
    + '" ' + attrs + '></div>';
}

function gateCheck(id, text) {
  return '<label class="consent" for="' + id + '"><input type="checkbox" id="' + id + '" name="' + id
    + '" required><span>' + text + '</span></label>';
}

/// Rebuilds the gate card for the current tab; `msg` shows above the form, red unless `ok`.
/// Every field starts empty except the sign-in tab's e-mail, which shows the last address.
function renderGate(msg, ok) {
  const card = gateEl('gateCard');
  if (!card) return;
  const reg = gateMode === 'register';
  let h = '<div class="gate-brand"><img src="icon.svg" alt="" class="gate-logo" width="46" height="46">'
    + '<div><div class="gate-name">TAVARO</div><div class="gate-sub">eSports · Anwesenheit</div></div></div>';
  h += '<div class="gate-tabs">'
    + '<button type="button" class="gate-tab' + (reg ? '' : ' active') + '" data-gate-mode="login">Anmelden</button>'
    + '<button type="button" class="gate-tab' + (reg ? ' active' : '') + '" data-gate-mode="register">Konto erstellen</button>'
    + '</div>';
  if (msg) h += '<div class="gate-msg' + (ok ? ' ok' : '') + '">' + esc(msg) + '</div>';
  h += '<form id="gateForm" autocomplete="on">';
  if (reg) {
    h += gateField('gN', 'Anzeigename / Ingame-Name *', 'type="text" required maxlength="60" autocomplete="nickname"');
    h += gateField('gD', 'Discord-Name', 'type="text" maxlength="60" placeholder="optional"');
  }
  h += gateField('gE', 'E-Mail', 'type="email" required autocomplete="email" value="' + (reg ? '' : esc(lastMail())) + '"');
  h += gateField('gP', reg ? 'Passwort (mind. 6 Zeichen)' : 'Passwort',
    'type="password" required minlength="6" autocomplete="' + (reg ? 'new-password' : 'current-password') + '"');
  if (reg) {
    h += gateField('gP2', 'Passwort wiederholen', 'type="password" required minlength="6" autocomplete="new-password"');
    h += gateCheck('gPriv', 'Ich habe die <a ' + PRIVACY_LINK + '>Datenschutzerklärung</a> gelesen und bin einverstanden.');
    h += gateCheck('gAge', 'Ich bin mindestens 16 Jahre alt oder meine Erziehungsberechtigten sind einverstanden.');
  }
  h += '<button type="submit" id="gSubmit" class="btn primary full">' + (reg ? 'Konto erstellen' : 'Anmelden') + '</button>';
  if (!reg) h += '<button type="button" id="gForgot" class="link-btn">Passwort vergessen?</button>';
  h += '</form>';
  h += '<div class="gate-foot">Ein Konto ist nötig, um das Programm zu nutzen. · <a ' + PRIVACY_LINK + '>Datenschutz</a></div>';
  card.innerHTML = h;
  // the first field, unless the user is typing in one of the card's fields already
  setTimeout(() => {
    const first = card.querySelector('input');
    if (first && card.isConnected && !fieldFocusedIn(card)) first.focus();
  }, 30);
}

async function gateForgot() {
  const mail = gateEl('gE');
  const email = mail ? mail.value.trim() : '';
  if (!email) {
    renderGate('Bitte zuerst deine E-Mail eingeben.');
    return;
  }
  try {
    const r = await authCall('sendOobCode', { requestType: 'PASSWORD_RESET', email });
    // tavaro-cloud without mail delivery says so in `tavaroOutbox`, which the hosted service
    // never sends: then no mail goes out and the link waits in its outbox folder.
    renderGate(r && r.tavaroOutbox === true
      ? 'Der Link zum Zurücksetzen des Passworts liegt im Ordner outbox des lokalen Dienstes.'
      : 'Wir haben dir eine E-Mail zum Zurücksetzen des Passworts geschickt.', true);
  } catch (e) {
    renderGate(e.message);
  }
}

function gateValue(id) {
  const el = gateEl(id);
  return el ? el.value : '';
}

/// Handles the gate form after the browser's own validation passed.
async function gateSubmit() {
  if (gateBusy) return;
  gateBusy = true;
  const btn = gateEl('gSubmit');
  if (btn) { btn.disabled = true; btn.textContent = 'Bitte warten …'; }
  const reg = gateMode === 'register';
  const email = gateValue('gE').trim();
  const password = gateValue('gP');
  try {
    if (!FB.cfg().apiKey) throw new Error('Keine Firebase-Verbindung eingerichtet.');
    if (reg) {
      // the browser's own check lets a name of blanks pass, which would be stored as ""
      if (!gateValue('gN').trim()) throw new Error('Bitte gib einen Anzeigenamen ein.');
      if (password !== gateValue('gP2')) throw new Error('Die Passwörter stimmen nicht überein.');
      if (!(gateEl('gPriv') && gateEl('gPriv').checked)) throw new Error('Bitte stimme der Datenschutzerklärung zu.');
      if (!(gateEl('gAge') && gateEl('gAge').checked)) {
        throw new Error('Bitte bestätige dein Alter bzw. das Einverständnis deiner Erziehungsberechtigten.');
      }
      await signup(gateValue('gN').trim(), gateValue('gD').trim(), email, password);
      toast('Willkommen, ' + session.name + '!');
    } else {
      await login(email, password);
      toast('Angemeldet als ' + session.name);
    }
  } catch (e) {
    // the typed name, chat name and e-mail and the two consent boxes stay as they were; the
    // passwords come back empty
    const kept = {};
    const ticked = {};
    for (const id of ['gN', 'gD', 'gE']) if (gateEl(id)) kept[id] = gateEl(id).value;
    for (const id of ['gPriv', 'gAge']) if (gateEl(id)) ticked[id] = gateEl(id).checked;
    renderGate(e && e.message ? e.message : String(e));
    for (const id of Object.keys(kept)) if (gateEl(id)) gateEl(id).value = kept[id];
    for (const id of Object.keys(ticked)) if (gateEl(id)) gateEl(id).checked = ticked[id];
    gateBusy = false;
    return;
  }
  gateBusy = false;
  try { localStorage.setItem(LASTMAIL_KEY, email); } catch (e) { /* storage refused */ }
  hideAuthGate();
  currentView = 'team';
  afterLogin();
}

// ---------------------------------------------------------------------------------------------
// User box

/// The role label of the signed-in user.
function userRoleLabel() {
  if (isLeader()) return 'Staff';
  const teams = db && Array.isArray(db.teams) ? db.teams : [];
  if (teams.some((t) => myRole(t) === 'lead')) return 'Teamleiter';
  if (teams.length) return 'Spieler';
  return 'Mitglied';
}

/// Fills the sidebar's user box; nothing without box or session.
function renderUserBox() {
  const box = gateEl('userBox');
  if (!box || !session) return;
  box.innerHTML = '<div class="ub-info"><div class="ub-name">👤 ' + esc(session.name) + '</div>'
    + '<div class="ub-role">' + esc(userRoleLabel()) + '</div></div>'
    + '<div class="ub-actions"><button type="button" class="link-btn" id="ubAccount">Konto</button>'
    + '<button type="button" class="link-btn" id="ubLogout">Abmelden</button></div>';
}

// ---------------------------------------------------------------------------------------------
// Page-wide listeners of the gate and the user box

document.addEventListener('click', (ev) => {
  const t = ev.target instanceof Element ? ev.target : null;
  if (!t) return;
  if (t.closest('#ubLogout')) { logout(); return; }
  if (t.closest('#ubAccount')) { accountDlg(); return; }
  if (!t.closest('#authGate')) return;
  const tab = t.closest('[data-gate-mode]');
  if (tab) {
    gateMode = tab.getAttribute('data-gate-mode') === 'register' ? 'register' : 'login';
    renderGate('');
    return;
  }
  if (t.closest('#gForgot')) { ev.preventDefault(); gateForgot(); }
});

document.addEventListener('submit', (ev) => {
  const f = ev.target;
  if (!(f instanceof Element) || f.id !== 'gateForm') return;
  ev.preventDefault();
  gateSubmit();
});

// =============================================================================================
// Player search: posts ("Ausschreibungen"), applications ("Bewerbungen") and team-search
// profiles ("Teamsuche"; "profile" below always means one of these). What it provides and uses
// is listed at the top of this script.

const COL_POSTS = 'tavaro_gesuche';
const COL_APPS = 'tavaro_bewerbungen';
const COL_TEAMSUCHE = 'tavaro_teamsuche';
const COL_BLOCKED = 'tavaro_blocked';
const SEARCH_REFRESH_MS = 60000;
const NOT_CONNECTED_TEXT = 'Die Spielersuche ist noch nicht mit Firebase verbunden (Einstellungen → Erweitert).';
const TRACKER_TEXT = 'Der Tracker-Link muss mit https:// beginnen';
const DEFAULT_GAMES = ['Rainbow Six Siege', 'Overwatch 2', 'Apex Legends', 'Counter-Strike 2'];

// ---------------------------------------------------------------------------------------------
// Page-wide state

/// All loaded posts, newest first.
let posts = [];
/// The applications the user moderates (staff: all; team leads: those released to them).
let apps = [];
/// The user's own applications, newest first.
let ownApps = [];
/// The profiles the user may browse (unreleased first, then the latest change first).
let tsList = [];
/// The user's own profile, or null.
let mySearch = null;
let amBlocked = false;
/// The last loading error the view shows (only while no posts are loaded).
let searchErr = '';
let searchLoading = false;
/// A refresh asked for while another ran: null for none, else its quiet flag (false when any
/// of those asking was not quiet). It runs once the running one is done.
let searchAgain = null;
/// "posts", "players" or "apps".
let searchMode = 'posts';
/// The game filter of the posts mode; "*" means all games.
let gameFilter = '*';

// ---------------------------------------------------------------------------------------------
// Recruiting rights (evaluated afresh on every call)

function myUid() {
  return session && session.uid ? String(session.uid) : '';
}

/// The moderator's name for the records: the session's name, else its e-mail address.
function actorName() {
  if (!session) return '';
  return nonEmptyText(session.name) ? session.name : String(session.email || '');
}

/// The teams the user may post for and admit into: staff every loaded team, others the loaded
/// teams they lead; empty while no model is loaded.
function myLeadTeams() {
  if (!db || !Array.isArray(db.teams)) return [];
  if (isLeader()) return db.teams.slice();
  return db.teams.filter((t) => myRole(t) === 'lead');
}

function canPost() { return isLeader() || myLeadTeams().length > 0; }
function canSeeApps() { return isLeader() || myLeadTeams().length > 0; }
function canSeePlayers() {
  return isLeader() || !!(db && Array.isArray(db.teams) && db.teams.some((t) => myRole(t) === 'lead'));
}
/// Staff, or the post's author.
function ownsPost(p) {
  return isLeader() || !!(p && myUid() && p.authorUid === myUid());
}

// ---------------------------------------------------------------------------------------------
// Formatters and small rules

/// The colour of the category named like the game (letter case ignored), else white.
function gameColor(game) {
  const g = String(game == null ? '' : game).toLowerCase();
  const cats = db && Array.isArray(db.categories) ? db.categories : [];
  const c = cats.find((x) => x && String(x.name == null ? '' : x.name).toLowerCase() === g);
  return c ? safeColor(c.color) : '#ffffff';
}

/// An ISO timestamp as local date DD.MM.YYYY; empty text for an empty or unreadable value.
function fmtWhen(isoText) {
  if (!isoText) return '';
  const d = new Date(isoText);
  if (isNaN(d.getTime())) return '';
  const two = (n) => (n < 10 ? '0' : '') + n;
  return two(d.getDate()) + '.' + two(d.getMonth() + 1) + '.' + d.getFullYear();
}

/// The text itself when it is an http or https address (scheme in any letter case), else ''.
function safeUrl(text) {
  return typeof text === 'string' && /^https?:\/\//i.test(text) ? text : '';
}

/// The label of an application's status: {cls, text}. `rec` is the whole record (own box) or
/// absent (the moderators' table, where a released open application reads "Offen").
function statusPill(status, rec) {
  const open = !status || status === 'offen';
  if (open && rec && rec.approved !== true) return { cls: 'pill-wait', text: '⏳ In Prüfung' };
  if (status === 'angenommen') return { cls: 'pill-ok', text: '✓ Angenommen' };
  if (status === 'abgelehnt') return { cls: 'pill-no', text: 'Abgelehnt' };
  if (rec && rec.approved === true) return { cls: '', text: '📨 Bei der Teamleitung' };
  return { cls: '', text: 'Offen' };
}

function pillHtml(p) {
  return '<span class="pill' + (p.cls ? ' ' + p.cls : '') + '">' + esc(p.text) + '</span>';
}

/// Undecided: no status, or "offen".
function appOpen(a) {
  return !a.status || a.status === 'offen';
}

/// A post's title in applications: "{game} › {team}: {roles}" (the team only when set).
function postTitle(p) {
  return String(p.game || '') + (p.team ? ' › ' + p.team : '') + ': ' + String(p.roles || '');
}

/// Compares records by a timestamp text, newest first; records without it come last.
function newestBy(field) {
  return (a, b) => {
    const x = a && typeof a[field] === 'string' ? a[field] : '';
    const y = b && typeof b[field] === 'string' ? b[field] : '';
    if (x === y) return 0;
    if (!x) return 1;
    if (!y) return -1;
    return x < y ? 1 : -1;
  };
}

function sortNewest(list, field) {
  return list.slice().sort(newestBy(field));
}

/// Profiles that are not released first, then the latest change first.
function sortProfiles(list) {
  const by = newestBy('updatedAt');
  return list.slice().sort((a, b) => (a.approved === true) - (b.approved === true) || by(a, b));
}

/// The distinct non-empty games of the posts, by UTF-16 code units.
function searchGames(list) {
  const set = new Set();
  for (const p of list) if (typeof p.game === 'string' && p.game !== '') set.add(p.game);
  return [...set].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/// The posts shown in the posts mode: matching the filter, and open or owned by the user.
function openPosts(list, filter) {
  return list.filter((p) => (filter === '*' || p.game === filter) && (p.status !== 'besetzt' || ownsPost(p)));
}

/// Each non-empty name once, at its first place.
function distinctNames(names) {
  const out = [];
  for (const n of names) if (typeof n === 'string' && n.trim() !== '' && !out.includes(n)) out.push(n);
  return out;
}

/// The account ids with "lead" on the team, sorted; empty without team.
function teamLeadUids(t) {
  if (!t) return [];
  const acc = accessOf(t);
  return Object.keys(acc).filter((k) => acc[k] === 'lead').sort();
}

/// "{category} › {team}".
function teamLabel(t) {
  const c = catOf(t);
  return (c ? c.name : '') + ' › ' + t.name;
}

/// The tracker rule of the dialogs: empty, or an http/https address.
function trackerOk(v) {
  return v === '' || safeUrl(v) !== '';
}

/// The club's contact address for the blocked banner, a deployment setting.
function clubContact() {
  return typeof window.CLUB_CONTACT === 'string' ? window.CLUB_CONTACT.trim() : '';
}

// ---------------------------------------------------------------------------------------------
// Loading

/// One page (up to 300) of a collection; `tokenOptional` sends the request without token when
/// none can be obtained (posts are public).
async function fsFirstPage(collection, tokenOptional) {
  let headers;
  if (tokenOptional) {
    try { headers = await authHeaders(); } catch (e) { headers = {}; }
  } else {
    headers = await authHeaders();
  }
  const url = FB.docs() + '/' + encodeURIComponent(collection) + '?pageSize=300';
  const r = await fbFetch(url, { method: 'GET', cache: 'no-store', headers });
  return r && Array.isArray(r.documents) ? r.documents : [];
}

async function loadPosts() {
  posts = sortNewest((await fsFirstPage(COL_POSTS, true)).map(fromFS), 'createdAt');
}

async function loadApps() {
  const s = session;
  const docs = isLeader() ? await fsFirstPage(COL_APPS)
    : await fsQuery(COL_APPS, 'visibleTo', 'ARRAY_CONTAINS', myUid());
  if (session === s) apps = sortNewest(docs.map(fromFS), 'createdAt');
}

/// The own applications; a failed query reads as none.
async function loadMyApps() {
  const s = session;
  let docs;
  try { docs = await fsQuery(COL_APPS, 'uid', 'EQUAL', myUid()); } catch (e) { docs = []; }
  if (session === s) ownApps = sortNewest(docs.map(fromFS), 'createdAt');
}

/// The own profile (404: none; 403: unchanged), the profiles the user may browse, and the own
/// block (exists: blocked; 404 or 403: not blocked; other failures: unchanged). Answers that
/// arrive after the account changed (signed out, another one signed in) are dropped.
async function loadTeamsuche() {
  const s = session;
  const me = myUid();
  const still = () => session === s;
  try {
    const own = fromFS(await fsGet(COL_TEAMSUCHE + '/' + me));
    if (still()) mySearch = own;
  } catch (e) {
    if (e.status === 404) { if (still()) mySearch = null; } else if (e.status !== 403) throw e;
  }
  let docs = [];
  if (isLeader()) docs = await fsFirstPage(COL_TEAMSUCHE);
  else if (canSeePlayers()) docs = await fsQuery(COL_TEAMSUCHE, 'approved', 'EQUAL', true);
  if (still()) tsList = sortProfiles(docs.map(fromFS));
  try {
    await fsGet(COL_BLOCKED + '/' + me);
    if (still()) amBlocked = true;
  } catch (e) {
    if ((e.status === 404 || e.status === 403) && still()) amBlocked = false;
  }
}

/// Reloads the player search; `quiet` keeps the view as it is until the load is done. Asked
/// for while another refresh runs, it answers at once and one more refresh follows that one
/// (it may have read before the change the caller wants to see); refreshes never overlap.
async function refreshSearch(quiet) {
  if (searchLoading) {
    searchAgain = searchAgain === null ? !!quiet : searchAgain && !!quiet;
    return;
  }
  const c = FB.cfg();
  if (!c.apiKey || !c.projectId) {
    searchErr = NOT_CONNECTED_TEXT;
    renderSearch();
    return;
  }
  searchLoading = true;
  const s = session;
  try {
    if (!quiet) {
      searchErr = '';
      renderSearch();
    }
    try {
      await loadPosts();
      if (session) {
        try { await loadTeamsuche(); } catch (e) { console.warn('Teamsuche', e); }
      }
      if (session) await loadMyApps();
      if (canSeeApps()) {
        try {
          await loadApps();
        } catch (e) {
          // the token was refused: this session ends (not one signed in meanwhile)
          if (e.status === 401 && session === s) { session = null; saveSession(); }
        }
      }
      searchErr = '';
    } catch (e) {
      searchErr = e && e.message ? e.message : String(e);
    }
  } finally {
    searchLoading = false;
  }
  const again = searchAgain;
  searchAgain = null;
  // Signed out or in as another account meanwhile: what was loaded belongs to the old one; the
  // refresh that the new sign-in asked for (and that the guard held back) runs now.
  if (session !== s && session) { refreshSearch(again === null ? true : again); return; }
  // the counts first, so that the mode buttons show the new ones
  updateUnseen(false);
  renderSearch();
  if (again !== null && session === s) await refreshSearch(again);
}

/// The player search view is on screen (its region and the application are not hidden).
function searchShown() {
  const v = document.getElementById('searchView');
  const a = document.getElementById('app');
  return !!v && !v.classList.contains('hidden') && !(a && a.classList.contains('hidden'));
}

setInterval(() => {
  if (searchShown() && !dlgOpen()) refreshSearch(true);
}, SEARCH_REFRESH_MS);

// ---------------------------------------------------------------------------------------------
// The view

const SEARCH_SUB = 'Offene Plätze in den Teams von Tavaro eSports – bewirb dich direkt oder erstelle eine allgemeine Teamsuche.';

function newBadge(n) {
  return n > 0 ? ' <span class="new-dot">' + n + ' neu</span>' : '';
}
function waitBadge(n) {
  return n > 0 ? ' <span class="new-dot wait">' + n + ' zur Freigabe</span>' : '';
}
function btnHtml(cls, attr, value, label) {
  return '<button type="button" class="btn sm' + (cls ? ' ' + cls : '') + '" ' + attr + '="' + esc(value) + '">'
    + esc(label) + '</button>';
}
/// A detail row; nothing for an empty value. `html` is markup already made safe.
function kvRow(label, text, html) {
  if (html === undefined && (text === undefined || text === null || text === '')) return '';
  return '<div class="kv"><span class="k">' + esc(label) + '</span><span class="v">'
    + (html !== undefined ? html : esc(text)) + '</span></div>';
}
/// A tracker value: the link "Profil öffnen ↗" for an http/https address, else the text.
function trackerHtml(v, dash) {
  const url = safeUrl(v);
  if (url) return '<a href="' + esc(url) + '" target="_blank" rel="noopener noreferrer">Profil öffnen ↗</a>';
  if (v === undefined || v === null || v === '') return dash ? '–' : '';
  return esc(v);
}
function gameDot(game) {
  return '<span class="dot" style="background:' + gameColor(game) + '"></span>';
}
function descHtml(text) {
  return typeof text === 'string' && text !== '' ? '<p class="desc">' + esc(text) + '</p>' : '';
}
function joinDot(parts) {
  return parts.filter((x) => x !== undefined && x !== null && x !== '').join(' · ');
}

/// The mode the view shows: "players" and "apps" only for those who may see them.
function shownMode() {
  if (searchMode === 'players' && canSeePlayers()) return 'players';
  if (searchMode === 'apps' && canSeeApps()) return 'apps';
  return 'posts';
}

function searchHeadHtml() {
  const staff = isLeader();
  const out = ['<div class="search-head"><div class="search-title"><h1>Spielersuche</h1><div class="muted">',
    esc(SEARCH_SUB), '</div></div>'];
  if (canPost() || canSeePlayers()) {
    const mode = shownMode();
    const btn = (m, inner) => '<button type="button" data-mode="' + m + '"' + (mode === m ? ' class="active"' : '')
      + '>' + inner + '</button>';
    out.push('<div class="seg search-modes">', btn('posts', '📣 Offene Plätze'));
    if (canSeePlayers()) {
      const waiting = staff ? tsList.filter((p) => p.approved !== true).length : 0;
      out.push(btn('players', '🙋 Spieler suchen Team' + (tsList.length ? ' (' + tsList.length + ')' : '')
        + newBadge(unseen.ts) + waitBadge(waiting)));
    }
    if (canSeeApps()) {
      const waiting = staff ? apps.filter((a) => a.approved !== true && appOpen(a)).length : 0;
      out.push(btn('apps', '📥 Bewerbungen' + (apps.length ? ' (' + apps.length + ')' : '')
        + newBadge(unseen.apps) + waitBadge(waiting)));
    }
    out.push('</div>');
  }
  out.push('<div class="search-actions">');
  if (!amBlocked) {
    out.push('<button type="button" id="sMine" class="btn">', mySearch ? '✎ Meine Teamsuche' : '🙋 Ich suche ein Team',
      '</button>');
  }
  if (canPost()) out.push('<button type="button" id="sNew" class="btn primary">+ Ausschreibung</button>');
  out.push('<button type="button" id="sReload" class="btn" title="Aktualisieren">⟳</button></div></div>');
  return out.join('');
}

/// Blocked banner, own applications and own profile, as far as they apply.
function searchTopHtml() {
  const out = [];
  if (amBlocked) {
    const contact = clubContact();
    const who = contact
      ? (/^[^\s@]+@[^\s@]+$/.test(contact) ? '<a href="mailto:' + esc(contact) + '">' + esc(contact) + '</a>' : esc(contact))
      : 'den Staff';
    out.push('<div class="ts-banner blocked" id="blockedBanner"><span class="ts-ico">⛔</span><div><b>',
      'Dein Konto ist für Bewerbungen gesperrt.</b> Bei Fragen wende dich an ', who, '.</div></div>');
  }
  if (ownApps.length) {
    out.push('<div class="card own-apps"><h3>Meine Bewerbungen</h3>');
    for (const a of ownApps) {
      out.push('<div class="own-app"><b>', esc(a.postTitle), '</b> <span class="muted">', esc(fmtWhen(a.createdAt)),
        '</span> ', pillHtml(statusPill(a.status, a)));
      if (a.status === 'angenommen') out.push(' <span class="muted">Willkommen im Team! Die Teamleitung meldet sich bei dir.</span>');
      out.push('</div>');
    }
    out.push('</div>');
  }
  if (mySearch && session) {
    const ok = mySearch.approved === true;
    const what = esc(mySearch.game) + (mySearch.roles ? ' · ' + esc(mySearch.roles) : '');
    out.push('<div class="ts-banner', ok ? '' : ' wait', '" id="ownSearch"><span class="ts-ico">🙋</span><div class="ts-text"><b>',
      ok ? 'Deine Teamsuche ist aktiv' : 'Deine Teamsuche wird geprüft', '</b> (', what, '). ',
      ok ? 'Staff und Teamleiter von Tavaro können dich finden und melden sich bei dir.'
        : 'Sobald der Staff sie freigibt, sehen sie alle Teamleiter.',
      '</div><button type="button" class="btn sm" data-ts-edit="1">Bearbeiten</button>',
      btnHtml('danger', 'data-ts-del', myUid(), 'Entfernen'), '</div>');
  }
  return out.join('');
}

function profileCard(p, staff) {
  const ok = p.approved === true;
  const out = ['<div class="card ts-card" data-ts-id="', esc(p.id), '"><div class="card-top">', gameDot(p.game),
    '<span class="card-game">', esc(p.game), '</span>',
    ok ? '<span class="pill">Sucht Team</span>' : '<span class="pill pill-wait">⏳ Wartet auf Freigabe</span>',
    '</div><h3>', esc(p.name), p.roles ? '<span class="light"> · ' + esc(p.roles) + '</span>' : '', '</h3>'];
  const rk = joinDot([p.rank, p.kd ? 'KD ' + p.kd : '']);
  out.push(kvRow('Rang / KD', rk), kvRow('Verfügbar', p.times), kvRow('Alter', p.age), kvRow('Sprache', p.language),
    kvRow('Discord', p.discord));
  if (p.tracker) out.push(kvRow('Tracker', null, trackerHtml(p.tracker)));
  out.push(descHtml(p.description), '<div class="card-foot muted">aktualisiert ', esc(fmtWhen(p.updatedAt)), '</div>');
  if (staff) {
    out.push('<div class="card-actions">');
    if (!ok) out.push(btnHtml('primary', 'data-ts-ok', p.id, 'Freigeben'));
    out.push(btnHtml('danger', 'data-ts-del', p.id, 'Entfernen'),
      '<button type="button" class="btn sm" data-block="', esc(p.id), '" data-block-name="', esc(p.name),
      '">⛔ Blockieren</button></div>');
  }
  out.push('</div>');
  return out.join('');
}

function playersHtml() {
  if (!tsList.length) return '<p class="search-note">Aktuell sucht niemand allgemein ein Team.</p>';
  const staff = isLeader();
  return '<div class="cards">' + tsList.map((p) => profileCard(p, staff)).join('') + '</div>';
}

function appRow(a, staff) {
  const open = appOpen(a);
  const out = ['<tr', open ? '' : ' class="app-done"', ' data-app-id="', esc(a.id), '"><td>', esc(fmtWhen(a.createdAt)),
    '</td><td><b>', esc(a.postTitle), '</b></td><td>', esc(a.name),
    a.roles ? '<div class="small muted">' + esc(a.roles) + '</div>' : '', '</td><td>', esc(a.discord), '</td><td>',
    trackerHtml(a.tracker, true), '</td><td>', esc(joinDot([a.kd ? 'KD ' + a.kd : '', a.rank])) || '–', '</td><td>',
    a.age ? esc(a.age) : '–', '</td><td class="msg">', esc(a.message), '</td><td>',
    open && a.approved !== true ? '<span class="pill pill-wait">⏳ Wartet auf Freigabe</span>' : pillHtml(statusPill(a.status)),
    a.decidedBy ? '<div class="small muted">' + esc(a.decidedBy) + '</div>' : '', '</td><td class="acts"><div class="acts-box">'];
  if (staff && open && a.approved !== true) out.push(btnHtml('primary', 'data-app-ok', a.id, 'Freigeben'));
  if (open) {
    out.push(btnHtml(a.approved === true ? 'primary' : '', 'data-accept', a.id, 'Annehmen'),
      btnHtml('', 'data-reject', a.id, 'Ablehnen'));
  }
  if (staff) {
    out.push('<button type="button" class="btn sm" data-block="', esc(a.uid), '" data-block-name="', esc(a.name),
      '" title="Blockieren">⛔</button>');
  }
  out.push(btnHtml('danger', 'data-del-app', a.id, 'Löschen'), '</div></td></tr>');
  return out.join('');
}

function appsHtml() {
  if (!apps.length) return '<p class="search-note">Noch keine Bewerbungen eingegangen.</p>';
  const staff = isLeader();
  const out = ['<div class="card tbl-wrap apps-card"><table class="tbl apps-tbl"><thead><tr><th>Datum</th><th>Für</th>',
    '<th>Name</th><th>Discord</th><th>Tracker</th><th>KD / Rang</th><th>Alter</th><th>Nachricht</th><th>Status</th>',
    '<th></th></tr></thead><tbody>'];
  for (const a of apps) out.push(appRow(a, staff));
  out.push('</tbody></table></div>');
  return out.join('');
}

function postCard(p) {
  const filled = p.status === 'besetzt';
  const out = ['<div class="card post-card', filled ? ' filled' : '', '" data-post-id="', esc(p.id), '"><div class="card-top">',
    gameDot(p.game), '<span class="card-game">', esc(p.game), '</span>',
    p.team ? '<span class="muted">› ' + esc(p.team) + '</span>' : '', filled ? '<span class="pill">Besetzt</span>' : '',
    '</div><h3>Gesucht: ', esc(p.roles || 'Spieler/in'), '</h3>',
    kvRow('Anforderungen', p.requirements), kvRow('Trainingszeiten', p.times), kvRow('Mindestalter', p.age),
    kvRow('Sprache', p.language), kvRow('Kontakt', p.contact), descHtml(p.description),
    '<div class="card-tags">', p.trackerRequired === true ? '<span class="pill">📊 Tracker-Link erforderlich</span>' : '',
    '<span class="muted card-date">', esc(fmtWhen(p.createdAt)), p.authorName ? ' · ' + esc(p.authorName) : '',
    '</span></div><div class="card-actions">'];
  if (!filled && !amBlocked) out.push(btnHtml('primary', 'data-apply', p.id, 'Jetzt bewerben'));
  if (ownsPost(p)) {
    out.push(btnHtml('', 'data-edit', p.id, 'Bearbeiten'),
      btnHtml('', 'data-toggle', p.id, filled ? 'Wieder öffnen' : 'Als besetzt markieren'),
      btnHtml('danger', 'data-del', p.id, 'Löschen'));
  }
  out.push('</div></div>');
  return out.join('');
}

function postsHtml(top) {
  const games = searchGames(posts);
  const out = [top];
  if (games.length > 1) {
    const chip = (g, inner) => '<button type="button" class="chip' + (gameFilter === g ? ' active' : '') + '" data-game="'
      + esc(g) + '">' + inner + '</button>';
    out.push('<div class="chips game-chips">', chip('*', 'Alle Spiele'));
    for (const g of games) out.push(chip(g, gameDot(g) + ' ' + esc(g)));
    out.push('</div>');
  }
  const shown = openPosts(posts, gameFilter);
  if (!shown.length) {
    out.push('<div class="search-empty"><p>Aktuell sind keine Plätze ausgeschrieben.</p>',
      canPost() ? '<button type="button" id="sFirst" class="btn primary">+ Erste Ausschreibung erstellen</button>'
        : '<p class="muted">Schau bald wieder vorbei!</p>', '</div>');
  } else {
    out.push('<div class="cards">', shown.map(postCard).join(''), '</div>');
  }
  return out.join('');
}

/// The body for the current state (the first case that applies).
function searchBodyHtml() {
  if (searchErr && !posts.length) {
    return '<div class="search-err"><p><b>⚠ ' + esc(searchErr) + '</b></p><p class="muted">Die Spielersuche braucht eine '
      + 'Internetverbindung. Die Anwesenheitslisten funktionieren auch offline.</p>'
      + '<button type="button" id="sRetry" class="btn">Erneut versuchen</button></div>';
  }
  if (searchLoading && !posts.length) return '<p class="search-note">Lädt …</p>';
  if (searchMode === 'players' && !canSeePlayers()) searchMode = 'posts';
  const mode = shownMode();
  if (mode === 'apps') return appsHtml();
  if (mode === 'players') return searchTopHtml() + playersHtml();
  return postsHtml(searchTopHtml());
}

/// Rebuilds header and body of the player search; nothing while it is not on screen.
function renderSearch() {
  if (!searchShown()) return;
  const games = searchGames(posts);
  if (gameFilter !== '*' && !games.includes(gameFilter)) gameFilter = '*';
  const body = searchBodyHtml();
  $('#searchHead').innerHTML = searchHeadHtml();
  $('#searchBody').innerHTML = body;
}

// ---------------------------------------------------------------------------------------------
// Dialogs: posts, applications, the own profile

/// A labelled input; `attrs` are fixed attributes of this code, `value` is escaped.
function dlgField(id, label, attrs, value) {
  return '<label for="' + id + '">' + esc(label) + '<input id="' + id + '" name="' + id + '" ' + attrs
    + ' value="' + esc(value == null ? '' : value) + '"></label>';
}
function dlgArea(id, label, attrs, value) {
  return '<label for="' + id + '">' + esc(label) + '<textarea id="' + id + '" name="' + id + '" rows="3" ' + attrs + '>'
    + esc(value == null ? '' : value) + '</textarea></label>';
}
function dlgCheck(id, label, on) {
  return '<label class="chk" for="' + id + '"><input type="checkbox" id="' + id + '" name="' + id + '"'
    + (on ? ' checked' : '') + '> <span>' + esc(label) + '</span></label>';
}
function dlgList(id, names) {
  return '<datalist id="' + id + '">' + names.map((n) => '<option value="' + esc(n) + '"></option>').join('') + '</datalist>';
}
function row2(a, b) {
  return '<div class="row2">' + a + b + '</div>';
}
function ph(text) {
  return 'placeholder="' + esc(text) + '"';
}
/// The trimmed value of a dialog field ('' when it is missing).
function dlgVal(id) {
  const el = document.getElementById(id);
  return el ? String(el.value).trim() : '';
}
function dlgChecked(id) {
  const el = document.getElementById(id);
  return !!(el && el.checked);
}
function errText(e) {
  return e && e.message ? e.message : String(e);
}

/// One dialog action's work at a time: a second click while the first write runs does nothing.
let dlgWorking = false;
function once(fn) {
  return async (v) => {
    if (dlgWorking) return false;
    dlgWorking = true;
    try { return await fn(v); } finally { dlgWorking = false; }
  };
}

function postById(id) {
  return posts.find((p) => p.id === id) || null;
}
function appById(id) {
  return apps.find((a) => a.id === id) || null;
}

/// New post (no id) or the edit of a loaded post.
async function editPost(id) {
  if (!canPost()) { toast('Nur Staff und Teamleiter können ausschreiben.'); return; }
  const staff = isLeader();
  const old = id ? postById(id) : null;
  if (id && !old) return;
  const p = old || {};
  const teams = myLeadTeams();
  const cur = teamById(currentTeamId);
  const pre = old ? teams.find((t) => t.id === p.teamId) || null : (cur && teams.includes(cur) ? cur : teams[0] || null);
  const games = distinctNames((db ? db.categories : []).map((c) => c.name).concat(posts.map((x) => x.game)));
  const preCat = pre ? catOf(pre) : null;
  const game = p.game || (preCat && preCat.name) || games[0] || '';
  const locked = !!old && !staff;
  const opts = [];
  if (staff) opts.push('<option value="">– kein bestimmtes Team –</option>');
  for (const t of teams) {
    opts.push('<option value="' + esc(t.id) + '"' + (pre && t.id === pre.id ? ' selected' : '') + '>' + esc(teamLabel(t)) + '</option>');
  }
  const lang = Object.prototype.hasOwnProperty.call(p, 'language') ? p.language : 'Deutsch';
  const body = row2(dlgField('pGame', 'Spiel *', 'type="text" list="pGames" required maxlength="60"', game),
    '<label for="pTeamSel">' + (staff ? 'Team' : 'Team *') + '<select id="pTeamSel" name="pTeamSel"'
      + (locked ? ' disabled' : '') + '>' + opts.join('') + '</select></label>')
    + dlgList('pGames', games)
    + dlgField('pRoles', 'Gesuchte Rolle(n) *', 'type="text" required maxlength="100" ' + ph('z. B. Entry Fragger, Support'), p.roles)
    + dlgField('pReq', 'Anforderungen (Rang, KD …)', 'type="text" maxlength="160" ' + ph('z. B. ab Platin, KD 1.1+'), p.requirements)
    + row2(dlgField('pTimes', 'Trainingszeiten', 'type="text" maxlength="100" ' + ph('z. B. Di + Do 19–22 Uhr'), p.times),
      dlgField('pAge', 'Mindestalter', 'type="text" maxlength="20" ' + ph('z. B. 16+'), p.age))
    + row2(dlgField('pLang', 'Sprache', 'type="text" maxlength="40"', lang),
      dlgField('pContact', 'Kontakt (Discord o. Ä.)', 'type="text" maxlength="80" ' + ph('z. B. tavaro_lena auf Discord'), p.contact))
    + dlgArea('pDesc', 'Beschreibung', 'maxlength="1000" ' + ph('Was erwartet den Spieler? Ziele, Liga, Atmosphäre …'), p.description)
    + dlgCheck('pTrk', 'Bewerber müssen einen Tracker-Link angeben',
      Object.prototype.hasOwnProperty.call(p, 'trackerRequired') ? p.trackerRequired === true : true);
  const sel = (el) => el && el.value;
  await openDlg(old ? 'Ausschreibung bearbeiten' : 'Neue Ausschreibung', body, [
    { label: 'Abbrechen', value: false, cls: 'ghost' },
    { label: old ? 'Speichern' : 'Veröffentlichen', submit: true, cls: 'primary', handler: once(async () => {
      const chosen = teams.find((t) => t.id === sel(document.getElementById('pTeamSel'))) || null;
      if (!staff && !chosen) { toast('Bitte ein Team wählen.'); return false; }
      const rec = {
        game: dlgVal('pGame'), roles: dlgVal('pRoles'), requirements: dlgVal('pReq'), times: dlgVal('pTimes'),
        age: dlgVal('pAge'), language: dlgVal('pLang'), contact: dlgVal('pContact'), description: dlgVal('pDesc'),
        trackerRequired: dlgChecked('pTrk'),
      };
      if (!locked) {
        rec.team = chosen ? chosen.name : '';
        rec.teamId = chosen ? chosen.id : '';
        rec.leadUids = teamLeadUids(chosen);
      }
      try {
        if (old) {
          rec.updatedAt = new Date(Date.now());
          await patchDoc(COL_POSTS, old.id, rec);
        } else {
          Object.assign(rec, { status: 'offen', authorUid: myUid(), authorName: session ? session.name : '',
            createdAt: new Date(Date.now()) });
          await createDoc(COL_POSTS, rec);
        }
      } catch (e) {
        toast('Fehler: ' + errText(e));
        return false;
      }
      toast(old ? 'Gespeichert' : 'Ausschreibung veröffentlicht');
      refreshSearch(true);
      return true;
    }) },
  ]);
}

/// Choosing a team in the post dialog puts its category's name into the game field.
document.addEventListener('change', (ev) => {
  const t = ev.target;
  if (!(t instanceof Element) || t.id !== 'pTeamSel' || !t.value) return;
  const team = teamById(t.value);
  const game = document.getElementById('pGame');
  if (!team || !game) return;
  const c = catOf(team);
  if (c) game.value = c.name;
});

/// Create, change or remove the own profile.
async function editTeamsuche() {
  const had = !!mySearch;
  const p = mySearch || {};
  const games = distinctNames((db ? db.categories : []).map((c) => c.name).concat(posts.map((x) => x.game), DEFAULT_GAMES));
  const s = session || {};
  const body = '<p class="info">Du bewirbst dich damit nicht auf ein bestimmtes Team, sondern allgemein. Staff und '
    + 'Teamleiter von Tavaro sehen dein Profil und melden sich bei dir.</p>'
    + row2(dlgField('tGame', 'Spiel *', 'type="text" list="tGames" required maxlength="60"', p.game),
      dlgField('tName', 'Name / Ingame-Name *', 'type="text" required maxlength="60"', p.name || s.name))
    + dlgList('tGames', games)
    + dlgField('tRoles', 'Rolle(n), die du spielst', 'type="text" maxlength="100" ' + ph('z. B. Entry, Support, IGL'), p.roles)
    + row2(dlgField('tRank', 'Rang', 'type="text" maxlength="40" ' + ph('z. B. Platin 2'), p.rank),
      dlgField('tKd', 'KD', 'type="text" maxlength="10" ' + ph('z. B. 1.15'), p.kd))
    + dlgField('tTrk', 'Tracker-Link', 'type="url" maxlength="300" ' + ph('https://r6.tracker.network/profile/…'), p.tracker)
    + row2(dlgField('tTimes', 'Wann hast du Zeit?', 'type="text" maxlength="100" ' + ph('z. B. Mo–Fr ab 18 Uhr'), p.times),
      dlgField('tAge', 'Alter', 'type="text" maxlength="10"', p.age))
    + row2(dlgField('tLang', 'Sprache', 'type="text" maxlength="40"', p.language || 'Deutsch'),
      dlgField('tDisc', 'Discord *', 'type="text" required maxlength="60"', p.discord || s.discord))
    + dlgArea('tDesc', 'Über dich', 'maxlength="1000" ' + ph('Erfahrung, Ziele, was du suchst …'), p.description);
  const actions = [];
  if (had) {
    actions.push({ label: 'Entfernen', value: 'del', cls: 'danger', left: true, handler: once(async () => {
      try {
        await deleteDoc(COL_TEAMSUCHE, myUid());
      } catch (e) {
        toast('Fehler: ' + errText(e));
        return false;
      }
      toast('Teamsuche entfernt');
      refreshSearch(true);
      return true;
    }) });
  }
  actions.push({ label: 'Abbrechen', value: false, cls: 'ghost' });
  actions.push({ label: had ? 'Speichern' : 'Teamsuche veröffentlichen', submit: true, cls: 'primary', handler: once(async () => {
    const tracker = dlgVal('tTrk');
    if (!trackerOk(tracker)) { toast(TRACKER_TEXT); return false; }
    const rec = {
      name: dlgVal('tName'), game: dlgVal('tGame'), roles: dlgVal('tRoles'), rank: dlgVal('tRank'), kd: dlgVal('tKd'),
      tracker, times: dlgVal('tTimes'), age: dlgVal('tAge'), language: dlgVal('tLang'), discord: dlgVal('tDisc'),
      description: dlgVal('tDesc'), updatedAt: new Date(Date.now()), approved: false,
    };
    try {
      await writeWholeDoc(COL_TEAMSUCHE + '/' + encodeURIComponent(myUid()), rec);
    } catch (e) {
      toast('Fehler: ' + errText(e));
      return false;
    }
    toast(had ? 'Teamsuche aktualisiert – sie wird erneut vom Staff geprüft'
      : 'Teamsuche eingereicht – sobald der Staff sie freigibt, sehen sie alle Teamleiter.');
    notifyDiscord('🙋 **' + (had ? 'Geänderte' : 'Neue') + ' Teamsuche** (wartet auf Freigabe): ' + rec.name
      + ' sucht ein Team in ' + rec.game + (rec.roles ? ' (' + rec.roles + ')' : '') + '\nDiscord: ' + rec.discord);
    refreshSearch(true);
    return true;
  }) });
  await openDlg(had ? 'Meine Teamsuche bearbeiten' : 'Ich suche ein Team', body, actions);
}

/// Apply to a loaded post.
async function applyDlg(id) {
  const p = postById(id);
  if (!p) return;
  const s = session || {};
  const need = p.trackerRequired === true;
  const body = '<p class="info">Gesucht: <b>' + esc(p.roles) + '</b>' + (p.requirements ? ' · ' + esc(p.requirements) : '') + '</p>'
    + row2(dlgField('aName', 'Name / Ingame-Name *', 'type="text" required maxlength="60"', s.name),
      dlgField('aDisc', 'Discord-Name *', 'type="text" required maxlength="60" ' + ph('z. B. name#1234 oder name'), s.discord))
    + dlgField('aTrk', 'Tracker-Link ' + (need ? '*' : '(optional)'),
      'type="url" maxlength="300"' + (need ? ' required' : '') + ' ' + ph('https://r6.tracker.network/profile/…'), '')
    + row2(dlgField('aKd', 'KD', 'type="text" maxlength="10" ' + ph('z. B. 1.15'), ''),
      dlgField('aRank', 'Rang', 'type="text" maxlength="40" ' + ph('z. B. Platin 2'), ''))
    + row2(dlgField('aAge', 'Alter', 'type="text" maxlength="10"', ''),
      dlgField('aRoles', 'Rolle(n), die du spielst', 'type="text" maxlength="80"', ''))
    + dlgArea('aMsg', 'Nachricht', 'maxlength="1000" ' + ph('Erzähl kurz etwas über dich, Erfahrung, Verfügbarkeit …'), '')
    + '<p class="note">Deine Angaben sehen nur der Staff und die Teamleitung dieses Teams. '
    + '<a href="datenschutz.html" target="_blank" rel="noopener noreferrer">Datenschutz</a></p>';
  await openDlg('Bewerbung: ' + String(p.game || '') + (p.team ? ' › ' + p.team : ''), body, [
    { label: 'Abbrechen', value: false, cls: 'ghost' },
    { label: 'Bewerbung absenden', submit: true, cls: 'primary', handler: once(async () => {
      const tracker = dlgVal('aTrk');
      if (!trackerOk(tracker)) { toast(TRACKER_TEXT); return false; }
      const rec = {
        uid: myUid(), leadUids: Array.isArray(p.leadUids) ? p.leadUids.slice() : [], postId: p.id, postTitle: postTitle(p),
        name: dlgVal('aName'), discord: dlgVal('aDisc'), tracker, kd: dlgVal('aKd'), rank: dlgVal('aRank'),
        age: dlgVal('aAge'), roles: dlgVal('aRoles'), message: dlgVal('aMsg'), createdAt: new Date(Date.now()),
      };
      try {
        await createDoc(COL_APPS, rec);
      } catch (e) {
        toast('Senden fehlgeschlagen: ' + errText(e));
        return false;
      }
      toast('Bewerbung abgeschickt – sie wird geprüft und dann an die Teamleitung weitergegeben.');
      const rk = joinDot([rec.rank, rec.kd ? 'KD ' + rec.kd : '']);
      notifyDiscord('📥 **Neue Bewerbung** (wartet auf Freigabe) für ' + rec.postTitle + '\n👤 ' + rec.name
        + ' · Discord: ' + rec.discord + (rk ? '\n🏆 ' + rk : ''));
      return true;
    }) },
  ]);
}

// ---------------------------------------------------------------------------------------------
// Moderation and admission

/// Writes the decision on an application (status, who, when, and on admission the team).
/// Failures reach the caller.
async function setAppStatus(a, status, teamName) {
  const rec = { status, decidedBy: actorName(), decidedAt: new Date(Date.now()) };
  if (teamName) rec.teamName = teamName;
  await patchDoc(COL_APPS, a.id, rec);
}

/// Staff release an application to the post's team leads.
async function releaseApp(a) {
  const leads = Array.isArray(a.leadUids) ? a.leadUids.slice() : [];
  try {
    await patchDoc(COL_APPS, a.id, { visibleTo: leads, approved: true, approvedBy: actorName() });
  } catch (e) {
    toast('Fehler: ' + errText(e));
    return;
  }
  toast(leads.length ? 'Freigegeben – die Teamleitung sieht die Bewerbung jetzt'
    : 'Freigegeben (diese Ausschreibung hat keine Teamleitung, nur Staff sieht sie)');
  refreshSearch(true);
}

/// Staff release a profile to every team lead.
async function releaseProfile(id) {
  try {
    await patchDoc(COL_TEAMSUCHE, id, { approved: true, approvedBy: actorName() });
  } catch (e) {
    toast('Fehler: ' + errText(e));
    return;
  }
  toast('Teamsuche freigegeben – alle Teamleiter sehen sie jetzt');
  refreshSearch(true);
}

async function rejectApp(a) {
  const name = String(a.name || '');
  const yes = await confirmDlg('Bewerbung ablehnen?', 'Die Bewerbung von ' + name + ' wird als „Abgelehnt“ markiert. '
    + name + ' sieht den Status in der Spielersuche.', 'Ablehnen', 'Abbrechen', true);
  if (!yes) return;
  try {
    await setAppStatus(a, 'abgelehnt');
  } catch (e) {
    toast('Fehler: ' + errText(e));
    return;
  }
  toast('Bewerbung abgelehnt');
  refreshSearch(true);
}

async function deleteApp(a) {
  const yes = await confirmDlg('Bewerbung löschen?', 'Die Bewerbung wird endgültig gelöscht.', 'Löschen', 'Abbrechen', true);
  if (!yes) return;
  try {
    await deleteDoc(COL_APPS, a.id);
  } catch (e) {
    toast('Fehler: ' + errText(e));
    return;
  }
  refreshSearch(true);
}

async function deleteProfile(id) {
  const own = id === myUid();
  const yes = await confirmDlg('Teamsuche entfernen?', own ? 'Deine Teamsuche wird gelöscht. Du kannst jederzeit eine neue erstellen.'
    : 'Diese Teamsuche wird für alle entfernt.', 'Entfernen', 'Abbrechen', true);
  if (!yes) return;
  try {
    await deleteDoc(COL_TEAMSUCHE, id);
  } catch (e) {
    toast('Fehler: ' + errText(e));
    return;
  }
  toast('Teamsuche entfernt');
  refreshSearch(true);
}

async function togglePost(p) {
  try {
    await patchDoc(COL_POSTS, p.id, { status: p.status === 'besetzt' ? 'offen' : 'besetzt', updatedAt: new Date(Date.now()) });
  } catch (e) {
    toast('Fehler: ' + errText(e));
    return;
  }
  refreshSearch(true);
}

async function deletePost(p) {
  const yes = await confirmDlg('Ausschreibung löschen?', '„' + String(p.game || '') + ': ' + String(p.roles || '')
    + '“ wird für alle entfernt.', 'Löschen', 'Abbrechen', true);
  if (!yes) return;
  try {
    await deleteDoc(COL_POSTS, p.id);
  } catch (e) {
    toast('Fehler: ' + errText(e));
    return;
  }
  toast('Gelöscht');
  refreshSearch(true);
}

/// Saves the model at once through the normal save path: the pending save timer is cancelled,
/// a save under way is waited for, and the save's failure is raised.
async function saveModelNow() {
  clearTimeout(saveTimer);
  saveTimer = null;
  while (saving) await new Promise((r) => setTimeout(r, 20));
  clearTimeout(saveTimer);
  saveTimer = null;
  const failure = await save();
  if (failure) throw failure;
}

/// Puts the applicant into the team: with `link` the member linked to the applicant's account
/// is reused (active again, "view" when it had no right; name, role and "lead" stay) or a new
/// linked member is added; without it a new unlinked member. Answers a function that undoes it.
function admitMember(t, a, name, role, link) {
  const members = t.members.slice();
  const lastJoin = t.lastJoin;
  let m = link ? t.members.find((x) => x && x.uid && x.uid === a.uid) : null;
  const was = m ? { active: m.active, perm: m.perm } : null;
  if (m) {
    m.active = true;
    if (m.perm !== 'lead' && m.perm !== 'view') m.perm = 'view';
  } else {
    m = { id: uid(), name, nick: String(a.name || ''), role, active: true, uid: link ? a.uid : '', email: '',
      perm: link ? 'view' : '' };
    t.members.push(m);
  }
  if (link) t.lastJoin = a.uid;
  const member = m;
  return () => {
    t.members = members;
    t.lastJoin = lastJoin;
    if (was) Object.assign(member, was);
  };
}

/// Admission: the dialog, the member saved into the team, then the application accepted.
async function acceptApp(a) {
  if (!a) return;
  const post = postById(a.postId);
  const teams = myLeadTeams();
  if (!teams.length) { toast('Du leitest kein Team.'); return; }
  const pre = (post && teams.find((t) => t.id === post.teamId)) || teams[0];
  const name = String(a.name || '');
  const fillable = !!post && post.status !== 'besetzt' && ownsPost(post);
  const opts = teams.map((t) => '<option value="' + esc(t.id) + '"' + (t === pre ? ' selected' : '') + '>'
    + esc(teamLabel(t)) + '</option>').join('');
  const body = '<p class="info">' + esc(name) + ' wird als Spieler ins Team aufgenommen und sieht in der Spielersuche, '
    + 'dass die Bewerbung angenommen wurde.</p>'
    + '<label for="acTeam">In welches Team?<select id="acTeam" name="acTeam">' + opts + '</select></label>'
    + row2(dlgField('acName', 'Name', 'type="text" required maxlength="60"', name),
      dlgField('acRole', 'Rolle im Team', 'type="text" maxlength="60"', a.roles || (post && post.roles) || ''))
    + dlgCheck('acLink', 'Konto verknüpfen – ' + name + ' sieht das Team (nur ansehen)', true)
    + (fillable ? dlgCheck('acFill', 'Ausschreibung „' + String(post.roles || '') + '“ als besetzt markieren', false) : '');
  await openDlg('Bewerbung von ' + name + ' annehmen', body, [
    { label: 'Abbrechen', value: false, cls: 'ghost' },
    { label: 'Annehmen & aufnehmen', submit: true, cls: 'primary', handler: once(async () => {
      const el = document.getElementById('acTeam');
      const t = teams.find((x) => x.id === (el && el.value));
      if (!t || !db.teams.includes(t)) { toast('Bitte ein Team wählen.'); return false; }
      const mName = dlgVal('acName');
      const role = dlgVal('acRole');
      const link = dlgChecked('acLink') && !!a.uid;
      const fill = fillable && dlgChecked('acFill');
      try { await storeEnsureMonth(t, viewYm()); } catch (e) { /* the month loads later */ }
      const label = teamLabel(t);
      const undo = admitMember(t, a, mName, role, link);
      render();
      try {
        await saveModelNow();
      } catch (e) {
        // Not saved (refused or offline): the team stays as it was, nothing is admitted.
        undo();
        scheduleSave();
        render();
        toast('Aufnehmen fehlgeschlagen: ' + errText(e));
        return true;
      }
      try {
        await setAppStatus(a, 'angenommen', label);
      } catch (e) {
        // The member is saved and stays in the team; the application stays undecided.
        toast('Aufnehmen fehlgeschlagen: ' + errText(e));
        refreshSearch(true);
        return true;
      }
      if (fill) {
        try {
          await patchDoc(COL_POSTS, post.id, { status: 'besetzt', updatedAt: new Date(Date.now()) });
        } catch (e) { /* the post stays open */ }
      }
      notifyDiscord('✅ **' + mName + '** wurde in ' + label + ' aufgenommen (von ' + (session ? session.name : '') + ').');
      toast(mName + ' ist jetzt im Team ' + t.name);
      refreshSearch(true);
      renderSidebar();
      return true;
    }) },
  ]);
}

/// Staff block an account from applying and team searching; its profile goes and its open
/// loaded applications are rejected. Also used by the roles view.
/// Rejects the applications of account `uid` that are undecided in the cloud, as read now (not
/// as the view last loaded them: a team lead may have admitted the applicant meanwhile, and
/// an application submitted since is open too). Each rejection holds only while its document is
/// unchanged since that read, so a decision made in the meantime stays. Failures are ignored.
async function rejectOpenApps(uid) {
  let docs;
  try { docs = await fsQuery(COL_APPS, 'uid', 'EQUAL', uid); } catch (e) { return; }
  for (const d of docs) {
    if (!d.name || !appOpen(fromFS(d))) continue;
    const rec = { status: 'abgelehnt', decidedBy: actorName(), decidedAt: new Date(Date.now()) };
    const write = { update: { name: d.name, fields: toFS(rec).fields }, updateMask: { fieldPaths: Object.keys(rec) } };
    if (d.updateTime) write.currentDocument = { updateTime: d.updateTime };
    try { await fsCommit([write]); } catch (e) { /* decided or gone meanwhile: it keeps that */ }
  }
}

async function blockUser(id, name) {
  if (!isLeader() || !id) return;
  if (id === myUid()) { toast('Du kannst dich nicht selbst sperren.'); return; }
  const who = name ? String(name) : '';
  const body = '<p class="info">' + esc(who || 'Diese Person') + ' kann sich danach nicht mehr bewerben und keine Teamsuche '
    + 'mehr erstellen. Die aktuelle Teamsuche wird entfernt, offene Bewerbungen werden abgelehnt. '
    + 'Entsperren kannst du unter „Rollen &amp; Konten“.</p>'
    + dlgField('blReason', 'Grund (nur für Staff sichtbar, optional)', 'type="text" maxlength="200"', '');
  await openDlg((who || 'Person') + ' blockieren?', body, [
    { label: 'Abbrechen', value: false, cls: 'ghost' },
    { label: 'Blockieren', submit: true, cls: 'danger', handler: once(async () => {
      try {
        await writeWholeDoc(COL_BLOCKED + '/' + encodeURIComponent(id),
          { name: who, reason: dlgVal('blReason'), by: actorName(), at: new Date(Date.now()) });
      } catch (e) {
        toast('Fehler: ' + errText(e));
        return false;
      }
      try { await deleteDoc(COL_TEAMSUCHE, id); } catch (e) { /* no profile, or already gone */ }
      await rejectOpenApps(id);
      toast((who || 'Person') + ' wurde blockiert');
      refreshSearch(true);
      return true;
    }) },
  ]);
}

// ---------------------------------------------------------------------------------------------
// The one click dispatch of the view

function onSearchClick(ev) {
  const t = ev.target instanceof Element ? ev.target : null;
  if (!t || !t.closest('#searchView')) return;
  const has = (name) => t.hasAttribute(name);
  const val = (name) => t.getAttribute(name);
  if (t.id === 'sReload' || t.id === 'sRetry') { refreshSearch(false); return; }
  if (t.id === 'sNew' || t.id === 'sFirst') { editPost(null); return; }
  const mode = t.closest('[data-mode]');
  if (mode) {
    searchMode = mode.getAttribute('data-mode');
    updateUnseen(false);
    renderSearch();
    return;
  }
  if (t.id === 'sMine' || has('data-ts-edit')) { editTeamsuche(); return; }
  if (has('data-ts-del')) { deleteProfile(val('data-ts-del')); return; }
  const chip = t.closest('[data-game]');
  if (chip) {
    gameFilter = chip.getAttribute('data-game');
    renderSearch();
    return;
  }
  if (has('data-apply')) { applyDlg(val('data-apply')); return; }
  if (has('data-edit')) { editPost(val('data-edit')); return; }
  const post = postById(val('data-toggle') || val('data-del'));
  if (has('data-toggle')) { if (post) togglePost(post); return; }
  if (has('data-del')) { if (post) deletePost(post); return; }
  const app = appById(val('data-app-ok') || val('data-accept') || val('data-reject') || val('data-del-app'));
  if (has('data-app-ok')) { if (app) releaseApp(app); return; }
  if (has('data-ts-ok')) { releaseProfile(val('data-ts-ok')); return; }
  if (has('data-block')) { blockUser(val('data-block'), val('data-block-name')); return; }
  if (has('data-accept')) { acceptApp(app); return; }
  if (has('data-reject')) { if (app) rejectApp(app); return; }
  if (has('data-del-app') && app) deleteApp(app);
}

{
  const view = document.getElementById('searchView');
  if (view) view.addEventListener('click', onSearchClick);
}
