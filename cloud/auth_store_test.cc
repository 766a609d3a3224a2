#include "auth_store.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavaro::cloud {
namespace {

namespace fs = std::filesystem;

class AuthStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/auth_store_test_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::string error;
    store_ = AuthStore::open(dir_ + "/s.sqlite", &error);
    ASSERT_NE(store_, nullptr) << error;
  }
  void TearDown() override {
    store_.reset();
    fs::remove_all(dir_);
  }
  AccountRecord account(const std::string& uid, const std::string& email) {
    AccountRecord a;
    a.uid = uid;
    a.email = email;
    a.passwordHash = "hash-" + uid;
    a.createdMs = 1000;
    a.validSinceS = 1;
    return a;
  }

  std::string dir_, err_;
  std::unique_ptr<AuthStore> store_;
};

TEST_F(AuthStoreTest, CreateFindAndConflicts) {
  bool first = false;
  ASSERT_EQ(store_->createAccount(account("u1", "a@x.de"), {"d1", 1}, &first, &err_),
            StoreResult::kOk);
  EXPECT_TRUE(first);
  EXPECT_EQ(store_->createAccount(account("u2", "a@x.de"), {"d2", 1}, &first, &err_),
            StoreResult::kConflict);
  EXPECT_EQ(store_->createAccount(account("u1", "b@x.de"), {"d3", 1}, &first, &err_),
            StoreResult::kConflict);
  // A conflicting insert stored nothing: its refresh token is unknown.
  std::string uid;
  std::int64_t at = 0;
  EXPECT_EQ(store_->findRefresh("d2", &uid, &at, &err_), StoreResult::kNotFound);
  ASSERT_EQ(store_->createAccount(account("u3", "c@x.de"), {"", 0}, &first, &err_),
            StoreResult::kOk);
  EXPECT_FALSE(first);

  AccountRecord got;
  ASSERT_EQ(store_->findByEmail("a@x.de", &got, &err_), StoreResult::kOk);
  EXPECT_EQ(got.uid, "u1");
  EXPECT_EQ(got.passwordHash, "hash-u1");
  EXPECT_EQ(store_->findByUid("nope", &got, &err_), StoreResult::kNotFound);
  ASSERT_EQ(store_->findRefresh("d1", &uid, &at, &err_), StoreResult::kOk);
  EXPECT_EQ(uid, "u1");
}

TEST_F(AuthStoreTest, SignInIsRefusedWhenLockedOrThePasswordChangedMeanwhile) {
  bool first = false, locked = false;
  ASSERT_EQ(store_->createAccount(account("u1", "a@x.de"), {"", 0}, &first, &err_),
            StoreResult::kOk);
  LockoutPolicy p;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(store_->recordFailure("u1", 10'000 + i, p, &locked, &err_), StoreResult::kOk);
    EXPECT_FALSE(locked);
  }
  ASSERT_EQ(store_->recordFailure("u1", 10'004, p, &locked, &err_), StoreResult::kOk);
  EXPECT_TRUE(locked);
  // The right password, checked while the lock was set by other attempts.
  EXPECT_EQ(store_->recordSignIn("u1", "hash-u1", {"r1", 10}, 10'005, &err_),
            StoreResult::kConflict);
  const std::int64_t after = 10'004 + p.lockMs;
  EXPECT_EQ(store_->recordSignIn("u1", "stale-hash", {"r2", 10}, after, &err_),
            StoreResult::kNotFound);
  EXPECT_EQ(store_->recordSignIn("u1", "hash-u1", {"r3", 10}, after, &err_), StoreResult::kOk);
  std::string uid;
  std::int64_t at = 0;
  EXPECT_EQ(store_->findRefresh("r1", &uid, &at, &err_), StoreResult::kNotFound);
  EXPECT_EQ(store_->findRefresh("r2", &uid, &at, &err_), StoreResult::kNotFound);
  EXPECT_EQ(store_->findRefresh("r3", &uid, &at, &err_), StoreResult::kOk);
  EXPECT_EQ(store_->recordFailure("gone", 1, p, &locked, &err_), StoreResult::kNotFound);
}

TEST_F(AuthStoreTest, PasswordChangeRevokesAndChecksTheCallersToken) {
  bool first = false;
  ASSERT_EQ(store_->createAccount(account("u1", "a@x.de"), {"old", 1}, &first, &err_),
            StoreResult::kOk);
  ASSERT_EQ(store_->addOobCode("code", "u1", "PASSWORD_RESET", 5000, 1000, &err_),
            StoreResult::kOk);
  ASSERT_EQ(store_->changePassword("u1", "h2", 1, 100, 2000, {"new", 100}, &err_),
            StoreResult::kOk);
  std::string uid;
  std::int64_t at = 0;
  EXPECT_EQ(store_->findRefresh("old", &uid, &at, &err_), StoreResult::kNotFound);
  EXPECT_EQ(store_->findRefresh("new", &uid, &at, &err_), StoreResult::kOk);
  EXPECT_EQ(store_->findOobCode("code", 2000, &uid, &err_), StoreResult::kNotFound);
  AccountRecord a;
  ASSERT_EQ(store_->findByUid("u1", &a, &err_), StoreResult::kOk);
  EXPECT_EQ(a.validSinceS, 100);
  EXPECT_EQ(a.passwordHash, "h2");
  // A token dated before validSince may not change the password any more.
  EXPECT_EQ(store_->changePassword("u1", "h3", 99, 200, 3000, {"", 0}, &err_),
            StoreResult::kExpired);
  EXPECT_EQ(store_->changePassword("nobody", "h3", 99, 200, 3000, {"", 0}, &err_),
            StoreResult::kNotFound);
  ASSERT_EQ(store_->findByUid("u1", &a, &err_), StoreResult::kOk);
  EXPECT_EQ(a.passwordHash, "h2");
}

TEST_F(AuthStoreTest, ResetCodesExpireAndWorkOnce) {
  bool first = false;
  ASSERT_EQ(store_->createAccount(account("u1", "a@x.de"), {"rt", 1}, &first, &err_),
            StoreResult::kOk);
  ASSERT_EQ(store_->addOobCode("c1", "u1", "PASSWORD_RESET", 5000, 1000, &err_), StoreResult::kOk);
  ASSERT_EQ(store_->addOobCode("c2", "u1", "PASSWORD_RESET", 9000, 1000, &err_), StoreResult::kOk);
  std::string uid;
  EXPECT_EQ(store_->findOobCode("c1", 4999, &uid, &err_), StoreResult::kOk);
  EXPECT_EQ(uid, "u1");
  EXPECT_EQ(store_->findOobCode("c1", 5000, &uid, &err_), StoreResult::kExpired);
  EXPECT_EQ(store_->resetPassword("c1", "h", 10, 5000, &uid, &err_), StoreResult::kExpired);
  EXPECT_EQ(store_->resetPassword("zz", "h", 10, 5000, &uid, &err_), StoreResult::kNotFound);
  ASSERT_EQ(store_->resetPassword("c2", "h2", 10, 6000, &uid, &err_), StoreResult::kOk);
  EXPECT_EQ(store_->resetPassword("c2", "h3", 10, 6000, &uid, &err_), StoreResult::kNotFound);
  std::int64_t at = 0;
  EXPECT_EQ(store_->findRefresh("rt", &uid, &at, &err_), StoreResult::kNotFound);
  AccountRecord a;
  ASSERT_EQ(store_->findByUid("u1", &a, &err_), StoreResult::kOk);
  EXPECT_EQ(a.passwordHash, "h2");
}

TEST_F(AuthStoreTest, DeleteTakesTokensAndCodesAlong) {
  bool first = false;
  ASSERT_EQ(store_->createAccount(account("u1", "a@x.de"), {"rt", 1}, &first, &err_),
            StoreResult::kOk);
  ASSERT_EQ(store_->addOobCode("c1", "u1", "PASSWORD_RESET", 5000, 1000, &err_), StoreResult::kOk);
  ASSERT_EQ(store_->deleteAccount("u1", &err_), StoreResult::kOk);
  EXPECT_EQ(store_->deleteAccount("u1", &err_), StoreResult::kNotFound);
  std::string uid;
  std::int64_t at = 0;
  EXPECT_EQ(store_->findRefresh("rt", &uid, &at, &err_), StoreResult::kNotFound);
  EXPECT_EQ(store_->findOobCode("c1", 2000, &uid, &err_), StoreResult::kNotFound);
  // The address is free again, and the new account is not the first one.
  ASSERT_EQ(store_->createAccount(account("u2", "a@x.de"), {"rt", 1}, &first, &err_),
            StoreResult::kOk);
  EXPECT_FALSE(first);
  ASSERT_EQ(store_->findRefresh("rt", &uid, &at, &err_), StoreResult::kOk);
  EXPECT_EQ(uid, "u2");
}

}  // namespace
}  // namespace tavaro::cloud
