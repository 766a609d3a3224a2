#include "http_message.h"

#include <gtest/gtest.h>

#include <string>

namespace tavaro::cloud {
namespace {

using nlohmann::json;

TEST(ParseJsonText, TakesTheWholeTextOrNothing) {
  const std::string nul("{\"a\":1}\0{\"b\":2}", 15);
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {" {\"a\": [1, 2]}\n", true},
      {nul, false},
      {std::string("{\"a\":1}\0", 8), false},
      {std::string("{\"a\":\"x\0y\"}", 11), false},
      {"{\"a\":1} {}", false},
      {"{\"a\":1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseJsonText(c.text).has_value(), c.ok) << json(c.text).dump();
  }
  EXPECT_EQ(*parseJsonText("{\"a\": [1, 2.5, \"x\", null]}"),
            json::parse("{\"a\": [1, 2.5, \"x\", null]}"));
}

// Numbers of "integerValue" members keep their exact value: whole ones the parser would round
// come as decimal text, the rest as the parser reads them.
TEST(ParseJsonText, IntegerValuesKeepTheNumberAsWritten) {
  struct Case {
    const char* literal;
    json expected;
  } cases[] = {
      {"-9223372036854775809", "-9223372036854775809"},
      {"-99999999999999999999", "-99999999999999999999"},
      {"18446744073709551616", "18446744073709551616"},
      {"9223372036854775807.0", "9223372036854775807"},
      {"-9.223372036854775808e18", "-9223372036854775808"},
      {"1.50e3", "1500"},
      {"1E+2", "100"},
      {"-0.0", "0"},
      {"0e5", "0"},
      {"120e-1", "12"},
      {"1e39", "1000000000000000000000000000000000000000"},
      {"1e40", 1e40},  // more than 40 digits, far outside any integer: stays a double
      {"2.5", 2.5},
      {"1e-3", 0.001},
      {"12", 12},  // held exactly by the parser already
      {"18446744073709551615", 18446744073709551615ULL},
  };
  for (const auto& c : cases) {
    auto j = parseJsonText(std::string("{\"v\":{\"integerValue\":") + c.literal + "}}");
    ASSERT_TRUE(j) << c.literal;
    EXPECT_EQ((*j)["v"]["integerValue"], c.expected) << c.literal;
  }
  // Other members and array elements are left to the parser.
  auto j = parseJsonText(R"({"doubleValue":-9223372036854775809,"x":[1e3],"integerValue":[1e3]})");
  ASSERT_TRUE(j);
  EXPECT_TRUE((*j)["doubleValue"].is_number_float());
  EXPECT_TRUE((*j)["x"][0].is_number_float());
  EXPECT_TRUE((*j)["integerValue"][0].is_number_float());
}

TEST(ParseJsonBody, RefusesWhatIsNotOneObject) {
  struct Case {
    std::string body;
    const char* message;
  } cases[] = {
      {std::string("{}\0x", 4), "malformed JSON"},
      {"[1]", "expected an object"},
      {"{\"a\":\"\xff\"}", "not valid UTF-8"},
      {std::string(200, '['), "nesting deeper"},
  };
  for (const auto& c : cases) {
    auto r = parseJsonBody(c.body);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().code, 400);
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
  }
  EXPECT_TRUE(parseJsonBody("{\"fields\":{}}"));
}

}  // namespace
}  // namespace tavaro::cloud
