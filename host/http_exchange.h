#ifndef TAVARO_HOST_HTTP_EXCHANGE_H_
#define TAVARO_HOST_HTTP_EXCHANGE_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "host/http_types.h"

namespace tavaro {

/// One request on its connection, as a handler works with it. The server gives the
/// handler the request's head first; the body is read only when the handler asks for it.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;

  /// The request's head (its `body` stays empty).
  virtual const Request& request() const = 0;

  /// Reads the whole body into `*body`, at most `limit` bytes. Gives false when the body is
  /// longer (the connection is then closed after the answer) or cannot be read. Only the
  /// first call reads.
  virtual bool readBody(std::size_t limit, std::string* body) = 0;

  /// Sends a complete answer. HEAD requests get the headers without the body.
  virtual void respond(const Response& res) = 0;

  /// Sends the status and headers of an answer whose body follows piece by piece, and gives
  /// false when this connection cannot do that.
  virtual bool beginStream(const Response& head) = 0;
  /// Sends one piece of a streamed body out at once; false when the write failed.
  virtual bool sendPiece(std::string_view piece) = 0;
  /// Waits until the peer closes the connection (true) or `timeout` passes (false).
  virtual bool waitForPeerClose(std::chrono::milliseconds timeout) = 0;
};

}  // namespace tavaro

#endif  // TAVARO_HOST_HTTP_EXCHANGE_H_
