#ifndef TAVARO_HOST_STATIC_FILES_H_
#define TAVARO_HOST_STATIC_FILES_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "host/http_types.h"

namespace tavaro {

/// One file of the browser client, compiled into the executable.
struct EmbeddedFile {
  const char* name;  // file name without folder, e.g. "index.html"
  const unsigned char* data;
  std::size_t size;
};

/// The browser client's files built into this executable.
std::span<const EmbeddedFile> embeddedFiles();

/// The content type for a file name, by its extension.
std::string contentTypeFor(std::string_view name);

/// Serves a read-only, flat file tree from memory. Every answer carries Cache-Control
/// "no-store". "/" gives index.html, "/index.html" is redirected to "/", "/NAME" gives the
/// file NAME, and any other path answers 404. HEAD gets the headers without the body.
class StaticFiles {
 public:
  explicit StaticFiles(std::span<const EmbeddedFile> files) : files_(files) {}

  /// Answers a request for the decoded URL path `path`.
  Response serve(std::string_view method, std::string_view path) const;

 private:
  const EmbeddedFile* find(std::string_view name) const;
  std::span<const EmbeddedFile> files_;
};

}  // namespace tavaro

#endif  // TAVARO_HOST_STATIC_FILES_H_
