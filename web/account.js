// Tavaro Anwesenheit: account.js
// The signed-in user's own account: display name and chat name, the password, and the deletion
// of the account with everything the recruiting board holds about it. Password change and
// deletion first confirm the current password by signing in again.
//
// Provides:
//   reauth, accountDlg, passwordDlg, deleteAccountDlg, accountStaffCheck
// Uses:
//   store.js: patchDoc, fsQuery, fsList, removeCache
//   search.js: FB, fbFetch, authCall, session, saveSession, isLeader, logout, renderUserBox
//   app.js: $, esc, openDlg, toast
'use strict';

const ONLY_STAFF_TEXT = 'Du bist der einzige Staff. Mache zuerst eine weitere Person zu Staff.';
const WRONG_PW_TEXT = 'Das aktuelle Passwort ist falsch.';
const WRONG_DEL_PW_TEXT = 'Das Passwort ist falsch.';

// Takes new tokens from a sign-in or password-change answer into the session and stores it.
function takeTokens(s, r) {
  s.idToken = r.idToken;
  if (r.refreshToken) s.refreshToken = r.refreshToken;
  const secs = Number(r.expiresIn);
  s.exp = Date.now() + (Number.isFinite(secs) && secs > 0 ? secs : 3600) * 1000;
  if (session === s) saveSession();
}

/// Signs in again with the session's e-mail and `password` and replaces the session's tokens
/// and expiry by the answer's (name and staff flag stay). Failures reach the caller with the
/// German texts of the request wrapper ("E-Mail oder Passwort falsch." for a wrong password).
async function reauth(password) {
  const s = session;
  if (!s) throw new Error('Nicht angemeldet.');
  const r = await authCall('signInWithPassword', { email: s.email, password, returnSecureToken: true });
  if (session !== s) throw new Error('Abgemeldet.');
  takeTokens(s, r);
  return r;
}

// A red error line for the top of a dialog, or nothing.
function dlgErrHtml(err) {
  return err ? '<p class="err" id="dlgErr">' + esc(err) + '</p>' : '';
}

// Shows `err` in the open dialog (above its fields) and empties its password fields; answers
// false when the dialog is no longer the one holding `field`.
function dlgShowErr(field, err) {
  if (!field || !field.isConnected) return false;
  let p = document.getElementById('dlgErr');
  if (!p) {
    p = document.createElement('p');
    p.className = 'err';
    p.id = 'dlgErr';
    $('#dlgBody').insertBefore(p, $('#dlgBody').firstChild);
  }
  p.textContent = err;
  for (const f of $('#dlgBody').querySelectorAll('input[type=password]')) f.value = '';
  const first = $('#dlgBody').querySelector('input[type=password]');
  if (first) first.focus();
  return true;
}

// Marks the dialog's submit button busy (disabled, "Bitte warten …") or gives its label back.
function dlgBusy(on, label) {
  const b = $('#dlgActions button[type=submit]');
  if (!b) return;
  b.disabled = on;
  b.textContent = on ? 'Bitte warten …' : label;
}

/// The account dialog "Mein Konto": name and chat name (saved as a masked update of exactly
/// `name`, `discord` and `updatedAt`), the way to the password and deletion dialogs and the
/// privacy page. Does nothing without a session.
async function accountDlg() {
  const s = session;
  if (!s) return;
  const body = '<p class="info">Angemeldet als <b>' + esc(s.email) + '</b>' + (isLeader() ? ' · Staff' : '') + '</p>' +
    '<div class="row2"><label>Anzeigename<input type="text" id="kN" required maxlength="60" value="' +
    esc(s.name) + '"></label><label>Discord<input type="text" id="kD" maxlength="60" value="' +
    esc(s.discord) + '"></label></div>' +
    '<div class="acct-links"><button type="button" class="btn" data-dlg-value="pw">🔑 Passwort ändern</button>' +
    '<button type="button" class="btn danger" data-dlg-value="del">🗑 Konto löschen</button>' +
    '<a href="datenschutz.html" target="_blank" rel="noopener noreferrer">Datenschutzerklärung</a></div>';
  let typed = null;
  const r = await openDlg('Mein Konto', body, [
    { label: 'Schließen', value: false, cls: 'ghost' },
    { label: 'Speichern', value: 'save', submit: true, cls: 'primary',
      handler: () => { typed = { name: $('#kN').value, discord: $('#kD').value }; } },
  ]);
  if (r === 'pw') { await passwordDlg(); return; }
  if (r === 'del') { await deleteAccountDlg(); return; }
  if (r !== 'save' || !typed || session !== s) return;
  const name = typed.name.trim();
  const discord = typed.discord.trim();
  if (!name) return;
  try {
    await patchDoc('tavaro_users', s.uid, { name, discord, updatedAt: new Date(Date.now()) });
  } catch (e) {
    toast('Fehler: ' + (e && e.message));
    return;
  }
  if (session !== s) return;
  // a staff member's shown name is the staff document's (see loadProfile)
  if (!s.leader) s.name = name;
  s.discord = discord;
  saveSession();
  renderUserBox();
  toast('Profil gespeichert');
}

/// The password dialog: the current password confirms a fresh sign-in, then the new one is
/// set and the session takes the tokens of the answer. Stays open, with the error in red and
/// empty fields, until the change succeeds or the dialog is cancelled.
async function passwordDlg() {
  if (!session) return;
  const body = '<label>Aktuelles Passwort<input type="password" id="pw0" required autocomplete="current-password"></label>' +
    '<label>Neues Passwort (mind. 6 Zeichen)<input type="password" id="pw1" required minlength="6" autocomplete="new-password"></label>' +
    '<label>Neues Passwort wiederholen<input type="password" id="pw2" required minlength="6" autocomplete="new-password"></label>';
  let busy = false;
  await openDlg('Passwort ändern', body, [
    { label: 'Abbrechen', value: false, cls: 'ghost' },
    { label: 'Passwort ändern', value: true, submit: true, cls: 'primary', handler: async () => {
      if (busy) return false;
      const field = $('#pw0');
      const [cur, p1, p2] = ['#pw0', '#pw1', '#pw2'].map((id) => $(id).value);
      if (p1 !== p2) { dlgShowErr(field, 'Die neuen Passwörter stimmen nicht überein.'); return false; }
      busy = true;
      dlgBusy(true);
      try {
        await changePassword(cur, p1);
        toast('Passwort geändert');
        return true;
      } catch (e) {
        const msg = (e && e.message) || String(e);
        const text = /falsch/.test(msg) ? WRONG_PW_TEXT : msg;
        if (!dlgShowErr(field, text)) toast(text);
        return false;
      } finally {
        busy = false;
        if (field.isConnected) dlgBusy(false, 'Passwort ändern');
      }
    } },
  ]);
}

// Re-authentication, then the new password; the session takes the answer's tokens.
async function changePassword(current, next) {
  await reauth(current);
  const s = session;
  const r = await authCall('update', { idToken: s.idToken, password: next, returnSecureToken: true });
  if (session === s) takeTokens(s, r);
}

/// Whether the signed-in staff member may delete the account: {ok: true}, or {ok: false,
/// text} when the staff collection lists nobody else (the club would be left without staff)
/// or cannot be read. Not staff: always {ok: true}.
async function accountStaffCheck() {
  if (!isLeader()) return { ok: true };
  const me = session.uid;
  try {
    const docs = await fsList('tavaro_leiter');
    const others = docs.filter((d) => d && d.name && String(d.name).slice(String(d.name).lastIndexOf('/') + 1) !== me);
    return others.length ? { ok: true } : { ok: false, text: ONLY_STAFF_TEXT };
  } catch (e) {
    return { ok: false, text: 'Fehler: ' + (e && e.message) };
  }
}

/// The deletion dialog: after the password confirms a fresh sign-in, deletes the own team-search
/// profile, the own applications, (staff) the own staff document and the profile, each passing
/// over an answer 404, then the account itself; removes the offline copy, the seen record and
/// the last e-mail of this browser and signs out. Stays open through failed attempts; a later
/// attempt runs every step again. The only staff account is not offered the deletion.
async function deleteAccountDlg() {
  if (!session) return;
  const check = await accountStaffCheck();
  if (!session) return;
  if (!check.ok) {
    await openDlg('Konto endgültig löschen?', '<p class="err">' + esc(check.text) + '</p>',
      [{ label: 'Schließen', value: false, cls: 'ghost' }]);
    return;
  }
  const body = '<p class="info">Dein Konto, dein Profil, deine Teamsuche und deine Bewerbungen werden gelöscht. ' +
    'Das kann nicht rückgängig gemacht werden.</p>' +
    (isLeader() ? '<p class="warn">Du bist Staff. Stelle sicher, dass mindestens eine weitere Person Staff ist.</p>' : '') +
    '<p class="muted">Einträge in Anwesenheitslisten verwaltet der Verein; bitte den Staff, falls diese auch entfernt werden sollen.</p>' +
    '<label>Zur Bestätigung dein Passwort<input type="password" id="delPw" required autocomplete="current-password"></label>';
  let busy = false;
  await openDlg('Konto endgültig löschen?', body, [
    { label: 'Abbrechen', value: false, cls: 'ghost' },
    { label: 'Endgültig löschen', value: true, submit: true, cls: 'danger', handler: async () => {
      if (busy) return false;
      const field = $('#delPw');
      busy = true;
      dlgBusy(true);
      try {
        await deleteOwnAccount(field.value);
        logout();
        toast('Dein Konto wurde gelöscht.');
        return true;
      } catch (e) {
        const msg = (e && e.message) || String(e);
        const text = /falsch/.test(msg) ? WRONG_DEL_PW_TEXT : msg;
        if (!dlgShowErr(field, text)) toast(text);
        return false;
      } finally {
        busy = false;
        if (field.isConnected) dlgBusy(false, 'Endgültig löschen');
      }
    } },
  ]);
}

// Deletes a document with the given token; the answer 404 (already gone) counts as done.
async function deleteWithToken(path, token) {
  try {
    await fbFetch(FB.docs() + '/' + path, { method: 'DELETE', headers: { Authorization: 'Bearer ' + token } });
  } catch (e) {
    if (e && e.status === 404) return;
    throw e;
  }
}

// The deletion steps in their order; the first failure stops them. What was deleted stays
// deleted, and a repeated call passes over it through its 404.
async function deleteOwnAccount(password) {
  await reauth(password);
  const s = session;
  const uid = s.uid;
  const staff = !!s.leader;
  const token = s.idToken;
  const id = encodeURIComponent(uid);
  await deleteWithToken('tavaro_teamsuche/' + id, token);
  let mine = [];
  try {
    mine = await fsQuery('tavaro_bewerbungen', 'uid', 'EQUAL', uid);
  } catch (e) {
    // a refused query counts as none; without a connection the next steps could not run
    // either, and counting it as none would leave the applications behind
    if (!e || !e.status) throw e;
  }
  for (const d of mine) {
    const appId = String(d.name).slice(String(d.name).lastIndexOf('/') + 1);
    await deleteWithToken('tavaro_bewerbungen/' + encodeURIComponent(appId), token);
  }
  if (staff) await deleteWithToken('tavaro_leiter/' + id, token);
  await deleteWithToken('tavaro_users/' + id, token);
  await authCall('delete', { idToken: token });
  removeCache(uid);
  for (const k of ['tvr_seen_' + uid, 'tvr_lastmail']) {
    try { localStorage.removeItem(k); } catch (e) { /* storage refused */ }
  }
}
