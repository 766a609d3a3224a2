// The web version's site: files of one folder served as the hosting service would, with
// "version.json" readable from other origins.
#ifndef TAVARO_CLOUD_SITE_H_
#define TAVARO_CLOUD_SITE_H_

#include <string>
#include <string_view>

#include "http_message.h"

namespace tavaro::cloud {

class Site {
 public:
  /// `root` empty: no site; every path but "/" answers 404.
  explicit Site(std::string root);
  /// The answer to GET of `rawPath` (still percent-encoded). Paths that leave the folder,
  /// name hidden files or are malformed answer 404 like missing files.
  HttpResponse get(std::string_view rawPath) const;

 private:
  std::string root_;
};

/// The content type the site sends for a file name.
std::string contentTypeFor(std::string_view fileName);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_SITE_H_
