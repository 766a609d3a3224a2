#ifndef TAVARO_HOST_HTTP_SERVER_H_
#define TAVARO_HOST_HTTP_SERVER_H_

#include <functional>
#include <memory>

#include "host/env.h"
#include "host/http_exchange.h"
#include "host/status.h"

namespace tavaro {

/// An HTTP/1.1 server on a loopback TCP listener. Each connection runs on a thread of its
/// own with blocking I/O; requests on a connection are handled one after the other
/// (keep-alive). No time limits are set on reading, writing or idle connections.
class HttpServer {
 public:
  using Handler = std::function<void(HttpExchange&)>;

  explicit HttpServer(Env* env);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Listens on 127.0.0.1 at `port` (0: any free port). The listener is not inherited by
  /// started processes.
  Status listen(int port);
  /// The port listened on.
  int port() const;

  /// Accepts connections and hands every request to `handler` until accepting fails for good;
  /// gives that failure.
  Status serve(Handler handler);

 private:
  struct Impl;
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
