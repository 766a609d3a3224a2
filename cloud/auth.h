// tavaro-cloud's sign-in service: e-mail/password accounts, id and refresh tokens, password
// reset, speaking the REST dialect of the hosted accounts and secure-token services.
#ifndef TAVARO_CLOUD_AUTH_H_
#define TAVARO_CLOUD_AUTH_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "address_limit.h"
#include "auth_store.h"
#include "http_message.h"
#include "oob.h"
#include "outcome.h"
#include "password.h"

namespace tavaro::cloud {

struct AuthConfig {
  std::string dbPath;   // the SQLite file of the service; Auth keeps its own auth_ tables there
  std::string dataDir;  // the data folder: token signing key file, outbox/ for reset mails
  std::string projectId;
  std::string apiKey;    // the configured web API key; every accounts/token call must carry it
  std::string siteBase;  // e.g. "http://127.0.0.1:47820", base of the password-reset link
  std::function<std::int64_t()> nowMillis;           // injectable clock; empty = system clock
  std::function<void(const std::string& line)> log;  // one log line; empty = none
  PasswordCost passwordCost;                         // work factors of new password hashes
  LockoutPolicy lockout;                             // when failed sign-ins lock an account
  // Delivers a password-reset mail (the SMTP queue); it must not block. Empty: the mail is
  // written to outbox/ in the data folder, and the answer says so (`tavaroOutbox`).
  std::function<void(const OutboxMail&)> sendMail;
  // Caps per client address: failed sign-ins, sign-up attempts, reset mails requested.
  AddressPolicy signInFailuresPerAddress{20, 15 * 60'000};
  AddressPolicy signUpsPerAddress{100, 60 * 60'000};
  AddressPolicy resetMailsPerAddress{20, 60 * 60'000};
};

struct Identity {
  std::string uid;
  std::string email;  // as stored (lower case)
};

/// Lifetime of id tokens and of reset codes.
inline constexpr std::int64_t kIdTokenSeconds = 3600;
inline constexpr std::int64_t kOobCodeMillis = 60 * 60 * 1000;
/// Changing the password and deleting the account need a sign-in at most this long ago.
inline constexpr std::int64_t kRecentSignInSeconds = 5 * 60;
/// Clock skew tolerated when checking a token's exp and iat.
inline constexpr std::int64_t kClockSkewSeconds = 5;
/// Name of the signing-key file in the data folder.
inline constexpr const char* kSigningKeyFile = "auth-signing.key";

/// Thread-safe; every member may be called from several threads at once.
class Auth {
 public:
  ~Auth();
  /// Opens or creates the account store and the signing key; an error naming what failed.
  static Outcome<std::unique_ptr<Auth>> open(const AuthConfig& cfg);

  /// POST {authPath}/accounts:{op}?key=K — op is the text after "accounts:". Ops: signUp,
  /// signInWithPassword, sendOobCode, update, delete, lookup, resetPassword. `client` is the
  /// caller's address for the caps per address (empty: none apply).
  HttpResponse accounts(std::string_view op, std::string_view key, std::string_view body,
                        std::string_view client = {});
  /// POST {tokenPath}/token?key=K — form-encoded or JSON body.
  HttpResponse token(std::string_view key, std::string_view contentType, std::string_view body);
  /// The small password-reset page of the site (GET shows the form for ?oobCode=..., POST
  /// sets it). `query` is the raw query text without '?'.
  HttpResponse resetPage(std::string_view method, std::string_view query,
                         std::string_view contentType, std::string_view body);
  /// The identity of a valid id token (signature, iss/aud of this project, not expired, account
  /// still exists and not revoked), or nullopt. A token found valid is remembered: while no
  /// account changed since, the same token is answered without checking it again, its expiry
  /// and issue time still checked against the clock on every call.
  std::optional<Identity> verifyIdToken(std::string_view idToken);
  std::optional<Identity> findByEmail(std::string_view email);  // case-insensitive
  std::optional<Identity> findByUid(std::string_view uid);
  /// Called after an account was created by signUp, with whether it is the first account ever.
  void setSignUpHook(std::function<void(const Identity&, bool firstAccount)> hook);
  /// Called by `delete` after the token and the recent sign-in are checked and before the
  /// account is removed. A FAILED_PRECONDITION failure refuses the deletion (400 with its
  /// message, nothing removed); any other failure is answered as an internal error.
  void setDeleteGuard(std::function<Failure(const Identity&)> guard);

  /// Outcome of checking an id token, for callers that need the reason.
  enum class TokenCheck { kValid, kInvalid, kExpired, kNoAccount, kRevoked };
  struct VerifiedToken {
    TokenCheck check = TokenCheck::kInvalid;
    AccountRecord account;  // filled when kValid or kRevoked
    std::int64_t iat = 0;
    std::int64_t exp = 0;
    std::int64_t authTime = 0;  // the sign-in the token stems from (seconds)
  };
  VerifiedToken checkIdToken(std::string_view idToken);

 private:
  Auth() = default;
  std::int64_t now() const;
  void logLine(const std::string& line) const;
  /// Issues an id token for `a`; `iat` is never earlier than the account's validSince.
  std::string mintIdToken(const AccountRecord& a, std::int64_t authTimeS, std::int64_t* iatOut);

  // The calls. Each answers its reply (a refusal among them) or a failure of the store, the
  // outbox or the hashing, which the public entry points log and answer as internal errors.
  Outcome<HttpResponse> signUp(const nlohmann::json& body, std::string_view client);
  Outcome<HttpResponse> signIn(const nlohmann::json& body, std::string_view client);
  Outcome<HttpResponse> sendOobCode(const nlohmann::json& body, std::string_view client);
  Outcome<HttpResponse> update(const nlohmann::json& body, std::string_view client);
  Outcome<HttpResponse> deleteAccount(const nlohmann::json& body, std::string_view client);
  Outcome<HttpResponse> lookup(const nlohmann::json& body, std::string_view client);
  Outcome<HttpResponse> resetPassword(const nlohmann::json& body, std::string_view client);
  Outcome<HttpResponse> refreshToken(std::string_view contentType, std::string_view body);
  Outcome<HttpResponse> resetPageAnswer(std::string_view method, std::string_view query,
                                        std::string_view contentType, std::string_view body);
  /// The reply of `r`; a failure is logged and answered by `internal`.
  HttpResponse answer(Outcome<HttpResponse> r, HttpResponse (*internal)()) const;

  AuthConfig cfg_;
  std::unique_ptr<AuthStore> store_;
  std::string key_;
  std::string kid_;
  std::string dummyHash_;  // verified against for unknown addresses, to even out the timing
  std::unique_ptr<AddressLimiter> signInFailures_;
  std::unique_ptr<AddressLimiter> signUps_;
  std::unique_ptr<AddressLimiter> resetMails_;
  /// An id token found valid, with what its checks depend on besides the account.
  struct KnownToken {
    Identity identity;
    std::int64_t iat = 0;
    std::int64_t exp = 0;
    std::uint64_t revision = 0;  // the account store's revision before the account was read
  };
  std::mutex knownMu_;
  std::unordered_map<std::string, KnownToken> known_;  // guarded by knownMu_
  std::mutex hookMu_;
  std::function<void(const Identity&, bool)> hook_;
  std::function<Failure(const Identity&)> deleteGuard_;  // guarded by hookMu_
};

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_AUTH_H_
