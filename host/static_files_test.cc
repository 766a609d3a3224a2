/*
 * Tests path lookup and headers on a small made-up file set, then the extension table, and last
 * the set of files really built into the executable.
 */
#include "host/static_files.h"

#include <gtest/gtest.h>

#include <set>

namespace tavaro {
namespace {

// The arrays end in a NUL that is not content, so the sizes in `kFiles` are 8 and 6, one less than
// `sizeof` gives.
const unsigned char kIndex[] = "<p>i</p>";
const unsigned char kApp[] = "app();";
const EmbeddedFile kFiles[] = {{"index.html", kIndex, 8}, {"app.js", kApp, 6}};

// The 404 rows hold near misses of a file that exists: a slash too many at either end, or a folder
// in front. Unknown paths under /api/ get the same plain 404 here.
TEST(StaticFiles, ServesByExactName) {
  StaticFiles files(kFiles);
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* type;
  } cases[] = {
      {"/", 200, "<p>i</p>", "text/html; charset=utf-8"},
      {"/app.js", 200, "app();", "text/javascript; charset=utf-8"},
      {"/app.js/", 404, "404 page not found\n", "text/plain; charset=utf-8"},
      {"/api/hello/", 404, "404 page not found\n", "text/plain; charset=utf-8"},
      {"/api/unknown", 404, "404 page not found\n", "text/plain; charset=utf-8"},
      {"/missing.css", 404, "404 page not found\n", "text/plain; charset=utf-8"},
      {"//app.js", 404, "404 page not found\n", "text/plain; charset=utf-8"},
      {"/x/app.js", 404, "404 page not found\n", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    Response r = files.serve("GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.bodyText(), c.body) << c.path;
    EXPECT_EQ(r.headerValue("Content-Type"), c.type) << c.path;
    EXPECT_EQ(r.headerValue("Cache-Control"), "no-store") << c.path;
  }
  // `kFiles` does hold index.html, so this shows that the redirect comes before the lookup.
  Response r = files.serve("GET", "/index.html");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.headerValue("Location"), "/");
  EXPECT_EQ(r.headerValue("Cache-Control"), "no-store");
}

TEST(ContentTypeFor, KnowsTheClientsExtensions) {
  EXPECT_EQ(contentTypeFor("a.html"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeFor("a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeFor("a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(contentTypeFor("icon.svg"), "image/svg+xml");
  EXPECT_EQ(contentTypeFor("version.json"), "application/json");
  // Without a dot there is no extension, which leads to the general binary type.
  EXPECT_EQ(contentTypeFor("noext"), "application/octet-stream");
}

// The sets must be equal, so a client file added, renamed or dropped needs the same change in
// `want`. The size check catches a file that was built in empty.
TEST(EmbeddedFiles, HoldTheThirteenClientFiles) {
  std::set<std::string> names;
  for (const EmbeddedFile& f : embeddedFiles()) {
    names.insert(f.name);
    EXPECT_GT(f.size, 0u) << f.name;
  }
  std::set<std::string> want = {
      "index.html", "app.js",     "store.js",    "search.js",          "roles.js",
      "notify.js",  "account.js", "cleanup.js",  "firebase-config.js", "datenschutz.html",
      "style.css",  "icon.svg",   "version.json"};
  EXPECT_EQ(names, want);
}

}  // namespace
}  // namespace tavaro
