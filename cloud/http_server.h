// The HTTP/1.1 transport of tavaro-cloud (Boost.Beast): accepts connections on one listener,
// reads requests of at most 10 MiB, hands each to a handler and writes its answer, with
// keep-alive, "Expect: 100-continue" and idle timeouts. A request it cannot read is answered
// before the connection closes: 400 for broken HTTP, 431 for a header section over 64 KiB, 413
// for a body over the limit.
#ifndef TAVARO_CLOUD_HTTP_SERVER_H_
#define TAVARO_CLOUD_HTTP_SERVER_H_

#include <functional>
#include <memory>
#include <string>

#include "http_message.h"
#include "outcome.h"

namespace tavaro::cloud {

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
 public:
  /// Binds host:port (port 0: a free port); an error naming the address on failure.
  static Outcome<std::unique_ptr<HttpServer>> bind(const std::string& host, unsigned short port);
  ~HttpServer();

  /// The port actually bound.
  unsigned short port() const;
  /// Serves with `handler` on `threads` threads until stop(); blocks the caller.
  void run(HttpHandler handler, int threads);
  /// Ends run(): stops accepting and closes every connection. Safe from any thread.
  void stop();

  struct Impl;  // the transport's state, private to http_server.cc

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_HTTP_SERVER_H_
