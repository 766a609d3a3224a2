/*
 * Checks that a hash accepts its own password and refuses near misses, damaged texts and another
 * Argon2 variant, and that code points rather than bytes are counted.
 */
#include "password.h"

#include <gtest/gtest.h>

namespace tavaro::cloud {
namespace {

// One pass over 8 MiB keeps the tests quick; the costs are part of the hash text, so
// verifyPassword needs no cost argument.
const PasswordCost kFast{1, 8u * 1024 * 1024};

TEST(PasswordTest, HashVerifiesOnlyTheSamePassword) {
  auto h = hashPassword("geheim123", kFast);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->rfind("$argon2id$", 0), 0u) << *h;
  EXPECT_EQ(h->find("geheim123"), std::string::npos);
  EXPECT_TRUE(verifyPassword(*h, "geheim123"));
  EXPECT_FALSE(verifyPassword(*h, "geheim124"));
  EXPECT_FALSE(verifyPassword(*h, "Geheim123"));
  EXPECT_FALSE(verifyPassword(*h, ""));
}

TEST(PasswordTest, SaltMakesEachHashDifferent) {
  auto a = hashPassword("same-password", kFast);
  auto b = hashPassword("same-password", kFast);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(verifyPassword(*b, "same-password"));
}

TEST(PasswordTest, DefaultCostIsArgon2idWithStatedLimits) {
  auto h = hashPassword("x");
  ASSERT_TRUE(h.has_value());
  // Argon2 writes its memory cost in KiB, so 12 MiB appears as m=12288.
  EXPECT_NE(h->find("$m=12288,t=3,p=1$"), std::string::npos) << *h;
  EXPECT_TRUE(verifyPassword(*h, "x"));
}

TEST(PasswordTest, PasswordWithNulAndUnicodeIsHashedWhole) {
  // The explicit length 7 keeps the NUL and what follows it: two letters, NUL, two letters and the
  // two bytes of one character.
  std::string pw("ab\0cd\xC3\xA4", 7);
  auto h = hashPassword(pw, kFast);
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE(verifyPassword(*h, pw));
  EXPECT_FALSE(verifyPassword(*h, "ab"));
}

TEST(PasswordTest, MalformedHashesNeverMatch) {
  // The first ten characters are "$argon2i$v", not "$argon2id$", so the prefix check refuses this
  // text.
  auto argon2i = std::string("$argon2i$v=19$m=8192,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2g");
  for (const std::string& bad :
       {std::string(), std::string("geheim123"), argon2i,
        std::string("$argon2id$v=19$m=8192,t=1,p=1$broken"), std::string(300, 'a')}) {
    EXPECT_FALSE(verifyPassword(bad, "geheim123")) << bad;
  }
}

TEST(PasswordTest, CodePointCount) {
  struct Case {
    std::string text;
    std::size_t n;
  } cases[] = {{"", 0},
               {"abcdef", 6},
               {"\xC3\xA4\xC3\xB6\xC3\xBC", 3},
               {"\xF0\x9F\x94\x91"
                "abc",
                4}};
  for (const auto& c : cases) EXPECT_EQ(codePointCount(c.text), c.n) << c.text;
}

}  // namespace
}  // namespace tavaro::cloud
