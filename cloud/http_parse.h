// How tavaro-cloud's transport reads one HTTP/1.1 request (Boost.Beast's parser with the
// transport's limits): the refusals it answers itself and the request the services get. The
// server reads connections with it; readRequest runs the same steps over bytes in memory.
#ifndef TAVARO_CLOUD_HTTP_PARSE_H_
#define TAVARO_CLOUD_HTTP_PARSE_H_

#include <boost/beast/http.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

#include "http_message.h"

namespace tavaro::cloud {

/// Largest header section (request line and fields) the transport reads.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

/// Sets the transport's limits on a fresh parser (header section, body).
void limitParser(RequestParser& parser);

/// The answer to a request the parser refused with `ec`: 400 for a message that breaks
/// HTTP/1.1 (request line, header fields, chunk sizes, conflicting or repeated lengths), 431
/// for a header section over the limit, 413 for a body over the limit; nullopt when the peer
/// closed or went silent (nothing to answer).
std::optional<HttpResponse> refusalFor(const boost::beast::error_code& ec);

/// The refusal of a complete header section the parser accepts but the transport does not (a
/// Transfer-Encoding that does not end in chunked: the body's length cannot be known).
std::optional<HttpResponse> refusalOfHeader(const RequestParser& parser);

/// The request as the services see it; takes the body out of `message`.
HttpRequest toHttpRequest(RequestParser::value_type& message);

/// What reading one request from bytes came to: the request, or the transport's refusal, or
/// neither when the bytes end before the request does.
struct ReadRequest {
  std::optional<HttpRequest> request;
  std::optional<HttpResponse> refusal;
};

/// Reads the first request of `bytes` as the server reads it from a connection.
ReadRequest readRequest(std::string_view bytes);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_HTTP_PARSE_H_
