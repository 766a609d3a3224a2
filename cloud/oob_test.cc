#include "oob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "jwt.h"

namespace tavaro::cloud {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/oob_test_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(OobTest, RandomTokensAreUrlSafeSizedAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string t = randomUrlToken(32);
    EXPECT_EQ(t.size(), 43u);
    EXPECT_EQ(
        t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << t;
    auto raw = base64UrlDecode(t);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->size(), 32u);
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(OobTest, DigestIsStableHexAndHidesTheSecret) {
  std::string d = secretDigest("abc");
  EXPECT_EQ(d.size(), 64u);
  EXPECT_EQ(d, secretDigest("abc"));
  EXPECT_NE(d, secretDigest("abd"));
  EXPECT_EQ(d.find_first_not_of("0123456789abcdef"), std::string::npos);
  // BLAKE2b-256 of "abc".
  EXPECT_EQ(d, "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
}

TEST(OobTest, ResetLinkForm) {
  EXPECT_EQ(resetLink("http://127.0.0.1:47820", "C0de"),
            "http://127.0.0.1:47820/__/auth/action?mode=resetPassword&oobCode=C0de");
  EXPECT_EQ(resetLink("https://club.example//", "x"),
            "https://club.example/__/auth/action?mode=resetPassword&oobCode=x");
}

TEST(OobTest, OutboxMailIsWrittenWholeAndPrivate) {
  TempDir tmp;
  std::string dir = tmp.path() + "/outbox";
  const std::int64_t t = 1767225600123;  // 2026-01-01T00:00:00.123Z
  auto w1 = writeOutboxMail(dir, {"a@b.de", "Betreff", "Zeile 1\nZeile 2"}, t);
  auto w2 = writeOutboxMail(dir, {"c@d.de", "Zwei", "x\n"}, t);
  ASSERT_TRUE(w1) << w1.error().message;
  ASSERT_TRUE(w2) << w2.error().message;
  const std::string p1 = *w1, p2 = *w2;
  ASSERT_FALSE(p1.empty());
  ASSERT_FALSE(p2.empty());
  EXPECT_NE(p1, p2);
  EXPECT_EQ(fs::path(p1).filename().string().rfind("20260101T000000.123Z-", 0), 0u) << p1;

  std::ifstream in(p1);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "To: a@b.de\nSubject: Betreff\n\nZeile 1\nZeile 2\n");

  struct stat st {};
  ASSERT_EQ(::stat(p1.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().extension(), ".txt") << e.path();  // no temporary left behind
    ++files;
  }
  EXPECT_EQ(files, 2);
}

TEST(OobTest, OutboxFailureIsReported) {
  TempDir tmp;
  std::string blocker = tmp.path() + "/file";
  std::ofstream(blocker) << "x";
  auto w = writeOutboxMail(blocker + "/outbox", {"a@b.de", "s", "b"}, 0);
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().message.find("outbox"), std::string::npos) << w.error().message;
}

}  // namespace
}  // namespace tavaro::cloud
