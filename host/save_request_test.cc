#include "host/save_request.h"

#include <gtest/gtest.h>

#include <string>

#include "host/json_text.h"

namespace tavaro {
namespace {

TEST(DecodeSaveRequest, EdgeCases) {
  struct Case {
    const char* body;
    bool ok;
    std::int64_t baseVersion;
    bool force;
    const char* data;
  } cases[] = {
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
  for (const Case& c : cases) {
    SaveRequest r;
    bool ok = decodeSaveRequest(c.body, &r);
    EXPECT_EQ(ok, c.ok) << c.body;
    if (!ok || !c.ok) continue;
    EXPECT_EQ(r.baseVersion, c.baseVersion) << c.body;
    EXPECT_EQ(r.force, c.force) << c.body;
    EXPECT_EQ(std::string(r.data), c.data) << c.body;
  }
}

}  // namespace
}  // namespace tavaro
