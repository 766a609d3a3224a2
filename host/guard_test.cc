/*
 * Runs the guard over tables of header lists with the listening port fixed at 47831, then checks
 * the refusal responses and the host and port splitter the guard relies on. One table separates
 * allowed from forbidden requests, each guarded header appearing at most once; the other covers
 * repeated headers, which get a verdict of their own. Failure messages carry the headers or the
 * input, as the rows have no names.
 */
#include "host/guard.h"

#include <gtest/gtest.h>

namespace tavaro {
namespace {

// The guard looks at headers alone, so method and path are the same for every row.
Request withHeaders(std::vector<Header> headers) {
  Request r;
  r.method = "POST";
  r.path = "/api/quit";
  r.headers = std::move(headers);
  return r;
}

// Header names match in any letter case but values do not: "host" is found, "LOCALHOST" is
// refused. "[::1]:47831" splits properly and fails on its name, while "::1:47831" already fails to
// split. An empty Origin or Sec-Fetch-Site counts as present and is refused, unlike a missing one.
TEST(GuardRequest, ChecksHostOriginAndFetchSite) {
  struct Case {
    std::vector<Header> headers;
    bool allowed;
  } cases[] = {
      {{{"Host", "127.0.0.1:47831"}}, true},
      {{{"Host", "localhost:47831"}}, true},
      {{{"host", "localhost:47831"}}, true},
      // The Host's port is the host's own.
      {{{"host", "localhost:1"}}, false},
      {{{"Host", "127.0.0.1:47832"}}, false},
      {{{"Host", "127.0.0.1:047831"}}, false},
      {{{"Host", "127.0.0.1:"}}, false},
      {{{"Host", "127.0.0.1"}}, false},
      {{{"Host", "LOCALHOST:47831"}}, false},
      {{{"Host", "[::1]:47831"}}, false},
      {{{"Host", "evil.example:47831"}}, false},
      {{{"Host", "127.0.0.1.nip.io:47831"}}, false},
      {{{"Host", "::1:47831"}}, false},
      {{{"Host", ""}}, false},
      {{}, false},
      // Origin: the host's own, on its own port.
      {{{"Host", "127.0.0.1:47831"}, {"Origin", "http://127.0.0.1:47831"}}, true},
      {{{"Host", "127.0.0.1:47831"}, {"Origin", "http://localhost:47831"}}, true},
      {{{"Host", "127.0.0.1:47831"}, {"Origin", "http://127.0.0.1:47832"}}, false},
      {{{"Host", "127.0.0.1:47831"}, {"Origin", "https://127.0.0.1:47831"}}, false},
      {{{"Host", "127.0.0.1:47831"}, {"Origin", "http://evil.example"}}, false},
      {{{"Host", "127.0.0.1:47831"}, {"Origin", "null"}}, false},
      {{{"Host", "127.0.0.1:47831"}, {"Origin", ""}}, false},
      // Sec-Fetch-Site.
      {{{"Host", "127.0.0.1:47831"}, {"Sec-Fetch-Site", "same-origin"}}, true},
      {{{"Host", "127.0.0.1:47831"}, {"Sec-Fetch-Site", "none"}}, true},
      {{{"Host", "127.0.0.1:47831"}, {"Sec-Fetch-Site", "cross-site"}}, false},
      {{{"Host", "127.0.0.1:47831"}, {"Sec-Fetch-Site", "same-site"}}, false},
      {{{"Host", "127.0.0.1:47831"}, {"Sec-Fetch-Site", ""}}, false},
      {{{"Host", "127.0.0.1:47831"},
        {"Origin", "http://127.0.0.1:47831"},
        {"Sec-Fetch-Site", "cross-site"}},
       false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const Header& h : c.headers) shown += h.name + ": " + h.value + "; ";
    EXPECT_EQ(guardRequest(withHeaders(c.headers), 47831),
              c.allowed ? GuardVerdict::kAllow : GuardVerdict::kForbidden)
        << shown;
  }
}

// Host and HOST count as the same header. A wrong Host followed by the right one still gives
// kBadRequest, not kForbidden, because repetition is checked before any value.
TEST(GuardRequest, ARepeatedGuardedHeaderIsABadRequest) {
  const Header host{"Host", "127.0.0.1:47831"};
  const Header origin{"Origin", "http://127.0.0.1:47831"};
  const Header site{"Sec-Fetch-Site", "same-origin"};
  struct Case {
    std::vector<Header> headers;
    GuardVerdict verdict;
  } cases[] = {
      {{host, host}, GuardVerdict::kBadRequest},
      {{host, {"HOST", "evil.example:47831"}}, GuardVerdict::kBadRequest},
      {{{"Host", "evil.example:80"}, host}, GuardVerdict::kBadRequest},
      {{host, origin, {"origin", "http://evil.example"}}, GuardVerdict::kBadRequest},
      {{host, origin, origin}, GuardVerdict::kBadRequest},
      {{host, site, {"sec-fetch-site", "cross-site"}}, GuardVerdict::kBadRequest},
      {{host, site, site}, GuardVerdict::kBadRequest},
      // Other headers may repeat.
      {{host, origin, site, {"Accept", "a"}, {"Accept", "b"}}, GuardVerdict::kAllow},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const Header& h : c.headers) shown += h.name + ": " + h.value + "; ";
    EXPECT_EQ(guardRequest(withHeaders(c.headers), 47831), c.verdict) << shown;
  }
  Response r = badRequestResponse();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.headerValue("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, "bad request\n");
}

TEST(ForbiddenResponse, IsPlainText) {
  Response r = forbiddenResponse();
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.headerValue("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, "forbidden\n");
}

// A port separator is required, so "a" fails, but either side of it may be empty: "a:" and ":80"
// both succeed. A caller must therefore check the parts itself, as the guard does by comparing
// both. Brackets are removed from the host, and a bare "::1" is refused because its colons leave
// the port unclear.
TEST(SplitHostPort, SplitsLikeUrlHosts) {
  struct Case {
    const char* in;
    bool ok;
    const char* host;
    const char* port;
  } cases[] = {
      {"a:1", true, "a", "1"},      {"[::1]:80", true, "::1", "80"}, {"a:", true, "a", ""},
      {"a", false, "", ""},         {"::1", false, "", ""},          {"[::1]", false, "", ""},
      {"[::1]x:80", false, "", ""}, {":80", true, "", "80"},
  };
  for (const Case& c : cases) {
    std::string h, p;
    EXPECT_EQ(splitHostPort(c.in, &h, &p), c.ok) << c.in;
    // After a failed split the outputs are not compared, so their contents are left open.
    if (c.ok) {
      EXPECT_EQ(h, c.host) << c.in;
      EXPECT_EQ(p, c.port) << c.in;
    }
  }
}

}  // namespace
}  // namespace tavaro
