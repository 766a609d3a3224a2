/*
 * Checks the JSON text functions and the incremental checker, first with small hand-made cases and
 * then with random documents. The hand-made cases compare literal inputs with literal outputs, so
 * a change to any escape, blank or number spelling shows up as a text difference. The `JsonStream`
 * tests take `validateJson` and `indentJson` as the reference: a stream fed in growing prefixes
 * has to reach the same verdict, members and indented text. `feedInPieces`, `Picked` and
 * `pickingData` serve those tests. The last test brings in nlohmann::json as an outside judge of
 * validity and meaning.
 */
#include "host/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace tavaro {
namespace {

// The string with raw bytes holds a two-byte, a three-byte and a four-byte UTF-8 sequence. The
// three-byte one is U+2028, which JSON allows unescaped inside a string even though the writers
// escape it.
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

// The byte cases near the end cover different UTF-8 faults: C3 lacks its continuation byte, C0 AF
// is an overlong form of "/", and ED A0 80 encodes the surrogate U+D800. The tab case holds a real
// control character, which JSON permits in strings only as an escape.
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
  // Offsets count bytes from 0: "[" is 0, "1" is 1, "," is 2, the blank is 3 and "x" is 4.
  EXPECT_NE(s.message().find("offset 4"), std::string::npos) << s.message();
}

TEST(ValidateJson, HandlesDeepNestingWithoutRecursion) {
  std::string deep(5000, '[');
  deep += std::string(5000, ']');
  EXPECT_TRUE(validateJson(deep).ok());
  // One level above the limit. That exactly 10000 levels still pass is checked in the stream test
  // that cuts text anywhere.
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
    // A new string per case, so no result can contain text from the case before.
    std::string out;
    compactJson(c.in, &out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(IndentJson, IndentsByTwoBlanksAndKeepsEmptyContainers) {
  std::string out;
  // The value of "d" consists of structural characters inside a string; they must not cause line
  // breaks or change the depth.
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
  // At depth 1 the elements stand at level 2 (four blanks) and the closing bracket at level 1 (two
  // blanks). The opening bracket gets no indent, because it is meant to follow a member name on
  // the same line.
  EXPECT_EQ(out, "[\n    1,\n    2\n  ]");
}

TEST(ObjectMembers, SplitsTopLevelMembersInOrder) {
  std::vector<JsonMember> m;
  ASSERT_TRUE(
      objectMembers(" { \"a\" : [1, {\"x\": \"}\"}] , \"b\\u0041\":null, \"c\":\"s\" } ", &m));
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].name, "a");
  // Values are raw text: the blank after the comma stays, while the blanks around the value are
  // left out. They are views, valid here because the input is a string literal.
  EXPECT_EQ(m[0].value, "[1, {\"x\": \"}\"}]");
  EXPECT_EQ(m[1].name, "bA");
  EXPECT_EQ(m[1].value, "null");
  EXPECT_EQ(m[2].value, "\"s\"");
  // `m` still holds the three members of the first call, so a size of 3 and not 6 also shows that
  // a call replaces the old content.
  ASSERT_TRUE(objectMembers("{\"a\":{\"b\":1,\"c\":{}},\"d\":[{\"e\":2}],\"f\":{}}", &m));
  ASSERT_EQ(m.size(), 3u);  // members of nested objects are not top-level members
  EXPECT_EQ(m[0].value, "{\"b\":1,\"c\":{}}");
  EXPECT_EQ(m[1].value, "[{\"e\":2}]");
  EXPECT_EQ(m[2].name, "f");
  EXPECT_EQ(m[2].value, "{}");
  EXPECT_FALSE(objectMembers("{\"a\":1", &m));
  // A failed split must not leave the members of the previous call behind.
  EXPECT_TRUE(m.empty());
  EXPECT_FALSE(objectMembers("[1]", &m));
  EXPECT_TRUE(objectMembers("{}", &m));
  EXPECT_TRUE(m.empty());
}

TEST(DecodeJsonString, DecodesEscapesAndSurrogatePairs) {
  EXPECT_EQ(decodeJsonString("\"a\\n\\t\\\"\\\\\\/\""), "a\n\t\"\\/");
  // The pair d83d de00 joins to 0x10000 + (0x3d << 10) + 0x200 = U+1F600, which is F0 9F 98 80 in
  // UTF-8.
  EXPECT_EQ(decodeJsonString("\"\\u00e4\\ud83d\\ude00\""), "\xC3\xA4\xF0\x9F\x98\x80");
  // The half without a partner becomes U+FFFD (EF BF BD), and the character after it is kept.
  EXPECT_EQ(decodeJsonString("\"\\ud800x\""), "\xEF\xBF\xBDx");  // lone surrogate
}

TEST(JsonObject, WritesMembersInNameOrderWithEscapesAndALineFeed) {
  JsonObject o;
  // The `const char*` overload matters here: without it a string literal would convert to bool,
  // since that standard conversion ranks above the one to std::string. The members are set out of
  // name order on purpose of the check, and the raw value must lose its blanks but keep 1.50.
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
  // A trailing blank counts as a difference; names are not trimmed.
  EXPECT_FALSE(namesMatch("data", "data "));
}

}  // namespace
}  // namespace tavaro

// Differential check against an independent JSON parser: random token soup must be judged
// the same way, and what is accepted must mean the same after compacting and indenting.
namespace tavaro {
namespace {

// The sizes run from 1 byte, where pieces are handed over as early as possible, to 1 MiB, which
// exceeds each of these documents and so gives a single piece.
TEST(IndentJsonInPieces, GivesWhatIndentJsonGivesInPiecesCutBetweenTokens) {
  const char* docs[] = {"{\"a\":[1,{}],\"b\":\"<&>\"}", "[]", "\"long string <&> \\u2028\"",
                        "[[[1,2],[3]],{\"k\":{\"l\":null}}]", "12345678901234567890123"};
  for (const char* doc : docs) {
    std::string whole;
    indentJson(doc, 1, &whole);
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{5}, std::size_t{64}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(doc) + " in pieces of " + std::to_string(piece));
      std::vector<std::string> pieces;
      ASSERT_TRUE(indentJsonInPieces(doc, 1, piece, [&](std::string_view p) {
        // Copied into an owned string, so the later checks do not depend on the view outliving the
        // call.
        pieces.emplace_back(p);
        return true;
      }));
      std::string joined;
      for (const std::string& p : pieces) joined += p;
      EXPECT_EQ(joined, whole);
      // The last piece is exempt, as it holds whatever is left. Writing `i + 1 < size()` avoids
      // the unsigned wrap that `size() - 1` would have for an empty list.
      for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_GE(pieces[i].size(), piece);
    }
  }
  // A refused piece stops the indenting.
  int calls = 0;
  // The sink accepts the first piece and refuses the second. Exactly two calls then prove that
  // nothing is handed over after a refusal.
  EXPECT_FALSE(indentJsonInPieces("[1,2,3,4,5,6]", 0, 1, [&](std::string_view) {
    ++calls;
    return calls < 2;
  }));
  EXPECT_EQ(calls, 2);
}

// Feeds `text` to `stream` in growing prefixes cut at `cuts` (ascending), then finishes it.
bool feedInPieces(JsonStream* stream, std::string_view text, const std::vector<size_t>& cuts) {
  // Each call passes the prefix from byte 0, not just the new bytes, as `advance` requires.
  for (size_t cut : cuts) stream->advance(text.substr(0, cut));
  // The last cut may lie before the end; `finish` then also deals with the remaining bytes.
  return stream->finish(text);
}

// What a stream that indents the members named "data" hands over, joined.
struct Picked {
  // Kept apart and not joined at once, so that the size of single pieces can be checked too.
  std::vector<std::string> pieces;
  // The names offered to the pick function, including those it turned down.
  std::vector<std::string> names;
  std::string joined() const {
    std::string all;
    for (const std::string& p : pieces) all += p;
    return all;
  }
};

// `JsonStream` can be neither copied nor moved; returning it works because C++17 builds the
// returned temporary directly in the caller's variable, so keep this a single return expression.
// Both lambdas hold the pointer `out`, so the `Picked` has to outlive the stream.
JsonStream pickingData(Picked* out, size_t piece) {
  return JsonStream(
      [out](std::string_view name) {
        out->names.emplace_back(name);
        // An exact comparison: "Data" is not picked here. The random test relies on that.
        return name == "data";
      },
      [out](std::string_view p) {
        out->pieces.emplace_back(p);
        return true;
      },
      piece);
}

TEST(JsonStream, JudgesTextCutAnywhereAsValidateJsonJudgesItWhole) {
  const char* cases[] = {
      "null", " true ", "-0", "1.50", "-1.5e+10", "2E-3", "12345678901234567890123",
      "\"a\\\"b\\\\c\\/\\b\\u00e9\"", "\"\xC3\xA4\xE2\x80\xA8\xF0\x9F\x98\x80\"", "[]", "{ }",
      "[1,[2,[3]]]", "{\"a\":{\"b\":[]},\"c\":null}", "\n\t{ }\r\n",
      // and refused ones
      "", "   ", "nul", "tru", "truex", "01", "1.", ".5", "1e", "1e+", "+1", "-", "[1,]",
      "{\"a\":1,}", "{\"a\"}", "{a:1}", "[1 2]", "{} {}", "\"unterminated", "\"bad \\x\"",
      "\"\\u12G4\"", "\"\\u12\"", "\"tab\tinside\"", "\"\xC3\"", "\"\xC3x\"", "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\xFF", "[", "{\"a\":", "'single'", "NaN", "[1}",
      "{\"a\":1]", "]"};
  for (const char* c : cases) {
    std::string text = c;
    bool want = validateJson(text).ok();
    JsonStream whole;
    EXPECT_EQ(whole.finish(text), want) << text;
    // Cut after every byte.
    std::vector<size_t> everyByte;
    // Runs up to and including the full size. For "null" the prefixes have 0, 1, 2, 3 and 4 bytes,
    // so both an empty start and a `finish` that brings no new bytes are covered.
    for (size_t k = 0; k <= text.size(); ++k) everyByte.push_back(k);
    JsonStream bytewise;
    EXPECT_EQ(feedInPieces(&bytewise, text, everyByte), want) << "byte by byte: " << text;
  }
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  JsonStream atLimit;
  EXPECT_TRUE(atLimit.finish(deep));
  std::string tooDeep = std::string(10001, '[') + std::string(10001, ']');
  JsonStream overLimit;
  // Only the opening brackets are fed; the 10001st must already settle the verdict without any
  // closing bracket.
  overLimit.advance(std::string_view(tooDeep).substr(0, 10001));
  EXPECT_TRUE(overLimit.failed()) << "refused as soon as the limit is passed";
  EXPECT_FALSE(overLimit.finish(tooDeep));
}

TEST(JsonStream, RefusesAsSoonAsTheTextCannotBeValid) {
  JsonStream s;
  std::string text = "{\"data\":[1,2,\"drei\"],\"x\":tru";
  s.advance(text);
  EXPECT_FALSE(s.failed()) << "\"tru\" may still become true";
  // Appending may move the string to another buffer. The stream must therefore carry positions,
  // not pointers, from one call to the next.
  text += "x, \"rest\": [1, 2, 3]}";
  s.advance(text);
  EXPECT_TRUE(s.failed());
  EXPECT_FALSE(s.finish(text));
  // "data" was complete before the fault, yet no members may be reported for an invalid text.
  EXPECT_TRUE(s.members().empty());
}

TEST(JsonStream, IndentsThePickedMembersAsIndentJsonInPiecesOfTheGivenSize) {
  std::string data =
      "{ \"teams\" : [ {\"name\":\"A<&>\", \"days\":{}, \"n\":[1.50,-2e3,true,null]},"
      "{\"note\":\"line\xE2\x80\xA8para\xE2\x80\xA9 \\\"q\\\" \\u003c\"} ], \"e\":[ ] }";
  // "Data" tests a pick that ignores case, and the "data" nested in "x" must not be offered, since
  // it is not a top-level member.
  std::string text = "{\"baseVersion\":3, \"Data\" : " + data + " , \"x\":{\"data\":1}}";
  std::string want;
  indentJson(data, 1, &want);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{1} << 20}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Picked got;
    JsonStream s(
        [&](std::string_view name) {
          got.names.emplace_back(name);
          return namesMatch(name, "data");
        },
        [&](std::string_view p) {
          got.pieces.emplace_back(p);
          return true;
        },
        piece);
    std::vector<size_t> cuts;
    // Steps of three bytes are shorter than many of the tokens, so cuts fall inside names and
    // strings.
    for (size_t k = 0; k < text.size(); k += 3) cuts.push_back(k);
    ASSERT_TRUE(feedInPieces(&s, text, cuts));
    EXPECT_EQ(got.joined(), want);
    for (size_t k = 0; k + 1 < got.pieces.size(); ++k) EXPECT_GE(got.pieces[k].size(), piece);
    EXPECT_EQ(got.names, (std::vector<std::string>{"baseVersion", "Data", "x"}))
        << "only top-level members are offered";
    ASSERT_EQ(s.members().size(), 3u);
    EXPECT_EQ(s.members()[1].name, "Data");
    // The member is the raw input value without the blanks around it; picking it for indenting
    // does not change what `members()` shows.
    EXPECT_EQ(s.members()[1].value, data);
    EXPECT_EQ(s.members()[2].value, "{\"data\":1}");
  }
}

TEST(JsonStream, IndentsDeepNestingAndLongStringsAcrossPieces) {
  std::string longString = "\"";
  // Gives about 100 kB of text. Every 97th step adds <, &, > and U+2028, six bytes that grow to
  // four escapes of six characters, so the output outruns the input at scattered places.
  for (int k = 0; k < 20000; ++k) longString += k % 97 == 0 ? "<&>\xE2\x80\xA8" : "abc\xC3\xA4";
  longString += "\"";
  // Both nested documents are 9999 levels deep, in the second one 9996 arrays plus an object, an
  // array and an empty object. The enclosing object below makes it 10000, exactly the limit.
  const std::string docs[] = {
      std::string(9999, '[') + std::string(9999, ']'),
      std::string(9996, '[') + "{\"k\":[1,{}]}" + std::string(9996, ']'),
      longString,
      "[" + longString + "," + longString + "]",
  };
  for (const std::string& doc : docs) {
    std::string want;
    indentJson(doc, 1, &want);
    std::string text = "{\"data\":" + doc + "}";
    ASSERT_TRUE(validateJson(text).ok());
    for (size_t piece : {size_t{1}, size_t{4096}}) {
      Picked got;
      JsonStream s = pickingData(&got, piece);
      std::vector<size_t> cuts;
      for (size_t k = 0; k < text.size(); k += 1000) cuts.push_back(k);
      // Only the first 40 characters go into the message, as the documents are very long.
      ASSERT_TRUE(feedInPieces(&s, text, cuts)) << doc.substr(0, 40);
      EXPECT_EQ(got.joined(), want) << doc.substr(0, 40) << " in pieces of " << piece;
    }
  }
}

TEST(JsonStream, ASinkThatRefusesStopsTheIndentingButNotTheCheck) {
  int calls = 0;
  JsonStream s([](std::string_view) { return true; },
               [&](std::string_view) {
                 ++calls;
                 return false;
               },
               4);
  std::string ok = "{\"data\":[1,2,3,4,5,6,7,8],\"more\":[9,10,11]}";
  EXPECT_TRUE(s.finish(ok));
  // The indented array would fill many pieces of 4 bytes, so a single call shows that the sink is
  // left alone after its refusal.
  EXPECT_EQ(calls, 1);
  JsonStream bad([](std::string_view) { return true; }, [](std::string_view) { return false; }, 4);
  // The fault lies in "more", after the point of refusal; it is found only if the check goes on.
  EXPECT_FALSE(bad.finish("{\"data\":[1,2,3,4,5,6,7,8],\"more\":[9,10,}"));
}

TEST(JsonTextAgainstReference, AgreesOnRandomDocuments) {
  // Fragments as well as whole tokens: "-", ".", "5e" and "E+" can join with digits to numbers,
  // and a lone quote turns the fragments after it into string content. FF is invalid UTF-8
  // wherever it lands.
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
  // The fixed seed repeats the same documents in every run. The standard defines the output of
  // mt19937 exactly, and plain `%` keeps the sequence equal across standard libraries, which its
  // distributions would not guarantee.
  std::mt19937 rng(20270101);
  int accepted = 0;
  for (int n = 0; n < 40000; ++n) {
    std::string doc;
    int len = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < len; ++i) doc += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    bool ours = validateJson(doc).ok();
    // `accept` reports the verdict as a bool and does not throw on invalid text.
    bool theirs = nlohmann::json::accept(doc);
    ASSERT_EQ(ours, theirs) << "document: " << doc;
    {
      // The stream judges the document cut anywhere as the whole is judged, and indents it
      // as indentJson does when it is the picked member of an object.
      std::vector<size_t> cuts;
      // Starts at 0, 1 or 2 and moves on by 1 to 4 bytes, so the first prefix may be empty.
      for (size_t k = rng() % 3; k < doc.size(); k += 1 + rng() % 4) cuts.push_back(k);
      JsonStream alone;
      ASSERT_EQ(feedInPieces(&alone, doc, cuts), ours) << "document: " << doc;
      std::string member = "{\"data\":" + doc + "}";
      Picked picked;
      JsonStream stream = pickingData(&picked, 1 + rng() % 8);
      // The cuts were made for `doc`, which is nine bytes shorter than `member`, so they all lie
      // inside it and `finish` brings the rest. This `accepted` hides the outer counter until the
      // block ends.
      bool accepted = feedInPieces(&stream, member, cuts);
      ASSERT_EQ(accepted, ours) << "as a member: " << member;
      if (accepted) {
        std::string want;
        // Depth 1, the level at which the stream indents a top-level member's value.
        indentJson(doc, 1, &want);
        ASSERT_EQ(picked.joined(), want) << "document: " << doc;
      }
    }
    // The functions called below expect valid JSON, so refused documents end here.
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
    // The document appears twice, as a middle member and under "Data", which differs from the
    // picked name only in case.
    std::string wrapped = "{\"data\":[0],\"x\":" + doc + ",\"Data\":" + doc + ",\"y\":{}}";
    std::vector<JsonMember> members;
    ASSERT_TRUE(validateJson(wrapped, &members).ok()) << wrapped;
    // A stream fed the wrapped text in random cuts picks "data" and its members agree.
    std::vector<size_t> cuts;
    for (size_t k = rng() % 5; k < wrapped.size(); k += 1 + rng() % 9) cuts.push_back(k);
    Picked picked;
    JsonStream stream = pickingData(&picked, 1 + rng() % 16);
    ASSERT_TRUE(feedInPieces(&stream, wrapped, cuts)) << wrapped;
    std::string zero;
    indentJson("[0]", 1, &zero);
    // Only the first member may be indented, as "[", a line with four blanks and 0, then two
    // blanks and "]". Had "Data" been picked as well, its text would follow.
    ASSERT_EQ(picked.joined(), zero) << wrapped;
    // Equal sizes are asserted first, so the loop cannot index past the end of the stream's
    // members.
    ASSERT_EQ(stream.members().size(), members.size());
    for (size_t k = 0; k < members.size(); ++k) {
      ASSERT_EQ(stream.members()[k].name, members[k].name);
      ASSERT_EQ(stream.members()[k].value, members[k].value);
    }
    ASSERT_EQ(members.size(), 4u);
    // The value must be `doc` without its outer whitespace. For " 1 " the first and last other
    // characters are both at 1, giving a length of 1 + 1 - 1 = 1. An accepted document has such a
    // character, so neither search returns npos.
    ASSERT_EQ(members[2].value, std::string_view(doc).substr(doc.find_first_not_of(" \t\n\r"),
                                                             doc.find_last_not_of(" \t\n\r") + 1 -
                                                                 doc.find_first_not_of(" \t\n\r")));
  }
  // Without this floor the test could pass while nearly every document was refused and the checks
  // after `continue` hardly ran.
  EXPECT_GT(accepted, 500);  // the generator must reach the interesting cases
}

}  // namespace
}  // namespace tavaro
