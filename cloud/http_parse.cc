/*
 * Turns HTTP/1.1 bytes into the request the services get, or into an error answer the transport
 * gives itself. A fresh parser first gets its limits, then refusalOfHeader checks the complete
 * header section, and only a finished message goes through toHttpRequest. Parser errors pass
 * through refusalFor, whose nullopt means the peer gets no answer. readRequest walks that path
 * over bytes in memory.
 */
#include "http_parse.h"

#include <string>
#include <utility>

namespace tavaro::cloud {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

/// An answer the transport gives itself, in the services' error shape and readable by the page.
HttpResponse transportRefusal(int status, std::string message) {
  HttpResponse r = errorResponse({status, "INVALID_ARGUMENT", std::move(message)});
  // A page of another origin can read the answer only with this header; the star needs no Origin,
  // which a broken request may not have yielded.
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  return r;
}

}  // namespace

void limitParser(RequestParser& parser) {
  parser.body_limit(kMaxBodyBytes);
  parser.header_limit(kMaxHeaderBytes);
}

std::optional<HttpResponse> refusalFor(const beast::error_code& ec) {
  // Error values of different categories overlap, so the category is compared before the cast;
  // socket errors end here without an answer.
  if (ec.category() != http::make_error_code(http::error::bad_method).category()) {
    return std::nullopt;
  }
  switch (static_cast<http::error>(ec.value())) {
    case http::error::end_of_stream:
    case http::error::partial_message:
    case http::error::need_more:
      return std::nullopt;
    case http::error::header_limit:
    case http::error::buffer_overflow:
      return transportRefusal(431, "Request header fields too large: the header section may hold " +
                                       std::to_string(kMaxHeaderBytes) + " bytes.");
    case http::error::body_limit:
      return transportRefusal(413, "Request payload size exceeds the limit: " +
                                       std::to_string(kMaxBodyBytes) + " bytes.");
    default:
      return transportRefusal(400, "Malformed HTTP request: " + ec.message() + ".");
  }
}

std::optional<HttpResponse> refusalOfHeader(const RequestParser& parser) {
  if (!parser.chunked() && parser.get().count(http::field::transfer_encoding) > 0) {
    return transportRefusal(400,
                            "Malformed HTTP request: a Transfer-Encoding must end in chunked.");
  }
  return std::nullopt;
}

HttpRequest toHttpRequest(RequestParser::value_type& message) {
  HttpRequest req;
  req.method = std::string(message.method_string());
  std::string_view target(message.target().data(), message.target().size());
  std::size_t q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  req.contentType = std::string(message[http::field::content_type]);
  req.authorization = std::string(message[http::field::authorization]);
  req.origin = std::string(message[http::field::origin]);
  // Repeated fields are joined in their order: "a" and "b" become "a,b".
  for (auto [it, end] = message.equal_range("X-Forwarded-For"); it != end; ++it) {
    if (!req.forwardedFor.empty()) req.forwardedFor += ",";
    req.forwardedFor += std::string(it->value());
  }
  req.body = std::move(message.body());
  return req;
}

ReadRequest readRequest(std::string_view bytes) {
  RequestParser parser;
  limitParser(parser);
  // Without eager, put() stops at the end of the header section instead of going on into the body.
  parser.eager(true);
  ReadRequest out;
  bool headerChecked = false;
  while (!parser.is_done()) {
    beast::error_code ec;
    bool offeredAll = bytes.empty();
    if (!offeredAll) {
      std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
      bytes.remove_prefix(used);
      if (ec == http::error::need_more) {
        // The header section is parsed only once it is all there: nothing used means all the
        // bytes there are were offered.
        ec = {};
        offeredAll = used == 0;
      }
    }
    if (!ec && offeredAll) {
      if (!parser.got_some()) return out;  // no bytes at all: a peer that said nothing
      // The end of input turns an unfinished message into partial_message, for which refusalFor
      // gives nullopt: with 2 of 5 declared body bytes, both members of the result stay empty.
      parser.put_eof(ec);
      if (!ec && !parser.is_done()) return out;
    }
    if (ec) {
      out.refusal = refusalFor(ec);
      return out;
    }
    // This also runs when a single put() finished the whole message, as the loop condition is
    // tested only afterwards.
    if (!headerChecked && parser.is_header_done()) {
      headerChecked = true;
      if ((out.refusal = refusalOfHeader(parser))) return out;
    }
  }
  out.request = toHttpRequest(parser.get());
  return out;
}

}  // namespace tavaro::cloud
