/*
 * Turns a request path into a file under one folder and answers with its contents. get decodes the
 * path, checks its segments as text, then resolves it on the disk and compares the result with the
 * folder's own path. A refused path and a missing file give the same 404 page. Files are read anew
 * for each request, so a changed file shows without a restart.
 */
#include "site.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavaro::cloud {

namespace fs = std::filesystem;

namespace {

HttpResponse notFoundPage() {
  HttpResponse r;
  r.status = 404;
  r.contentType = "text/html; charset=utf-8";
  r.body =
      "<!doctype html><meta charset=\"utf-8\"><title>Nicht gefunden</title>"
      "<p>Diese Seite gibt es nicht.</p>\n";
  return r;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string contentTypeFor(std::string_view name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".zip", "application/zip"},
      {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
      {".woff2", "font/woff2"}};
  // The comparison is case-sensitive, so logo.PNG falls through to application/octet-stream.
  for (const auto& [ext, type] : kTypes) {
    if (endsWith(name, ext)) return type;
  }
  return "application/octet-stream";
}

Site::Site(std::string root) : root_(std::move(root)) {}

HttpResponse Site::get(std::string_view rawPath) const {
  // Decoding comes before the checks, so that they judge the name the file system will see: %2e%2e
  // is tested as two dots.
  auto decoded = percentDecode(rawPath, false);
  if (!decoded || decoded->empty() || (*decoded)[0] != '/') return notFoundPage();
  std::string rel = decoded->substr(1);
  if (rel.empty() || rel.back() == '/') rel += "index.html";
  if (root_.empty()) {
    if (rel == "index.html") {
      HttpResponse r;
      r.contentType = "text/plain; charset=utf-8";
      r.body = "tavaro-cloud läuft. Es ist keine Webversion eingerichtet (--site ORDNER).\n";
      return r;
    }
    return notFoundPage();
  }
  // Every segment must be an ordinary visible name.
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t slash = rel.find('/', start);
    std::string seg =
        rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // The leading dot catches .. as well as hidden names, and an empty segment comes from a
    // doubled slash as in a//b.
    if (seg.empty() || seg[0] == '.' || seg.find('\\') != std::string::npos ||
        seg.find('\0') != std::string::npos) {
      return notFoundPage();
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::error_code ec;
  fs::path base = fs::canonical(root_, ec);
  if (ec) return notFoundPage();
  // weakly_canonical accepts a path whose last parts do not exist, so a missing file is no error
  // here and is caught by the is_regular_file test.
  fs::path file = fs::weakly_canonical(base / rel, ec);
  if (ec) return notFoundPage();
  if (fs::is_directory(file, ec)) file /= "index.html";
  // The added slash ends the prefix at a folder boundary: with a base of /srv/web, the file
  // /srv/web2/a must not match.
  std::string b = base.string() + "/";
  if (file.string().compare(0, b.size(), b) != 0) return notFoundPage();
  if (!fs::is_regular_file(file, ec)) return notFoundPage();
  std::ifstream in(file, std::ios::binary);
  if (!in) return notFoundPage();
  std::ostringstream data;
  data << in.rdbuf();
  HttpResponse r;
  r.contentType = contentTypeFor(file.filename().string());
  r.body = data.str();
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  std::string fname = file.filename().string();
  // Tests the whole relative path, so a version.json in a subfolder does not get the header.
  if (rel == "version.json") {
    r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  }
  if (endsWith(fname, ".zip")) {
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + fname + "\"");
  }
  return r;
}

}  // namespace tavaro::cloud
