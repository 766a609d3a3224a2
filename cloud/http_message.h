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

/// Parses a request body as a JSON object: valid UTF-8, nesting at most `maxDepth` levels of
/// JSON brackets, well-formed. Errors are 400 INVALID_ARGUMENT with a message naming the fault.
Outcome<nlohmann::json> parseJsonBody(std::string_view body, int maxDepth = 128);

/// An answer of `status` with `value` as JSON.
HttpResponse jsonResponse(int status, const nlohmann::json& value);

/// {"error": {"code": ..., "message": ..., "status": ...}}
HttpResponse errorResponse(const Error& e);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_HTTP_MESSAGE_H_
