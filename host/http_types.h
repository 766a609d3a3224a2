#ifndef TAVARO_HOST_HTTP_TYPES_H_
#define TAVARO_HOST_HTTP_TYPES_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/json_text.h"

namespace tavaro {

struct Header {
  std::string name;
  std::string value;
};

/// An HTTP request as the handlers see it.
struct Request {
  std::string method;  // as sent, letter case kept
  std::string target;  // as sent, with the query
  std::string path;    // the target's path, percent-decoded, without the query
  std::vector<Header> headers;
  std::string body;

  /// The value of the first header named `name` (letter case ignored), or null.
  const std::string* header(std::string_view name) const;
  /// How many headers are named `name` (letter case ignored).
  int headerCount(std::string_view name) const;
};

/// An HTTP answer before it is written. When `staticBody` is set it is sent instead of
/// `body` (it points into memory that lives as long as the process); else when `sharedBody`
/// is set, its bytes are sent (kept alive by the answer until they are out).
struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  std::string_view staticBody;
  bool hasStaticBody = false;
  std::shared_ptr<const std::string> sharedBody;

  void setHeader(std::string name, std::string value);
  /// The value of the header named `name`, or empty text.
  std::string headerValue(std::string_view name) const;
  std::string_view bodyText() const {
    if (hasStaticBody) return staticBody;
    if (sharedBody) return *sharedBody;
    return body;
  }
};

/// Writes a JSON answer: Content-Type "application/json; charset=utf-8", Cache-Control
/// "no-store", the status, and the object compact, members in name order, followed by a
/// line feed.
void jsonOut(Response* res, int status, const JsonObject& value);

/// A plain-text answer with Content-Type "text/plain; charset=utf-8".
Response textResponse(int status, std::string body);

/// Splits an HTTP Host value into host and port the way URL hosts are written: "h:p" or
/// "[v6]:p". Gives false when the value has no port or cannot be split.
bool splitHostPort(std::string_view hostport, std::string* host, std::string* port);

/// Percent-decodes a URL path. Gives false for a malformed escape.
bool decodePath(std::string_view raw, std::string* out);

}  // namespace tavaro

#endif  // TAVARO_HOST_HTTP_TYPES_H_
