/*
 * Runs the store against a real SQLite file in a temporary directory made anew for each test.
 * Times are passed in as small plain numbers and no clock is read, so the tests can hit lock and
 * expiry limits to the millisecond.
 */
#include "auth_store.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavaro::cloud {
namespace {

namespace fs = std::filesystem;

class AuthStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/auth_store_test_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    auto opened = AuthStore::open(dir_ + "/s.sqlite");
    ASSERT_TRUE(opened) << opened.error().message;
    store_ = std::move(*opened);
  }
  void TearDown() override {
    // Closes the store first, so that the database files are no longer in use when the directory
    // is removed.
    store_.reset();
    fs::remove_all(dir_);
  }
  // The hash follows from the uid: "u1" gets "hash-u1", which the sign-in test passes as the
  // expected hash. validSinceS is 1, so a token issued at second 1 is still accepted.
  AccountRecord account(const std::string& uid, const std::string& email) {
    AccountRecord a;
    a.uid = uid;
    a.email = email;
    a.passwordHash = "hash-" + uid;
    a.createdMs = 1000;
    a.validSinceS = 1;
    return a;
  }

  /// Whether a refresh token is stored, and then for which account.
  std::optional<std::string> refreshOwner(const std::string& digest) {
    auto r = store_->findRefresh(digest);
    EXPECT_TRUE(r) << r.error().message;
    // Two levels: the outcome may be a failure, and a successful one may hold no token.
    if (!r || !*r) return std::nullopt;
    return (*r)->uid;
  }
  std::optional<AccountRecord> byUid(const std::string& uid) {
    auto r = store_->findByUid(uid);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::nullopt;
  }
  static ResetCode::State state(const Outcome<ResetCode>& r) {
    EXPECT_TRUE(r) << r.error().message;
    // After a failure the test goes on with kUnknown instead of reading a value that is not there.
    return r ? r->state : ResetCode::State::kUnknown;
  }

  std::string dir_;
  std::unique_ptr<AuthStore> store_;
};

using State = ResetCode::State;

/// The value of an answer that must not be a failure.
template <typename T>
T ok(Outcome<T> r) {
  EXPECT_TRUE(r) << r.error().message;
  // T{} only keeps the test running. For an enum it is the first enumerator, such as kFirst, so it
  // is the expectation above that reports the failure.
  return r ? std::move(*r) : T{};
}

TEST_F(AuthStoreTest, CreateFindAndConflicts) {
  EXPECT_EQ(ok(store_->createAccount(account("u1", "a@x.de"), {"d1", 1})), Created::kFirst);
  // Same e-mail under a new uid; the next line tries the same uid with a new e-mail.
  EXPECT_EQ(ok(store_->createAccount(account("u2", "a@x.de"), {"d2", 1})), Created::kTaken);
  EXPECT_EQ(ok(store_->createAccount(account("u1", "b@x.de"), {"d3", 1})), Created::kTaken);
  // A conflicting insert stored nothing: its refresh token is unknown.
  EXPECT_EQ(refreshOwner("d2"), std::nullopt);
  // The empty digest creates the account without a refresh token.
  EXPECT_EQ(ok(store_->createAccount(account("u3", "c@x.de"), {"", 0})), Created::kAnother);

  auto got = ok(store_->findByEmail("a@x.de"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->uid, "u1");
  EXPECT_EQ(got->passwordHash, "hash-u1");
  EXPECT_FALSE(byUid("nope"));
  EXPECT_EQ(refreshOwner("d1"), "u1");
}

TEST_F(AuthStoreTest, SignInIsRefusedWhenLockedOrThePasswordChangedMeanwhile) {
  ASSERT_EQ(ok(store_->createAccount(account("u1", "a@x.de"), {"", 0})), Created::kFirst);
  LockoutPolicy p;
  // Four failures stay below the default limit of five; the fifth, after the loop, locks until
  // 910004.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ok(store_->recordFailure("u1", 10'000 + i, p)), Lockout::kCounted);
  }
  EXPECT_EQ(ok(store_->recordFailure("u1", 10'004, p)), Lockout::kLocked);
  // The right password, checked while the lock was set by other attempts.
  EXPECT_EQ(ok(store_->recordSignIn("u1", "hash-u1", {"r1", 10}, 10'005)), SignIn::kLocked);
  // The first millisecond at which the lock no longer holds, so the stale hash below is refused
  // for the hash alone.
  const std::int64_t after = 10'004 + p.lockMs;
  EXPECT_EQ(ok(store_->recordSignIn("u1", "stale-hash", {"r2", 10}, after)), SignIn::kChanged);
  EXPECT_EQ(ok(store_->recordSignIn("u1", "hash-u1", {"r3", 10}, after)), SignIn::kDone);
  EXPECT_EQ(refreshOwner("r1"), std::nullopt);
  EXPECT_EQ(refreshOwner("r2"), std::nullopt);
  EXPECT_EQ(refreshOwner("r3"), "u1");
  EXPECT_EQ(ok(store_->recordFailure("gone", 1, p)), Lockout::kNoAccount);
}

TEST_F(AuthStoreTest, PasswordChangeRevokesAndChecksTheCallersToken) {
  ASSERT_EQ(ok(store_->createAccount(account("u1", "a@x.de"), {"old", 1})), Created::kFirst);
  // The returned Failure is empty on success, hence ASSERT_FALSE.
  ASSERT_FALSE(store_->addOobCode("code", "u1", "PASSWORD_RESET", 5000, 1000));
  // The token time 1 equals the account's validSinceS, the earliest value that is still accepted.
  ASSERT_EQ(ok(store_->changePassword("u1", "h2", 1, 100, 2000, {"new", 100})),
            PasswordChange::kDone);
  EXPECT_EQ(refreshOwner("old"), std::nullopt);
  EXPECT_EQ(refreshOwner("new"), "u1");
  // Asked at 2000, well before the expiry at 5000, so kUnknown shows that the code was deleted.
  EXPECT_EQ(state(store_->findOobCode("code", 2000)), State::kUnknown);
  auto a = byUid("u1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->validSinceS, 100);
  EXPECT_EQ(a->passwordHash, "h2");
  // A token dated before validSince may not change the password any more.
  EXPECT_EQ(ok(store_->changePassword("u1", "h3", 99, 200, 3000, {"", 0})),
            PasswordChange::kTokenRevoked);
  EXPECT_EQ(ok(store_->changePassword("nobody", "h3", 99, 200, 3000, {"", 0})),
            PasswordChange::kNoAccount);
  // Both refused calls carried "h3"; the stored hash must still be "h2".
  a = byUid("u1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->passwordHash, "h2");
}

TEST_F(AuthStoreTest, ResetCodesExpireAndWorkOnce) {
  ASSERT_EQ(ok(store_->createAccount(account("u1", "a@x.de"), {"rt", 1})), Created::kFirst);
  ASSERT_FALSE(store_->addOobCode("c1", "u1", "PASSWORD_RESET", 5000, 1000));
  ASSERT_FALSE(store_->addOobCode("c2", "u1", "PASSWORD_RESET", 9000, 1000));
  auto c1 = store_->findOobCode("c1", 4999);
  EXPECT_EQ(state(c1), State::kValid);
  EXPECT_EQ(c1->uid, "u1");
  EXPECT_EQ(state(store_->findOobCode("c1", 5000)), State::kExpired);
  // An expired code changes nothing, so c2 and the refresh token are still there for the steps
  // below.
  EXPECT_EQ(state(store_->resetPassword("c1", "h", 10, 5000)), State::kExpired);
  EXPECT_EQ(state(store_->resetPassword("zz", "h", 10, 5000)), State::kUnknown);
  auto used = store_->resetPassword("c2", "h2", 10, 6000);
  ASSERT_EQ(state(used), State::kValid);
  EXPECT_EQ(used->uid, "u1");
  // Still before c2 expires at 9000, so the refusal comes from its first use.
  EXPECT_EQ(state(store_->resetPassword("c2", "h3", 10, 6000)), State::kUnknown);
  EXPECT_EQ(refreshOwner("rt"), std::nullopt);
  auto a = byUid("u1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->passwordHash, "h2");
}

TEST_F(AuthStoreTest, DeleteTakesTokensAndCodesAlong) {
  ASSERT_EQ(ok(store_->createAccount(account("u1", "a@x.de"), {"rt", 1})), Created::kFirst);
  ASSERT_FALSE(store_->addOobCode("c1", "u1", "PASSWORD_RESET", 5000, 1000));
  ASSERT_TRUE(ok(store_->deleteAccount("u1")));
  EXPECT_FALSE(ok(store_->deleteAccount("u1")));
  // Nothing deletes the token directly; this checks that the foreign keys are in force.
  EXPECT_EQ(refreshOwner("rt"), std::nullopt);
  EXPECT_EQ(state(store_->findOobCode("c1", 2000)), State::kUnknown);
  // The address is free again, and the new account is not the first one.
  ASSERT_EQ(ok(store_->createAccount(account("u2", "a@x.de"), {"rt", 1})), Created::kAnother);
  // The digest "rt" is used a second time, which the primary key allows only because the old row
  // is gone.
  EXPECT_EQ(refreshOwner("rt"), "u2");
}

}  // namespace
}  // namespace tavaro::cloud
