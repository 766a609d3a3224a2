/*
 * Maps a URL path to one of the files in memory and builds the full response, with a content type
 * taken from the extension. `serve` settles the redirect first, then looks the name up through
 * `find`, and a path that yields no file ends in the 404.
 */
#include "host/static_files.h"

namespace tavaro {

std::string contentTypeFor(std::string_view name) {
  // The last dot counts, so "a.min.js" gives ".js". Case matters: ".JS" falls through to the
  // default, as does a name without a dot.
  size_t dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

const EmbeddedFile* StaticFiles::find(std::string_view name) const {
  for (const EmbeddedFile& f : files_) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

Response StaticFiles::serve(std::string_view method, std::string_view path) const {
  Response res;
  res.setHeader("Cache-Control", "no-store");
  if (path == "/index.html") {
    res.status = 301;
    res.setHeader("Location", "/");
    return res;
  }
  const EmbeddedFile* file = nullptr;
  if (path == "/") {
    file = find("index.html");
  } else if (path.size() > 1 && path[0] == '/' && path.find('/', 1) == std::string_view::npos) {
    // One leading slash and no other: "/app.js/" fails on the slash at index 7, "//app.js" on the
    // one at index 1.
    file = find(path.substr(1));
  }
  if (file == nullptr) {
    res.status = 404;
    res.setHeader("Content-Type", "text/plain; charset=utf-8");
    res.body = "404 page not found\n";
    return res;
  }
  res.status = 200;
  res.setHeader("Content-Type", contentTypeFor(file->name));
  res.hasStaticBody = true;
  // A view of the file's own bytes, not a copy, so they must outlive the response.
  res.staticBody = std::string_view(reinterpret_cast<const char*>(file->data), file->size);
  (void)method;  // HEAD is answered without body by the server, with the same headers
  return res;
}

}  // namespace tavaro
