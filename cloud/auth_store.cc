#include "auth_store.h"

#include <sqlite3.h>

#include <utility>
#include <vector>

namespace tavaro::cloud {

namespace {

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

/// A prepared statement bound positionally. Statements are prepared once per store and kept in
/// `cache` (keyed by their text); each use resets it and clears its bindings when done. A
/// statement whose cached copy is in use by another Stmt at the same time gets its own copy,
/// finalized when done.
class Stmt {
 public:
  Stmt(sqlite3* db, StmtCache& cache, const char* sql) : db_(db) {
    auto it = cache.find(std::string_view(sql));
    if (it != cache.end() && !it->second.inUse) {
      entry_ = &it->second;
    } else if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr) !=
               SQLITE_OK) {
      sqlite3_finalize(st_);
      st_ = nullptr;
      return;
    } else if (it == cache.end()) {
      entry_ = &cache.emplace(sql, CachedStmt{st_, false}).first->second;
    }
    if (entry_) {
      st_ = entry_->st;
      entry_->inUse = true;
    }
  }
  ~Stmt() {
    if (!entry_) {
      sqlite3_finalize(st_);
      return;
    }
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    entry_->inUse = false;
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return st_ != nullptr; }
  Stmt& bind(const std::string& v) {
    sqlite3_bind_text(st_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(std::int64_t v) {
    sqlite3_bind_int64(st_, ++n_, v);
    return *this;
  }
  /// SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return st_ ? sqlite3_step(st_) : SQLITE_ERROR; }
  std::string text(int col) {
    const unsigned char* p = sqlite3_column_text(st_, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(st_, col)))
             : std::string();
  }
  std::int64_t integer(int col) { return sqlite3_column_int64(st_, col); }
  const char* message() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_;
  CachedStmt* entry_ = nullptr;  // null: an own copy
  sqlite3_stmt* st_ = nullptr;
  int n_ = 0;
};

bool exec(sqlite3* db, const char* sql, std::string* error) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    *error = std::string("account store: ") + (msg ? msg : sqlite3_errmsg(db));
    sqlite3_free(msg);
    return false;
  }
  return true;
}

/// BEGIN IMMEDIATE ... COMMIT, rolled back unless commit() succeeded.
class Txn {
 public:
  Txn(sqlite3* db, std::string* error) : db_(db), error_(error) {
    begun_ = exec(db, "BEGIN IMMEDIATE", error);
  }
  ~Txn() {
    if (begun_ && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool begun() const { return begun_; }
  bool commit() {
    done_ = exec(db_, "COMMIT", error_);
    return done_;
  }

 private:
  sqlite3* db_;
  std::string* error_;
  bool begun_ = false;
  bool done_ = false;
};

StoreResult fail(Stmt& s, std::string* error) {
  *error = std::string("account store: ") + s.message();
  return StoreResult::kError;
}

bool insertRefresh(sqlite3* db, StmtCache& cache, const std::string& uid, const NewRefreshToken& r,
                   std::int64_t nowMs, std::string* error) {
  if (r.digest.empty()) return true;
  Stmt s(db, cache,
         "INSERT INTO auth_refresh_tokens(digest, uid, auth_time_s, created_ms) "
         "VALUES(?, ?, ?, ?)");
  s.bind(r.digest).bind(uid).bind(r.authTimeS).bind(nowMs);
  if (s.step() != SQLITE_DONE) {
    fail(s, error);
    return false;
  }
  return true;
}

}  // namespace

AuthStore::~AuthStore() {
  for (auto& [sql, cached] : stmts_) sqlite3_finalize(cached.st);
  sqlite3_close(db_);
}

std::unique_ptr<AuthStore> AuthStore::open(const std::string& path, std::string* error) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    *error = "account store " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 10000);
  std::unique_ptr<AuthStore> store(new AuthStore(db));
  if (!exec(db, "PRAGMA journal_mode=WAL", error) || !exec(db, "PRAGMA synchronous=FULL", error) ||
      !exec(db, "PRAGMA foreign_keys=ON", error)) {
    return nullptr;
  }
  {
    Txn t(db, error);
    if (!t.begun() || !exec(db, kSchema, error) || !t.commit()) return nullptr;
  }
  return store;
}

StoreResult AuthStore::createAccount(const AccountRecord& a, const NewRefreshToken& refresh,
                                     bool* first, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  Txn t(db_, error);
  if (!t.begun()) return StoreResult::kError;
  Stmt ins(db_, stmts_,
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
  int rc = ins.step();
  if (rc == SQLITE_CONSTRAINT) return StoreResult::kConflict;
  if (rc != SQLITE_DONE) return fail(ins, error);

  Stmt count(db_, stmts_, "SELECT value FROM auth_meta WHERE key = 'accounts_created'");
  rc = count.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(count, error);
  const std::int64_t before = rc == SQLITE_ROW ? count.integer(0) : 0;
  Stmt bump(db_, stmts_,
            "INSERT INTO auth_meta(key, value) VALUES('accounts_created', 1) "
            "ON CONFLICT(key) DO UPDATE SET value = value + 1");
  if (bump.step() != SQLITE_DONE) return fail(bump, error);
  if (!insertRefresh(db_, stmts_, a.uid, refresh, a.createdMs, error)) return StoreResult::kError;
  if (!t.commit()) return StoreResult::kError;
  *first = before == 0;
  return StoreResult::kOk;
}

StoreResult AuthStore::findBy(const char* column, const std::string& value, AccountRecord* out,
                              std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string sql =
      "SELECT uid, email, display_name, password_hash, created_ms, last_login_ms, "
      "password_updated_ms, valid_since_s, locked_until_ms FROM auth_accounts WHERE ";
  sql += column;
  sql += " = ?";
  Stmt s(db_, stmts_, sql.c_str());
  s.bind(value);
  int rc = s.step();
  if (rc == SQLITE_DONE) return StoreResult::kNotFound;
  if (rc != SQLITE_ROW) return fail(s, error);
  out->uid = s.text(0);
  out->email = s.text(1);
  out->displayName = s.text(2);
  out->passwordHash = s.text(3);
  out->createdMs = s.integer(4);
  out->lastLoginMs = s.integer(5);
  out->passwordUpdatedMs = s.integer(6);
  out->validSinceS = s.integer(7);
  out->lockedUntilMs = s.integer(8);
  return StoreResult::kOk;
}

StoreResult AuthStore::findByEmail(const std::string& email, AccountRecord* out,
                                   std::string* error) {
  return findBy("email", email, out, error);
}

StoreResult AuthStore::findByUid(const std::string& uid, AccountRecord* out, std::string* error) {
  return findBy("uid", uid, out, error);
}

StoreResult AuthStore::recordFailure(const std::string& uid, std::int64_t nowMs,
                                     const LockoutPolicy& policy, bool* locked,
                                     std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  Txn t(db_, error);
  if (!t.begun()) return StoreResult::kError;
  Stmt get(db_, stmts_, "SELECT locked_until_ms FROM auth_accounts WHERE uid = ?");
  get.bind(uid);
  int rc = get.step();
  if (rc == SQLITE_DONE) return StoreResult::kNotFound;
  if (rc != SQLITE_ROW) return fail(get, error);
  if (get.integer(0) > nowMs) {
    *locked = true;  // already locked: failures during the lock do not prolong it
    return StoreResult::kOk;
  }
  Stmt ins(db_, stmts_, "INSERT INTO auth_signin_failures(uid, at_ms) VALUES(?, ?)");
  ins.bind(uid).bind(nowMs);
  if (ins.step() != SQLITE_DONE) return fail(ins, error);
  Stmt prune(db_, stmts_,
             "DELETE FROM auth_signin_failures WHERE uid = ? AND (at_ms <= ? OR at_ms > ?)");
  prune.bind(uid).bind(nowMs - policy.windowMs).bind(nowMs);
  if (prune.step() != SQLITE_DONE) return fail(prune, error);
  Stmt count(db_, stmts_, "SELECT COUNT(*) FROM auth_signin_failures WHERE uid = ?");
  count.bind(uid);
  if (count.step() != SQLITE_ROW) return fail(count, error);
  *locked = count.integer(0) >= policy.failures;
  if (*locked) {
    Stmt set(db_, stmts_, "UPDATE auth_accounts SET locked_until_ms = ? WHERE uid = ?");
    set.bind(nowMs + policy.lockMs).bind(uid);
    if (set.step() != SQLITE_DONE) return fail(set, error);
    Stmt clear(db_, stmts_, "DELETE FROM auth_signin_failures WHERE uid = ?");
    clear.bind(uid);
    if (clear.step() != SQLITE_DONE) return fail(clear, error);
  }
  return t.commit() ? StoreResult::kOk : StoreResult::kError;
}

StoreResult AuthStore::recordSignIn(const std::string& uid, const std::string& expectedHash,
                                    const NewRefreshToken& refresh, std::int64_t nowMs,
                                    std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  Txn t(db_, error);
  if (!t.begun()) return StoreResult::kError;
  Stmt get(db_, stmts_, "SELECT password_hash, locked_until_ms FROM auth_accounts WHERE uid = ?");
  get.bind(uid);
  int rc = get.step();
  if (rc == SQLITE_DONE) return StoreResult::kNotFound;
  if (rc != SQLITE_ROW) return fail(get, error);
  if (get.text(0) != expectedHash) return StoreResult::kNotFound;
  // Locked by failures that were counted while this attempt's password was being checked.
  if (get.integer(1) > nowMs) return StoreResult::kConflict;
  Stmt set(db_, stmts_,
           "UPDATE auth_accounts SET locked_until_ms = 0, last_login_ms = ? WHERE uid = ?");
  set.bind(nowMs).bind(uid);
  if (set.step() != SQLITE_DONE) return fail(set, error);
  Stmt clear(db_, stmts_, "DELETE FROM auth_signin_failures WHERE uid = ?");
  clear.bind(uid);
  if (clear.step() != SQLITE_DONE) return fail(clear, error);
  if (!insertRefresh(db_, stmts_, uid, refresh, nowMs, error)) return StoreResult::kError;
  return t.commit() ? StoreResult::kOk : StoreResult::kError;
}

StoreResult AuthStore::addRefreshToken(const std::string& uid, const NewRefreshToken& refresh,
                                       std::int64_t nowMs, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  Txn t(db_, error);
  if (!t.begun()) return StoreResult::kError;
  Stmt get(db_, stmts_, "SELECT 1 FROM auth_accounts WHERE uid = ?");
  get.bind(uid);
  int rc = get.step();
  if (rc == SQLITE_DONE) return StoreResult::kNotFound;
  if (rc != SQLITE_ROW) return fail(get, error);
  if (!insertRefresh(db_, stmts_, uid, refresh, nowMs, error)) return StoreResult::kError;
  return t.commit() ? StoreResult::kOk : StoreResult::kError;
}

StoreResult AuthStore::findRefresh(const std::string& digest, std::string* uid,
                                   std::int64_t* authTimeS, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, stmts_, "SELECT uid, auth_time_s FROM auth_refresh_tokens WHERE digest = ?");
  s.bind(digest);
  int rc = s.step();
  if (rc == SQLITE_DONE) return StoreResult::kNotFound;
  if (rc != SQLITE_ROW) return fail(s, error);
  *uid = s.text(0);
  *authTimeS = s.integer(1);
  return StoreResult::kOk;
}

bool AuthStore::revokeLocked(const std::string& uid, const std::string& newHash,
                             std::int64_t validSinceS, std::int64_t nowMs, std::string* error) {
  Stmt set(db_, stmts_,
           "UPDATE auth_accounts SET password_hash = ?, password_updated_ms = ?, "
           "valid_since_s = MAX(valid_since_s, ?), locked_until_ms = 0 WHERE uid = ?");
  set.bind(newHash).bind(nowMs).bind(validSinceS).bind(uid);
  if (set.step() != SQLITE_DONE) return fail(set, error), false;
  Stmt dropFailures(db_, stmts_, "DELETE FROM auth_signin_failures WHERE uid = ?");
  dropFailures.bind(uid);
  if (dropFailures.step() != SQLITE_DONE) return fail(dropFailures, error), false;
  Stmt dropRefresh(db_, stmts_, "DELETE FROM auth_refresh_tokens WHERE uid = ?");
  dropRefresh.bind(uid);
  if (dropRefresh.step() != SQLITE_DONE) return fail(dropRefresh, error), false;
  Stmt dropCodes(db_, stmts_, "DELETE FROM auth_oob_codes WHERE uid = ?");
  dropCodes.bind(uid);
  if (dropCodes.step() != SQLITE_DONE) return fail(dropCodes, error), false;
  return true;
}

StoreResult AuthStore::changePassword(const std::string& uid, const std::string& newHash,
                                      std::int64_t tokenIatS, std::int64_t validSinceS,
                                      std::int64_t nowMs, const NewRefreshToken& refresh,
                                      std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  Txn t(db_, error);
  if (!t.begun()) return StoreResult::kError;
  Stmt get(db_, stmts_, "SELECT valid_since_s FROM auth_accounts WHERE uid = ?");
  get.bind(uid);
  int rc = get.step();
  if (rc == SQLITE_DONE) return StoreResult::kNotFound;
  if (rc != SQLITE_ROW) return fail(get, error);
  if (get.integer(0) > tokenIatS) return StoreResult::kExpired;
  if (!revokeLocked(uid, newHash, validSinceS, nowMs, error)) return StoreResult::kError;
  if (!insertRefresh(db_, stmts_, uid, refresh, nowMs, error)) return StoreResult::kError;
  return t.commit() ? StoreResult::kOk : StoreResult::kError;
}

StoreResult AuthStore::setDisplayName(const std::string& uid, const std::string& name,
                                      std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, stmts_, "UPDATE auth_accounts SET display_name = ? WHERE uid = ?");
  s.bind(name).bind(uid);
  if (s.step() != SQLITE_DONE) return fail(s, error);
  return sqlite3_changes(db_) == 0 ? StoreResult::kNotFound : StoreResult::kOk;
}

StoreResult AuthStore::deleteAccount(const std::string& uid, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  Txn t(db_, error);
  if (!t.begun()) return StoreResult::kError;
  Stmt s(db_, stmts_, "DELETE FROM auth_accounts WHERE uid = ?");
  s.bind(uid);
  if (s.step() != SQLITE_DONE) return fail(s, error);
  if (sqlite3_changes(db_) == 0) return StoreResult::kNotFound;
  return t.commit() ? StoreResult::kOk : StoreResult::kError;
}

StoreResult AuthStore::addOobCode(const std::string& digest, const std::string& uid,
                                  const std::string& requestType, std::int64_t expiresMs,
                                  std::int64_t nowMs, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  Txn t(db_, error);
  if (!t.begun()) return StoreResult::kError;
  Stmt prune(db_, stmts_, "DELETE FROM auth_oob_codes WHERE expires_ms <= ?");
  prune.bind(nowMs);
  if (prune.step() != SQLITE_DONE) return fail(prune, error);
  Stmt ins(db_, stmts_,
           "INSERT INTO auth_oob_codes(digest, uid, request_type, expires_ms) VALUES(?, ?, ?, ?)");
  ins.bind(digest).bind(uid).bind(requestType).bind(expiresMs);
  int rc = ins.step();
  if (rc == SQLITE_CONSTRAINT) return StoreResult::kConflict;
  if (rc != SQLITE_DONE) return fail(ins, error);
  return t.commit() ? StoreResult::kOk : StoreResult::kError;
}

StoreResult AuthStore::findOobCode(const std::string& digest, std::int64_t nowMs, std::string* uid,
                                   std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, stmts_, "SELECT uid, expires_ms FROM auth_oob_codes WHERE digest = ?");
  s.bind(digest);
  int rc = s.step();
  if (rc == SQLITE_DONE) return StoreResult::kNotFound;
  if (rc != SQLITE_ROW) return fail(s, error);
  if (s.integer(1) <= nowMs) return StoreResult::kExpired;
  *uid = s.text(0);
  return StoreResult::kOk;
}

StoreResult AuthStore::resetPassword(const std::string& digest, const std::string& newHash,
                                     std::int64_t validSinceS, std::int64_t nowMs, std::string* uid,
                                     std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  Txn t(db_, error);
  if (!t.begun()) return StoreResult::kError;
  Stmt s(db_, stmts_, "SELECT uid, expires_ms FROM auth_oob_codes WHERE digest = ?");
  s.bind(digest);
  int rc = s.step();
  if (rc == SQLITE_DONE) return StoreResult::kNotFound;
  if (rc != SQLITE_ROW) return fail(s, error);
  if (s.integer(1) <= nowMs) return StoreResult::kExpired;
  *uid = s.text(0);
  if (!revokeLocked(*uid, newHash, validSinceS, nowMs, error)) return StoreResult::kError;
  return t.commit() ? StoreResult::kOk : StoreResult::kError;
}

}  // namespace tavaro::cloud
