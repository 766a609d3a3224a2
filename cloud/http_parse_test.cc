/*
 * Tests readRequest on bytes in memory: complete requests come out with their fields split and
 * their body joined, broken or oversized ones give an error answer in the services' JSON shape,
 * and input that ends early gives neither.
 */
#include "http_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace tavaro::cloud {
namespace {

TEST(ReadRequest, GivesTheRequestAsTheServicesSeeIt) {
  // The chunks of 3 and 4 bytes join to the 7 of {"a":1}; the second request behind the last chunk
  // must leave the result untouched.
  auto r = readRequest(
      "PATCH /v1/a%2Fb?x=1&y=2 HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain\r\n"
      "Authorization: Bearer t\r\nOrigin: http://o\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\n{\"a\r\n4\r\n\":1}\r\n0\r\n\r\nGET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(r.request);
  EXPECT_FALSE(r.refusal);
  EXPECT_EQ(r.request->method, "PATCH");
  EXPECT_EQ(r.request->path, "/v1/a%2Fb");
  EXPECT_EQ(r.request->query, "x=1&y=2");
  EXPECT_EQ(r.request->contentType, "text/plain");
  EXPECT_EQ(r.request->authorization, "Bearer t");
  EXPECT_EQ(r.request->origin, "http://o");
  EXPECT_EQ(r.request->body, "{\"a\":1}");

  auto plain = readRequest("GET /x HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(plain.request);
  EXPECT_EQ(plain.request->body, "{}");
}

// The oversized header value alone has kMaxHeaderBytes characters, so the section as a whole
// exceeds the limit. The 413 case sends no body: the declared length is enough.
TEST(ReadRequest, RefusesBrokenHttpAndWaitsForTheRest) {
  const std::string h = "PATCH /d HTTP/1.1\r\nHost: h\r\n";
  struct Case {
    std::string bytes;
    int status;  // 0: neither a request nor a refusal (the bytes end early)
  } cases[] = {
      {"NOT HTTP\r\n\r\n", 400},
      {h + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {h + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {h + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {h + "Transfer-Encoding: gzip\r\n\r\n", 400},
      {h + "X: " + std::string(kMaxHeaderBytes, 'a') + "\r\n\r\n", 431},
      {h + "Content-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n", 413},
      {h + "Content-Length: 5\r\n\r\n{}", 0},
      {h + "X: 1", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    auto r = readRequest(c.bytes);
    EXPECT_FALSE(r.request) << c.bytes.substr(0, 80);
    if (c.status == 0) {
      EXPECT_FALSE(r.refusal) << c.bytes.substr(0, 80);
      continue;
    }
    ASSERT_TRUE(r.refusal) << c.bytes.substr(0, 80);
    EXPECT_EQ(r.refusal->status, c.status) << c.bytes.substr(0, 80);
    // The status must agree in the HTTP answer and in its JSON body.
    auto body = nlohmann::json::parse(r.refusal->body);
    EXPECT_EQ(body["error"]["code"], c.status);
  }
}

}  // namespace
}  // namespace tavaro::cloud
