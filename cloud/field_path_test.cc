/*
 * Checks the path syntax in both directions, then masked updates, which combine parsed paths with
 * reading, setting and removing values. The path tests run tables of accepted and refused texts.
 * The update tests compare whole documents as parsed JSON, so key order and spacing in the
 * literals do not matter.
 */
#include "field_path.h"

#include <gtest/gtest.h>

#include "mutation.h"

namespace tavaro::cloud {
namespace {

using json = nlohmann::json;

TEST(FieldPath, ParsesPlainAndBackquotedNames) {
  const std::pair<const char*, FieldPath> cases[] = {
      {"name", {"name"}},
      {"_a1.b_2", {"_a1", "b_2"}},
      {"days.`2026-05-01`.m.M1", {"days", "2026-05-01", "m", "M1"}},
      {"members.`1abc`", {"members", "1abc"}},
      {"`a.b`", {"a.b"}},
      {R"(`we\`ird\\`.x)", {"we`ird\\", "x"}},
      {"`ümlaut key`", {"ümlaut key"}},
  };
  for (const auto& [text, want] : cases) {
    auto p = parseFieldPath(text);
    ASSERT_TRUE(p.ok()) << text << ": " << p.error().message;
    EXPECT_EQ(*p, want) << text;
    // Formatting gives text that parses to the same names.
    auto back = parseFieldPath(formatFieldPath(*p));
    ASSERT_TRUE(back.ok()) << formatFieldPath(*p);
    EXPECT_EQ(*back, want);
  }
  // The round trip above would also pass if every name were quoted; these exact texts pin down
  // that only the day is.
  EXPECT_EQ(formatFieldPath({"days", "2026-05-01", "m", "M1"}), "days.`2026-05-01`.m.M1");
  EXPECT_EQ(formatFieldPath({"we`ird\\"}), R"(`we\`ird\\`)");
}

TEST(FieldPath, RefusesMalformedPaths) {
  // The entries reach different refusals: empty names, a trailing dot, a digit or "-" in the wrong
  // place, unclosed or empty quotes, text right after a closing quote, and a backslash with
  // nothing behind it.
  for (const char* bad : {"", ".", "a.", ".a", "a..b", "2026-05-01", "days.2026-05-01", "a-b",
                          "`unclosed", "``", "`a`b", "a.`b", R"(`a\)", "a b"}) {
    auto p = parseFieldPath(bad);
    EXPECT_FALSE(p.ok()) << "accepted: " << bad;
    if (!p.ok()) EXPECT_EQ(p.error().code, 400);
  }
}

json J(const char* t) { return json::parse(t); }

// The four cases are: listed and in the body, set; listed but absent from the body, removed; in
// the body but not listed, ignored; in neither, kept.
TEST(MaskedUpdate, FollowsTheFourRules) {
  json stored = J(R"({
    "keep": {"stringValue": "k"},
    "days": {"mapValue": {"fields": {
      "2026-05-01": {"mapValue": {"fields": {
        "type": {"stringValue": "Training"},
        "m": {"mapValue": {"fields": {"M1": {"mapValue": {"fields": {"s": {"stringValue": "a"}}}}}}}}}}}}}})");
  // Set one entry, remove the day type (listed, absent from the body), ignore "extra"
  // (in the body, not listed).
  json body = J(R"({
    "extra": {"stringValue": "ignored"},
    "days": {"mapValue": {"fields": {
      "2026-05-01": {"mapValue": {"fields": {
        "m": {"mapValue": {"fields": {"M2": {"mapValue": {"fields": {"s": {"stringValue": "x"}}}}}}}}}}}}}})");
  auto mask = parseMask({"days.`2026-05-01`.m.M2", "days.`2026-05-01`.type"});
  ASSERT_TRUE(mask.ok());
  json out = applyUpdate(&stored, body, &*mask);
  // M2 joins M1 instead of replacing the whole map "m", because the mask names the entry and not
  // the map.
  EXPECT_EQ(out, J(R"({
    "keep": {"stringValue": "k"},
    "days": {"mapValue": {"fields": {
      "2026-05-01": {"mapValue": {"fields": {
        "m": {"mapValue": {"fields": {
          "M1": {"mapValue": {"fields": {"s": {"stringValue": "a"}}}},
          "M2": {"mapValue": {"fields": {"s": {"stringValue": "x"}}}}}}}}}}}}}})"));

  // A missing document starts empty and gets the intermediate maps.
  json created = applyUpdate(nullptr, body, &*mask);
  // "type" is listed here as well, but there is nothing to remove, so it leaves no trace.
  EXPECT_EQ(created, J(R"({"days": {"mapValue": {"fields": {"2026-05-01": {"mapValue": {"fields": {
      "m": {"mapValue": {"fields": {"M2": {"mapValue": {"fields": {"s": {"stringValue": "x"}}}}}}}}}}}}}})"));

  // Removing the last entry leaves an empty map behind, as the service does.
  auto rm = parseMask({"days.`2026-05-01`.m.M1", "days.`2026-05-01`.m.M2"});
  json emptied = applyUpdate(&out, J("{}"), &*rm);
  // Compares the dumped text to show that "fields" itself is gone, not just empty, while "m"
  // remains in its day.
  EXPECT_EQ(valueAt(emptied, {"days", "2026-05-01", "m"})->dump(), R"({"mapValue":{}})");
  EXPECT_EQ(valueAt(emptied, {"keep"})->dump(), R"({"stringValue":"k"})");

  // Without a mask the body replaces the document.
  EXPECT_EQ(applyUpdate(&stored, body, nullptr), body);
}

TEST(MaskedUpdate, SettingBelowAScalarReplacesItByAMap) {
  json stored = J(R"({"a": {"stringValue": "scalar"}})");
  json body = J(R"({"a": {"mapValue": {"fields": {"b": {"integerValue": "1"}}}}})");
  auto mask = parseMask({"a.b"});
  json out = applyUpdate(&stored, body, &*mask);
  // Equality with the body also proves that no "stringValue" is left beside the new map.
  EXPECT_EQ(out, body);
  // Removing below a scalar changes nothing.
  auto rm = parseMask({"a.b.c"});
  // The walk ends at "a", which has no "mapValue", so the removal must not turn the string into a
  // map as setting would.
  EXPECT_EQ(applyUpdate(&stored, J("{}"), &*rm), stored);
}

}  // namespace
}  // namespace tavaro::cloud
