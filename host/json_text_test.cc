#include "host/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace tavaro {
namespace {

TEST(ValidateJson, AcceptsEveryKindOfValue) {
  const char* cases[] = {
      "null",
      " true ",
      "false",
      "0",
      "-0",
      "1.50",
      "12345678901234567890123",
      "-1.5e+10",
      "2E-3",
      "\"\"",
      "\"a\\\"b\\\\c\\/\\b\\f\\n\\r\\t\\u00e9\"",
      "[]",
      "{}",
      "[1,[2,[3]]]",
      "{\"a\":{\"b\":[]},\"c\":null}",
      "\"\xC3\xA4\xE2\x80\xA8\xF0\x9F\x98\x80\"",
      "\n\t{ }\r\n",
  };
  for (const char* c : cases) EXPECT_TRUE(validateJson(c).ok()) << c;
}

TEST(ValidateJson, RefusesMalformedText) {
  const char* cases[] = {
      "",
      "   ",
      "nul",
      "tru",
      "01",
      "1.",
      ".5",
      "1e",
      "+1",
      "-",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\"}",
      "{a:1}",
      "[1 2]",
      "{} {}",
      "\"unterminated",
      "\"bad \\x escape\"",
      "\"\\u12G4\"",
      "\"tab\tinside\"",
      "\"\xC3\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "[",
      "{\"a\":",
      "'single'",
      "NaN",
  };
  for (const char* c : cases) EXPECT_FALSE(validateJson(c).ok()) << c;
}

TEST(ValidateJson, NamesTheOffsetOfTheFault) {
  Status s = validateJson("[1, x]");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("'x'"), std::string::npos) << s.message();
  EXPECT_NE(s.message().find("offset 4"), std::string::npos) << s.message();
}

TEST(ValidateJson, HandlesDeepNestingWithoutRecursion) {
  std::string deep(5000, '[');
  deep += std::string(5000, ']');
  EXPECT_TRUE(validateJson(deep).ok());
  std::string tooDeep(10001, '[');
  tooDeep += std::string(10001, ']');
  EXPECT_FALSE(validateJson(tooDeep).ok());
}

TEST(CompactJson, RemovesWhitespaceAndKeepsTokens) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {" { \"a\" : 1.50 , \"b\" : [ 1 , 2 ] } ", "{\"a\":1.50,\"b\":[1,2]}"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"\"keep  inner  blanks\"", "\"keep  inner  blanks\""},
      {"\"<a & b>\"", "\"\\u003ca \\u0026 b\\u003e\""},
      {"\"line\xE2\x80\xA8para\xE2\x80\xA9\"", "\"line\\u2028para\\u2029\""},
      {"\"escaped \\\" quote < \\\\\"", "\"escaped \\\" quote \\u003c \\\\\""},
      {"\"\\u00e9 stays escaped\"", "\"\\u00e9 stays escaped\""},
      {"[ true , false , null ]", "[true,false,null]"},
  };
  for (const Case& c : cases) {
    std::string out;
    compactJson(c.in, &out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(IndentJson, IndentsByTwoBlanksAndKeepsEmptyContainers) {
  std::string out;
  indentJson("{\"a\":[1,{\"b\":{}}],\"c\":[],\"d\":\"x:,{\"}", 0, &out);
  EXPECT_EQ(out,
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": {}\n"
            "    }\n"
            "  ],\n"
            "  \"c\": [],\n"
            "  \"d\": \"x:,{\"\n"
            "}");
}

TEST(IndentJson, StartsAtTheGivenDepth) {
  std::string out;
  indentJson(" [ 1 ,\n 2 ] ", 1, &out);
  EXPECT_EQ(out, "[\n    1,\n    2\n  ]");
}

TEST(ObjectMembers, SplitsTopLevelMembersInOrder) {
  std::vector<JsonMember> m;
  ASSERT_TRUE(
      objectMembers(" { \"a\" : [1, {\"x\": \"}\"}] , \"b\\u0041\":null, \"c\":\"s\" } ", &m));
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].name, "a");
  EXPECT_EQ(m[0].value, "[1, {\"x\": \"}\"}]");
  EXPECT_EQ(m[1].name, "bA");
  EXPECT_EQ(m[1].value, "null");
  EXPECT_EQ(m[2].value, "\"s\"");
  ASSERT_TRUE(objectMembers("{\"a\":{\"b\":1,\"c\":{}},\"d\":[{\"e\":2}],\"f\":{}}", &m));
  ASSERT_EQ(m.size(), 3u);  // members of nested objects are not top-level members
  EXPECT_EQ(m[0].value, "{\"b\":1,\"c\":{}}");
  EXPECT_EQ(m[1].value, "[{\"e\":2}]");
  EXPECT_EQ(m[2].name, "f");
  EXPECT_EQ(m[2].value, "{}");
  EXPECT_FALSE(objectMembers("{\"a\":1", &m));
  EXPECT_TRUE(m.empty());
  EXPECT_FALSE(objectMembers("[1]", &m));
  EXPECT_TRUE(objectMembers("{}", &m));
  EXPECT_TRUE(m.empty());
}

TEST(DecodeJsonString, DecodesEscapesAndSurrogatePairs) {
  EXPECT_EQ(decodeJsonString("\"a\\n\\t\\\"\\\\\\/\""), "a\n\t\"\\/");
  EXPECT_EQ(decodeJsonString("\"\\u00e4\\ud83d\\ude00\""), "\xC3\xA4\xF0\x9F\x98\x80");
  EXPECT_EQ(decodeJsonString("\"\\ud800x\""), "\xEF\xBF\xBDx");  // lone surrogate
}

TEST(JsonObject, WritesMembersInNameOrderWithEscapesAndALineFeed) {
  JsonObject o;
  o.set("version", 3).set("path", "C:\\a<b>&\"c\"").setRaw("data", " { \"z\" : 1.50 } ");
  o.set("ok", true);
  EXPECT_EQ(
      o.text(),
      "{\"data\":{\"z\":1.50},\"ok\":true,\"path\":\"C:\\\\a\\u003cb\\u003e\\u0026\\\"c\\\"\","
      "\"version\":3}\n");
  EXPECT_EQ(JsonObject().text(), "{}\n");
}

TEST(AppendJsonString, EscapesControlsAndReplacesInvalidUtf8) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", "\"plain\""},
      {std::string("a\x01\x1f\n\r\tb", 7), "\"a\\u0001\\u001f\\n\\r\\tb\""},
      {"\xC3\xA4", "\"\xC3\xA4\""},
      {"bad\xFFtail", "\"bad\\ufffdtail\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
      {"<>&", "\"\\u003c\\u003e\\u0026\""},
  };
  for (const Case& c : cases) {
    std::string out;
    appendJsonString(c.in, &out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(NamesMatch, IgnoresAsciiCaseOnly) {
  EXPECT_TRUE(namesMatch("baseVersion", "BASEVERSION"));
  EXPECT_TRUE(namesMatch("Data", "data"));
  EXPECT_FALSE(namesMatch("data", "datum"));
  EXPECT_FALSE(namesMatch("data", "data "));
}

}  // namespace
}  // namespace tavaro

// Differential check against an independent JSON parser: random token soup must be judged
// the same way, and what is accepted must mean the same after compacting and indenting.
namespace tavaro {
namespace {

TEST(IndentJsonInPieces, GivesWhatIndentJsonGivesInPiecesCutBetweenTokens) {
  const char* docs[] = {"{\"a\":[1,{}],\"b\":\"<&>\"}", "[]", "\"long string <&> \\u2028\"",
                        "[[[1,2],[3]],{\"k\":{\"l\":null}}]", "12345678901234567890123"};
  for (const char* doc : docs) {
    std::string whole;
    indentJson(doc, 1, &whole);
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{64}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(doc) + " in pieces of " + std::to_string(piece));
      std::vector<std::string> pieces;
      ASSERT_TRUE(indentJsonInPieces(doc, 1, piece, [&](std::string_view p) {
        pieces.emplace_back(p);
        return true;
      }));
      std::string joined;
      for (const std::string& p : pieces) joined += p;
      EXPECT_EQ(joined, whole);
      for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_GE(pieces[i].size(), piece);
    }
  }
  // A refused piece stops the indenting.
  int calls = 0;
  EXPECT_FALSE(indentJsonInPieces("[1,2,3,4,5,6]", 0, 1, [&](std::string_view) {
    ++calls;
    return calls < 2;
  }));
  EXPECT_EQ(calls, 2);
}

TEST(JsonTextAgainstReference, AgreesOnRandomDocuments) {
  const char* pieces[] = {"{",
                          "}",
                          "[",
                          "]",
                          ",",
                          ":",
                          "\"",
                          "\"k\"",
                          "\"v<&>\"",
                          "1",
                          "0",
                          "-",
                          ".",
                          "5e",
                          "E+",
                          "1.50",
                          "true",
                          "null",
                          "fals",
                          " ",
                          "\n",
                          "\\",
                          "\\n",
                          "\\\"",
                          "x",
                          "\xC3\xA4",
                          "\xE2\x80\xA8",
                          "\xFF",
                          "\t",
                          "          ",
                          "\n        \t  ",
                          "[                ]"};
  std::mt19937 rng(20270101);
  int accepted = 0;
  for (int n = 0; n < 40000; ++n) {
    std::string doc;
    int len = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < len; ++i) doc += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    bool ours = validateJson(doc).ok();
    bool theirs = nlohmann::json::accept(doc);
    ASSERT_EQ(ours, theirs) << "document: " << doc;
    if (!ours) continue;
    ++accepted;
    nlohmann::json want = nlohmann::json::parse(doc);
    std::string compact, indented;
    compactJson(doc, &compact);
    indentJson(doc, 0, &indented);
    ASSERT_EQ(nlohmann::json::parse(compact), want) << doc << " -> " << compact;
    ASSERT_EQ(nlohmann::json::parse(indented), want) << doc << " -> " << indented;
    // Indenting in pieces gives the same text; the members of an object holding the
    // document are cut out whole.
    std::string pieces;
    ASSERT_TRUE(indentJsonInPieces(doc, 0, 3, [&](std::string_view p) {
      pieces.append(p);
      return true;
    }));
    ASSERT_EQ(pieces, indented) << doc;
    std::string wrapped = "{\"data\":[0],\"x\":" + doc + ",\"Data\":" + doc + ",\"y\":{}}";
    std::vector<JsonMember> members;
    ASSERT_TRUE(validateJson(wrapped, &members).ok()) << wrapped;
    ASSERT_EQ(members.size(), 4u);
    ASSERT_EQ(members[2].value, std::string_view(doc).substr(doc.find_first_not_of(" \t\n\r"),
                                                             doc.find_last_not_of(" \t\n\r") + 1 -
                                                                 doc.find_first_not_of(" \t\n\r")));
  }
  EXPECT_GT(accepted, 500);  // the generator must reach the interesting cases
}

}  // namespace
}  // namespace tavaro
