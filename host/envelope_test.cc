/*
 * Pins how an envelope (version, saved time, data) becomes JSON text, is parsed back, and travels
 * through files. The pure functions run on literal strings, mostly in case tables. The file
 * functions run against a FakeEnv, whose maps a test fills beforehand and inspects afterwards.
 * Since encodeEnvelope's layout is fixed against literals first, the file tests can use its output
 * as their expected contents. Writes go to path + ".tmp" and are then renamed onto path, so
 * several tests look at both names.
 */
#include "host/envelope.h"

#include <gtest/gtest.h>

#include "host/fake_env.h"
#include "host/json_text.h"

namespace tavaro {
namespace {

TEST(EncodeEnvelope, WritesTheFileForm) {
  std::string text = encodeEnvelope(7, "2027-01-01T12:00:00+01:00",
                                    "{\"teams\":[{\"n\":\"A<&>\",\"q\":1.50}],\"e\":{}, "
                                    "\"big\":12345678901234567890123,\"s\":\"\xE2\x80\xA9\"}");
  EXPECT_EQ(text,
            "{\n"
            "  \"version\": 7,\n"
            "  \"saved\": \"2027-01-01T12:00:00+01:00\",\n"
            "  \"data\": {\n"
            "    \"teams\": [\n"
            "      {\n"
            "        \"n\": \"A\\u003c\\u0026\\u003e\",\n"
            "        \"q\": 1.50\n"
            "      }\n"
            "    ],\n"
            "    \"e\": {},\n"
            "    \"big\": 12345678901234567890123,\n"
            "    \"s\": \"\\u2029\"\n"
            "  }\n"
            "}");
}

// Empty data would leave the member without a value, so the word null is written to keep the text
// valid JSON.
TEST(EncodeEnvelope, WritesNullForMissingData) {
  EXPECT_EQ(encodeEnvelope(0, "", ""),
            "{\n  \"version\": 0,\n  \"saved\": \"\",\n  \"data\": null\n}");
  EXPECT_EQ(encodeEnvelope(1, "", "\"x\""),
            "{\n  \"version\": 1,\n  \"saved\": \"\",\n  \"data\": \"x\"\n}");
}

// Member names match in any letter case, unknown members are skipped, and the last duplicate wins.
// Absent data gives "" while an explicit null gives "null", so the two stay distinguishable.
TEST(DecodeEnvelope, ReadsLeniently) {
  struct Case {
    const char* text;
    bool ok;
    // These three are expected even when ok is false: a version of "2" fails and stays 0, yet
    // saved and data of the same text are still filled in.
    std::int64_t version;
    const char* saved;
    const char* data;
  } cases[] = {
      {"{\"version\":3,\"saved\":\"s\",\"data\":{\"a\":1}}", true, 3, "s", "{\"a\":1}"},
      {"{\"VERSION\":4,\"Saved\":\"t\",\"DaTa\":[1.50]}", true, 4, "t", "[1.50]"},
      {"{\"other\":1,\"data\":null}", true, 0, "", "null"},
      {"{}", true, 0, "", ""},
      {"null", true, 0, "", ""},
      {"{\"version\":1,\"version\":2}", true, 2, "", ""},
      {"{\"version\":-9223372036854775808}", true, INT64_MIN, "", ""},
      // Wrong types: the rest is still decoded.
      {"{\"version\":\"2\",\"saved\":\"s\",\"data\":5}", false, 0, "s", "5"},
      {"{\"version\":1.5,\"data\":true}", false, 0, "", "true"},
      {"{\"version\":9223372036854775808}", false, 0, "", ""},
      {"{\"version\":2,\"saved\":3}", false, 2, "", ""},
      {"[1,2]", false, 0, "", ""},
      // Not JSON: all defaults.
      {"{\"version\":5,", false, 0, "", ""},
      {"", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    // A new Envelope per case, so an expected default cannot be a leftover of the row before.
    Envelope e;
    Status s = decodeEnvelope(c.text, &e);
    EXPECT_EQ(s.ok(), c.ok) << c.text << " " << s.message();
    EXPECT_EQ(e.version, c.version) << c.text;
    EXPECT_EQ(e.saved, c.saved) << c.text;
    EXPECT_EQ(e.data, c.data) << c.text;
  }
}

// Encoding indents the data, so it is compacted again before the comparison. The tokens are ones a
// parse into double and back would alter, such as 1.50 and -0.0e+0, plus an escape that must not
// turn into the letter itself.
TEST(EncodeDecode, RoundTripKeepsEveryToken) {
  const char* data = "{\"a\":1.50,\"b\":12345678901234567890123,\"c\":-0.0e+0,\"d\":\"\\u00e9\"}";
  Envelope e;
  ASSERT_TRUE(decodeEnvelope(encodeEnvelope(9, "x", data), &e).ok());
  std::string compact;
  compactJson(e.data, &compact);
  EXPECT_EQ(compact, data);
  EXPECT_EQ(e.version, 9);
}

// The last field is the offset from UTC in seconds; the clock fields are already local and are not
// shifted. Minus 19800 must give -05:30, so hours and minutes come from the magnitude (rounding
// down would give -6 hours), and 20700 = 5 * 3600 + 45 * 60 gives +05:45.
TEST(FormatSaved, WritesRfc3339WithOffsetOrZ) {
  struct Case {
    LocalTime t;
    const char* want;
  } cases[] = {
      {{2027, 1, 2, 3, 4, 5, 0}, "2027-01-02T03:04:05Z"},
      {{2027, 12, 31, 23, 59, 59, 3600}, "2027-12-31T23:59:59+01:00"},
      {{2027, 6, 1, 0, 0, 0, 7200}, "2027-06-01T00:00:00+02:00"},
      {{2027, 6, 1, 0, 0, 0, -(5 * 3600 + 30 * 60)}, "2027-06-01T00:00:00-05:30"},
      {{2027, 6, 1, 0, 0, 0, 20700}, "2027-06-01T00:00:00+05:45"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatSaved(c.t), c.want);
}

TEST(DecodeInt64, AcceptsOnlyIntegersInRange) {
  std::int64_t v = 0;
  EXPECT_TRUE(decodeInt64("0", &v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(decodeInt64("-42", &v));
  EXPECT_EQ(v, -42);
  EXPECT_TRUE(decodeInt64("9223372036854775807", &v));
  EXPECT_EQ(v, INT64_MAX);
  // 1e2 is refused although its value is whole, because the spelling counts. The two long numbers
  // lie one beyond either end of the range.
  for (const char* bad :
       {"", "-", "1.0", "1e2", "9223372036854775808", "-9223372036854775809", "\"1\"", "true"}) {
    EXPECT_FALSE(decodeInt64(bad, &v)) << bad;
  }
}

class EnvelopeFileTest : public ::testing::Test {
 protected:
  // FakeEnv refuses to write a file whose parent folder is not in dirs. Each test gets its own
  // fixture, so files and fault sets start empty.
  void SetUp() override { env.dirs.insert("/d"); }
  FakeEnv env;
  const std::string path = "/d/anwesenheit-daten.json";
};

TEST_F(EnvelopeFileTest, MissingFileIsVersionZeroWithNullData) {
  Envelope e;
  // A value other than the expected 0 shows that reading resets the caller's envelope.
  e.version = 5;
  ASSERT_TRUE(readEnvelope(&env, path, &e).ok());
  EXPECT_EQ(e.version, 0);
  EXPECT_EQ(e.saved, "");
  EXPECT_EQ(e.data, "null");
}

TEST_F(EnvelopeFileTest, UnreadableAndDamagedFilesGiveErrors) {
  env.files[path] = "{\"version\":3";
  Envelope e;
  Status s = readEnvelope(&env, path, &e);
  // rfind with position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(s.message().rfind("Datendatei ist beschädigt: ", 0), 0u) << s.message();

  env.files[path] = "{\"version\":3,\"saved\":1}";
  s = readEnvelope(&env, path, &e);
  EXPECT_EQ(s.message().rfind("Datendatei ist beschädigt: ", 0), 0u) << s.message();
  EXPECT_EQ(e.version, 3);  // as far as it could be read

  // The file's text is still in the map, but the fake checks this set first. A failed read must
  // not be reported as damage, and version 3 from the previous read must be gone.
  env.unreadable.insert(path);
  s = readEnvelope(&env, path, &e);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message().find("beschädigt"), std::string::npos);
  EXPECT_EQ(e.version, 0);
}

// data() gives the value exactly as spelled in the file, inner spaces and line feeds included,
// while envelope.data stays empty.
TEST_F(EnvelopeFileTest, ReadingKeepsTheBytesAndPointsAtTheDataMember) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    bool unreadable;
    // Two flags, because an unreadable file exists without having been read. Damaged JSON counts
    // as read: its bytes are kept in text and the error is in status.
    bool exists, read;
    std::int64_t version;
    const char* data;
    const char* errorPrefix;  // empty: no error
  };
  const Case cases[] = {
      {"missing", nullptr, false, false, false, 0, "", ""},
      {"unreadable", "{}", true, true, false, 0, "", "read"},
      {"plain", "{\n  \"version\": 4,\n  \"data\": [ 1.50 ,\n 2 ]\n}", false, true, true, 4,
       "[ 1.50 ,\n 2 ]", ""},
      {"last data counts", "{\"data\":1,\"VERSION\":2,\"Data\":{\"a\":null}}", false, true, true, 2,
       "{\"a\":null}", ""},
      {"no data member", "{\"version\":7}", false, true, true, 7, "", ""},
      {"wrong shape keeps what it read", "{\"version\":3,\"data\":\"x\",\"saved\":5}", false, true,
       true, 3, "\"x\"", "Datendatei ist beschädigt: "},
      {"not JSON", "{\"version\":3,\"data\":", false, true, true, 0, "",
       "Datendatei ist beschädigt: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one env, so the file and fault of the row before are removed first.
    env.files.erase(path);
    env.unreadable.clear();
    if (c.text != nullptr) env.files[path] = c.text;
    if (c.unreadable) env.unreadable.insert(path);
    EnvelopeFile f;
    readEnvelopeFile(&env, path, &f);
    EXPECT_EQ(f.exists, c.exists);
    EXPECT_EQ(f.read, c.read);
    EXPECT_EQ(f.text, c.read ? std::string(c.text) : std::string());
    EXPECT_EQ(f.envelope.version, c.version);
    EXPECT_EQ(f.envelope.data, "");
    EXPECT_EQ(f.data(), c.data);
    if (*c.errorPrefix == '\0') {
      EXPECT_TRUE(f.status.ok()) << f.status.message();
    } else {
      EXPECT_EQ(f.status.message().rfind(c.errorPrefix, 0), 0u) << f.status.message();
    }
    // readEnvelope gives the same, with `data` copied ("null" for a missing file).
    Envelope e;
    Status s = readEnvelope(&env, path, &e);
    EXPECT_EQ(s.ok(), f.status.ok());
    EXPECT_EQ(e.version, c.version);
    EXPECT_EQ(e.data, c.text == nullptr ? "null" : c.data);
  }
}

TEST_F(EnvelopeFileTest, WriteGoesThroughAFlushedTemporaryFile) {
  ASSERT_TRUE(writeEnvelope(&env, path, 1, "s", "[1]").ok());
  EXPECT_EQ(env.files.at(path), encodeEnvelope(1, "s", "[1]"));
  EXPECT_EQ(env.files.count(path + ".tmp"), 0u);
  // A single durable write, under the temporary name, shows that the bytes were flushed before the
  // rename put them at path.
  ASSERT_EQ(env.durableWrites.size(), 1u);
  EXPECT_EQ(env.durableWrites[0], path + ".tmp");
  Envelope e;
  ASSERT_TRUE(readEnvelope(&env, path, &e).ok());
  EXPECT_EQ(e.version, 1);
  // The value comes back with the indentation it has in the file: one level deep, so the element
  // has four spaces and the closing bracket two.
  EXPECT_EQ(e.data, "[\n    1\n  ]");
}

TEST_F(EnvelopeFileTest, StagingWritesTheFileInPiecesAndCommittingPutsItInPlace) {
  std::string big = "[";
  // Builds ["<0>","<1>",...], about 2.1 million bytes. Each angle bracket grows to a six-byte
  // escape, so the written file is larger still.
  for (int i = 0; i < 200000; ++i) big += (i ? ",\"<" : "\"<") + std::to_string(i) + ">\"";
  big += "]";
  struct Case {
    std::int64_t version;
    std::string saved;
    std::string data;
  };
  const Case cases[] = {
      {1, "2027-01-02T03:04:05+01:00", "{\"a\":[1.50,{}],\"b\":\"<\\u2028>\"}"},
      {INT64_MIN, "", "null"},
      {42, std::string(200, 'x'), "[12345678901234567890123]"},
      {7, "s", ""},  // no data: null
      {8, "s", big},  // larger than one piece
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.substr(0, 40));
    // Both records accumulate across rows, and the checks below are about this row's writes.
    env.durableWrites.clear();
    env.pieces.clear();
    StagedEnvelope staged;
    ASSERT_TRUE(stageEnvelope(&env, path, c.version, c.saved, c.data, &staged).ok());
    // Between the two calls the temporary file already holds the whole text, and flushing it is
    // left to the commit.
    EXPECT_EQ(env.files.at(path + ".tmp"), encodeEnvelope(c.version, c.saved, c.data));
    EXPECT_TRUE(env.durableWrites.empty()) << "flushed before the commit";
    ASSERT_TRUE(commitEnvelope(&env, path, &staged).ok());
    EXPECT_EQ(env.files.at(path), encodeEnvelope(c.version, c.saved, c.data));
    EXPECT_EQ(env.files.count(path + ".tmp"), 0u);
    EXPECT_EQ(env.durableWrites, std::vector<std::string>{path + ".tmp"});
    // Small envelopes may go out in few appends, so the count is checked for data longer than two
    // pieces.
    if (c.data.size() > 2 * kEnvelopePiece) {
      EXPECT_GT(env.pieces[path + ".tmp"], 4) << "a large file was not written piece by piece";
    }
  }
}

TEST_F(EnvelopeFileTest, FailedWriteOrRenameLeavesTheOldFile) {
  env.files[path] = "old";
  // First the write to the temporary file fails, further down the rename does. The fake keys
  // failRename by the target, hence path without the suffix there.
  env.unwritable.insert(path + ".tmp");
  EXPECT_FALSE(writeEnvelope(&env, path, 2, "s", "1").ok());
  EXPECT_EQ(env.files.at(path), "old");

  env.unwritable.clear();
  env.failRename.insert(path);
  EXPECT_FALSE(writeEnvelope(&env, path, 2, "s", "1").ok());
  EXPECT_EQ(env.files.at(path), "old");
  EXPECT_EQ(env.files.count(path + ".tmp"), 1u);  // the temporary file remains
}

}  // namespace
}  // namespace tavaro
