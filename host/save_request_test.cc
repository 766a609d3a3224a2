/*
 * Checks both decoders against one table of bodies, so that they can't drift apart, and then the
 * reader's own duties: forming the `data` text on the way, stopping at a broken body, and decoding
 * on when the sink refuses. Each reader is driven as in use, with growing prefixes through
 * `advance` and then the whole body through `finish`.
 */
#include "host/save_request.h"

#include <gtest/gtest.h>

#include <string>

#include "host/json_text.h"

namespace tavaro {
namespace {

// `data` is compared as raw text: 1.50 must keep its last zero and the 23-digit number all its
// digits. `baseVersion` must be written as an integer, so 1e2 is refused although it equals 100.
// In refused rows the last three fields are only fillers.
struct Case {
  const char* body;
  bool ok;
  std::int64_t baseVersion;
  bool force;
  const char* data;
} const kCases[] = {
    {"{\"baseVersion\":3,\"force\":false,\"data\":{\"a\":1.50}}", true, 3, false, "{\"a\":1.50}"},
    {"{\"data\":null}", true, 0, false, "null"},
    {"{\"BASEVERSION\":2,\"Force\":true,\"DATA\":[1]}", true, 2, true, "[1]"},
    {"{\"data\":1,\"extra\":{\"x\":[]}}", true, 0, false, "1"},
    {"{\"baseVersion\":null,\"force\":null,\"data\":\"x\"}", true, 0, false, "\"x\""},
    {"{\"data\":1,\"data\":2}", true, 0, false, "2"},
    {"{\"baseVersion\":-1,\"data\":12345678901234567890123}", true, -1, false,
     "12345678901234567890123"},
    // Refused.
    {"{\"baseVersion\":1}", false, 0, false, ""},
    {"null", false, 0, false, ""},
    {"[{\"data\":1}]", false, 0, false, ""},
    {"\"data\"", false, 0, false, ""},
    {"{\"force\":\"true\",\"data\":1}", false, 0, false, ""},
    {"{\"force\":1,\"data\":1}", false, 0, false, ""},
    {"{\"baseVersion\":\"1\",\"data\":1}", false, 0, false, ""},
    {"{\"baseVersion\":1.5,\"data\":1}", false, 0, false, ""},
    {"{\"baseVersion\":1e2,\"data\":1}", false, 0, false, ""},
    {"{\"baseVersion\":99999999999999999999,\"data\":1}", false, 0, false, ""},
    {"{\"data\":1", false, 0, false, ""},
    {"", false, 0, false, ""},
    {"{\"data\":1} x", false, 0, false, ""},
};

TEST(DecodeSaveRequest, EdgeCases) {
  for (const Case& c : kCases) {
    SaveRequest r;
    bool ok = decodeSaveRequest(c.body, &r);
    EXPECT_EQ(ok, c.ok) << c.body;
    // After a refusal the request's fields are not compared, since decoding may have stopped
    // half-way.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(r.baseVersion, c.baseVersion) << c.body;
    EXPECT_EQ(r.force, c.force) << c.body;
    EXPECT_EQ(std::string(r.data), c.data) << c.body;
  }
}

// Feeds `body` to a reader in growing prefixes of `step` bytes, then finishes it.
bool readInSteps(SaveRequestReader* reader, std::string_view body, size_t step, SaveRequest* out) {
  // The first prefix is empty and the whole body is left to `finish`. With a step of 1000 these
  // short bodies get just the empty prefix, so `finish` has to do all the work.
  for (size_t k = 0; k < body.size(); k += step) reader->advance(body.substr(0, k));
  return reader->finish(body, out);
}

TEST(SaveRequestReader, DecodesAsDecodeSaveRequestAndFormsTheDataText) {
  for (const Case& c : kCases) {
    // A step of 1 cuts the body inside each name, number and literal.
    for (size_t step : {size_t{1}, size_t{4}, size_t{1000}}) {
      SCOPED_TRACE(std::string(c.body) + " in steps of " + std::to_string(step));
      std::string formed;
      SaveRequestReader reader(3, [&](std::string_view piece) {
        formed += piece;
        return true;
      });
      SaveRequest r;
      bool ok = readInSteps(&reader, c.body, step, &r);
      EXPECT_EQ(ok, c.ok);
      if (!ok) continue;
      EXPECT_EQ(r.baseVersion, c.baseVersion);
      EXPECT_EQ(r.force, c.force);
      EXPECT_EQ(std::string(r.data), c.data);
      std::string want;
      // Depth 1, because the value sits one level down in the data file.
      indentJson(r.data, 1, &want);
      // The one body with two data members forms the first; the last one counts.
      bool twice = std::string_view(c.body) == "{\"data\":1,\"data\":2}";
      EXPECT_EQ(reader.formedWhole(), !twice);
      if (!twice) EXPECT_EQ(formed, want);
    }
  }
}

TEST(SaveRequestReader, RefusesABodyHalfWayAndFormsNoMore) {
  std::string body = "{\"baseVersion\":1,\"data\":[";
  for (int k = 0; k < 1000; ++k) body += "{\"n\":" + std::to_string(k) + "},";
  // The prefix of `bad` bytes ends after a comma and can still become valid. The broken element
  // `{"n":x},` is 8 bytes long, so `bad + 8` takes it in whole.
  size_t bad = body.size();
  body += "{\"n\":x},";
  for (int k = 0; k < 1000; ++k) body += "{\"n\":" + std::to_string(k) + "},";
  body += "1]}";
  size_t formed = 0;
  size_t formedAtRefusal = 0;
  SaveRequestReader reader(64, [&](std::string_view piece) {
    formed += piece.size();
    return true;
  });
  reader.advance(std::string_view(body).substr(0, bad));
  EXPECT_FALSE(reader.refused());
  EXPECT_GT(formed, 0u) << "the valid start was formed while it arrived";
  reader.advance(std::string_view(body).substr(0, bad + 8));
  EXPECT_TRUE(reader.refused());
  formedAtRefusal = formed;
  // More input after the refusal must neither revive the reader nor reach the sink.
  reader.advance(body);
  SaveRequest r;
  EXPECT_FALSE(reader.finish(body, &r));
  EXPECT_EQ(formed, formedAtRefusal) << "text was formed after the body was refused";
}

TEST(SaveRequestReader, ASinkThatRefusesLeavesTheDecodingWhole) {
  // The sink refuses from its first piece on, yet the members must decode in full; only
  // `formedWhole` tells the caller that the text can't be used.
  SaveRequestReader reader(2, [](std::string_view) { return false; });
  SaveRequest r;
  ASSERT_TRUE(readInSteps(&reader, "{\"force\":true,\"data\":[1,2,3,4]}", 5, &r));
  EXPECT_TRUE(r.force);
  EXPECT_EQ(r.data, "[1,2,3,4]");
  EXPECT_FALSE(reader.formedWhole());
}

}  // namespace
}  // namespace tavaro
