#ifndef TAVARO_HOST_APP_H_
#define TAVARO_HOST_APP_H_

#include <chrono>
#include <functional>
#include <string>

#include "host/data_service.h"
#include "host/env.h"
#include "host/http_exchange.h"
#include "host/liveness.h"
#include "host/log.h"
#include "host/static_files.h"

namespace tavaro {

/// The local API and the client's files behind the host guard: the route table and the
/// handlers of /api/hello, /api/data, /api/events, /api/ping, /api/quit and /api/open-folder.
class App : public HttpHandler {
 public:
  struct Options {
    int port = 0;                                // the port listened on
    std::chrono::milliseconds keepAlive{15000};  // ": ping" interval on event streams
    std::chrono::milliseconds quitDelay{300};    // answer of /api/quit to the exit
    std::function<void()> exitProcess;           // ends the process with status 0
  };

  App(Env* env, Log* log, DataService* data, Liveness* liveness, StaticFiles files,
      Options options);

  /// A save's body (PUT /api/data) is read up to the save limit, every other body up to the
  /// server's default and then dropped; the data routes, the ping (which reads the data
  /// file) and /api/open-folder (which starts a program) may block.
  RequestPlan plan(const Request& head) override;

  /// Answers one request: 400 or 403 when the guard refuses it, else the route for its exact
  /// path, else the static files.
  void handle(HttpExchange& ex) override;

 private:
  void handleEvents(HttpExchange& ex);
  void handlePing(HttpExchange& ex);
  void handleQuit(HttpExchange& ex);
  void handleOpenFolder(HttpExchange& ex);

  Env* env_;
  Log* log_;
  DataService* data_;
  Liveness* liveness_;
  StaticFiles files_;
  Options options_;
};

/// The watchdog task: every 2 s it asks `watchdogVerdict`; when the process is to end it
/// logs the reason and calls `exitProcess` — after taking the data lock for good when the
/// window closed (which waits at most for a save being written: no connection holds the lock
/// while its request arrives). Runs until then.
void runWatchdog(Env* env, Log* log, DataService* data, Liveness* liveness,
                 const std::function<void()>& exitProcess);

/// The whole start sequence and serving; returns only when the process is to end (the
/// caller ends it with status 0).
void runHost(Env* env);

}  // namespace tavaro

#endif  // TAVARO_HOST_APP_H_
