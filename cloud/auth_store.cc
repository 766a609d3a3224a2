/*
 * Stores accounts, refresh tokens, reset codes and failed sign-ins in SQLite. Each operation hands
 * a callback to the database's read or write, and the callback passes its answer out through a
 * captured variable. That variable starts with the answer for the earliest exit, so returning
 * nullopt means "no database error", not "done". Writes read the state they depend on inside the
 * same callback that changes it, which keeps check and change in one transaction.
 */
#include "auth_store.h"

#include <sqlite3.h>

#include <utility>

namespace tavaro::cloud {

namespace {

// IF NOT EXISTS lets this run on an existing database, but it also means that an edited column
// does not reach a table already created. Tokens, codes and failures hang on the account's uid and
// are deleted with it; auth_meta has no such link, so its counter outlives the accounts. Columns
// ending in _ms hold milliseconds, those ending in _s seconds.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS auth_accounts (
  uid TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL DEFAULT '',
  password_hash TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  last_login_ms INTEGER NOT NULL DEFAULT 0,
  password_updated_ms INTEGER NOT NULL,
  valid_since_s INTEGER NOT NULL,
  locked_until_ms INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS auth_refresh_tokens (
  digest TEXT PRIMARY KEY,
  uid TEXT NOT NULL REFERENCES auth_accounts(uid) ON DELETE CASCADE,
  auth_time_s INTEGER NOT NULL,
  created_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS auth_refresh_tokens_uid ON auth_refresh_tokens(uid);
CREATE TABLE IF NOT EXISTS auth_oob_codes (
  digest TEXT PRIMARY KEY,
  uid TEXT NOT NULL REFERENCES auth_accounts(uid) ON DELETE CASCADE,
  request_type TEXT NOT NULL,
  expires_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS auth_oob_codes_uid ON auth_oob_codes(uid);
CREATE TABLE IF NOT EXISTS auth_signin_failures (
  uid TEXT NOT NULL REFERENCES auth_accounts(uid) ON DELETE CASCADE,
  at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS auth_signin_failures_uid ON auth_signin_failures(uid, at_ms);
CREATE TABLE IF NOT EXISTS auth_meta (
  key TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
)sql";

// SQLite holds foreign_keys per connection, and the cascades of the schema work only where it is
// on. Without it deleteAccount would leave the tokens and codes of the account behind.
constexpr const char* kSetup =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;";
// Failures of this store are written to the log.
constexpr const char* kWhat = "Kontenspeicher";

// Runs inside the caller's write callback, so the token is stored together with the change it
// belongs to. An empty digest counts as success and inserts nothing. The account row must already
// exist because of the foreign key.
Failure insertRefresh(Connection& c, const std::string& uid, const NewRefreshToken& r,
                      std::int64_t nowMs) {
  if (r.digest.empty()) return std::nullopt;
  Statement s = c.prepare(
      "INSERT INTO auth_refresh_tokens(digest, uid, auth_time_s, created_ms) "
      "VALUES(?, ?, ?, ?)");
  s.bind(r.digest).bind(uid).bind(r.authTimeS).bind(nowMs);
  return s.run(kWhat);
}

/// Sets the new password hash and drops what was issued before (see changePassword).
Failure revoke(Connection& c, const std::string& uid, const std::string& newHash,
               std::int64_t validSinceS, std::int64_t nowMs) {
  // MAX keeps valid_since_s from moving back: with 200 stored and 100 passed it stays 200, and
  // tokens revoked earlier stay revoked.
  Statement set = c.prepare(
      "UPDATE auth_accounts SET password_hash = ?, password_updated_ms = ?, "
      "valid_since_s = MAX(valid_since_s, ?), locked_until_ms = 0 WHERE uid = ?");
  set.bind(newHash).bind(nowMs).bind(validSinceS).bind(uid);
  if (auto f = set.run(kWhat)) return f;
  // Drops every refresh token of the account, so a caller that wants to store a new one has to
  // insert it after this function.
  for (const char* sql : {"DELETE FROM auth_signin_failures WHERE uid = ?",
                          "DELETE FROM auth_refresh_tokens WHERE uid = ?",
                          "DELETE FROM auth_oob_codes WHERE uid = ?"}) {
    Statement drop = c.prepare(sql);
    drop.bind(uid);
    if (auto f = drop.run(kWhat)) return f;
  }
  return std::nullopt;
}

/// The reset code `digest` at `nowMs`.
Outcome<ResetCode> lookupCode(Connection& c, const std::string& digest, std::int64_t nowMs) {
  Statement s = c.prepare("SELECT uid, expires_ms FROM auth_oob_codes WHERE digest = ?");
  s.bind(digest);
  int rc = s.step();
  ResetCode code;
  // The default ResetCode is kUnknown with an empty uid. Used codes end here too, since revoke
  // deletes their rows.
  if (rc == SQLITE_DONE) return code;
  if (rc != SQLITE_ROW) return c.failure(kWhat);
  // The expiry time itself counts as expired: a code with expires_ms 5000 is valid at 4999 and
  // expired at 5000. The uid is filled in for both states.
  code.state = s.integer(1) <= nowMs ? ResetCode::State::kExpired : ResetCode::State::kValid;
  code.uid = s.text(0);
  return code;
}

}  // namespace

Outcome<std::unique_ptr<AuthStore>> AuthStore::open(const std::string& path) {
  DatabaseConfig cfg;
  cfg.path = path;
  cfg.setup = kSetup;
  cfg.schema = kSchema;
  cfg.connections = 4;
  auto db = Database::open(cfg);
  if (!db) return internalError("account store: " + db.error().message);
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<AuthStore>(new AuthStore(std::move(*db)));
}

Outcome<Created> AuthStore::createAccount(const AccountRecord& a, const NewRefreshToken& refresh) {
  Created result = Created::kTaken;
  Failure f = db_->write([&](Connection& c) -> Failure {
    // locked_until_ms is not in the list, so a new account starts with the column's default 0
    // whatever the record holds.
    Statement ins = c.prepare(
        "INSERT INTO auth_accounts(uid, email, display_name, password_hash, created_ms, "
        "last_login_ms, password_updated_ms, valid_since_s) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    ins.bind(a.uid)
        .bind(a.email)
        .bind(a.displayName)
        .bind(a.passwordHash)
        .bind(a.createdMs)
        .bind(a.lastLoginMs)
        .bind(a.passwordUpdatedMs)
        .bind(a.validSinceS);
    // Stepped by hand instead of through run, because a constraint violation is an expected answer
    // here and not a database failure.
    int rc = ins.step();
    if (rc == SQLITE_CONSTRAINT) return std::nullopt;  // kTaken; nothing was inserted
    if (rc != SQLITE_DONE) return c.failure(kWhat);

    // Whether this is the first account is decided by a stored counter and not by the number of
    // rows, which would fall back to zero after deletions. A new database has no counter row yet,
    // which is read as 0.
    Statement count = c.prepare("SELECT value FROM auth_meta WHERE key = 'accounts_created'");
    rc = count.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return c.failure(kWhat);
    const std::int64_t before = rc == SQLITE_ROW ? count.integer(0) : 0;
    // Inserts 1 the first time and adds 1 later. A refused account has already returned above and
    // is not counted. In a new database the first account reads 0 and gives kFirst, the next reads
    // 1 and gives kAnother.
    Statement bump = c.prepare(
        "INSERT INTO auth_meta(key, value) VALUES('accounts_created', 1) "
        "ON CONFLICT(key) DO UPDATE SET value = value + 1");
    if (auto e = bump.run(kWhat)) return e;
    if (auto e = insertRefresh(c, a.uid, refresh, a.createdMs)) return e;
    result = before == 0 ? Created::kFirst : Created::kAnother;
    return std::nullopt;
  });
  if (f) return *f;
  return result;
}

// Shared by both lookups. The statement needs one placeholder and the nine columns in the order
// read below, because they are fetched by position. One step is enough, as email and uid are both
// unique. An empty optional means no such account, as distinct from a failure.
Outcome<std::optional<AccountRecord>> AuthStore::findBy(const char* sql, const std::string& value) {
  std::optional<AccountRecord> out;
  Failure f = db_->read([&](Connection& c) -> Failure {
    Statement s = c.prepare(sql);
    s.bind(value);
    int rc = s.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return c.failure(kWhat);
    AccountRecord& a = out.emplace();
    a.uid = s.text(0);
    a.email = s.text(1);
    a.displayName = s.text(2);
    a.passwordHash = s.text(3);
    a.createdMs = s.integer(4);
    a.lastLoginMs = s.integer(5);
    a.passwordUpdatedMs = s.integer(6);
    a.validSinceS = s.integer(7);
    a.lockedUntilMs = s.integer(8);
    return std::nullopt;
  });
  if (f) return *f;
  return out;
}

Outcome<std::optional<AccountRecord>> AuthStore::findByEmail(const std::string& email) {
  return findBy(
      "SELECT uid, email, display_name, password_hash, created_ms, last_login_ms, "
      "password_updated_ms, valid_since_s, locked_until_ms FROM auth_accounts WHERE email = ?",
      email);
}

// The column list must stay the same as in findByEmail, since findBy reads both results alike.
Outcome<std::optional<AccountRecord>> AuthStore::findByUid(const std::string& uid) {
  return findBy(
      "SELECT uid, email, display_name, password_hash, created_ms, last_login_ms, "
      "password_updated_ms, valid_since_s, locked_until_ms FROM auth_accounts WHERE uid = ?",
      uid);
}

// Keeps one row per failure and counts those inside the window. With the default policy, failures
// at 10000 to 10003 are counted; the fifth at 10004 brings the count to 5 and locks the account
// until 10004 + 900000 = 910004.
Outcome<Lockout> AuthStore::recordFailure(const std::string& uid, std::int64_t nowMs,
                                          const LockoutPolicy& policy) {
  Lockout result = Lockout::kNoAccount;
  Failure f = db_->write([&](Connection& c) -> Failure {
    Statement get = c.prepare("SELECT locked_until_ms FROM auth_accounts WHERE uid = ?");
    get.bind(uid);
    int rc = get.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return c.failure(kWhat);
    // Strictly later: at exactly locked_until_ms the account is open again.
    if (get.integer(0) > nowMs) {
      result = Lockout::kLocked;  // already locked: failures during the lock do not prolong it
      return std::nullopt;
    }
    // Inserted before pruning and counting, so the failure being recorded is part of the count.
    Statement ins = c.prepare("INSERT INTO auth_signin_failures(uid, at_ms) VALUES(?, ?)");
    ins.bind(uid).bind(nowMs);
    if (auto e = ins.run(kWhat)) return e;
    // With a window of 900000 at time 1000000, rows at 100000 or earlier go and 100001 stays. Rows
    // dated after nowMs, as left by a clock that was set back, are dropped as well; otherwise they
    // would count for longer than the window.
    Statement prune =
        c.prepare("DELETE FROM auth_signin_failures WHERE uid = ? AND (at_ms <= ? OR at_ms > ?)");
    prune.bind(uid).bind(nowMs - policy.windowMs).bind(nowMs);
    if (auto e = prune.run(kWhat)) return e;
    Statement count = c.prepare("SELECT COUNT(*) FROM auth_signin_failures WHERE uid = ?");
    count.bind(uid);
    // COUNT(*) yields one row even when nothing matches, so any other result is a failure.
    if (count.step() != SQLITE_ROW) return c.failure(kWhat);
    if (count.integer(0) < policy.failures) {
      result = Lockout::kCounted;
      return std::nullopt;
    }
    Statement set = c.prepare("UPDATE auth_accounts SET locked_until_ms = ? WHERE uid = ?");
    set.bind(nowMs + policy.lockMs).bind(uid);
    if (auto e = set.run(kWhat)) return e;
    // Starts the count afresh after the lock. If these rows stayed and the lock were shorter than
    // the window, a single failure after the lock could set the next one.
    Statement clear = c.prepare("DELETE FROM auth_signin_failures WHERE uid = ?");
    clear.bind(uid);
    if (auto e = clear.run(kWhat)) return e;
    result = Lockout::kLocked;
    return std::nullopt;
  });
  if (f) return *f;
  return result;
}

Outcome<SignIn> AuthStore::recordSignIn(const std::string& uid, const std::string& expectedHash,
                                        const NewRefreshToken& refresh, std::int64_t nowMs) {
  // Stands both for an account that is gone and for a hash that differs.
  SignIn result = SignIn::kChanged;
  Failure f = db_->write([&](Connection& c) -> Failure {
    Statement get =
        c.prepare("SELECT password_hash, locked_until_ms FROM auth_accounts WHERE uid = ?");
    get.bind(uid);
    int rc = get.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return c.failure(kWhat);
    // The password was checked before this transaction, against a hash read earlier. If the stored
    // hash differs now, that check no longer says anything about the account. This comes before
    // the lock check, so a stale hash answers kChanged even while the account is locked.
    if (get.textView(0) != expectedHash) return std::nullopt;
    // Locked by failures that were counted while this attempt's password was being checked.
    if (get.integer(1) > nowMs) {
      result = SignIn::kLocked;
      return std::nullopt;
    }
    Statement set =
        c.prepare("UPDATE auth_accounts SET locked_until_ms = 0, last_login_ms = ? WHERE uid = ?");
    set.bind(nowMs).bind(uid);
    if (auto e = set.run(kWhat)) return e;
    // After a successful sign-in the next lock needs the full number of failures again.
    Statement clear = c.prepare("DELETE FROM auth_signin_failures WHERE uid = ?");
    clear.bind(uid);
    if (auto e = clear.run(kWhat)) return e;
    if (auto e = insertRefresh(c, uid, refresh, nowMs)) return e;
    result = SignIn::kDone;
    return std::nullopt;
  });
  if (f) return *f;
  return result;
}

Outcome<bool> AuthStore::addRefreshToken(const std::string& uid, const NewRefreshToken& refresh,
                                         std::int64_t nowMs) {
  bool added = false;
  Failure f = db_->write([&](Connection& c) -> Failure {
    // Looked up first so that an unknown uid answers false instead of breaking the foreign key.
    // True means the account exists, even if an empty digest stored nothing.
    Statement get = c.prepare("SELECT 1 FROM auth_accounts WHERE uid = ?");
    get.bind(uid);
    int rc = get.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return c.failure(kWhat);
    if (auto e = insertRefresh(c, uid, refresh, nowMs)) return e;
    added = true;
    return std::nullopt;
  });
  if (f) return *f;
  return added;
}

// Revoked tokens are deleted, not marked, so a row that is not found covers both unknown and
// revoked.
Outcome<std::optional<RefreshRecord>> AuthStore::findRefresh(const std::string& digest) {
  std::optional<RefreshRecord> out;
  Failure f = db_->read([&](Connection& c) -> Failure {
    Statement s = c.prepare("SELECT uid, auth_time_s FROM auth_refresh_tokens WHERE digest = ?");
    s.bind(digest);
    int rc = s.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return c.failure(kWhat);
    out = RefreshRecord{s.text(0), s.integer(1)};
    return std::nullopt;
  });
  if (f) return *f;
  return out;
}

Outcome<PasswordChange> AuthStore::changePassword(const std::string& uid,
                                                  const std::string& newHash,
                                                  std::int64_t tokenIatS, std::int64_t validSinceS,
                                                  std::int64_t nowMs,
                                                  const NewRefreshToken& refresh) {
  PasswordChange result = PasswordChange::kNoAccount;
  Failure f = db_->write([&](Connection& c) -> Failure {
    Statement get = c.prepare("SELECT valid_since_s FROM auth_accounts WHERE uid = ?");
    get.bind(uid);
    int rc = get.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return c.failure(kWhat);
    // Checked inside the transaction, so a revocation that came after the caller verified its
    // token is still noticed. Equal seconds pass: with valid_since_s 100 a token issued at 100 is
    // accepted and one from 99 is refused.
    if (get.integer(0) > tokenIatS) {
      result = PasswordChange::kTokenRevoked;
      return std::nullopt;
    }
    if (auto e = revoke(c, uid, newHash, validSinceS, nowMs)) return e;
    // Has to follow revoke, which would otherwise delete the new token along with the old ones.
    if (auto e = insertRefresh(c, uid, refresh, nowMs)) return e;
    result = PasswordChange::kDone;
    return std::nullopt;
  });
  if (f) return *f;
  return result;
}

Outcome<bool> AuthStore::setDisplayName(const std::string& uid, const std::string& name) {
  bool found = false;
  Failure f = db_->write([&](Connection& c) -> Failure {
    Statement s = c.prepare("UPDATE auth_accounts SET display_name = ? WHERE uid = ?");
    s.bind(name).bind(uid);
    if (auto e = s.run(kWhat)) return e;
    // SQLite counts a row that the WHERE clause matched even if its value stays the same, so
    // setting the same name again still answers true.
    found = c.changes() > 0;
    return std::nullopt;
  });
  if (f) return *f;
  return found;
}

Outcome<bool> AuthStore::deleteAccount(const std::string& uid) {
  bool found = false;
  Failure f = db_->write([&](Connection& c) -> Failure {
    // Deletes only the account row; the foreign keys take its tokens, codes and failures along.
    // SQLite leaves such cascaded rows out of the change count, so the count below speaks for the
    // account alone.
    Statement s = c.prepare("DELETE FROM auth_accounts WHERE uid = ?");
    s.bind(uid);
    if (auto e = s.run(kWhat)) return e;
    found = c.changes() > 0;
    return std::nullopt;
  });
  if (f) return *f;
  return found;
}

Failure AuthStore::addOobCode(const std::string& digest, const std::string& uid,
                              const std::string& requestType, std::int64_t expiresMs,
                              std::int64_t nowMs) {
  return db_->write([&](Connection& c) -> Failure {
    // Clears expired codes of all accounts, after which they read as kUnknown instead of kExpired.
    // Codes still valid stay, so an account can have several at once.
    Statement prune = c.prepare("DELETE FROM auth_oob_codes WHERE expires_ms <= ?");
    prune.bind(nowMs);
    if (auto e = prune.run(kWhat)) return e;
    Statement ins = c.prepare(
        "INSERT INTO auth_oob_codes(digest, uid, request_type, expires_ms) VALUES(?, ?, ?, ?)");
    ins.bind(digest).bind(uid).bind(requestType).bind(expiresMs);
    return ins.run(kWhat);
  });
}

// Uses up nothing. The answer can be outdated by the time the new password arrives, which is why
// resetPassword looks the code up again.
Outcome<ResetCode> AuthStore::findOobCode(const std::string& digest, std::int64_t nowMs) {
  ResetCode code;
  Failure f = db_->read([&](Connection& c) -> Failure {
    auto found = lookupCode(c, digest, nowMs);
    if (!found) return found.error();
    code = std::move(*found);
    return std::nullopt;
  });
  if (f) return *f;
  return code;
}

Outcome<ResetCode> AuthStore::resetPassword(const std::string& digest, const std::string& newHash,
                                            std::int64_t validSinceS, std::int64_t nowMs) {
  ResetCode code;
  Failure f = db_->write([&](Connection& c) -> Failure {
    // Lookup and revoke share one write transaction, which makes a code work once: revoke deletes
    // its row, and a second call with the same digest finds kUnknown.
    auto found = lookupCode(c, digest, nowMs);
    if (!found) return found.error();
    code = std::move(*found);
    if (code.state != ResetCode::State::kValid) return std::nullopt;
    return revoke(c, code.uid, newHash, validSinceS, nowMs);
  });
  // Tested before code is returned, because code already reads kValid when revoke fails.
  if (f) return *f;
  return code;
}

}  // namespace tavaro::cloud
