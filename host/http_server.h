#ifndef TAVARO_HOST_HTTP_SERVER_H_
#define TAVARO_HOST_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <memory>

#include "host/env.h"
#include "host/http_exchange.h"
#include "host/status.h"

namespace tavaro {

/// An HTTP/1.1 server on a loopback TCP listener. Connections live on a few event loops
/// (non-blocking sockets), so an idle or slow connection costs a little memory and no thread;
/// handlers that may block run on a small pool of worker threads. Requests on a connection
/// are answered one after the other (keep-alive, pipelining).
///
/// Limits: a request (head and body) or an answer that makes no progress for `readLimit`
/// ends the connection (408 for a request); a keep-alive connection without a request for
/// `idleLimit` is closed; beyond `maxConnections` open connections the oldest idle one (or,
/// when none is idle, the one whose request has been arriving the longest) is closed for
/// each new one, and a new one is refused when every connection is busy or streaming. Event
/// streams have no time limit.
class HttpServer {
 public:
  struct Options {
    std::chrono::milliseconds readLimit{30000};
    std::chrono::milliseconds idleLimit{30000};
    std::size_t maxConnections = 4096;
    int loops = 1;    // event loop threads (the calling thread of `serve` is the first)
    int workers = 2;  // threads for blocking handlers, started when first needed
  };

  explicit HttpServer(Env* env) : HttpServer(env, Options()) {}
  HttpServer(Env* env, Options options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Listens on 127.0.0.1 at `port` (0: any free port). The listener is not inherited by
  /// started processes.
  Status listen(int port);
  /// The port listened on.
  int port() const;

  /// Accepts connections and hands every request to `handler` until accepting fails for good;
  /// gives that failure. `handler` must outlive the server.
  Status serve(HttpHandler* handler);

  /// The number of connections open at this moment.
  std::size_t openConnections() const;

  struct Impl;  // the server's state, known to its connections

 private:
  std::unique_ptr<Impl> impl_;
};

/// Tells whether an instance of this program answers on 127.0.0.1 at `port`: a GET of
/// /api/hello whose answer body, read within `timeout` for the whole exchange, contains the
/// instance marker. Any failure gives false; the status code is not looked at.
bool alreadyRunning(Env* env, int port, std::chrono::milliseconds timeout);

/// The marker /api/hello answers with.
inline constexpr const char* kInstanceMarker = "tavaro-anwesenheit-v1";

}  // namespace tavaro

#endif  // TAVARO_HOST_HTTP_SERVER_H_
