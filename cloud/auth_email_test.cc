/*
 * Runs normalizeEmail over a table of addresses it must accept and a list it must refuse. Accepted
 * rows compare the exact lower-case result, including addresses at the length limits. Refused rows
 * cover the '@' count, dots, hyphens, foreign characters, IP addresses and lengths one past the
 * limit.
 */
#include "auth_email.h"

#include <gtest/gtest.h>

namespace tavaro::cloud {
namespace {

// The last row has a local part of exactly 64 characters and a domain label of exactly 63, the
// longest allowed; its refused counterparts with 65 and 64 are in the next test.
TEST(AuthEmailTest, ValidAddressesComeBackInLowerCase) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"anna@example.de", "anna@example.de"},
      {"Anna.Berg@Example.DE", "anna.berg@example.de"},
      {"o'brien&co+tag@sub.club-x.example", "o'brien&co+tag@sub.club-x.example"},
      {"a@b.co", "a@b.co"},
      {"x_Y-1@xn--bcher-kva.example", "x_y-1@xn--bcher-kva.example"},
      {std::string(64, 'l') + "@" + std::string(63, 'd') + ".de",
       std::string(64, 'l') + "@" + std::string(63, 'd') + ".de"},
  };
  for (const auto& c : cases) {
    auto got = normalizeEmail(c.in);
    // ASSERT rather than EXPECT, because the next line dereferences the optional, which is
    // undefined when it is empty.
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.out);
  }
}

TEST(AuthEmailTest, InvalidAddressesAreRefused) {
  // 64 + 1 + 63 + 1 + 63 + 1 + 63 + 3 = 259 characters. The local part and every label keep within
  // their own limits, so the cap of 254 on the whole address is what refuses it.
  const std::string tooLong = std::string(64, 'a') + "@" + std::string(63, 'b') + "." +
                              std::string(63, 'c') + "." + std::string(63, 'd') + ".de";
  // The entry with "\0" passes its length of 17 explicitly; without it the string would end at
  // "anna" and be refused for the missing '@', leaving the NUL untested.
  for (const std::string& bad : {std::string(),
                                 std::string("anna"),
                                 std::string("anna@"),
                                 std::string("@example.de"),
                                 std::string("anna@example"),
                                 std::string("anna@@example.de"),
                                 std::string("a@b@example.de"),
                                 std::string(" anna@example.de"),
                                 std::string("anna@example.de "),
                                 std::string("an na@example.de"),
                                 std::string(".anna@example.de"),
                                 std::string("anna.@example.de"),
                                 std::string("an..na@example.de"),
                                 std::string("anna@-example.de"),
                                 std::string("anna@example-.de"),
                                 std::string("anna@exa_mple.de"),
                                 std::string("anna@example..de"),
                                 std::string("anna@.example.de"),
                                 std::string("anna@example.de."),
                                 std::string("anna@127.0.0.1"),
                                 std::string("anna@[127.0.0.1]"),
                                 std::string("\"anna\"@example.de"),
                                 std::string("<anna>@example.de"),
                                 std::string("j\xC3\xBCrgen@example.de"),
                                 std::string("anna@ex\xC3\xA4mple.de"),
                                 std::string("anna\n@example.de"),
                                 std::string("anna\0x@example.de", 17),
                                 std::string(65, 'a') + "@example.de",
                                 "anna@" + std::string(64, 'b') + ".de",
                                 tooLong}) {
    EXPECT_FALSE(normalizeEmail(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tavaro::cloud
