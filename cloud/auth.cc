/*
 * Answers JSON calls on accounts and refresh tokens, and serves the HTML page for a password
 * reset, all on top of AuthStore. The public entry points check the key or parse the request, then
 * hand over to a method that returns an Outcome. A mistake of the client is an ordinary
 * HttpResponse in it, while an Error passes through answer, which logs it and sends a plain 500.
 * Id tokens are signed with a key file and compared with the account's validSinceS, which is how a
 * password change revokes earlier ones. Auth::open has to build the object, since it loads
 * everything the calls rely on.
 */
#include "auth.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "auth_email.h"
#include "auth_form.h"
#include "auth_page.h"
#include "jwt.h"
#include "oob.h"
#include "random_id.h"

namespace tavaro::cloud {

using nlohmann::json;

namespace {

// Most valid id tokens remembered at once (a few hundred bytes each).
constexpr std::size_t kKnownTokens = 512;

const char* const kLockedMessage =
    "TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily disabled due to "
    "many failed login attempts. You can immediately restore it by resetting your password or you "
    "can try again later.";
// The hosted service's refusal when one address tries too often.
const char* const kTooManyFromAddress =
    "TOO_MANY_ATTEMPTS_TRY_LATER : Too many unsuccessful attempts from this address. Please try "
    "again later.";
const char* const kWeakPassword = "WEAK_PASSWORD : Password should be at least 6 characters";
const char* const kBadKey = "API key not valid. Please pass a valid API key.";
const char* const kNoKey =
    "Method doesn't allow unregistered callers (callers without established identity). Please "
    "use API Key or other form of API consumer identity to call this API.";

/// An error of the accounts service: {"error":{"code","message","errors":[...]}}.
HttpResponse accountsError(const std::string& message, int status = 400,
                           const char* statusName = nullptr, const char* reason = "invalid") {
  json err = {
      {"code", status},
      {"message", message},
      {"errors", json::array({{{"message", message}, {"domain", "global"}, {"reason", reason}}})}};
  if (statusName) err["status"] = statusName;
  return jsonResponse(status, {{"error", err}});
}

/// An error of the secure-token service: {"error":{"code","message","status"}}.
HttpResponse tokenError(const std::string& message, int status = 400,
                        const char* statusName = "INVALID_ARGUMENT") {
  return jsonResponse(
      status, {{"error", {{"code", status}, {"message", message}, {"status", statusName}}}});
}

/// The answers to a failure inside the service, by the shape of the call.
HttpResponse accountsInternal() {
  return accountsError("INTERNAL_ERROR", 500, "INTERNAL", "backendError");
}
HttpResponse tokenInternal() { return tokenError("INTERNAL_ERROR", 500, "INTERNAL"); }
HttpResponse resetPageInternal();

/// The failure of a password hash that could not be made (memory ran out).
Error hashFailure() { return internalError("Passwort-Hash fehlgeschlagen (zu wenig Speicher?)"); }

/// The key check shared by both services; nullopt when the key is the configured one.
std::optional<HttpResponse> checkKey(std::string_view key, const std::string& expected) {
  // The empty key is refused before the comparison, so a configuration without an API key admits
  // no call at all.
  if (key.empty()) return accountsError(kNoKey, 403, "PERMISSION_DENIED", "forbidden");
  if (key != expected) return accountsError(kBadKey, 400, "INVALID_ARGUMENT", "badRequest");
  return std::nullopt;
}

enum class Field { kMissing, kOk, kWrongType };

// An explicit null counts as missing. `*out` is written only for kOk, so a caller that goes on
// after kMissing works with the string it passed in.
Field stringField(const json& body, const char* name, std::string* out) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return Field::kMissing;
  if (!it->is_string()) return Field::kWrongType;
  *out = it->get<std::string>();
  return Field::kOk;
}

HttpResponse wrongType(const char* name) {
  return accountsError(
      std::string("Invalid JSON payload received. Invalid value at '") + name + "' (TYPE_STRING)",
      400, "INVALID_ARGUMENT");
}

// Reads the text member `name` of a request into `*out`; the error answer when it is not text,
// or `missingCode` when it is absent.
std::optional<HttpResponse> requiredText(const json& body, const char* name,
                                         const char* missingCode, std::string* out) {
  // An empty string is kOk here. Callers for which "" is no better than a missing field test for
  // it themselves, as signUp does with the password.
  switch (stringField(body, name, out)) {
    case Field::kWrongType:
      return wrongType(name);
    case Field::kMissing:
      return accountsError(missingCode);
    case Field::kOk:
      break;
  }
  return std::nullopt;
}

json providerInfo(const AccountRecord& a) {
  json p = {
      {"providerId", "password"}, {"federatedId", a.email}, {"email", a.email}, {"rawId", a.email}};
  if (!a.displayName.empty()) p["displayName"] = a.displayName;
  // json::array is spelled out because building a json from braces around a single json value can
  // give a copy of that value instead of a list of one, depending on the compiler.
  return json::array({p});
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Changes ASCII letters only and ignores the locale. The bytes of a multi-byte UTF-8 character
    // lie above this range and pass through: "ÄB" becomes "Äb".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

/// Reads the signing key from `path` into `*key`, creating it (32 random bytes, mode 0600) when
/// missing; answers whether it was created.
Outcome<bool> loadOrCreateKey(const std::string& path, std::string* key) {
  bool created = false;
  // At most two rounds: the first may find no file and create one, the second reads it back. The
  // key in use therefore comes from the file in either case, also when another process put its own
  // there first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      // One byte more than a key, so that a file that is too long gives a longer read and is
      // refused, instead of being cut to its first bytes and accepted.
      char buf[kJwtKeyBytes + 1];
      ssize_t n = ::read(fd, buf, sizeof buf);
      ::close(fd);
      if (n != static_cast<ssize_t>(kJwtKeyBytes)) {
        return internalError("signing key " + path + ": expected " + std::to_string(kJwtKeyBytes) +
                             " bytes; move the file away to make a new key (signs everyone out)");
      }
      key->assign(buf, kJwtKeyBytes);
      // Clears the copy on the stack. Unlike a plain memset on a buffer about to go away, this
      // call is not dropped by the optimiser.
      sodium_memzero(buf, sizeof buf);
      return created;
    }
    if (errno != ENOENT) return internalError("signing key " + path + ": " + std::strerror(errno));
    // The key is written and flushed under a second name before link() gives it the final one, so
    // a crash half-way leaves no short key at `path`. rename() would not do in place of link(), as
    // it replaces a file that is already there. The unlink clears what an earlier crash may have
    // left, on which O_EXCL would fail.
    std::string tmp = path + ".new";
    ::unlink(tmp.c_str());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return internalError("signing key " + tmp + ": " + std::strerror(errno));
    unsigned char fresh[kJwtKeyBytes];
    randombytes_buf(fresh, sizeof fresh);
    bool ok =
        ::write(fd, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh) && ::fsync(fd) == 0;
    sodium_memzero(fresh, sizeof fresh);
    ::close(fd);
    // link() fails with EEXIST when another process created the key first; then it is read.
    if (!ok || (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)) {
      Error e = internalError("signing key " + path + ": " + std::strerror(errno));
      ::unlink(tmp.c_str());
      return e;
    }
    ::unlink(tmp.c_str());
    created = true;
  }
  return internalError("signing key " + path + ": cannot be read back");
}

/// Whether the sign-in behind `v` is recent enough for a password change or a deletion.
bool recentSignIn(const Auth::VerifiedToken& v, std::int64_t nowMs) {
  // Both sides are in whole seconds, and the limit itself still counts as recent. It goes by
  // auth_time rather than iat, because refreshToken mints tokens with a new iat but keeps the time
  // stored with the refresh token.
  return nowMs / 1000 - v.authTime <= kRecentSignInSeconds;
}

/// The answer for an id token that is not valid, by the reason.
HttpResponse tokenRefusal(Auth::TokenCheck check) {
  // A revoked token falls under the default and gets the same answer as one that cannot be
  // verified.
  switch (check) {
    case Auth::TokenCheck::kExpired:
      return accountsError("TOKEN_EXPIRED");
    case Auth::TokenCheck::kNoAccount:
      return accountsError("USER_NOT_FOUND");
    default:
      return accountsError("INVALID_ID_TOKEN");
  }
}

/// The headers of every answer of the password-reset page.
HttpResponse resetPageBase() {
  HttpResponse reply;
  reply.contentType = "text/html; charset=utf-8";
  // The address of this page carries the reset code, so no-store keeps the page out of caches and
  // no-referrer keeps the address out of later requests. The policy blocks scripts and outside
  // content, and leaves just inline styles and sending the form back to the same origin. A page
  // that needs more must widen it here.
  reply.headers = {
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
       "frame-ancestors 'none'; base-uri 'none'"},
  };
  return reply;
}

HttpResponse resetPageShowing(int status, const ResetPageView& view) {
  HttpResponse reply = resetPageBase();
  reply.status = status;
  reply.body = renderResetPage(view);
  return reply;
}

// Has the signature that answer expects of its fallback. The visitor sees the view for an invalid
// link, and only the status 500 tells the two apart.
HttpResponse resetPageInternal() {
  ResetPageView invalid;
  invalid.kind = ResetPageView::Kind::kInvalid;
  return resetPageShowing(500, invalid);
}

}  // namespace

// When open fails before the key is read, key_ is still empty and this clears nothing.
Auth::~Auth() { sodium_memzero(key_.data(), key_.size()); }

// Milliseconds since the Unix epoch; claims and validSinceS are in seconds, so callers divide by
// 1000. It has to be wall time, because the values are stored and compared again after a restart.
// cfg_.nowMillis replaces the clock when set.
std::int64_t Auth::now() const {
  if (cfg_.nowMillis) return cfg_.nowMillis();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Auth::logLine(const std::string& line) const {
  if (cfg_.log) cfg_.log(line);
}

// The text of an Error goes to the log alone. `internal` picks the shape of the 500, since the
// accounts calls, the token call and the page each have their own.
HttpResponse Auth::answer(Outcome<HttpResponse> r, HttpResponse (*internal)()) const {
  if (r) return std::move(*r);
  logLine(r.error().message);
  return internal();
}

Outcome<std::unique_ptr<Auth>> Auth::open(const AuthConfig& cfg) {
  // Has to come before the random bytes and the hashing below. A result of 1 means that the
  // library was already set up, so only a negative one is a failure.
  if (sodium_init() < 0) return internalError("libsodium could not be initialised");
  std::unique_ptr<Auth> auth(new Auth());
  auth->cfg_ = cfg;
  auto store = AuthStore::open(cfg.dbPath);
  if (!store) return store.error();
  auth->store_ = std::move(*store);
  std::string keyPath = cfg.dataDir + "/" + kSigningKeyFile;
  auto created = loadOrCreateKey(keyPath, &auth->key_);
  if (!created) return created.error();
  struct stat st {};
  // The mask picks the permission bits of group and others: 0600 gives 0, 0640 gives 040 and is
  // reported. It is a warning only, and the start goes on.
  if (::stat(keyPath.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    auth->logLine("Warnung: die Schlüsseldatei " + keyPath + " ist für andere lesbar");
  }
  if (*created) auth->logLine("Neuer Signaturschlüssel für Anmeldungen angelegt: " + keyPath);
  // Derived from the key, so it stays the same across restarts and changes when the key file is
  // replaced.
  auth->kid_ = secretDigest(auth->key_).substr(0, 16);
  // A hash of a random password that nobody keeps. signIn checks against it when the address has
  // no account, so it must be made at the same cost as real hashes or the two cases would differ
  // in time.
  auto dummy = hashPassword(randomUrlToken(16), cfg.passwordCost);
  if (!dummy) return internalError("password hashing failed (out of memory?)");
  auth->dummyHash_ = *dummy;
  // Three separate counters, so asking for reset mails does not use up the sign-in failures of the
  // same address.
  auth->signInFailures_ = std::make_unique<AddressLimiter>(cfg.signInFailuresPerAddress);
  auth->signUps_ = std::make_unique<AddressLimiter>(cfg.signUpsPerAddress);
  auth->resetMails_ = std::make_unique<AddressLimiter>(cfg.resetMailsPerAddress);
  return auth;
}

void Auth::setSignUpHook(std::function<void(const Identity&, bool firstAccount)> hook) {
  // The hooks may be set while requests are running. signUp and deleteAccount copy the function
  // under this mutex and call the copy after releasing it.
  std::lock_guard<std::mutex> lock(hookMu_);
  hook_ = std::move(hook);
}

void Auth::setDeleteGuard(std::function<Failure(const Identity&)> guard) {
  std::lock_guard<std::mutex> lock(hookMu_);
  deleteGuard_ = std::move(guard);
}

std::string Auth::mintIdToken(const AccountRecord& a, std::int64_t authTimeS,
                              std::int64_t* iatOut) {
  // After a password change validSinceS lies one second ahead. A change in second 1000 sets it to
  // 1001, and a token dated 1000 would be revoked at birth. Raised to 1001 it passes the check
  // `iat < validSinceS`, and checkIdToken accepts an iat up to kClockSkewSeconds ahead of the
  // clock.
  const std::int64_t iat = std::max(now() / 1000, a.validSinceS);
  if (iatOut) *iatOut = iat;
  json claims = {
      {"iss", "https://securetoken.google.com/" + cfg_.projectId},
      {"aud", cfg_.projectId},
      {"auth_time", std::max(authTimeS, a.validSinceS)},
      {"user_id", a.uid},
      {"sub", a.uid},
      {"iat", iat},
      {"exp", iat + kIdTokenSeconds},
      {"email", a.email},
      {"email_verified", false},
      {"firebase",
       {{"identities", {{"email", json::array({a.email})}}}, {"sign_in_provider", "password"}}},
  };
  if (!a.displayName.empty()) claims["name"] = a.displayName;
  return signJwt(claims, key_, kid_);
}

Auth::VerifiedToken Auth::checkIdToken(std::string_view idToken) {
  VerifiedToken out;
  // No claim is looked at before the signature has been checked. The tests after it go from cheap
  // to costly, and the store is asked last.
  auto claims = verifyJwt(idToken, key_);
  if (!claims) return out;
  const json& c = *claims;
  // Gives nullptr for a claim that is absent and for one that is not text, so the tests below need
  // not tell the two apart.
  auto str = [&](const char* name) -> const std::string* {
    auto it = c.find(name);
    return it != c.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  auto integer = [&](const char* name, std::int64_t* v) {
    auto it = c.find(name);
    if (it == c.end() || !it->is_number_integer()) return false;
    *v = it->get<std::int64_t>();
    return true;
  };
  const std::string* iss = str("iss");
  const std::string* aud = str("aud");
  const std::string* sub = str("sub");
  const std::string* userId = str("user_id");
  std::int64_t iat = 0, exp = 0;
  if (!iss || *iss != "https://securetoken.google.com/" + cfg_.projectId) return out;
  if (!aud || *aud != cfg_.projectId) return out;
  if (!sub || sub->empty() || sub->size() > 128) return out;
  // user_id may be absent, but when present it has to name the same account as sub.
  if (userId && *userId != *sub) return out;
  if (!integer("iat", &iat) || !integer("exp", &exp) || exp <= iat) return out;
  const std::int64_t nowS = now() / 1000;
  if (iat > nowS + kClockSkewSeconds) return out;
  // The tolerance works in the token's favour at both ends: the first second in which it counts as
  // expired is exp + kClockSkewSeconds.
  if (nowS >= exp + kClockSkewSeconds) {
    out.check = TokenCheck::kExpired;
    return out;
  }
  auto found = store_->findByUid(*sub);
  // VerifiedToken has no place for a store error, so the cause appears in the log only and the
  // caller sees a token that is not valid.
  if (!found) {
    logLine(found.error().message);
    return out;
  }
  if (!*found) {
    out.check = TokenCheck::kNoAccount;
    return out;
  }
  out.account = std::move(**found);
  out.iat = iat;
  out.exp = exp;
  // The result is ignored on purpose: a token without auth_time is still valid, and authTime then
  // keeps its initial value.
  integer("auth_time", &out.authTime);
  // Strictly less, so a token from the very second of validSinceS is good. signUp depends on this,
  // as it sets validSinceS to the second in which it issues the first token.
  out.check = iat < out.account.validSinceS ? TokenCheck::kRevoked : TokenCheck::kValid;
  return out;
}

std::optional<Identity> Auth::verifyIdToken(std::string_view idToken) {
  // The same text with the same key has the same signature and claims, so a token found valid
  // stays valid while its account is unchanged and its times hold; every account change goes
  // through the store and moves its revision.
  const std::uint64_t revision = store_->revision();
  const std::int64_t nowS = now() / 1000;
  {
    // The lock covers the map only. It is released before checkIdToken, so verifying a signature
    // or reading the store does not hold up other requests.
    std::lock_guard lock(knownMu_);
    auto it = known_.find(std::string(idToken));
    if (it != known_.end()) {
      const KnownToken& k = it->second;
      // An entry holds only for the revision it was made at, so any account change makes all
      // entries stale at once. The times are compared again on each hit, because a token can
      // expire while it is remembered.
      if (k.revision == revision && k.iat <= nowS + kClockSkewSeconds &&
          nowS < k.exp + kClockSkewSeconds) {
        return k.identity;
      }
      known_.erase(it);
    }
  }
  VerifiedToken v = checkIdToken(idToken);  // reads the account after `revision` was taken
  if (v.check != TokenCheck::kValid) return std::nullopt;
  Identity id{v.account.uid, v.account.email};
  std::lock_guard lock(knownMu_);
  if (known_.size() >= kKnownTokens) known_.clear();  // bounded; refilled by the next calls
  // Stored with the revision read at the start, not the current one. If that was 7 and an account
  // changed to revision 8 during the check, the entry says 7, the next call compares it with 8 and
  // checks again. Storing 8 could keep a revoked token alive.
  known_[std::string(idToken)] = KnownToken{id, v.iat, v.exp, revision};
  return id;
}

std::optional<Identity> Auth::findByEmail(std::string_view email) {
  auto found = store_->findByEmail(lowerAscii(email));
  // Store lookups have two levels: the outer test fails on a store error, the inner one when there
  // is no such account. Here both end as nullopt, and only the log tells them apart.
  if (!found) logLine(found.error().message);
  if (!found || !*found) return std::nullopt;
  return Identity{(*found)->uid, (*found)->email};
}

std::optional<Identity> Auth::findByUid(std::string_view uid) {
  auto found = store_->findByUid(std::string(uid));
  if (!found) logLine(found.error().message);
  if (!found || !*found) return std::nullopt;
  return Identity{(*found)->uid, (*found)->email};
}

HttpResponse Auth::accounts(std::string_view op, std::string_view key, std::string_view body,
                            std::string_view client) {
  if (auto bad = checkKey(key, cfg_.apiKey)) return *bad;
  json request;
  // A blank body counts as {}, so the call itself reports which field is missing instead of a JSON
  // error.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    request = json::object();
  } else {
    auto parsed = parseJsonText(body);
    if (!parsed || !parsed->is_object()) {
      return accountsError("Invalid JSON payload received. Expected a JSON object.", 400,
                           "INVALID_ARGUMENT");
    }
    request = std::move(*parsed);
  }
  // All operations share one signature, so parsing and the handling of failures stand here once. A
  // new operation needs a line here and a method of this form. The body is parsed first, so broken
  // JSON gives 400 even when the operation does not exist.
  Outcome<HttpResponse> (Auth::*call)(const json&, std::string_view) = nullptr;
  if (op == "signUp") call = &Auth::signUp;
  if (op == "signInWithPassword") call = &Auth::signIn;
  if (op == "sendOobCode") call = &Auth::sendOobCode;
  if (op == "update") call = &Auth::update;
  if (op == "delete") call = &Auth::deleteAccount;
  if (op == "lookup") call = &Auth::lookup;
  if (op == "resetPassword") call = &Auth::resetPassword;
  if (!call) return accountsError("NOT_FOUND", 404, "NOT_FOUND", "notFound");
  return answer((this->*call)(request, client), accountsInternal);
}

Outcome<HttpResponse> Auth::signUp(const json& body, std::string_view client) {
  // Counts each attempt, also those refused below for a bad address or a weak password.
  if (!signUps_->admit(client, now())) {
    logLine("Registrierung von " + std::string(client) + " abgewiesen: zu viele Versuche");
    return accountsError(kTooManyFromAddress);
  }
  std::string email, password, displayName;
  if (auto error = requiredText(body, "email", "MISSING_EMAIL", &email)) return *error;
  auto normalized = normalizeEmail(email);
  if (!normalized) return accountsError("INVALID_EMAIL");
  if (auto error = requiredText(body, "password", "MISSING_PASSWORD", &password)) return *error;
  if (password.empty()) return accountsError("MISSING_PASSWORD");
  // Counts characters, not bytes: "äääää" takes ten bytes in UTF-8 but has a length of 5.
  if (codePointCount(password) < kMinPasswordLength) return accountsError(kWeakPassword);
  if (stringField(body, "displayName", &displayName) == Field::kWrongType) {
    return wrongType("displayName");
  }

  // Spares the costly hash when the address is plainly taken, but does not settle it. Two sign-ups
  // for one address can both pass here while they hash; createAccount decides, and the loser gets
  // kTaken.
  auto existing = store_->findByEmail(*normalized);
  if (!existing) return existing.error();
  if (*existing) return accountsError("EMAIL_EXISTS");
  auto hash = hashPassword(password, cfg_.passwordCost);
  if (!hash) return hashFailure();

  const std::int64_t nowMs = now();
  AccountRecord a;
  a.uid = randomId(kUidLength);
  a.email = *normalized;
  a.displayName = displayName;
  a.passwordHash = *hash;
  a.createdMs = nowMs;
  a.lastLoginMs = nowMs;
  a.passwordUpdatedMs = nowMs;
  a.validSinceS = nowMs / 1000;
  const std::string refresh = randomUrlToken(48);
  // The store receives a digest of the refresh token. The token itself exists only in the answer,
  // so it cannot be shown again later.
  auto created = store_->createAccount(a, {secretDigest(refresh), nowMs / 1000});
  if (!created) return created.error();
  if (*created == Created::kTaken) return accountsError("EMAIL_EXISTS");
  logLine("Konto angelegt: " + a.uid + " <" + a.email + ">");
  const std::string idToken = mintIdToken(a, nowMs / 1000, nullptr);

  std::function<void(const Identity&, bool)> hook;
  {
    std::lock_guard<std::mutex> lock(hookMu_);
    hook = hook_;
  }
  // Runs once the account is stored and before the client has its answer, so a slow hook delays
  // the sign-up. As hookMu_ is free again, the hook may itself call setSignUpHook or
  // setDeleteGuard.
  if (hook) hook(Identity{a.uid, a.email}, *created == Created::kFirst);

  json out = {{"kind", "identitytoolkit#SignupNewUserResponse"},
              {"idToken", idToken},
              {"email", a.email},
              {"refreshToken", refresh},
              {"expiresIn", std::to_string(kIdTokenSeconds)},
              {"localId", a.uid}};
  if (!a.displayName.empty()) out["displayName"] = a.displayName;
  return jsonResponse(200, out);
}

Outcome<HttpResponse> Auth::signIn(const json& body, std::string_view client) {
  std::string email, password;
  if (auto error = requiredText(body, "email", "INVALID_EMAIL", &email)) return *error;
  auto normalized = normalizeEmail(email);
  if (!normalized) return accountsError("INVALID_EMAIL");
  if (auto error = requiredText(body, "password", "MISSING_PASSWORD", &password)) return *error;
  if (password.empty()) return accountsError("MISSING_PASSWORD");
  // Asks without counting, as only failures are recorded further down. Someone who signs in often
  // with the right password does not use up the allowance.
  if (signInFailures_->exhausted(client, now())) {
    logLine("Anmeldung von " + std::string(client) + " abgewiesen: zu viele Fehlversuche");
    return accountsError(kTooManyFromAddress);
  }
  auto failedFromClient = [&] {
    signInFailures_->record(client, now());
    return accountsError("INVALID_LOGIN_CREDENTIALS");
  };

  auto found = store_->findByEmail(*normalized);
  if (!found) return found.error();
  if (!*found) {
    // The result does not matter; the call is made for the time it takes.
    verifyPassword(dummyHash_, password);  // the same work as for a real account
    return failedFromClient();
  }
  const AccountRecord& a = **found;
  std::int64_t nowMs = now();
  // A locked account is refused before the password is looked at, so even the right one does not
  // help. The attempt still counts against the address of the client.
  if (a.lockedUntilMs > nowMs) {
    signInFailures_->record(client, nowMs);
    return accountsError(kLockedMessage);
  }
  if (!verifyPassword(a.passwordHash, password)) {
    // The store keeps the count per account and says whether this very failure brought the lock.
    // signInFailures_ counts per client address beside it.
    auto counted = store_->recordFailure(a.uid, now(), cfg_.lockout);
    if (!counted) return counted.error();
    signInFailures_->record(client, now());
    if (*counted == Lockout::kLocked) {
      logLine("Anmeldung für Konto " + a.uid + " nach wiederholten Fehlversuchen gesperrt");
      return accountsError(kLockedMessage);
    }
    return accountsError("INVALID_LOGIN_CREDENTIALS");
  }
  // Hashing takes a noticeable time, so the clock is read again before anything is stored.
  nowMs = now();
  const std::string refresh = randomUrlToken(48);
  const std::int64_t authTimeS = std::max(nowMs / 1000, a.validSinceS);
  // Hands over the hash that was just verified. If the password was changed or the account locked
  // since the lookup, the store answers kChanged or kLocked, and no token is issued on the
  // strength of the old state.
  auto signedIn =
      store_->recordSignIn(a.uid, a.passwordHash, {secretDigest(refresh), authTimeS}, nowMs);
  if (!signedIn) return signedIn.error();
  if (*signedIn == SignIn::kChanged) return accountsError("INVALID_LOGIN_CREDENTIALS");
  if (*signedIn == SignIn::kLocked) return accountsError(kLockedMessage);
  // displayName is sent even when empty, while signUp, update and lookup leave it out.
  json out = {{"kind", "identitytoolkit#VerifyPasswordResponse"},
              {"localId", a.uid},
              {"email", a.email},
              {"displayName", a.displayName},
              {"idToken", mintIdToken(a, authTimeS, nullptr)},
              {"registered", true},
              {"refreshToken", refresh},
              {"expiresIn", std::to_string(kIdTokenSeconds)}};
  return jsonResponse(200, out);
}

Outcome<HttpResponse> Auth::sendOobCode(const json& body, std::string_view client) {
  std::string type, email;
  if (auto error = requiredText(body, "requestType", "MISSING_REQ_TYPE", &type)) return *error;
  if (type != "PASSWORD_RESET") return accountsError("INVALID_REQ_TYPE : Unsupported request type");
  if (auto error = requiredText(body, "email", "MISSING_EMAIL", &email)) return *error;
  auto normalized = normalizeEmail(email);
  if (!normalized) return accountsError("INVALID_EMAIL");
  json reply = {{"kind", "identitytoolkit#GetOobConfirmationCodeResponse"}, {"email", *normalized}};
  // Not in the hosted answer: tells the client that no mail goes out and the link waits in the
  // outbox instead. The same for every address, so it reveals nothing about accounts.
  if (!cfg_.sendMail) reply["tavaroOutbox"] = true;
  // Comes before the lookup, so requests for unknown addresses count as well and the refusal does
  // not depend on whether an account exists.
  if (!resetMails_->admit(client, now())) {
    logLine("Passwort-Reset von " + std::string(client) + " abgewiesen: zu viele Anfragen");
    return accountsError(kTooManyFromAddress);
  }

  auto found = store_->findByEmail(*normalized);
  if (!found) return found.error();
  if (!*found) {
    // The same answer as for a known address, so the call does not reveal who has an account.
    logLine("Passwort-Reset für eine Adresse ohne Konto angefordert; keine Nachricht erstellt");
    return jsonResponse(200, reply);
  }
  const AccountRecord& a = **found;
  const std::int64_t nowMs = now();
  const std::string code = randomUrlToken(32);
  // The code is stored, as a digest, before the link goes anywhere. If that fails no mail is made,
  // so nobody receives a link that could not work.
  if (auto f = store_->addOobCode(secretDigest(code), a.uid, type, nowMs + kOobCodeMillis, nowMs)) {
    return *f;
  }
  const std::string link = resetLink(cfg_.siteBase, code);
  OutboxMail mail;
  mail.to = a.email;
  mail.subject = "TAVARO: Passwort zurücksetzen";
  mail.body = "Hallo,\n\nfür dein TAVARO-Konto " + a.email +
              " wurde ein neues Passwort angefordert. Über diesen Link legst du es fest "
              "(1 Stunde gültig, nur einmal verwendbar):\n\n" +
              link +
              "\n\nWenn du das nicht angefordert hast, ignoriere diese Nachricht; dein Passwort "
              "bleibt dann unverändert.\n";
  // With a mailer set, this method learns nothing about the delivery, and the client gets its 200
  // either way. Without one, a mail file that cannot be written turns into a 500.
  if (cfg_.sendMail) {
    cfg_.sendMail(mail);
    logLine("Passwort-Reset für <" + a.email + ">: Mail wird zugestellt");
    return jsonResponse(200, reply);
  }
  auto path = writeOutboxMail(cfg_.dataDir + "/outbox", mail, nowMs);
  if (!path) return internalError("Postausgang: " + path.error().message);
  logLine("Passwort-Reset für <" + a.email + ">: Nachricht mit Link in " + *path);
  return jsonResponse(200, reply);
}

Outcome<HttpResponse> Auth::update(const json& body, std::string_view) {
  std::string idToken, password, displayName, email;
  if (stringField(body, "idToken", &idToken) == Field::kWrongType) return wrongType("idToken");
  VerifiedToken v = checkIdToken(idToken);
  if (v.check != TokenCheck::kValid) return tokenRefusal(v.check);

  // All fields are checked before the first write, so a malformed field further on cannot leave an
  // earlier one already stored.
  Field pw = stringField(body, "password", &password);
  if (pw == Field::kWrongType) return wrongType("password");
  if (pw == Field::kOk && codePointCount(password) < kMinPasswordLength) {
    return accountsError(kWeakPassword);
  }
  // Only a new password asks for a recent sign-in; the display name can be changed with an older
  // one.
  if (pw == Field::kOk && !recentSignIn(v, now())) {
    return accountsError("CREDENTIAL_TOO_OLD_LOGIN_AGAIN");
  }
  Field name = stringField(body, "displayName", &displayName);
  if (name == Field::kWrongType) return wrongType("displayName");
  Field mail = stringField(body, "email", &email);
  if (mail == Field::kWrongType) return wrongType("email");
  if (mail == Field::kOk) {
    return accountsError("OPERATION_NOT_ALLOWED : Changing the e-mail address is not supported");
  }
  bool clearName = false;
  if (auto del = body.find("deleteAttribute"); del != body.end()) {
    if (!del->is_array()) return wrongType("deleteAttribute");
    for (const auto& attr : *del) {
      // Unknown names and entries that are not text are skipped without an error.
      if (attr == "DISPLAY_NAME") clearName = true;
    }
  }

  AccountRecord a = v.account;
  if (name == Field::kOk || clearName) {
    // deleteAttribute wins when the request also brings a displayName.
    const std::string newName = clearName ? std::string() : displayName;
    auto found = store_->setDisplayName(a.uid, newName);
    if (!found) return found.error();
    if (!*found) return accountsError("USER_NOT_FOUND");
    a.displayName = newName;
  }

  std::string refresh;
  std::int64_t authTimeS = v.iat;
  if (pw == Field::kOk) {
    auto hash = hashPassword(password, cfg_.passwordCost);
    if (!hash) return hashFailure();
    const std::int64_t nowMs = now();
    // Tokens issued up to this second are revoked; the ones returned here are dated after it.
    const std::int64_t validSince = nowMs / 1000 + 1;
    refresh = randomUrlToken(48);
    // v.iat goes along so that the store can refuse with kTokenRevoked when the token was revoked
    // after checkIdToken had passed it, for example by another password change during the hashing.
    auto changed = store_->changePassword(a.uid, *hash, v.iat, validSince, nowMs,
                                          {secretDigest(refresh), validSince});
    if (!changed) return changed.error();
    if (*changed == PasswordChange::kNoAccount) return accountsError("USER_NOT_FOUND");
    if (*changed == PasswordChange::kTokenRevoked) return accountsError("INVALID_ID_TOKEN");
    // Keeps the local copy in step with the store, because mintIdToken dates the new token by it.
    // With the old value the token would fall into the second that has just been revoked.
    a.validSinceS = std::max(a.validSinceS, validSince);
    a.passwordHash = *hash;
    authTimeS = validSince;
    logLine("Passwort geändert für Konto " + a.uid + "; frühere Anmeldungen widerrufen");
  }

  json out = {{"kind", "identitytoolkit#SetAccountInfoResponse"},
              {"localId", a.uid},
              {"email", a.email},
              {"providerUserInfo", providerInfo(a)},
              {"emailVerified", false}};
  if (!a.displayName.empty()) out["displayName"] = a.displayName;
  auto rst = body.find("returnSecureToken");
  // Only the JSON value true counts; 1 or "true" does not.
  const bool wantTokens = rst != body.end() && *rst == true;
  // A password change returns new tokens even when they were not asked for, since the one used for
  // this call has just been revoked.
  if (!refresh.empty() || wantTokens) {
    if (refresh.empty()) {
      // No credential changed: a new refresh token for the same sign-in.
      refresh = randomUrlToken(48);
      auto added = store_->addRefreshToken(a.uid, {secretDigest(refresh), authTimeS}, now());
      if (!added) return added.error();
      if (!*added) return accountsError("USER_NOT_FOUND");
    }
    out["idToken"] = mintIdToken(a, authTimeS, nullptr);
    out["refreshToken"] = refresh;
    out["expiresIn"] = std::to_string(kIdTokenSeconds);
  }
  return jsonResponse(200, out);
}

Outcome<HttpResponse> Auth::deleteAccount(const json& body, std::string_view) {
  std::string idToken;
  if (stringField(body, "idToken", &idToken) == Field::kWrongType) return wrongType("idToken");
  VerifiedToken v = checkIdToken(idToken);
  if (v.check != TokenCheck::kValid) return tokenRefusal(v.check);
  if (!recentSignIn(v, now())) return accountsError("CREDENTIAL_TOO_OLD_LOGIN_AGAIN");
  std::function<Failure(const Identity&)> guard;
  {
    std::lock_guard<std::mutex> lock(hookMu_);
    guard = deleteGuard_;
  }
  if (guard) {
    // The guard can veto the deletion, so it has to run before it. FAILED_PRECONDITION is a
    // refusal meant for the user, and its message is sent on with status 400; any other failure is
    // logged and becomes a 500.
    if (Failure f = guard(Identity{v.account.uid, v.account.email})) {
      if (f->status != "FAILED_PRECONDITION") return *f;
      return accountsError(f->message);
    }
  }
  auto deleted = store_->deleteAccount(v.account.uid);
  if (!deleted) return deleted.error();
  // The account was there when the token was checked, so this means that another request deleted
  // it in between.
  if (!*deleted) return accountsError("USER_NOT_FOUND");
  logLine("Konto gelöscht: " + v.account.uid);
  return jsonResponse(200, {{"kind", "identitytoolkit#DeleteAccountResponse"}});
}

Outcome<HttpResponse> Auth::lookup(const json& body, std::string_view) {
  std::string idToken;
  if (stringField(body, "idToken", &idToken) == Field::kWrongType) return wrongType("idToken");
  VerifiedToken v = checkIdToken(idToken);
  if (v.check != TokenCheck::kValid) return tokenRefusal(v.check);
  const AccountRecord& a = v.account;
  // Mind the units: validSince is in seconds, the other times are in milliseconds.
  // passwordUpdatedAt is a number, while the rest are sent as text.
  json user = {{"localId", a.uid},
               {"email", a.email},
               {"emailVerified", false},
               {"providerUserInfo", providerInfo(a)},
               {"passwordUpdatedAt", a.passwordUpdatedMs},
               {"validSince", std::to_string(a.validSinceS)},
               {"lastLoginAt", std::to_string(a.lastLoginMs)},
               {"createdAt", std::to_string(a.createdMs)}};
  if (!a.displayName.empty()) user["displayName"] = a.displayName;
  return jsonResponse(
      200, {{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", json::array({user})}});
}

Outcome<HttpResponse> Auth::resetPassword(const json& body, std::string_view) {
  std::string code, password;
  if (auto error = requiredText(body, "oobCode", "MISSING_OOB_CODE", &code)) return *error;
  if (code.empty()) return accountsError("MISSING_OOB_CODE");
  // Without newPassword the call only checks the code and names the account it belongs to, and the
  // code stays usable. An empty newPassword is not the same as a missing one: it is refused as
  // weak.
  Field pw = stringField(body, "newPassword", &password);
  if (pw == Field::kWrongType) return wrongType("newPassword");

  const std::string digest = secretDigest(code);
  auto refusal = [](const ResetCode& c) {
    // Only an expired code has an answer of its own; every other state that is not valid gets
    // INVALID_OOB_CODE.
    return accountsError(c.state == ResetCode::State::kExpired ? "EXPIRED_OOB_CODE"
                                                               : "INVALID_OOB_CODE");
  };
  auto found = store_->findOobCode(digest, now());
  if (!found) return found.error();
  if (found->state != ResetCode::State::kValid) return refusal(*found);
  std::string uid = found->uid;
  if (pw == Field::kOk) {
    if (codePointCount(password) < kMinPasswordLength) return accountsError(kWeakPassword);
    auto hash = hashPassword(password, cfg_.passwordCost);
    if (!hash) return hashFailure();
    const std::int64_t nowMs = now();
    // The store judges the code again here, since another request may have used it during the
    // hashing. The earlier lookup just avoids hashing for a bad code. As in update, the next full
    // second is passed as the start of valid tokens.
    auto used = store_->resetPassword(digest, *hash, nowMs / 1000 + 1, nowMs);
    if (!used) return used.error();
    if (used->state != ResetCode::State::kValid) return refusal(*used);
    uid = used->uid;
    logLine("Passwort über Reset-Link neu gesetzt für Konto " + uid);
  }
  auto account = store_->findByUid(uid);
  if (!account) return account.error();
  if (!*account) return accountsError("INVALID_OOB_CODE");
  return jsonResponse(200, {{"kind", "identitytoolkit#ResetPasswordResponse"},
                            {"email", (*account)->email},
                            {"requestType", "PASSWORD_RESET"}});
}

HttpResponse Auth::token(std::string_view key, std::string_view contentType,
                         std::string_view body) {
  // A bad key is answered in the form of the accounts service, also here; later errors have the
  // form of the token service.
  if (auto bad = checkKey(key, cfg_.apiKey)) return *bad;
  return answer(refreshToken(contentType, body), tokenInternal);
}

Outcome<HttpResponse> Auth::refreshToken(std::string_view contentType, std::string_view body) {
  std::string grantType, refresh;
  bool haveGrant = false, haveRefresh = false;
  const std::string ct = lowerAscii(contentType);
  const std::size_t start = body.find_first_not_of(" \t\r\n");
  // The content type decides when it names JSON or a form. Otherwise the first character that is
  // not blank does, so a body starting with { that was sent as text/plain is read as JSON. `start`
  // is tested before it is used, as a blank body has no such character.
  const bool isJson = ct.find("json") != std::string::npos ||
                      (ct.find("x-www-form-urlencoded") == std::string::npos &&
                       start != std::string_view::npos && body[start] == '{');
  if (isJson) {
    auto parsed = parseJsonText(body);
    if (!parsed || !parsed->is_object()) {
      return tokenError("Invalid JSON payload received. Expected a JSON object.");
    }
    const json& j = *parsed;
    if (auto it = j.find("grant_type"); it != j.end()) {
      if (!it->is_string()) return tokenError("INVALID_GRANT_TYPE");
      grantType = it->get<std::string>();
      haveGrant = true;
    }
    if (auto it = j.find("refresh_token"); it != j.end()) {
      if (!it->is_string()) return tokenError("INVALID_REFRESH_TOKEN");
      refresh = it->get<std::string>();
      haveRefresh = true;
    }
  } else {
    auto form = parseForm(body);
    if (!form) return tokenError("Invalid form body: broken escape or not UTF-8.");
    if (auto it = form->find("grant_type"); it != form->end()) {
      grantType = it->second;
      haveGrant = true;
    }
    if (auto it = form->find("refresh_token"); it != form->end()) {
      refresh = it->second;
      haveRefresh = true;
    }
  }
  // Both branches fill the same variables, so from here on the format no longer matters, and an
  // empty value counts as missing.
  if (!haveGrant || grantType.empty()) return tokenError("MISSING_GRANT_TYPE");
  if (grantType != "refresh_token") return tokenError("INVALID_GRANT_TYPE");
  if (!haveRefresh || refresh.empty()) return tokenError("MISSING_REFRESH_TOKEN");

  auto stored = store_->findRefresh(secretDigest(refresh));
  if (!stored) return stored.error();
  if (!*stored) return tokenError("INVALID_REFRESH_TOKEN");
  auto account = store_->findByUid((*stored)->uid);
  if (!account) return account.error();
  if (!*account) return tokenError("USER_NOT_FOUND");
  const AccountRecord& a = **account;
  // Uses the time stored with the refresh token, so the new id token does not pass for a new
  // sign-in.
  const std::string idToken = mintIdToken(a, (*stored)->authTimeS, nullptr);
  // The refresh token goes back unchanged and is not replaced, so a client may go on using the one
  // it has. The id token is sent under two names.
  return jsonResponse(200, {{"access_token", idToken},
                            {"expires_in", std::to_string(kIdTokenSeconds)},
                            {"token_type", "Bearer"},
                            {"refresh_token", refresh},
                            {"id_token", idToken},
                            {"user_id", a.uid},
                            {"project_id", cfg_.projectId}});
}

HttpResponse Auth::resetPage(std::string_view method, std::string_view query,
                             std::string_view contentType, std::string_view body) {
  return answer(resetPageAnswer(method, query, contentType, body), resetPageInternal);
}

Outcome<HttpResponse> Auth::resetPageAnswer(std::string_view method, std::string_view query,
                                            std::string_view contentType, std::string_view body) {
  ResetPageView invalid;
  invalid.kind = ResetPageView::Kind::kInvalid;

  if (method != "GET" && method != "POST") {
    HttpResponse reply = resetPageBase();
    reply.headers.emplace_back("Allow", "GET, POST");
    reply.status = 405;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = "Methode nicht erlaubt\n";
    return reply;
  }
  // The query is read for POST too, because a form may leave mode and oobCode in the address it is
  // sent to.
  auto params = parseForm(query);
  if (!params) return resetPageShowing(400, invalid);
  std::map<std::string, std::string> fields;
  if (method == "POST") {
    // Looks for the type inside the header instead of comparing the whole, so "; charset=utf-8"
    // after it does no harm.
    if (lowerAscii(contentType).find("application/x-www-form-urlencoded") == std::string::npos) {
      return resetPageShowing(415, invalid);
    }
    auto form = parseForm(body);
    if (!form) return resetPageShowing(400, invalid);
    fields = std::move(*form);
  }
  // A field of the body wins over one of the same name in the query, and a missing one reads as
  // empty. For GET `fields` is empty, so only the query counts.
  auto param = [&](const char* name) -> std::string {
    if (auto it = fields.find(name); it != fields.end()) return it->second;
    if (auto it = params->find(name); it != params->end()) return it->second;
    return std::string();
  };
  if (param("mode") != "resetPassword") {
    ResetPageView v;
    v.kind = ResetPageView::Kind::kUnknownMode;
    return resetPageShowing(400, v);
  }
  const std::string code = param("oobCode");
  if (code.empty()) return resetPageShowing(400, invalid);
  const std::string digest = secretDigest(code);
  auto found = store_->findOobCode(digest, now());
  if (!found) return found.error();
  // Unlike the JSON call, the page does not say whether a code has expired or is wrong.
  if (found->state != ResetCode::State::kValid) return resetPageShowing(400, invalid);
  // Finds the address to show in the form and catches a code whose account is gone.
  auto account = store_->findByUid(found->uid);
  if (!account) return account.error();
  if (!*account) return resetPageShowing(400, invalid);
  ResetPageView form;
  form.kind = ResetPageView::Kind::kForm;
  form.email = (*account)->email;
  form.oobCode = code;
  // Opening the page only looks the code up. It is used by the POST, so the link can be opened
  // again until then.
  if (method == "GET") return resetPageShowing(200, form);

  const std::string pw1 = param("newPassword"), pw2 = param("newPassword2");
  // These refusals come before the code is used and send the form back with the code in it, so the
  // user can correct the entry and try again.
  if (pw1 != pw2) {
    form.error = kResetMismatch;
    return resetPageShowing(400, form);
  }
  if (codePointCount(pw1) < kMinPasswordLength) {
    form.error = kResetWeak;
    return resetPageShowing(400, form);
  }
  auto hash = hashPassword(pw1, cfg_.passwordCost);
  if (!hash) return hashFailure();
  const std::int64_t nowMs = now();
  auto used = store_->resetPassword(digest, *hash, nowMs / 1000 + 1, nowMs);
  if (!used) return used.error();
  // The code was valid at the top but was used up or ran out before this step, so the password has
  // not been set by this request.
  if (used->state != ResetCode::State::kValid) return resetPageShowing(400, invalid);
  logLine("Passwort über Reset-Link neu gesetzt für Konto " + used->uid);
  ResetPageView done;
  done.kind = ResetPageView::Kind::kDone;
  return resetPageShowing(200, done);
}

}  // namespace tavaro::cloud
