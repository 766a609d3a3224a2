#include "auth.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "jwt.h"

namespace tavaro::cloud {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kKey = "AIzaTestKey-0123456789abcdefghijklmnopq";
constexpr const char* kProject = "tavaro-test";
constexpr std::int64_t kStart = 1767225600000;  // 2026-01-01T00:00:00Z

struct Answer {
  int status;
  json body;
  std::string message() const {
    return body.contains("error") ? body["error"].value("message", "") : "";
  }
};

Answer toAnswer(const HttpResponse& r) { return {r.status, json::parse(r.body, nullptr, false)}; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

json payloadOf(const std::string& jwt) {
  std::size_t a = jwt.find('.'), b = jwt.find('.', a + 1);
  auto text = base64UrlDecode(jwt.substr(a + 1, b - a - 1));
  return text ? json::parse(*text) : json();
}

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/auth_test_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    auth_ = openAuth(kProject);
    ASSERT_NE(auth_, nullptr);
  }
  void TearDown() override {
    auth_.reset();
    fs::remove_all(dir_);
  }

  AuthConfig config(const std::string& project) {
    AuthConfig cfg;
    cfg.dbPath = dir_ + "/cloud.sqlite";
    cfg.dataDir = dir_;
    cfg.projectId = project;
    cfg.apiKey = kKey;
    cfg.siteBase = "http://127.0.0.1:47820";
    cfg.nowMillis = [this] { return clock_.load(); };
    cfg.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMu_);
      log_.push_back(line);
    };
    cfg.passwordCost = {1, 8u * 1024 * 1024};
    return cfg;
  }

  std::unique_ptr<Auth> openAuth(const std::string& project) {
    auto a = Auth::open(config(project));
    EXPECT_TRUE(a) << a.error().message;
    return a ? std::move(*a) : nullptr;
  }

  Answer call(const std::string& op, const json& body, const char* key = kKey) {
    return toAnswer(auth_->accounts(op, key, body.dump()));
  }
  Answer signUp(const std::string& email, const std::string& pw) {
    return call("signUp", {{"email", email}, {"password", pw}, {"returnSecureToken", true}});
  }
  Answer signIn(const std::string& email, const std::string& pw) {
    return call("signInWithPassword",
                {{"email", email}, {"password", pw}, {"returnSecureToken", true}});
  }
  Answer refresh(const std::string& token) {
    return toAnswer(auth_->token(kKey, "application/x-www-form-urlencoded",
                                 "grant_type=refresh_token&refresh_token=" + token));
  }
  std::vector<std::string> outbox() {
    std::vector<std::string> files;
    if (!fs::exists(dir_ + "/outbox")) return files;
    for (const auto& e : fs::directory_iterator(dir_ + "/outbox")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
  }
  /// Requests a reset for `email` and returns the code from the newest outbox mail.
  std::string requestReset(const std::string& email) {
    Answer a = call("sendOobCode", {{"requestType", "PASSWORD_RESET"}, {"email", email}});
    EXPECT_EQ(a.status, 200) << a.body;
    auto files = outbox();
    if (files.empty()) return std::string();
    std::string mail = readFile(files.back());
    const std::string marker = "/__/auth/action?mode=resetPassword&oobCode=";
    std::size_t p = mail.find("http://127.0.0.1:47820" + marker);
    EXPECT_NE(p, std::string::npos) << mail;
    if (p == std::string::npos) return std::string();
    p += std::string("http://127.0.0.1:47820").size() + marker.size();
    return mail.substr(p, mail.find('\n', p) - p);
  }
  std::string allLogs() {
    std::lock_guard<std::mutex> lock(logMu_);
    return allLogsLocked();
  }
  std::string allLogsLocked() const {
    std::string s;
    for (const auto& l : log_) s += l + "\n";
    return s;
  }

  std::string dir_;
  std::atomic<std::int64_t> clock_{kStart};
  std::mutex logMu_;
  std::vector<std::string> log_;
  std::unique_ptr<Auth> auth_;
};

TEST_F(AuthTest, SignUpAnswersTokensAndMatchesEmailCaseInsensitively) {
  Answer up = signUp("Anna.Berg@Example.DE", "geheim1");
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(up.body["kind"], "identitytoolkit#SignupNewUserResponse");
  EXPECT_EQ(up.body["email"], "anna.berg@example.de");
  EXPECT_EQ(up.body["expiresIn"], "3600");
  const std::string uid = up.body["localId"];
  EXPECT_EQ(uid.size(), 28u);
  EXPECT_GE(up.body["refreshToken"].get<std::string>().size(), 43u);

  auto who = auth_->verifyIdToken(up.body["idToken"].get<std::string>());
  ASSERT_TRUE(who.has_value());
  EXPECT_EQ(who->uid, uid);
  EXPECT_EQ(who->email, "anna.berg@example.de");

  auto byMail = auth_->findByEmail("ANNA.berg@example.de");
  ASSERT_TRUE(byMail.has_value());
  EXPECT_EQ(byMail->uid, uid);
  ASSERT_TRUE(auth_->findByUid(uid).has_value());
  EXPECT_FALSE(auth_->findByUid("nobody").has_value());
  EXPECT_FALSE(auth_->findByEmail("other@example.de").has_value());

  Answer in = signIn("anna.BERG@example.de", "geheim1");
  ASSERT_EQ(in.status, 200) << in.body;
  EXPECT_EQ(in.body["localId"], uid);
  EXPECT_EQ(in.body["email"], "anna.berg@example.de");
  EXPECT_EQ(in.body["registered"], true);
  EXPECT_EQ(in.body["expiresIn"], "3600");
  EXPECT_NE(in.body["refreshToken"], up.body["refreshToken"]);

  EXPECT_EQ(signUp("anna.berg@EXAMPLE.de", "anderes1").message(), "EMAIL_EXISTS");
}

TEST_F(AuthTest, ErrorAnswersHaveTheServiceShape) {
  ASSERT_EQ(signUp("taken@example.de", "richtig1").status, 200);
  HttpResponse r =
      auth_->accounts("signUp", kKey, R"({"email":"taken@example.de","password":"xxxxxx"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.contentType, "application/json; charset=utf-8");
  EXPECT_EQ(json::parse(r.body),
            json::parse(R"({"error":{"code":400,"message":"EMAIL_EXISTS","errors":[
              {"message":"EMAIL_EXISTS","domain":"global","reason":"invalid"}]}})"));

  Answer badKey = call("signUp", {{"email", "a@b.de"}, {"password", "geheim1"}}, "wrong");
  EXPECT_EQ(badKey.status, 400);
  EXPECT_EQ(badKey.message(), "API key not valid. Please pass a valid API key.");
  EXPECT_EQ(badKey.body["error"]["status"], "INVALID_ARGUMENT");
  EXPECT_EQ(badKey.body["error"]["errors"][0]["reason"], "badRequest");
  EXPECT_FALSE(auth_->findByEmail("a@b.de").has_value());
}

TEST_F(AuthTest, AccountsCallsRefuseBadInput) {
  ASSERT_EQ(signUp("taken@example.de", "richtig1").status, 200);
  const std::string weak = "WEAK_PASSWORD : Password should be at least 6 characters";
  struct Case {
    std::string op;
    std::string body;  // raw text
    std::string key;
    int status;
    std::string message;  // exact, or its first word when it ends in '*'
  } cases[] = {
      {"signUp", R"({"email":"n@example.de","password":"geheim1"})", "", 403, "Method*"},
      {"signUp", R"({"email":"n@example.de","password":"geheim1"})", "AIzaOther", 400,
       "API key not valid. Please pass a valid API key."},
      {"signUp", R"({"password":"geheim1"})", kKey, 400, "MISSING_EMAIL"},
      {"signUp", R"({"email":"no-at-sign","password":"geheim1"})", kKey, 400, "INVALID_EMAIL"},
      {"signUp", R"({"email":" n@example.de","password":"geheim1"})", kKey, 400, "INVALID_EMAIL"},
      {"signUp", R"({"email":"n@example.de"})", kKey, 400, "MISSING_PASSWORD"},
      {"signUp", R"({"email":"n@example.de","password":""})", kKey, 400, "MISSING_PASSWORD"},
      {"signUp", R"({"email":"n@example.de","password":"12345"})", kKey, 400, weak},
      {"signUp", R"({"email":"n@example.de","password":"äöüßé"})", kKey, 400, weak},
      {"signUp", R"({"email":"TAKEN@example.de","password":"geheim1"})", kKey, 400, "EMAIL_EXISTS"},
      {"signUp", R"({"email":42,"password":"geheim1"})", kKey, 400, "Invalid*"},
      {"signUp", R"({"email":"n@example.de","password":["geheim1"]})", kKey, 400, "Invalid*"},
      {"signUp", R"(["email"])", kKey, 400, "Invalid*"},
      {"signUp", R"({"email":"n@example.de",)", kKey, 400, "Invalid*"},
      {"signInWithPassword", R"({"email":"taken@example.de","password":"falsch1"})", kKey, 400,
       "INVALID_LOGIN_CREDENTIALS"},
      {"signInWithPassword", R"({"email":"nobody@example.de","password":"richtig1"})", kKey, 400,
       "INVALID_LOGIN_CREDENTIALS"},
      {"signInWithPassword", R"({"email":"taken@example.de"})", kKey, 400, "MISSING_PASSWORD"},
      {"signInWithPassword", R"({"password":"richtig1"})", kKey, 400, "INVALID_EMAIL"},
      {"signInWithPassword", R"({"email":"taken@","password":"richtig1"})", kKey, 400,
       "INVALID_EMAIL"},
      {"sendOobCode", R"({"email":"taken@example.de"})", kKey, 400, "MISSING_REQ_TYPE"},
      {"sendOobCode", R"({"requestType":"VERIFY_EMAIL","email":"taken@example.de"})", kKey, 400,
       "INVALID_REQ_TYPE*"},
      {"sendOobCode", R"({"requestType":"PASSWORD_RESET"})", kKey, 400, "MISSING_EMAIL"},
      {"sendOobCode", R"({"requestType":"PASSWORD_RESET","email":"x"})", kKey, 400,
       "INVALID_EMAIL"},
      {"update", R"({"password":"geheim2"})", kKey, 400, "INVALID_ID_TOKEN"},
      {"update", R"({"idToken":"abc.def.ghi","password":"geheim2"})", kKey, 400,
       "INVALID_ID_TOKEN"},
      {"delete", R"({})", kKey, 400, "INVALID_ID_TOKEN"},
      {"lookup", R"({"idToken":""})", kKey, 400, "INVALID_ID_TOKEN"},
      {"resetPassword", R"({"newPassword":"geheim2"})", kKey, 400, "MISSING_OOB_CODE"},
      {"resetPassword", R"({"oobCode":"unknown","newPassword":"geheim2"})", kKey, 400,
       "INVALID_OOB_CODE"},
      {"resetPassword", R"({"oobCode":"unknown"})", kKey, 400, "INVALID_OOB_CODE"},
      {"signInWithPhoneNumber", R"({})", kKey, 404, "NOT_FOUND"},
  };
  for (const auto& c : cases) {
    Answer a = toAnswer(auth_->accounts(c.op, c.key, c.body));
    EXPECT_EQ(a.status, c.status) << c.op << " " << c.body;
    if (c.message.back() == '*') {
      EXPECT_EQ(a.message().rfind(c.message.substr(0, c.message.size() - 1), 0), 0u)
          << c.op << " " << c.body << " -> " << a.body;
    } else {
      EXPECT_EQ(a.message(), c.message) << c.op << " " << c.body;
    }
    EXPECT_EQ(a.body["error"]["code"], c.status) << c.op << " " << c.body;
  }
  // Nothing of the refused sign-ups was stored, the existing account still works.
  EXPECT_FALSE(auth_->findByEmail("n@example.de").has_value());
  EXPECT_EQ(signIn("taken@example.de", "richtig1").status, 200);
}

TEST_F(AuthTest, IdTokenCarriesTheHostedClaims) {
  Answer up = signUp("claims@example.de", "geheim1");
  ASSERT_EQ(up.status, 200);
  const std::string uid = up.body["localId"];
  const std::string jwt = up.body["idToken"];
  auto header = json::parse(*base64UrlDecode(jwt.substr(0, jwt.find('.'))));
  EXPECT_EQ(header["alg"], "HS256");
  EXPECT_EQ(header["typ"], "JWT");

  json p = payloadOf(jwt);
  const std::int64_t nowS = kStart / 1000;
  EXPECT_EQ(p["iss"], std::string("https://securetoken.google.com/") + kProject);
  EXPECT_EQ(p["aud"], kProject);
  EXPECT_EQ(p["sub"], uid);
  EXPECT_EQ(p["user_id"], uid);
  EXPECT_EQ(p["email"], "claims@example.de");
  EXPECT_EQ(p["email_verified"], false);
  EXPECT_EQ(p["auth_time"], nowS);
  EXPECT_EQ(p["iat"], nowS);
  EXPECT_EQ(p["exp"], nowS + 3600);
  EXPECT_EQ(p["firebase"], json::parse(R"({"identities":{"email":["claims@example.de"]},
                            "sign_in_provider":"password"})"));

  // A refresh later keeps auth_time and dates iat and exp anew.
  clock_ += 1800 * 1000;
  Answer r = refresh(up.body["refreshToken"]);
  ASSERT_EQ(r.status, 200) << r.body;
  json q = payloadOf(r.body["id_token"]);
  EXPECT_EQ(q["auth_time"], nowS);
  EXPECT_EQ(q["iat"], nowS + 1800);
  EXPECT_EQ(q["exp"], nowS + 1800 + 3600);
}

TEST_F(AuthTest, ExpiredTokensAreRefusedAfterAFewSecondsOfSkew) {
  Answer up = signUp("exp@example.de", "geheim1");
  const std::string jwt = up.body["idToken"];
  struct Case {
    std::int64_t offsetS;
    bool valid;
  } cases[] = {{0, true},
               {3599, true},
               {3600 + kClockSkewSeconds - 1, true},
               {3600 + kClockSkewSeconds, false},
               {90000, false}};
  for (const auto& c : cases) {
    clock_ = kStart + c.offsetS * 1000;
    EXPECT_EQ(auth_->verifyIdToken(jwt).has_value(), c.valid) << c.offsetS;
  }
  clock_ = kStart + 3700 * 1000;
  EXPECT_EQ(call("update", {{"idToken", jwt}, {"password", "geheim2"}}).message(), "TOKEN_EXPIRED");
  EXPECT_EQ(call("lookup", {{"idToken", jwt}}).message(), "TOKEN_EXPIRED");
  EXPECT_EQ(signIn("exp@example.de", "geheim1").status, 200);  // password unchanged

  // A token dated in the future beyond the skew is not accepted either.
  clock_ = kStart + 60 * 1000;
  Answer later = signIn("exp@example.de", "geheim1");
  clock_ = kStart;
  EXPECT_FALSE(auth_->verifyIdToken(later.body["idToken"].get<std::string>()).has_value());
}

TEST_F(AuthTest, ATokenCheckedBeforeIsCheckedAgainAfterAnAccountChangeOrWhenItsTimesEnd) {
  // Each case: a token that was found valid (and so remembered), then something happens.
  struct Case {
    const char* what;
    std::function<void(const std::string& token, const std::string& email)> then;
    bool stillValid;
  } cases[] = {
      {"password changed",
       [&](const std::string& t, const std::string&) {
         clock_ += 1000;
         ASSERT_EQ(call("update", {{"idToken", t}, {"password", "anderes-pw"}}).status, 200);
       },
       false},
      {"password reset through a link",
       [&](const std::string&, const std::string& email) {
         clock_ += 1000;
         const std::string code = requestReset(email);
         ASSERT_EQ(call("resetPassword", {{"oobCode", code}, {"newPassword", "anderes-pw"}}).status,
                   200);
       },
       false},
      {"account deleted",
       [&](const std::string& t, const std::string&) {
         ASSERT_EQ(call("delete", {{"idToken", t}}).status, 200);
       },
       false},
      {"display name changed",
       [&](const std::string& t, const std::string&) {
         ASSERT_EQ(call("update", {{"idToken", t}, {"displayName", "Neu"}}).status, 200);
       },
       true},
      {"expired", [&](const std::string&, const std::string&) { clock_ += 3600'000 + 5000; },
       false},
      {"clock set back before its issue",
       [&](const std::string&, const std::string&) { clock_ -= 6000; }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    clock_ = kStart + 100'000;
    const std::string email = "known" + std::to_string(n++) + "@example.de";
    Answer up = signUp(email, "geheim1");
    ASSERT_EQ(up.status, 200) << up.body;
    const std::string token = up.body["idToken"];
    auto first = auth_->verifyIdToken(token);
    ASSERT_TRUE(first.has_value()) << c.what;
    EXPECT_EQ(first->email, email);
    ASSERT_TRUE(auth_->verifyIdToken(token).has_value()) << c.what;  // answered as remembered
    c.then(token, email);
    auto again = auth_->verifyIdToken(token);
    EXPECT_EQ(again.has_value(), c.stillValid) << c.what;
    if (again) EXPECT_EQ(again->uid, first->uid) << c.what;
  }
}

TEST_F(AuthTest, TamperedForeignAndOtherProjectTokensAreRefused) {
  Answer a = signUp("a@example.de", "geheim1");
  Answer b = signUp("b@example.de", "geheim1");
  const std::string ja = a.body["idToken"], jb = b.body["idToken"];
  ASSERT_TRUE(auth_->verifyIdToken(ja).has_value());

  // a's signature over b's claims.
  std::string swapped = ja.substr(0, ja.find('.')) +
                        jb.substr(jb.find('.'), jb.rfind('.') - jb.find('.')) +
                        ja.substr(ja.rfind('.'));
  EXPECT_FALSE(auth_->verifyIdToken(swapped).has_value());
  std::string flipped = ja;
  flipped[ja.find('.') + 5] ^= 1;
  EXPECT_FALSE(auth_->verifyIdToken(flipped).has_value());
  EXPECT_FALSE(auth_->verifyIdToken("").has_value());
  EXPECT_FALSE(auth_->verifyIdToken(ja + "x").has_value());

  // The same key file, another project: iss and aud do not match.
  auto other = openAuth("other-project");
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->verifyIdToken(ja).has_value());

  // A token signed with a different key, for an account that exists here.
  {
    AuthConfig cfg = config(kProject);
    fs::create_directory(dir_ + "/elsewhere");
    cfg.dataDir = dir_ + "/elsewhere";
    auto opened = Auth::open(cfg);  // same accounts, another signing key
    ASSERT_TRUE(opened) << opened.error().message;
    std::unique_ptr<Auth> foreign = std::move(*opened);
    Answer fa = toAnswer(foreign->accounts("signInWithPassword", kKey,
                                           R"({"email":"a@example.de","password":"geheim1"})"));
    ASSERT_EQ(fa.status, 200);
    EXPECT_TRUE(foreign->verifyIdToken(fa.body["idToken"].get<std::string>()).has_value());
    EXPECT_FALSE(auth_->verifyIdToken(fa.body["idToken"].get<std::string>()).has_value());
  }
}

TEST_F(AuthTest, SigningKeyFileIsPrivateAndReused) {
  const std::string keyPath = dir_ + "/" + kSigningKeyFile;
  struct stat st {};
  ASSERT_EQ(::stat(keyPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  const std::string keyBytes = readFile(keyPath);

  Answer up = signUp("keep@example.de", "geheim1");
  auth_.reset();
  auth_ = openAuth(kProject);
  ASSERT_NE(auth_, nullptr);
  EXPECT_EQ(readFile(keyPath), keyBytes);
  EXPECT_TRUE(auth_->verifyIdToken(up.body["idToken"].get<std::string>()).has_value());
  EXPECT_EQ(refresh(up.body["refreshToken"]).status, 200);
  EXPECT_EQ(signIn("keep@example.de", "geheim1").status, 200);

  auth_.reset();
  std::ofstream(keyPath, std::ios::trunc) << "short";
  auto refused = Auth::open(config(kProject));
  ASSERT_FALSE(refused);
  const std::string& error = refused.error().message;
  EXPECT_NE(error.find("signing key"), std::string::npos) << error;
  EXPECT_EQ(readFile(keyPath), "short");  // never silently replaced
}

TEST_F(AuthTest, OpenReportsWhatFailed) {
  struct Case {
    std::string dbPath, dataDir, expected;
  } cases[] = {
      {dir_ + "/missing/cloud.sqlite", dir_, "account store"},
      {dir_ + "/cloud.sqlite", dir_ + "/missing", "signing key"},
  };
  for (const auto& c : cases) {
    AuthConfig cfg = config(kProject);
    cfg.dbPath = c.dbPath;
    cfg.dataDir = c.dataDir;
    auto refused = Auth::open(cfg);
    ASSERT_FALSE(refused) << c.expected;
    const std::string& error = refused.error().message;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

TEST_F(AuthTest, SecretsAreStoredOnlyAsHashes) {
  Answer up = signUp("hash@example.de", "Klartext-Passwort");
  ASSERT_EQ(up.status, 200);
  const std::string code = requestReset("hash@example.de");
  ASSERT_FALSE(code.empty());
  auth_.reset();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/cloud.sqlite").c_str(), &db), SQLITE_OK);
  std::string dump;
  for (const char* sql :
       {"SELECT password_hash FROM auth_accounts", "SELECT digest FROM auth_refresh_tokens",
        "SELECT digest FROM auth_oob_codes"}) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      dump += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      dump += "\n";
      ++rows;
    }
    sqlite3_finalize(st);
    EXPECT_EQ(rows, 1) << sql;
  }
  sqlite3_close(db);
  EXPECT_EQ(dump.rfind("$argon2id$", 0), 0u) << dump;
  EXPECT_EQ(dump.find("Klartext-Passwort"), std::string::npos);
  EXPECT_EQ(dump.find(up.body["refreshToken"].get<std::string>()), std::string::npos);
  EXPECT_EQ(dump.find(code), std::string::npos);
  // The whole database file holds none of them either.
  std::string file = readFile(dir_ + "/cloud.sqlite") + readFile(dir_ + "/cloud.sqlite-wal");
  EXPECT_EQ(file.find("Klartext-Passwort"), std::string::npos);
  EXPECT_EQ(file.find(up.body["refreshToken"].get<std::string>()), std::string::npos);
  EXPECT_EQ(file.find(code), std::string::npos);
}

TEST_F(AuthTest, RepeatedFailuresLockSignInUntilTheLockEnds) {
  ASSERT_EQ(signUp("lock@example.de", "richtig1").status, 200);
  const std::string locked = "TOO_MANY_ATTEMPTS_TRY_LATER";
  auto code = [](const Answer& a) { return a.message().substr(0, a.message().find(' ')); };

  for (int i = 0; i < 4; ++i) {
    clock_ += 60 * 1000;
    EXPECT_EQ(signIn("lock@example.de", "falsch").message(), "INVALID_LOGIN_CREDENTIALS") << i;
  }
  clock_ += 60 * 1000;
  EXPECT_EQ(code(signIn("lock@example.de", "falsch")), locked);
  const std::int64_t lockedAt = clock_;
  // Even the right password is refused while locked, in any spelling of the address.
  EXPECT_EQ(code(signIn("LOCK@example.de", "richtig1")), locked);
  clock_ = lockedAt + 15 * 60 * 1000 - 1;
  EXPECT_EQ(code(signIn("lock@example.de", "richtig1")), locked);
  clock_ = lockedAt + 15 * 60 * 1000;
  EXPECT_EQ(signIn("lock@example.de", "richtig1").status, 200);

  // After the lock ends the count starts afresh.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(signIn("lock@example.de", "falsch").message(), "INVALID_LOGIN_CREDENTIALS") << i;
  }
  // A success clears the count: four more failures do not lock.
  EXPECT_EQ(signIn("lock@example.de", "richtig1").status, 200);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(signIn("lock@example.de", "falsch").message(), "INVALID_LOGIN_CREDENTIALS") << i;
  }
  EXPECT_EQ(signIn("lock@example.de", "richtig1").status, 200);
}

TEST_F(AuthTest, ParallelWrongPasswordsAllCount) {
  ASSERT_EQ(signUp("burst@example.de", "richtig1").status, 200);
  std::vector<std::thread> threads;
  threads.reserve(10);
  std::atomic<int> refused{0};
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&, i] {
      Answer a = signIn("burst@example.de", "falsch" + std::to_string(i));
      refused += a.status == 400;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 10);
  EXPECT_EQ(signIn("burst@example.de", "richtig1").message().substr(0, 27),
            "TOO_MANY_ATTEMPTS_TRY_LATER");
}

TEST_F(AuthTest, FailuresSpreadBeyondTheWindowDoNotLock) {
  ASSERT_EQ(signUp("slow@example.de", "richtig1").status, 200);
  ASSERT_EQ(signUp("other@example.de", "richtig1").status, 200);
  for (int i = 0; i < 12; ++i) {
    clock_ += 4 * 60 * 1000;  // five failures span 16 minutes
    EXPECT_EQ(signIn("slow@example.de", "falsch").message(), "INVALID_LOGIN_CREDENTIALS") << i;
  }
  EXPECT_EQ(signIn("slow@example.de", "richtig1").status, 200);

  // The window slides: five failures within any 15 minutes lock, wherever the first one fell.
  const std::int64_t t0 = clock_;
  for (int minute : {0, 14, 16, 17, 18}) {
    clock_ = t0 + minute * 60 * 1000;
    EXPECT_EQ(signIn("slow@example.de", "falsch").message(), "INVALID_LOGIN_CREDENTIALS") << minute;
  }
  clock_ = t0 + 19 * 60 * 1000;
  EXPECT_EQ(signIn("slow@example.de", "falsch").message().substr(0, 27),
            "TOO_MANY_ATTEMPTS_TRY_LATER");
  EXPECT_EQ(signIn("slow@example.de", "richtig1").message().substr(0, 27),
            "TOO_MANY_ATTEMPTS_TRY_LATER");

  // Failures for unknown addresses and for other accounts lock nothing.
  for (int i = 0; i < 6; ++i) signIn("nobody@example.de", "falsch");
  EXPECT_EQ(signIn("other@example.de", "richtig1").status, 200);
}

TEST_F(AuthTest, RefreshWorksInParallelWithTheSameToken) {
  Answer up = signUp("par@example.de", "geheim1");
  const std::string rt = up.body["refreshToken"];
  clock_ += 3590 * 1000;
  constexpr int kThreads = 8;
  std::vector<Answer> answers(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { answers[i] = refresh(rt); });
  }
  for (auto& t : threads) t.join();
  for (const auto& a : answers) {
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body["refresh_token"], rt);
    EXPECT_EQ(a.body["expires_in"], "3600");
    EXPECT_EQ(a.body["token_type"], "Bearer");
    EXPECT_EQ(a.body["user_id"], up.body["localId"]);
    EXPECT_EQ(a.body["project_id"], kProject);
    EXPECT_EQ(a.body["access_token"], a.body["id_token"]);
    EXPECT_TRUE(auth_->verifyIdToken(a.body["id_token"].get<std::string>()).has_value());
  }
  // JSON bodies are understood as well, and the token stays usable afterwards.
  Answer j =
      toAnswer(auth_->token(kKey, "application/json",
                            json{{"grant_type", "refresh_token"}, {"refresh_token", rt}}.dump()));
  EXPECT_EQ(j.status, 200) << j.body;
  EXPECT_EQ(refresh(rt).status, 200);
}

TEST_F(AuthTest, TokenCallRefusesBadInput) {
  Answer up = signUp("tok@example.de", "geheim1");
  const std::string rt = up.body["refreshToken"];
  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    std::string key, contentType, body;
    int status;
    std::string message;
  } cases[] = {
      {"wrong", form, "grant_type=refresh_token&refresh_token=" + rt, 400,
       "API key not valid. Please pass a valid API key."},
      {kKey, form, "refresh_token=" + rt, 400, "MISSING_GRANT_TYPE"},
      {kKey, form, "grant_type=password&refresh_token=" + rt, 400, "INVALID_GRANT_TYPE"},
      {kKey, form, "grant_type=refresh_token", 400, "MISSING_REFRESH_TOKEN"},
      {kKey, form, "grant_type=refresh_token&refresh_token=", 400, "MISSING_REFRESH_TOKEN"},
      {kKey, form, "grant_type=refresh_token&refresh_token=" + rt + "x", 400,
       "INVALID_REFRESH_TOKEN"},
      {kKey, form, "grant_type=refresh_token&refresh_token=%zz", 400, "Invalid form body*"},
      {kKey, "application/json", R"({"grant_type":"refresh_token"})", 400, "MISSING_REFRESH_TOKEN"},
      {kKey, "application/json", R"({"grant_type":"refresh_token","refresh_token":5})", 400,
       "INVALID_REFRESH_TOKEN"},
      {kKey, "application/json", R"({"grant_type":)", 400, "Invalid JSON*"},
  };
  for (const auto& c : cases) {
    Answer a = toAnswer(auth_->token(c.key, c.contentType, c.body));
    EXPECT_EQ(a.status, c.status) << c.body;
    if (c.message.back() == '*') {
      EXPECT_EQ(a.message().rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << a.body;
    } else {
      EXPECT_EQ(a.message(), c.message) << c.body;
    }
  }
  EXPECT_EQ(refresh(rt).status, 200);
}

TEST_F(AuthTest, PasswordChangeRevokesEarlierTokensButNotTheNewOnes) {
  Answer up = signUp("pw@example.de", "altes-pw");
  Answer other = signIn("pw@example.de", "altes-pw");  // a second device
  const std::string oldId = up.body["idToken"], oldRt = up.body["refreshToken"];
  const std::string otherRt = other.body["refreshToken"];
  const std::string code = requestReset("pw@example.de");

  // In the same second as the sign-ins: the tokens issued before must still be revoked.
  Answer ch =
      call("update", {{"idToken", oldId}, {"password", "neues-pw"}, {"returnSecureToken", true}});
  ASSERT_EQ(ch.status, 200) << ch.body;
  EXPECT_EQ(ch.body["kind"], "identitytoolkit#SetAccountInfoResponse");
  EXPECT_EQ(ch.body["localId"], up.body["localId"]);
  EXPECT_EQ(ch.body["expiresIn"], "3600");
  const std::string newId = ch.body["idToken"], newRt = ch.body["refreshToken"];

  EXPECT_FALSE(auth_->verifyIdToken(oldId).has_value());
  EXPECT_EQ(refresh(oldRt).message(), "INVALID_REFRESH_TOKEN");
  EXPECT_EQ(refresh(otherRt).message(), "INVALID_REFRESH_TOKEN");
  EXPECT_EQ(call("update", {{"idToken", oldId}, {"password", "drittes"}}).message(),
            "INVALID_ID_TOKEN");
  EXPECT_EQ(call("resetPassword", {{"oobCode", code}}).message(), "INVALID_OOB_CODE");

  EXPECT_TRUE(auth_->verifyIdToken(newId).has_value());
  Answer r = refresh(newRt);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(auth_->verifyIdToken(r.body["id_token"].get<std::string>()).has_value());
  clock_ += 2000;
  EXPECT_TRUE(auth_->verifyIdToken(newId).has_value());

  EXPECT_EQ(signIn("pw@example.de", "altes-pw").message(), "INVALID_LOGIN_CREDENTIALS");
  EXPECT_EQ(signIn("pw@example.de", "neues-pw").status, 200);
  EXPECT_EQ(call("update", {{"idToken", newId}, {"password", "kurz"}}).message(),
            "WEAK_PASSWORD : Password should be at least 6 characters");
  EXPECT_EQ(signIn("pw@example.de", "neues-pw").status, 200);
}

TEST_F(AuthTest, PasswordChangeAndDeletionNeedARecentSignIn) {
  Answer up = signUp("recent@example.de", "geheim1");
  clock_ += (kRecentSignInSeconds + 1) * 1000;
  // A refreshed token is valid but stems from the old sign-in.
  Answer r = refresh(up.body["refreshToken"]);
  ASSERT_EQ(r.status, 200);
  const std::string stale = r.body["id_token"];
  ASSERT_TRUE(auth_->verifyIdToken(stale).has_value());
  EXPECT_EQ(call("update", {{"idToken", stale}, {"password", "geheim2"}}).message(),
            "CREDENTIAL_TOO_OLD_LOGIN_AGAIN");
  EXPECT_EQ(call("delete", {{"idToken", stale}}).message(), "CREDENTIAL_TOO_OLD_LOGIN_AGAIN");
  EXPECT_EQ(call("update", {{"idToken", stale}, {"displayName", "Neu"}}).status, 200);
  EXPECT_EQ(signIn("recent@example.de", "geheim1").status, 200);  // nothing changed

  // Signing in again (as the client does before both) makes them possible.
  Answer again = signIn("recent@example.de", "geheim1");
  clock_ += kRecentSignInSeconds * 1000;
  Answer ch = call("update", {{"idToken", again.body["idToken"]}, {"password", "geheim2"}});
  ASSERT_EQ(ch.status, 200) << ch.body;
  EXPECT_EQ(call("delete", {{"idToken", ch.body["idToken"]}}).status, 200);
  EXPECT_FALSE(auth_->findByEmail("recent@example.de").has_value());
}

TEST_F(AuthTest, DisplayNameUpdateKeepsTokensAndLookupReportsTheAccount) {
  Answer up = signUp("name@example.de", "geheim1");
  const std::string id = up.body["idToken"];
  Answer u = call("update", {{"idToken", id}, {"displayName", "Anna"}});
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_EQ(u.body["displayName"], "Anna");
  EXPECT_FALSE(u.body.contains("idToken"));
  EXPECT_TRUE(auth_->verifyIdToken(id).has_value());
  EXPECT_EQ(refresh(up.body["refreshToken"]).status, 200);
  EXPECT_EQ(call("update", {{"idToken", id}, {"email", "neu@example.de"}}).message().substr(0, 21),
            "OPERATION_NOT_ALLOWED");

  Answer l = call("lookup", {{"idToken", id}});
  ASSERT_EQ(l.status, 200) << l.body;
  const json& user = l.body["users"][0];
  EXPECT_EQ(user["localId"], up.body["localId"]);
  EXPECT_EQ(user["email"], "name@example.de");
  EXPECT_EQ(user["displayName"], "Anna");
  EXPECT_EQ(user["emailVerified"], false);
  EXPECT_EQ(user["createdAt"], std::to_string(kStart));
  EXPECT_EQ(user["providerUserInfo"][0]["providerId"], "password");

  Answer cleared =
      call("update",
           {{"idToken", id}, {"deleteAttribute", {"DISPLAY_NAME"}}, {"returnSecureToken", true}});
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  EXPECT_FALSE(cleared.body.contains("displayName"));
  EXPECT_TRUE(auth_->verifyIdToken(cleared.body["idToken"].get<std::string>()).has_value());
  EXPECT_TRUE(auth_->verifyIdToken(id).has_value());
}

TEST_F(AuthTest, DeleteRemovesTheAccountAndEveryToken) {
  Answer up = signUp("del@example.de", "geheim1");
  const std::string id = up.body["idToken"], rt = up.body["refreshToken"];
  const std::string uid = up.body["localId"];
  Answer d = call("delete", {{"idToken", id}});
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_EQ(d.body["kind"], "identitytoolkit#DeleteAccountResponse");

  EXPECT_FALSE(auth_->verifyIdToken(id).has_value());
  EXPECT_FALSE(auth_->findByUid(uid).has_value());
  EXPECT_FALSE(auth_->findByEmail("del@example.de").has_value());
  EXPECT_EQ(refresh(rt).message(), "INVALID_REFRESH_TOKEN");
  EXPECT_EQ(signIn("del@example.de", "geheim1").message(), "INVALID_LOGIN_CREDENTIALS");
  EXPECT_EQ(call("delete", {{"idToken", id}}).message(), "USER_NOT_FOUND");
  EXPECT_EQ(call("update", {{"idToken", id}, {"password", "geheim2"}}).message(), "USER_NOT_FOUND");

  Answer again = signUp("del@example.de", "geheim2");
  ASSERT_EQ(again.status, 200);
  EXPECT_NE(again.body["localId"], uid);
  EXPECT_FALSE(auth_->verifyIdToken(id).has_value());
}

TEST_F(AuthTest, SignUpHookSeesTheCommittedAccountAndTheFirstOneEver) {
  std::vector<std::pair<Identity, bool>> calls;
  std::vector<bool> visible;
  auth_->setSignUpHook([&](const Identity& who, bool first) {
    calls.emplace_back(who, first);
    visible.push_back(auth_->findByUid(who.uid).has_value());
  });
  Answer a = signUp("First@example.de", "geheim1");
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(call("delete", {{"idToken", a.body["idToken"]}}).status, 200);
  ASSERT_EQ(signUp("second@example.de", "geheim1").status, 200);
  EXPECT_EQ(signUp("second@example.de", "geheim1").message(), "EMAIL_EXISTS");
  auth_.reset();
  auth_ = openAuth(kProject);
  auth_->setSignUpHook([&](const Identity& who, bool first) { calls.emplace_back(who, first); });
  ASSERT_EQ(signUp("third@example.de", "geheim1").status, 200);

  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].first.uid, a.body["localId"]);
  EXPECT_EQ(calls[0].first.email, "first@example.de");
  EXPECT_TRUE(calls[0].second);
  EXPECT_FALSE(calls[1].second);  // the store was empty again, but not new
  EXPECT_FALSE(calls[2].second);
  EXPECT_EQ(visible, (std::vector<bool>{true, true}));
}

TEST_F(AuthTest, DeleteGuardRunsAfterTheChecksAndCanRefuse) {
  std::vector<Identity> asked;
  Failure answer;
  auth_->setDeleteGuard([&](const Identity& who) {
    asked.push_back(who);
    return answer;
  });
  Answer up = signUp("Guard@example.de", "geheim1");
  const std::string id = up.body["idToken"];
  const std::string uid = up.body["localId"];

  // Refused by the guard: the answer carries its message, the account stays.
  answer = failedPrecondition("LAST_STAFF : tavaro_leiter/" + uid + " is the last one.");
  Answer refused = call("delete", {{"idToken", id}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.message(), "LAST_STAFF : tavaro_leiter/" + uid + " is the last one.");
  EXPECT_TRUE(auth_->findByUid(uid).has_value());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].uid, uid);
  EXPECT_EQ(asked[0].email, "guard@example.de");

  // A failure of the guard itself is an internal error and removes nothing either.
  answer = internalError("disk full");
  Answer broken = call("delete", {{"idToken", id}});
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.message(), "INTERNAL_ERROR");
  EXPECT_TRUE(auth_->findByUid(uid).has_value());

  // A token that is not recent, or not valid, never reaches the guard.
  clock_ += (kRecentSignInSeconds + 1) * 1000;
  answer = std::nullopt;
  EXPECT_EQ(call("delete", {{"idToken", id}}).message(), "CREDENTIAL_TOO_OLD_LOGIN_AGAIN");
  EXPECT_EQ(call("delete", {{"idToken", "x.y.z"}}).message(), "INVALID_ID_TOKEN");
  EXPECT_EQ(asked.size(), 2u);

  // Allowed: the account is deleted.
  Answer again = signIn("guard@example.de", "geheim1");
  EXPECT_EQ(call("delete", {{"idToken", again.body["idToken"]}}).status, 200);
  EXPECT_FALSE(auth_->findByUid(uid).has_value());
  EXPECT_EQ(asked.size(), 3u);
}

TEST_F(AuthTest, ConcurrentSignUpsOfOneAddressMakeOneAccount) {
  std::atomic<int> firsts{0};
  auth_->setSignUpHook([&](const Identity&, bool first) { firsts += first; });
  constexpr int kThreads = 8;
  std::vector<Answer> same(kThreads), distinct(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      same[i] = signUp("race@example.de", "geheim1");
      distinct[i] = signUp("user" + std::to_string(i) + "@example.de", "geheim1");
    });
  }
  for (auto& t : threads) t.join();
  int ok = 0;
  for (const auto& a : same) {
    if (a.status == 200) {
      ++ok;
    } else {
      EXPECT_EQ(a.message(), "EMAIL_EXISTS");
    }
  }
  EXPECT_EQ(ok, 1);
  std::set<std::string> uids;
  for (const auto& a : distinct) {
    ASSERT_EQ(a.status, 200) << a.body;
    uids.insert(a.body["localId"]);
  }
  EXPECT_EQ(uids.size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(firsts.load(), 1);
}

TEST_F(AuthTest, ResetThroughTheOutbox) {
  Answer up = signUp("reset@example.de", "altes-pw");
  const std::string rt = up.body["refreshToken"];
  ASSERT_EQ(signIn("reset@example.de", "x").status, 400);

  // An unknown address gets the same answer, but no mail.
  Answer none =
      call("sendOobCode", {{"requestType", "PASSWORD_RESET"}, {"email", "no@example.de"}});
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body["email"], "no@example.de");
  EXPECT_TRUE(outbox().empty());

  const std::string code = requestReset("RESET@example.de");
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_GE(code.size(), 43u);
  const std::string mail = readFile(outbox()[0]);
  EXPECT_EQ(mail.rfind("To: reset@example.de\n", 0), 0u) << mail;
  struct stat st {};
  ASSERT_EQ(::stat(outbox()[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(allLogs().find(outbox()[0]), std::string::npos) << allLogs();

  Answer check = call("resetPassword", {{"oobCode", code}});
  ASSERT_EQ(check.status, 200) << check.body;
  EXPECT_EQ(check.body["email"], "reset@example.de");
  EXPECT_EQ(check.body["requestType"], "PASSWORD_RESET");

  EXPECT_EQ(call("resetPassword", {{"oobCode", code}, {"newPassword", "kurz"}}).message(),
            "WEAK_PASSWORD : Password should be at least 6 characters");
  Answer done = call("resetPassword", {{"oobCode", code}, {"newPassword", "neues-pw"}});
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body["email"], "reset@example.de");

  EXPECT_EQ(call("resetPassword", {{"oobCode", code}, {"newPassword", "drittes"}}).message(),
            "INVALID_OOB_CODE");
  EXPECT_FALSE(auth_->verifyIdToken(up.body["idToken"].get<std::string>()).has_value());
  EXPECT_EQ(refresh(rt).message(), "INVALID_REFRESH_TOKEN");
  EXPECT_EQ(signIn("reset@example.de", "altes-pw").message(), "INVALID_LOGIN_CREDENTIALS");
  EXPECT_EQ(signIn("reset@example.de", "neues-pw").status, 200);
}

TEST_F(AuthTest, TheAnswerSaysTheLinkWaitsInTheOutboxForEveryAddress) {
  signUp("known@example.de", "geheim1");
  for (const char* email : {"known@example.de", "unknown@example.de"}) {
    Answer a = call("sendOobCode", {{"requestType", "PASSWORD_RESET"}, {"email", email}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body.value("tavaroOutbox", false), true) << email << ": " << a.body;
  }
}

TEST_F(AuthTest, WithMailDeliveryTheMailIsHandedOverAndNotWritten) {
  std::vector<OutboxMail> handed;
  AuthConfig cfg = config(kProject);
  cfg.sendMail = [&handed](const OutboxMail& m) { handed.push_back(m); };
  cfg.siteBase = "https://tavaro.example.org";
  auth_.reset();
  auto opened = Auth::open(cfg);
  ASSERT_TRUE(opened) << opened.error().message;
  auth_ = std::move(*opened);
  signUp("mail@example.de", "geheim1");
  for (const char* email : {"mail@example.de", "nobody@example.de"}) {
    Answer a = call("sendOobCode", {{"requestType", "PASSWORD_RESET"}, {"email", email}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_FALSE(a.body.contains("tavaroOutbox")) << "the hosted answer, for every address";
  }
  ASSERT_EQ(handed.size(), 1u) << "no mail for an address without account";
  EXPECT_EQ(handed[0].to, "mail@example.de");
  EXPECT_NE(
      handed[0].body.find("https://tavaro.example.org/__/auth/action?mode=resetPassword&oobCode="),
      std::string::npos)
      << handed[0].body;
  EXPECT_TRUE(outbox().empty());
}

TEST_F(AuthTest, FailedSignInsAreCappedPerClientAddress) {
  signUp("victim@example.de", "richtig1");
  signUp("other@example.de", "richtig2");
  auto signInFrom = [this](const std::string& client, const std::string& email,
                           const std::string& pw) {
    return toAnswer(auth_->accounts(
        "signInWithPassword", kKey,
        json({{"email", email}, {"password", pw}, {"returnSecureToken", true}}).dump(), client));
  };
  const std::string attacker = "203.0.113.9";
  // Twenty failures over many accounts (unknown ones too) stay below every account's lockout.
  for (int i = 0; i < 20; ++i) {
    clock_ += 1000;
    std::string email = i % 2 ? "nobody" + std::to_string(i) + "@example.de" : "victim@example.de";
    if (i % 2 == 0 && i % 8 == 0) email = "other@example.de";
    Answer a = signInFrom(attacker, email, "falsch" + std::to_string(i));
    ASSERT_EQ(a.status, 400) << i;
    ASSERT_TRUE(a.message() == "INVALID_LOGIN_CREDENTIALS" ||
                a.message().rfind("TOO_MANY_ATTEMPTS_TRY_LATER", 0) == 0)
        << i << ": " << a.message();
  }
  // The 21st attempt from that address is refused, even with the right password of an account
  // that is not locked.
  clock_ += 1000;
  Answer refused = signInFrom(attacker, "other@example.de", "richtig2");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.message().rfind("TOO_MANY_ATTEMPTS_TRY_LATER", 0), 0u) << refused.message();
  // Another address signs in as usual, and an IPv6 neighbour in another /64 too.
  EXPECT_EQ(signInFrom("198.51.100.20", "other@example.de", "richtig2").status, 200);
  EXPECT_EQ(signInFrom("2001:db8:0:1::5", "other@example.de", "richtig2").status, 200);
  // Fifteen minutes after the first failures the window has moved on.
  clock_ += 15 * 60'000;
  EXPECT_EQ(signInFrom(attacker, "other@example.de", "richtig2").status, 200);
  EXPECT_NE(allLogs().find("Anmeldung von 203.0.113.9 abgewiesen"), std::string::npos);
}

TEST_F(AuthTest, SignUpsAndResetMailsAreCappedPerClientAddress) {
  AuthConfig cfg = config(kProject);
  cfg.signUpsPerAddress = {3, 60 * 60'000};
  cfg.resetMailsPerAddress = {2, 60 * 60'000};
  auth_.reset();
  auto opened = Auth::open(cfg);
  ASSERT_TRUE(opened) << opened.error().message;
  auth_ = std::move(*opened);
  auto from = [this](const std::string& client, const std::string& op, const json& body) {
    return toAnswer(auth_->accounts(op, kKey, body.dump(), client));
  };
  auto up = [](int i) {
    return json{{"email", "neu" + std::to_string(i) + "@example.de"}, {"password", "geheim1"}};
  };
  // Attempts count, also refused ones (here: an address that is taken).
  EXPECT_EQ(from("203.0.113.5", "signUp", up(1)).status, 200);
  EXPECT_EQ(from("203.0.113.5", "signUp", up(1)).message(), "EMAIL_EXISTS");
  EXPECT_EQ(from("203.0.113.5", "signUp", up(2)).status, 200);
  Answer capped = from("203.0.113.5", "signUp", up(3));
  EXPECT_EQ(capped.message().rfind("TOO_MANY_ATTEMPTS_TRY_LATER", 0), 0u) << capped.body;
  EXPECT_FALSE(auth_->findByEmail("neu3@example.de").has_value());
  EXPECT_EQ(from("203.0.113.6", "signUp", up(3)).status, 200);
  EXPECT_EQ(call("signUp", up(4)).status, 200) << "calls without an address are not capped";

  const json reset = {{"requestType", "PASSWORD_RESET"}, {"email", "neu1@example.de"}};
  EXPECT_EQ(from("203.0.113.5", "sendOobCode", reset).status, 200);
  EXPECT_EQ(from("203.0.113.5", "sendOobCode", reset).status, 200);
  EXPECT_EQ(from("203.0.113.5", "sendOobCode", reset).message().rfind("TOO_MANY_ATTEMPTS", 0), 0u);
  EXPECT_EQ(outbox().size(), 2u);
}

TEST_F(AuthTest, ResetCodesExpireAfterAnHourAndResetLiftsALock) {
  ASSERT_EQ(signUp("old@example.de", "altes-pw").status, 200);
  const std::string code = requestReset("old@example.de");
  clock_ += 60 * 60 * 1000 - 1;
  EXPECT_EQ(call("resetPassword", {{"oobCode", code}}).status, 200);
  clock_ += 1;
  EXPECT_EQ(call("resetPassword", {{"oobCode", code}}).message(), "EXPIRED_OOB_CODE");
  EXPECT_EQ(call("resetPassword", {{"oobCode", code}, {"newPassword", "neues-pw"}}).message(),
            "EXPIRED_OOB_CODE");

  for (int i = 0; i < 5; ++i) signIn("old@example.de", "falsch");
  EXPECT_EQ(signIn("old@example.de", "altes-pw").message().substr(0, 27),
            "TOO_MANY_ATTEMPTS_TRY_LATER");
  const std::string fresh = requestReset("old@example.de");
  ASSERT_EQ(call("resetPassword", {{"oobCode", fresh}, {"newPassword", "neues-pw"}}).status, 200);
  EXPECT_EQ(signIn("old@example.de", "neues-pw").status, 200);
}

TEST_F(AuthTest, ResetPageSetsThePasswordAndEscapesWhatItShows) {
  ASSERT_EQ(signUp("o'brien&co@example.de", "altes-pw").status, 200);
  const std::string code = requestReset("o'brien&co@example.de");
  const std::string form = "application/x-www-form-urlencoded";
  const std::string q = "mode=resetPassword&oobCode=" + code;

  HttpResponse get = auth_->resetPage("GET", q, "", "");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.contentType, "text/html; charset=utf-8");
  EXPECT_NE(get.body.find("o&#39;brien&amp;co@example.de"), std::string::npos) << get.body;
  EXPECT_EQ(get.body.find("o'brien&co"), std::string::npos);
  EXPECT_NE(get.body.find("value=\"" + code + "\""), std::string::npos);
  bool noStore = false, csp = false;
  for (const auto& [name, value] : get.headers) {
    noStore |= name == "Cache-Control" && value == "no-store";
    csp |= name == "Content-Security-Policy" && value.find("default-src 'none'") == 0;
  }
  EXPECT_TRUE(noStore && csp);

  struct Case {
    std::string method, query, contentType, body;
    int status;
    std::string text;
  } cases[] = {
      {"GET", "mode=resetPassword&oobCode=nope", "", "", 400, "Dieser Link ist ungültig"},
      {"GET", "mode=resetPassword", "", "", 400, "Dieser Link ist ungültig"},
      {"GET", "mode=verifyEmail&oobCode=" + code, "", "", 400, "nicht unterstützt"},
      {"GET", "mode=resetPassword&oobCode=%zz", "", "", 400, "Dieser Link ist ungültig"},
      {"POST", q, form, "oobCode=" + code + "&newPassword=abcdef&newPassword2=abcdeg", 400,
       "Die Passwörter stimmen nicht überein."},
      {"POST", q, form, "oobCode=" + code + "&newPassword=abc&newPassword2=abc", 400,
       "mindestens 6 Zeichen"},
      {"POST", q, "text/plain", "oobCode=" + code + "&newPassword=abcdef&newPassword2=abcdef", 415,
       "Dieser Link ist ungültig"},
      {"POST", "mode=resetPassword", form, "oobCode=bad&newPassword=abcdef&newPassword2=abcdef",
       400, "Dieser Link ist ungültig"},
      {"PUT", q, form, "", 405, "nicht erlaubt"},
  };
  for (const auto& c : cases) {
    HttpResponse r = auth_->resetPage(c.method, c.query, c.contentType, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.query << " " << c.body;
    EXPECT_NE(r.body.find(c.text), std::string::npos) << c.text << "\n" << r.body;
  }
  EXPECT_EQ(signIn("o'brien&co@example.de", "altes-pw").status, 200);  // nothing changed yet

  HttpResponse post = auth_->resetPage(
      "POST", "mode=resetPassword", form,
      "oobCode=" + code + "&newPassword=neu+mit%20Leer&newPassword2=" + "neu%20mit+Leer");
  EXPECT_EQ(post.status, 200) << post.body;
  EXPECT_NE(post.body.find("Dein Passwort wurde geändert."), std::string::npos);
  EXPECT_EQ(signIn("o'brien&co@example.de", "neu mit Leer").status, 200);
  EXPECT_EQ(signIn("o'brien&co@example.de", "altes-pw").status, 400);

  HttpResponse again = auth_->resetPage("GET", q, "", "");
  EXPECT_EQ(again.status, 400);
  EXPECT_NE(again.body.find("Dieser Link ist ungültig"), std::string::npos);
}

TEST_F(AuthTest, LogsNeverHoldPasswordsOrTokens) {
  Answer up = signUp("log@example.de", "Passwort-Geheim");
  signIn("log@example.de", "Falsch-Geheim");
  const std::string code = requestReset("log@example.de");
  Answer done = call("resetPassword", {{"oobCode", code}, {"newPassword", "Neu-Geheim"}});
  ASSERT_EQ(done.status, 200);
  Answer in = signIn("log@example.de", "Neu-Geheim");
  Answer ch = call("update", {{"idToken", in.body["idToken"]}, {"password", "Noch-Geheimer"}});
  ASSERT_EQ(ch.status, 200);
  call("delete", {{"idToken", ch.body["idToken"]}});

  const std::string logs = allLogs();
  EXPECT_NE(logs.find("log@example.de"), std::string::npos) << logs;  // something was logged
  for (const std::string& secret :
       {std::string("Passwort-Geheim"), std::string("Falsch-Geheim"), std::string("Neu-Geheim"),
        std::string("Noch-Geheimer"), code, up.body["refreshToken"].get<std::string>(),
        up.body["idToken"].get<std::string>(), in.body["refreshToken"].get<std::string>()}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
}

// A store that fails under the calls (its tables gone) is answered in each call's own shape
// as an internal error, and the failure is logged.
TEST_F(AuthTest, StoreFailuresAreLoggedAndAnsweredAsInternalErrors) {
  Answer up = signUp("fail@example.de", "geheim1");
  ASSERT_EQ(up.status, 200);
  const std::string code = requestReset("fail@example.de");
  ASSERT_FALSE(code.empty());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/cloud.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA foreign_keys=OFF; DROP TABLE auth_refresh_tokens; "
                         "DROP TABLE auth_oob_codes; DROP TABLE auth_accounts;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  {
    std::lock_guard<std::mutex> lock(logMu_);
    log_.clear();
  }

  const json accountsInternal = json::parse(R"({"error":{"code":500,"message":"INTERNAL_ERROR",
      "errors":[{"message":"INTERNAL_ERROR","domain":"global","reason":"backendError"}],
      "status":"INTERNAL"}})");
  for (const auto& [op, body] : std::vector<std::pair<std::string, json>>{
           {"signUp", {{"email", "neu@example.de"}, {"password", "geheim1"}}},
           {"signInWithPassword", {{"email", "fail@example.de"}, {"password", "geheim1"}}},
           {"sendOobCode", {{"requestType", "PASSWORD_RESET"}, {"email", "fail@example.de"}}},
           {"resetPassword", {{"oobCode", code}}},
       }) {
    Answer a = call(op, body);
    EXPECT_EQ(a.status, 500) << op;
    EXPECT_EQ(a.body, accountsInternal) << op;
  }
  Answer t = refresh(up.body["refreshToken"]);
  EXPECT_EQ(t.status, 500);
  EXPECT_EQ(t.body, json::parse(R"({"error":{"code":500,"message":"INTERNAL_ERROR",
                                   "status":"INTERNAL"}})"));
  HttpResponse page = auth_->resetPage("GET", "mode=resetPassword&oobCode=" + code, "", "");
  EXPECT_EQ(page.status, 500);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  // A token check that cannot reach the store refuses the token.
  EXPECT_FALSE(auth_->verifyIdToken(up.body["idToken"].get<std::string>()).has_value());

  std::lock_guard<std::mutex> lock(logMu_);
  ASSERT_EQ(log_.size(), 7u) << allLogsLocked();
  for (const std::string& line : log_) {
    EXPECT_EQ(line.rfind("Kontenspeicher: ", 0), 0u) << line;
    EXPECT_NE(line.find("no such table"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tavaro::cloud
