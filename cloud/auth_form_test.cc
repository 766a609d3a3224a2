/*
 * Checks parseForm on texts it must decode and texts it must refuse as a whole, then validUtf8
 * directly, since parseForm relies on it for decoded names and values.
 */
#include "auth_form.h"

#include <gtest/gtest.h>

#include "utf8.h"

namespace tavaro::cloud {
namespace {

using Map = std::map<std::string, std::string>;

// In "flag&&x=&=v" the empty pair between the two '&' vanishes, while "=v" is kept under an empty
// name.
TEST(AuthFormTest, DecodesPairs) {
  struct Case {
    std::string in;
    Map out;
  } cases[] = {
      {"", {}},
      {"grant_type=refresh_token&refresh_token=abc-_1",
       {{"grant_type", "refresh_token"}, {"refresh_token", "abc-_1"}}},
      {"a=x+y%20z&b=%C3%A4%2B%26%3D", {{"a", "x y z"}, {"b", "\xC3\xA4+&="}}},
      {"flag&&x=&=v", {{"flag", ""}, {"x", ""}, {"", "v"}}},
      {"k=first&k=second", {{"k", "first"}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"%41%4a=%6a", {{"AJ", "j"}}},
  };
  for (const auto& c : cases) {
    auto got = parseForm(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

// The first five break an escape, the last five hold bytes that are not UTF-8. "a=%4g&b=1" shows
// that one bad pair refuses the sound one too.
TEST(AuthFormTest, BrokenEscapesAndBadUtf8AreRefused) {
  for (const char* bad : {"a=%", "a=%4", "a=%G1", "a=%4g&b=1", "%zz=1", "a=%FF", "a=%C3",
                          "a=%ED%A0%80", "a=%C0%AF", "a=\xC3"}) {
    EXPECT_FALSE(parseForm(bad).has_value()) << bad;
  }
}

// Of the rows without a note, "\x80" is a lone continuation byte and "\xE2\x80" a three-byte
// sequence cut short.
TEST(AuthFormTest, Utf8Validation) {
  struct Case {
    std::string s;
    bool ok;
  } cases[] = {
      {"plain", true},
      {"\xC3\xA4\xE2\x80\x93\xF0\x9F\x94\x91", true},  // ä – 🔑
      {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
      {"\xF4\x90\x80\x80", false},                     // past U+10FFFF
      {"\xE0\x80\xAF", false},                         // overlong
      {"\xED\xBF\xBF", false},                         // surrogate
      {"\x80", false},
      {"\xE2\x80", false},
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validUtf8(c.s), c.ok) << c.s;
}

}  // namespace
}  // namespace tavaro::cloud
