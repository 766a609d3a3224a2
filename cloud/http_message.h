// Transport-free HTTP requests and answers as the services of tavaro-cloud see them, with the
// helpers every service needs: query strings, percent-decoding, JSON bodies and error answers
// in the hosted services' shape.
#ifndef TAVARO_CLOUD_HTTP_MESSAGE_H_
#define TAVARO_CLOUD_HTTP_MESSAGE_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outcome.h"

namespace tavaro::cloud {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // as sent, still percent-encoded, without the query
  std::string query;   // the text after "?", still encoded
  std::string contentType;
  std::string authorization;  // the Authorization header, empty when absent
  std::string origin;         // the Origin header, empty when absent
  std::string forwardedFor;   // every X-Forwarded-For header, joined with ","
  std::string peer;           // the connection's remote address; empty when there is none
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
};

/// Largest request body accepted (10 MiB).
inline constexpr std::size_t kMaxBodyBytes = 10 * 1024 * 1024;

/// Decodes %XX escapes (and "+" as a blank when `plusIsSpace`); nullopt for a broken escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

/// The decoded name=value pairs of a query string, in order (repeated names kept); an error
/// for a broken escape.
Outcome<std::vector<std::pair<std::string, std::string>>> parseQueryString(std::string_view q);

/// The values of `name` among `params`, in order.
std::vector<std::string> paramValues(const std::vector<std::pair<std::string, std::string>>& params,
                                     std::string_view name);

/// The JSON value of `text` when the whole text is one JSON value (blanks around it allowed; a
/// NUL byte anywhere makes it malformed), else nullopt. A number that is the value of a member
/// named "integerValue" and is whole but too large for the parser's 64-bit integers (or written
/// with a fraction or an exponent, as 1e3) is given as its exact decimal text, so that the value
/// codec checks its range on the number as written, not on a rounded double. The caller bounds
/// the nesting (parseJsonBody does).
std::optional<nlohmann::json> parseJsonText(std::string_view text);

/// Parses a request body as a JSON object: valid UTF-8, nesting at most `maxDepth` levels of
/// JSON brackets, well-formed to its end (parseJsonText). Errors are 400 INVALID_ARGUMENT with a
/// message naming the fault.
Outcome<nlohmann::json> parseJsonBody(std::string_view body, int maxDepth = 128);

/// An answer of `status` with `value` as JSON.
HttpResponse jsonResponse(int status, const nlohmann::json& value);

/// {"error": {"code": ..., "message": ..., "status": ...}}
HttpResponse errorResponse(const Error& e);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_HTTP_MESSAGE_H_
