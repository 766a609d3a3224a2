// Tavaro Anwesenheit: search.js
// Access to the hosted services (addresses, the request wrapper with its German error texts),
// the sign-in session with its token refresh, sign-in, sign-up and sign-out, the sign-in gate
// and the user box of the sidebar.
//
// Provides:
//   FB, fbFetch, session, saveSession, isLeader, idToken, authHeaders, authCall, writeWholeDoc,
//   loadProfile, login, signup, resetSignedInState, logout, ensureAuth, showAuthGate, hideAuthGate,
//   renderGate, renderUserBox
// Uses:
//   store.js: toFS, fromFS, fsGet, serviceOverride
//   app.js: db, currentView, esc, toast, hidePop, finishDlg, myRole, afterLogin, resetWorkspace
//   account.js: accountDlg
// Uses when present (called only once their script provides them):
//   search.js: posts, apps, searchMode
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
};

function netError() {
  return new Error(NET_ERROR_TEXT);
}

/// Sends one request and answers its body parsed as JSON (a body that is not JSON counts as
/// an empty object). A request that cannot be sent raises the connection text without
/// `status`; an answer outside 200–299 raises a German text with `status` set.
async function fbFetch(url, opts) {
  let res;
  try {
    res = await fetch(url, Object.assign({ cache: 'no-store' }, opts || {}));
  } catch (e) {
    throw netError();
  }
  let body = {};
  try {
    const text = await res.text();
    const parsed = text ? JSON.parse(text) : {};
    if (parsed && typeof parsed === 'object') body = parsed;
  } catch (e) {
    body = {};
  }
  if (res.status < 200 || res.status > 299) {
    const m = body.error && typeof body.error.message === 'string' ? body.error.message : '';
    const message = m || res.statusText || 'HTTP ' + res.status;
    const code = message.split(' ')[0];
    let text;
    if (Object.prototype.hasOwnProperty.call(FB_ERRORS, code)) text = FB_ERRORS[code];
    else if (res.status === 403) text = PERMISSION_TEXT;
    else text = message;
    const err = new Error(text);
    err.status = res.status;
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

/// A valid id token, or null without session. In the token's last 60 s it is refreshed first.
/// A refresh that cannot reach the service raises the connection error and keeps the session;
/// one the service refuses ends the session, shows the gate and raises without status.
async function idToken() {
  if (!session) return null;
  if (Date.now() < session.exp - 60000) return session.idToken;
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
    if (session === s) {
      gateMode = 'login';
      session = null;
      saveSession();
      resetSignedInState();
      showAuthGate(EXPIRED_GATE_TEXT);
    }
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
/// and saves the session. An account without profile gets one. Raises only when the service
/// cannot be reached.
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
    s.leader = false;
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

/// Puts the client back into the signed-out state: empty player-search lists, the workspace
/// reset (no pending save, the empty model, no snapshot, no loaded months, not offline, no
/// team), an empty user box. Nothing is sent; unsent edits stay in the account's offline copy.
function resetSignedInState() {
  if (typeof posts !== 'undefined') posts = [];
  if (typeof apps !== 'undefined') apps = [];
  if (typeof searchMode !== 'undefined') searchMode = 'posts';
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
  setTimeout(() => {
    const first = card.querySelector('input');
    if (first && card.isConnected) first.focus();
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
    const kept = {};
    for (const id of ['gN', 'gD', 'gE']) if (gateEl(id)) kept[id] = gateEl(id).value;
    renderGate(e && e.message ? e.message : String(e));
    for (const id of Object.keys(kept)) if (gateEl(id)) gateEl(id).value = kept[id];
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
