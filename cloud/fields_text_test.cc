#include "fields_text.h"

#include <gtest/gtest.h>

#include <random>

#include "mutation.h"

namespace tavaro::cloud {
namespace {

json str(const std::string& s) { return {{"stringValue", s}}; }
json map(json fields) {
  return fields.empty() ? json{{"mapValue", json::object()}}
                        : json{{"mapValue", {{"fields", std::move(fields)}}}};
}

// A month document: days of members, each entry a map of three texts.
json month(int days, int members) {
  json d = json::object();
  for (int i = 1; i <= days; ++i) {
    json m = json::object();
    for (int k = 0; k < members; ++k) {
      m["m" + std::to_string(k)] = map({{"s", str("a")}, {"f", str("18:00")}, {"t", str("22:00")}});
    }
    d["2026-05-" + std::string(i < 10 ? "0" : "") + std::to_string(i)] =
        map({{"type", str("Training")}, {"m", map(m)}});
  }
  return {{"days", map(d)}, {"note", str("x")}};
}

// Applies masked updates to `fields` in place with its text kept up to date, as a write of the
// store does; answers whether the text could be rewritten in parts.
bool update(json& fields, FieldsText& text, const json& body, const std::vector<FieldPath>& mask) {
  TextChange change;
  for (const FieldPath& p : mask) change.note(fields, text, p, valueAt(body, p) != nullptr);
  applyUpdateInPlace(fields, body, mask);
  if (change.rewrite(text)) return true;
  text = writeFieldsText(fields);
  return false;
}

TEST(FieldsTextTest, WritesExactlyTheDumpAndNotesLargerMaps) {
  json doc = month(3, 4);
  FieldsText t = writeFieldsText(doc);
  EXPECT_EQ(t.text, doc.dump());
  EXPECT_EQ(t.text, dumpFields(doc));
  EXPECT_FALSE(t.spans.count(&doc));
  const json& day = doc["days"]["mapValue"]["fields"]["2026-05-02"];
  ASSERT_TRUE(t.spans.count(&day));
  auto [b, e] = t.spans.at(&day);
  EXPECT_EQ(t.text.substr(b, e - b), day.dump());
  EXPECT_FALSE(t.spans.count(&doc["note"]));  // a short text value
}

// Each case: the mask and body of one update, and whether it is rewritten in parts (a change
// that no noted map holds, such as a new top-level field, writes the text anew).
TEST(FieldsTextTest, EveryKindOfMaskedUpdateGivesTheDumpOfTheResult) {
  const FieldPath member = {"days", "2026-05-02", "m", "m1"};
  const FieldPath newMember = {"days", "2026-05-02", "m", "m9"};
  const FieldPath newDay = {"days", "2026-05-30", "m", "m1"};
  const FieldPath status = {"days", "2026-05-03", "m", "m2", "s"};
  const FieldPath through = {"days", "2026-05-01", "type", "x"};  // through a text: replaced
  struct Case {
    const char* what;
    std::vector<FieldPath> mask;
    json body;
    bool inParts;
  };
  auto at = [](const FieldPath& p, json v) {
    json b = json::object();
    setValueAt(b, p, std::move(v));
    return b;
  };
  std::vector<Case> cases = {
      {"change a member's entry", {member}, at(member, map({{"s", str("e")}})), true},
      {"add a member", {newMember}, at(newMember, map({{"s", str("a")}})), true},
      {"add a day", {newDay}, at(newDay, map({{"s", str("a")}})), true},
      {"change one text deep inside", {status}, at(status, str("entschuldigt")), true},
      {"remove a member", {member}, json::object(), true},
      {"remove what is not there", {{"days", "2026-05-29", "m", "m1"}}, json::object(), true},
      {"replace a text on the way by a map", {through}, at(through, str("y")), true},
      {"several paths of one day and another",
       {member, status, newMember},
       [&] {
         json b = at(member, str("z"));
         setValueAt(b, newMember, str("n"));
         return b;
       }(),
       true},
      {"set a whole day to a text",
       {{"days", "2026-05-02"}},
       at({"days", "2026-05-02"}, str("-")),
       true},
      {"add a top-level field", {{"zzz"}}, at({"zzz"}, str("new")), false},
      {"remove a top-level field", {{"note"}}, json::object(), false},
  };
  for (const Case& c : cases) {
    json doc = month(3, 4);
    FieldsText t = writeFieldsText(doc);
    EXPECT_EQ(update(doc, t, c.body, c.mask), c.inParts) << c.what;
    EXPECT_EQ(t.text, doc.dump()) << c.what;
    // The spans stay true for the next update.
    for (const auto& [v, span] : t.spans) {
      ASSERT_EQ(t.text.substr(span.first, span.second - span.first), v->dump()) << c.what;
    }
  }
}

// Many random updates after one another on the same fields, each checked against a fresh dump.
TEST(FieldsTextTest, ALongRunOfRandomUpdatesStaysExact) {
  std::mt19937 rng(20261231);
  json doc = month(6, 8);
  FieldsText t = writeFieldsText(doc);
  int inParts = 0;
  for (int i = 0; i < 3000; ++i) {
    std::vector<FieldPath> mask;
    json body = json::object();
    const int paths = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < paths; ++k) {
      FieldPath p = {"days", "2026-05-0" + std::to_string(1 + rng() % 8)};
      const int depth = static_cast<int>(rng() % 4);
      if (depth >= 1) p.push_back(rng() % 5 ? "m" : "type");
      if (depth >= 2) p.push_back("m" + std::to_string(rng() % 10));
      if (depth >= 3) p.push_back(rng() % 2 ? "s" : "f");
      mask.push_back(p);
      switch (rng() % 4) {
        case 0:
          break;  // removed
        case 1:
          setValueAt(body, p, str(std::string(rng() % 40, 'q')));
          break;
        case 2:
          setValueAt(body, p, map({{"s", str("a")}, {"f", str("19:00")}}));
          break;
        default:
          setValueAt(body, p, map(json::object()));
      }
    }
    if (update(doc, t, body, mask)) ++inParts;
    ASSERT_EQ(t.text, doc.dump()) << "update " << i;
  }
  for (const auto& [v, span] : t.spans) {
    ASSERT_EQ(t.text.substr(span.first, span.second - span.first), v->dump());
  }
  EXPECT_GT(inParts, 2000);
}

}  // namespace
}  // namespace tavaro::cloud
