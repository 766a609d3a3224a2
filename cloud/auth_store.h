// The durable state of tavaro-cloud's accounts in SQLite: accounts with their password hashes and
// lockout counters, refresh-token digests and reset-code digests. Tables are prefixed auth_.
#ifndef TAVARO_CLOUD_AUTH_STORE_H_
#define TAVARO_CLOUD_AUTH_STORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "database.h"
#include "outcome.h"

namespace tavaro::cloud {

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

/// A new refresh token to store together with another change; empty digest = none.
struct NewRefreshToken {
  std::string digest;
  std::int64_t authTimeS = 0;
};

/// A stored refresh token: its account and the sign-in it stems from.
struct RefreshRecord {
  std::string uid;
  std::int64_t authTimeS = 0;
};

/// What creating an account came to.
enum class Created { kFirst, kAnother, kTaken };
/// What counting a failed sign-in came to.
enum class Lockout { kCounted, kLocked, kNoAccount };
/// What a sign-in checked against a password hash came to.
enum class SignIn { kDone, kChanged, kLocked };
/// What a password change came to.
enum class PasswordChange { kDone, kNoAccount, kTokenRevoked };

/// A reset code as found: valid (with its account), unknown (or used), or expired.
struct ResetCode {
  enum class State { kValid, kUnknown, kExpired };
  State state = State::kUnknown;
  std::string uid;
};

/// Thread-safe: every call is one transaction. A failure means the database failed; its
/// message is meant for the log.
class AuthStore {
 public:
  /// Opens `path` (WAL, synchronous FULL, foreign keys) and creates the auth_ tables.
  static Outcome<std::unique_ptr<AuthStore>> open(const std::string& path);

  /// Inserts `account` and its first refresh token; kTaken (storing nothing) when the e-mail or
  /// uid is taken. kFirst when this is the first account ever created in this store (deleted
  /// accounts count).
  Outcome<Created> createAccount(const AccountRecord& account, const NewRefreshToken& refresh);
  Outcome<std::optional<AccountRecord>> findByEmail(const std::string& email);
  Outcome<std::optional<AccountRecord>> findByUid(const std::string& uid);

  /// Counts one failed sign-in; kLocked when the account is locked now.
  Outcome<Lockout> recordFailure(const std::string& uid, std::int64_t nowMs,
                                 const LockoutPolicy& policy);
  /// A successful sign-in checked against `expectedHash`: clears the failures, notes the time
  /// and stores the new refresh token. kChanged when the account is gone or its password
  /// changed since `expectedHash` was read; kLocked when the account got locked meanwhile.
  Outcome<SignIn> recordSignIn(const std::string& uid, const std::string& expectedHash,
                               const NewRefreshToken& refresh, std::int64_t nowMs);
  /// Stores one more refresh token for an existing account; false when there is none.
  Outcome<bool> addRefreshToken(const std::string& uid, const NewRefreshToken& refresh,
                                std::int64_t nowMs);

  /// The account and auth time of a stored refresh token; nullopt when unknown or revoked.
  Outcome<std::optional<RefreshRecord>> findRefresh(const std::string& digest);

  /// Sets a new password hash and revokes everything issued before: validSince becomes
  /// `validSinceS`, every refresh token and reset code of the account is dropped, the lockout is
  /// cleared; then `refresh` (if any) is stored. Refused with kTokenRevoked when the account's
  /// validSince is later than `tokenIatS` (the caller's token was revoked meanwhile).
  Outcome<PasswordChange> changePassword(const std::string& uid, const std::string& newHash,
                                         std::int64_t tokenIatS, std::int64_t validSinceS,
                                         std::int64_t nowMs, const NewRefreshToken& refresh);
  /// Sets the display name; false when there is no such account.
  Outcome<bool> setDisplayName(const std::string& uid, const std::string& name);
  /// Removes the account with its tokens and codes; false when it does not exist.
  Outcome<bool> deleteAccount(const std::string& uid);

  /// Stores a reset code's digest; also drops codes that have expired.
  Failure addOobCode(const std::string& digest, const std::string& uid,
                     const std::string& requestType, std::int64_t expiresMs, std::int64_t nowMs);
  /// The state of a reset code at `nowMs` (expired from its expiry time on).
  Outcome<ResetCode> findOobCode(const std::string& digest, std::int64_t nowMs);
  /// Uses a valid reset code: like changePassword (without a token check, without a new
  /// refresh token), and the code with every other code of the account is gone afterwards.
  /// Answers the code's state before; nothing changes unless it was valid.
  Outcome<ResetCode> resetPassword(const std::string& digest, const std::string& newHash,
                                   std::int64_t validSinceS, std::int64_t nowMs);

  /// Counts the committed changes of this store: what was read while it stayed the same is
  /// still what is stored (every change of the accounts goes through this store).
  std::uint64_t revision() const { return db_->commits(); }

 private:
  explicit AuthStore(std::unique_ptr<Database> db) : db_(std::move(db)) {}
  Outcome<std::optional<AccountRecord>> findBy(const char* sql, const std::string& value);

  std::unique_ptr<Database> db_;
};

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_AUTH_STORE_H_
