#ifndef TAVARO_HOST_HTTP_EXCHANGE_H_
#define TAVARO_HOST_HTTP_EXCHANGE_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/http_types.h"

namespace tavaro {

class BodyWatcher;

/// One request on its connection, as a handler works with it. The server reads the request's
/// whole body (as far as the handler's plan allows) before the handler sees it, so a slow
/// sender never holds a handler, a worker or a lock.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;

  /// The request: its head and, when `bodyComplete()`, its whole body; otherwise `body` holds
  /// what was read before the limit was passed or the body broke off (often nothing).
  virtual const Request& request() const = 0;

  /// False when the body was longer than the plan's limit or could not be read to its end;
  /// the connection is then closed after the answer.
  virtual bool bodyComplete() const = 0;

  /// The watcher the handler's plan gave for this request's body (it saw the body arrive),
  /// or null.
  virtual BodyWatcher* watcher() const { return nullptr; }

  /// Sends a complete answer. HEAD requests get the headers without the body. May be called
  /// from any thread, once; the bytes go out after the call returns.
  virtual void respond(const Response& res) = 0;

  /// What an event stream sends and whom it tells when it is over.
  struct EventStream {
    std::string opening;  // sent at once after the head
    std::string tick;     // sent every `interval` after that
    std::chrono::milliseconds interval{15000};
    std::function<void()> ended;  // runs once, when the peer closed or a write failed
  };

  /// Answers with the status and headers of `head` and a body that follows piece by piece as
  /// `stream` says, until the peer closes the connection or a write fails. Gives false (and
  /// sends nothing, `ended` never runs) when this connection cannot carry a stream. Call it
  /// instead of `respond`, on the thread the handler was called on.
  virtual bool stream(const Response& head, EventStream stream) = 0;
};

/// Sees a request's body while it arrives, for work that can begin before the body is whole
/// (checking it, writing it out). The handler then only finishes what the watcher began.
class BodyWatcher {
 public:
  virtual ~BodyWatcher() = default;
  /// `soFar` is the body so far: the same bytes as at the last call, and more. Runs on a
  /// worker thread, one call at a time and never while the handler runs; it must not wait
  /// for anything a slow sender could hold up. Not every piece is shown: the handler gets
  /// the whole body in any case.
  virtual void arrived(std::string_view soFar) = 0;
};

/// How the server goes on with a request once its head has arrived.
struct RequestPlan {
  /// Largest body read for the handler; a longer one is not read (`bodyComplete()` false).
  std::size_t bodyLimit = 1 << 20;
  /// The handler may block (disk, other processes, locks): it then runs on a worker thread
  /// instead of the connection's event loop.
  bool blocking = false;
  /// Sees the body while it arrives (a body of known length that comes in more than one
  /// read), and is handed to the handler through `HttpExchange::watcher`.
  std::shared_ptr<BodyWatcher> watcher;
};

/// What the server hands every request to.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  /// Decides, from the head alone, how much body to read and where to run `handle`. Runs on
  /// the event loop; must not block.
  virtual RequestPlan plan(const Request& head) = 0;
  /// Answers the request (through `respond` or `stream`). An exception or a return without an
  /// answer gives 500 and closes the connection.
  virtual void handle(HttpExchange& ex) = 0;
};

}  // namespace tavaro

#endif  // TAVARO_HOST_HTTP_EXCHANGE_H_
