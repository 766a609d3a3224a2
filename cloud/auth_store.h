// The durable state of tavaro-cloud's accounts in SQLite: accounts with their password hashes and
// lockout counters, refresh-token digests and reset-code digests. Tables are prefixed auth_.
#ifndef TAVARO_CLOUD_AUTH_STORE_H_
#define TAVARO_CLOUD_AUTH_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace tavaro::cloud {

/// Prepared statements of one connection by their SQL text, each marked while in use.
struct CachedStmt {
  sqlite3_stmt* st = nullptr;
  bool inUse = false;
};
using StmtCache = std::map<std::string, CachedStmt, std::less<>>;

/// One account as stored. `email` is always lower case.
struct AccountRecord {
  std::string uid;
  std::string email;
  std::string displayName;
  std::string passwordHash;
  std::int64_t createdMs = 0;
  std::int64_t lastLoginMs = 0;
  std::int64_t passwordUpdatedMs = 0;
  /// Id tokens issued (iat, seconds) before this are revoked.
  std::int64_t validSinceS = 0;
  /// Sign-in is refused until this time (milliseconds); 0 when not locked.
  std::int64_t lockedUntilMs = 0;
};

/// When repeated failed sign-ins lock an account: `failures` failures within any span of
/// `windowMs` lock sign-in for `lockMs`. Failures while locked are not counted.
struct LockoutPolicy {
  int failures = 5;
  std::int64_t windowMs = 15 * 60 * 1000;
  std::int64_t lockMs = 15 * 60 * 1000;
};

enum class StoreResult { kOk, kNotFound, kConflict, kExpired, kError };

/// A new refresh token to store together with another change; empty digest = none.
struct NewRefreshToken {
  std::string digest;
  std::int64_t authTimeS = 0;
};

/// Thread-safe: every call is one transaction on the store's own connection.
class AuthStore {
 public:
  ~AuthStore();
  /// Opens `path` (WAL, synchronous FULL, busy timeout) and creates the auth_ tables.
  static std::unique_ptr<AuthStore> open(const std::string& path, std::string* error);

  /// Inserts `account` and its first refresh token. kConflict when the e-mail or uid is taken.
  /// *first tells whether this is the first account ever created in this store (deleted
  /// accounts count).
  StoreResult createAccount(const AccountRecord& account, const NewRefreshToken& refresh,
                            bool* first, std::string* error);
  StoreResult findByEmail(const std::string& email, AccountRecord* out, std::string* error);
  StoreResult findByUid(const std::string& uid, AccountRecord* out, std::string* error);

  /// Counts one failed sign-in; *locked tells whether the account is locked now.
  StoreResult recordFailure(const std::string& uid, std::int64_t nowMs, const LockoutPolicy& policy,
                            bool* locked, std::string* error);
  /// A successful sign-in checked against `expectedHash`: clears the failures, notes the time
  /// and stores the new refresh token. kNotFound when the account is gone or its password
  /// changed since `expectedHash` was read; kConflict when the account got locked meanwhile.
  StoreResult recordSignIn(const std::string& uid, const std::string& expectedHash,
                           const NewRefreshToken& refresh, std::int64_t nowMs, std::string* error);
  /// Stores one more refresh token for an existing account (kNotFound otherwise).
  StoreResult addRefreshToken(const std::string& uid, const NewRefreshToken& refresh,
                              std::int64_t nowMs, std::string* error);

  /// The account and auth time of a stored refresh token; kNotFound when unknown or revoked.
  StoreResult findRefresh(const std::string& digest, std::string* uid, std::int64_t* authTimeS,
                          std::string* error);

  /// Sets a new password hash and revokes everything issued before: validSince becomes
  /// `validSinceS`, every refresh token and reset code of the account is dropped, the lockout is
  /// cleared; then `refresh` (if any) is stored. Refused with kExpired when the account's
  /// validSince is later than `tokenIatS` (the caller's token was revoked meanwhile).
  StoreResult changePassword(const std::string& uid, const std::string& newHash,
                             std::int64_t tokenIatS, std::int64_t validSinceS, std::int64_t nowMs,
                             const NewRefreshToken& refresh, std::string* error);
  StoreResult setDisplayName(const std::string& uid, const std::string& name, std::string* error);
  /// Removes the account with its tokens and codes; kNotFound when it does not exist.
  StoreResult deleteAccount(const std::string& uid, std::string* error);

  /// Stores a reset code's digest; also drops codes that have expired.
  StoreResult addOobCode(const std::string& digest, const std::string& uid,
                         const std::string& requestType, std::int64_t expiresMs, std::int64_t nowMs,
                         std::string* error);
  /// The account of a reset code: kNotFound when unknown or used, kExpired when past its time.
  StoreResult findOobCode(const std::string& digest, std::int64_t nowMs, std::string* uid,
                          std::string* error);
  /// Uses a reset code: like changePassword (without a token check, without a new refresh
  /// token), and the code with every other code of the account is gone afterwards.
  StoreResult resetPassword(const std::string& digest, const std::string& newHash,
                            std::int64_t validSinceS, std::int64_t nowMs, std::string* uid,
                            std::string* error);

 private:
  explicit AuthStore(sqlite3* db) : db_(db) {}
  StoreResult findBy(const char* column, const std::string& value, AccountRecord* out,
                     std::string* error);
  bool revokeLocked(const std::string& uid, const std::string& newHash, std::int64_t validSinceS,
                    std::int64_t nowMs, std::string* error);

  std::mutex mu_;
  sqlite3* db_;
  StmtCache stmts_;  // used under mu_
};

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_AUTH_STORE_H_
