/*
 * Checks the value functions of values.h, from reading a typed value to ordering two of them.
 * Inputs and expected results are JSON texts or literals: J turns a text into a json value, which
 * goes to the function under test. Results are compared as json values, as written text or by
 * their sign. The tests share no state, so each can run alone and in any order. Accepted and
 * refused inputs sit in tables, so a new rule mostly means a new row.
 */
#include "values.h"

#include <gtest/gtest.h>

#include "http_message.h"

namespace tavaro::cloud {
namespace {

/// A value as the service reads it from a request body.
json J(const char* text) {
  // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value. A text
  // that does not parse is reported, and the caller goes on with a null json instead of reading an
  // empty result.
  auto j = parseJsonText(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : json();
}

// Both texts pass through J before they are compared, so spacing and the order of members do not
// matter.
struct Canon {
  const char* in;
  const char* out;
};

TEST(Values, EveryKindComesBackCanonical) {
  // Offsets are folded into UTC: 12:30 at +02:00 becomes 10:30Z, and 23:59:59.5 on 29 February at
  // -01:00 moves into 1 March. Digits past microseconds are cut, not rounded: .123456789 gives
  // .123456. Base64 is taken in the URL alphabet and without padding, but comes back as standard
  // padded text.
  const Canon cases[] = {
      {R"({"nullValue":null})", R"({"nullValue":null})"},
      {R"({"nullValue":"NULL_VALUE"})", R"({"nullValue":null})"},
      {R"({"booleanValue":false})", R"({"booleanValue":false})"},
      {R"({"integerValue":"12"})", R"({"integerValue":"12"})"},
      {R"({"integerValue":12})", R"({"integerValue":"12"})"},
      {R"({"integerValue":"-0"})", R"({"integerValue":"0"})"},
      {R"({"integerValue":"007"})", R"({"integerValue":"7"})"},
      {R"({"integerValue":"9223372036854775807"})", R"({"integerValue":"9223372036854775807"})"},
      {R"({"integerValue":"-9223372036854775808"})", R"({"integerValue":"-9223372036854775808"})"},
      {R"({"doubleValue":2.5})", R"({"doubleValue":2.5})"},
      {R"({"doubleValue":3})", R"({"doubleValue":3.0})"},
      {R"({"doubleValue":"NaN"})", R"({"doubleValue":"NaN"})"},
      {R"({"doubleValue":"-Infinity"})", R"({"doubleValue":"-Infinity"})"},
      {R"({"timestampValue":"2026-05-01T10:00:00Z"})",
       R"({"timestampValue":"2026-05-01T10:00:00Z"})"},
      {R"({"timestampValue":"2026-05-01T10:00:00.120Z"})",
       R"({"timestampValue":"2026-05-01T10:00:00.120Z"})"},
      {R"({"timestampValue":"2026-05-01T10:00:00.123456789Z"})",
       R"({"timestampValue":"2026-05-01T10:00:00.123456Z"})"},
      {R"({"timestampValue":"2026-05-01T12:30:00+02:00"})",
       R"({"timestampValue":"2026-05-01T10:30:00Z"})"},
      {R"({"timestampValue":"2024-02-29T23:59:59.5-01:00"})",
       R"({"timestampValue":"2024-03-01T00:59:59.500Z"})"},
      {R"({"stringValue":"Grüße `a` \\ b"})", R"({"stringValue":"Grüße `a` \\ b"})"},
      {R"({"bytesValue":"AAEC/w=="})", R"({"bytesValue":"AAEC/w=="})"},
      {R"({"bytesValue":"AAEC_w"})", R"({"bytesValue":"AAEC/w=="})"},
      {R"({"referenceValue":"projects/p/databases/(default)/documents/a/b"})",
       R"({"referenceValue":"projects/p/databases/(default)/documents/a/b"})"},
      {R"({"geoPointValue":{"latitude":52.5,"longitude":-13.25}})",
       R"({"geoPointValue":{"latitude":52.5,"longitude":-13.25}})"},
      {R"({"arrayValue":{}})", R"({"arrayValue":{}})"},
      {R"({"arrayValue":{"values":[]}})", R"({"arrayValue":{}})"},
      {R"({"mapValue":{"fields":{}}})", R"({"mapValue":{}})"},
      {R"({"mapValue":{"fields":{"a":{"arrayValue":{"values":[{"integerValue":1},{"mapValue":{"fields":{"b":{"nullValue":null}}}}]}}}}})",
       R"({"mapValue":{"fields":{"a":{"arrayValue":{"values":[{"integerValue":"1"},{"mapValue":{"fields":{"b":{"nullValue":null}}}}]}}}}})"},
  };
  for (const auto& c : cases) {
    auto r = normaliseValue(J(c.in), "f");
    // A failure here ends the whole test, since *r below is valid only on success. The streamed
    // message is evaluated only on failure, so error() is not called on a good result.
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message;
    EXPECT_EQ(*r, J(c.out)) << c.in;
    // Canonical values are a fixed point.
    auto again = normaliseValue(*r, "f");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *r) << c.in;
  }
}

TEST(Values, BadValuesAreRefusedWithTheReason) {
  // Each row pairs an input with a fragment of its message, so the wording around it may change.
  // The integer rows sit one past each end of the 64-bit range, as text and as bare numbers. 1e40
  // is whole but too large, while 2.5 fails for not being whole.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "exactly one kind"},
      {R"({"stringValue":"a","integerValue":"1"})", "exactly one kind"},
      {R"({"integerValue":"9223372036854775808"})", "64-bit"},
      {R"({"integerValue":"-9223372036854775809"})", "64-bit"},
      {R"({"integerValue":-9223372036854775809})", "64-bit"},
      {R"({"integerValue":9223372036854775808})", "64-bit"},
      {R"({"integerValue":1e40})", "64-bit"},
      {R"({"integerValue":2.5})", "whole number"},
      {R"({"integerValue":"1.5"})", "not a decimal integer"},
      {R"({"integerValue":"12a"})", "not a decimal integer"},
      {R"({"integerValue":true})", "decimal text"},
      {R"({"doubleValue":"abc"})", "number"},
      {R"({"booleanValue":"true"})", "true or false"},
      {R"({"stringValue":5})", "text"},
      {R"({"timestampValue":"2026-02-30T00:00:00Z"})", "valid date"},
      {R"({"timestampValue":"2026-05-01 10:00:00"})", "RFC 3339"},
      {R"({"timestampValue":"2026-05-01T10:00:00"})", "zone"},
      {R"({"bytesValue":"***"})", "base64"},
      {R"({"referenceValue":"a/b"})", "document name"},
      {R"({"geoPointValue":{"latitude":91,"longitude":0}})", "latitude"},
      {R"({"arrayValue":{"values":[{"arrayValue":{}}]}})", "another array"},
      {R"({"mapValue":{"fields":{"":{"nullValue":null}}}})", "empty"},
      {R"({"mapValue":{"values":{}}})", "unknown member"},
      {R"({"setValue":1})", "unknown value kind"},
  };
  for (const auto& [in, why] : cases) {
    auto r = normaliseValue(J(in), "f");
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error().code, 400);
    EXPECT_NE(r.error().message.find(why), std::string::npos) << in << " -> " << r.error().message;
    // The quote after f is left open on purpose, so a longer path to a nested value, starting with
    // f, matches too.
    EXPECT_NE(r.error().message.find("field \"f"), std::string::npos) << r.error().message;
  }
}

json nested(int levels) {
  // The double braces matter: a list of pairs that start with a string becomes an object, while a
  // single pair {"a", v} would become an array.
  json v = {{"stringValue", "x"}};
  // Each turn copies the old v into the new map before replacing it, so the result is levels + 1
  // deep, counting the text.
  for (int i = 0; i < levels; ++i) v = {{"mapValue", {{"fields", {{"a", v}}}}}};
  return v;
}

// The fast writer for stored documents writes exactly the library's text.
TEST(Values, DumpFieldsWritesTheSameTextAsTheLibrary) {
  std::string controls;
  // Starts at 1, giving the 31 control characters that JSON must escape, without the NUL.
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  const json cases[] = {
      json::object(),
      json::array(),
      J(R"({"a":{"stringValue":"x"},"b":{"integerValue":"-9223372036854775808"}})"),
      J(R"({"d":{"doubleValue":1.5},"e":{"doubleValue":3.0},"f":{"doubleValue":1e300},)"
        R"("g":{"doubleValue":-0.0},"h":{"doubleValue":"NaN"},"n":{"nullValue":null},)"
        R"("t":{"booleanValue":true},"u":{"booleanValue":false}})"),
      J(R"({"days":{"mapValue":{"fields":{"2026-05-01":{"mapValue":{"fields":{"m":{"mapValue":)"
        R"({"fields":{"M1":{"mapValue":{"fields":{"s":{"stringValue":"a"}}}}}}}}}}}}},)"
        R"("l":{"arrayValue":{"values":[{"stringValue":"u1"},{"integerValue":"7"},{"mapValue":{}}]}}})"),
      json{{"quotes \"and\" \\ back", {{"stringValue", "say \"hi\" \\ / \x7f"}}},
           {"ctl", {{"stringValue", controls}}},
           {"utf8 ä€😀", {{"stringValue", "Grüße – 😀"}}}},
      json{{"n", 42}, {"u", 18446744073709551615ull}, {"i", -7}, {"x", nullptr}},
  };
  // Compared as text, byte for byte. That works because json keeps object members sorted by key,
  // so dump() has one fixed order.
  for (const json& c : cases) EXPECT_EQ(dumpFields(c), c.dump()) << c.dump();
}

TEST(Values, NestingStopsAtTwentyLevels) {
  // A top-level field is level 1: 19 maps around a text give 20 levels.
  EXPECT_TRUE(normaliseFields({{"f", nested(19)}}).ok());
  // Twenty maps put the text on level 21, one past kMaxValueDepth.
  auto r = normaliseFields({{"f", nested(20)}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("deeper than 20"), std::string::npos);
}

TEST(Values, DocumentSizeCountsNamesAndValues) {
  json fields = {{"ab", {{"stringValue", "xyz"}}}, {"n", {{"integerValue", "1"}}}};
  // name "d" (1+1) + 32 + "ab"(3) + "xyz"(4) + "n"(2) + 8
  EXPECT_EQ(documentSize("d", fields), 2u + 32 + 3 + 4 + 2 + 8);
}

TEST(Values, OrderAndEqualityFollowTheServiceRules) {
  // Position in this list is the expected order, so a new value must go exactly where it sorts.
  // The values skip normaliseValue, so integers have to be written as decimal text here.
  const char* ascending[] = {
      R"({"nullValue":null})",
      R"({"booleanValue":false})",
      R"({"booleanValue":true})",
      R"({"doubleValue":"NaN"})",
      R"({"doubleValue":"-Infinity"})",
      R"({"integerValue":"-9223372036854775808"})",
      R"({"doubleValue":-1.5})",
      R"({"integerValue":"1"})",
      R"({"doubleValue":1.5})",
      R"({"integerValue":"9007199254740993"})",
      R"({"timestampValue":"1970-01-01T00:00:00Z"})",
      R"({"stringValue":""})",
      R"({"stringValue":"a"})",
      R"({"stringValue":"b"})",
      R"({"bytesValue":"AA=="})",
      R"({"referenceValue":"projects/p/databases/(default)/documents/a/b"})",
      R"({"geoPointValue":{"latitude":0,"longitude":0}})",
      R"({"arrayValue":{}})",
      R"({"arrayValue":{"values":[{"integerValue":"1"}]}})",
      R"({"mapValue":{}})",
  };
  const std::size_t n = std::size(ascending);
  // Runs all 400 ordered pairs, which checks both directions and each value against itself, NaN
  // included.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      int c = compareValues(J(ascending[i]), J(ascending[j]));
      // Asks for exactly -1, 0 or 1, which is narrower than the sign promised in values.h;
      // returning a plain difference would fail.
      int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(c, want) << ascending[i] << " vs " << ascending[j];
    }
  }
  // Integer and double of the same number are equal, and share their index key.
  EXPECT_EQ(compareValues(J(R"({"integerValue":"3"})"), J(R"({"doubleValue":3.0})")), 0);
  EXPECT_EQ(indexKey(J(R"({"integerValue":"3"})")), indexKey(J(R"({"doubleValue":3.0})")));
  // The kind has to be part of the key, or the number 3 and the text "3" would collide.
  EXPECT_NE(indexKey(J(R"({"integerValue":"3"})")), indexKey(J(R"({"stringValue":"3"})")));
  EXPECT_NE(indexKey(J(R"({"doubleValue":3.5})")), indexKey(J(R"({"integerValue":"3"})")));
  // -0.0 and 0.0 are equal, as numbers and as coordinates (found by fuzzing).
  for (const auto& [a, b] : {std::pair{R"({"doubleValue":-0.0})", R"({"integerValue":"0"})"},
                             std::pair{R"({"geoPointValue":{"latitude":-0.0,"longitude":1}})",
                                       R"({"geoPointValue":{"latitude":0,"longitude":1}})"},
                             std::pair{R"({"geoPointValue":{"latitude":5,"longitude":-0.0}})",
                                       R"({"geoPointValue":{"latitude":5,"longitude":0.0}})"}}) {
    auto x = normaliseValue(J(a), "f"), y = normaliseValue(J(b), "f");
    ASSERT_TRUE(x.ok() && y.ok()) << a << " " << b;
    EXPECT_EQ(compareValues(*x, *y), 0) << a << " " << b;
    // Keys must agree wherever compareValues gives 0. -0.0 and 0.0 print differently, so a key
    // made from the printed number would split equal values.
    EXPECT_EQ(indexKey(*x), indexKey(*y)) << a << " " << b;
  }
  // Swapped coordinates must not share a key, so their order counts.
  EXPECT_NE(indexKey(J(R"({"geoPointValue":{"latitude":1,"longitude":2}})")),
            indexKey(J(R"({"geoPointValue":{"latitude":2,"longitude":1}})")));
  EXPECT_FALSE(indexable(J(R"({"doubleValue":"NaN"})")));
  EXPECT_FALSE(indexable(J(R"({"mapValue":{}})")));
}

TEST(Values, TimestampsRoundTripAcrossTheRange) {
  // The second text is -1 microsecond. C++ division truncates toward zero, so formatting has to
  // borrow a second to reach 59.999999 instead of a negative fraction.
  for (const char* t : {"0001-01-01T00:00:00Z", "1969-12-31T23:59:59.999999Z",
                        "2000-02-29T12:00:00.001Z", "9999-12-31T23:59:59.999999Z"}) {
    auto us = parseTimestamp(t);
    ASSERT_TRUE(us.ok()) << t;
    // The texts match exactly only because their fractions already have 0, 3 or 6 digits.
    EXPECT_EQ(formatTimestamp(*us), t);
  }
  // One second before the earliest accepted time above.
  EXPECT_FALSE(parseTimestamp("0000-12-31T23:59:59Z").ok());
  // A dot needs at least one digit after it.
  EXPECT_FALSE(parseTimestamp("2026-05-01T10:00:00.Z").ok());
}

}  // namespace
}  // namespace tavaro::cloud
