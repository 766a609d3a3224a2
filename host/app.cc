#include "host/app.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "host/data_dir.h"
#include "host/desktop.h"
#include "host/guard.h"
#include "host/http_server.h"

namespace tavaro {
namespace {

constexpr int kFirstPort = 47831;
constexpr int kLastPort = 47850;
constexpr std::chrono::milliseconds kProbeLimit{800};
constexpr std::chrono::milliseconds kLaunchDelay{150};

std::string windowAddress(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

}  // namespace

App::App(Env* env, Log* log, DataService* data, Liveness* liveness, StaticFiles files,
         Options options)
    : env_(env),
      log_(log),
      data_(data),
      liveness_(liveness),
      files_(files),
      options_(std::move(options)) {}

RequestPlan App::plan(const Request& head) {
  RequestPlan p;
  if (guardRequest(head, options_.port) != GuardVerdict::kAllow) return p;
  const std::string& path = head.path;
  if (path == "/api/data") {
    if (head.method == "PUT") {
      p.bodyLimit = kMaxSaveBody;
      // The save is checked and written ahead while its body arrives.
      p.watcher = data_->incomingSave();
    }
    p.blocking = true;
  } else if (path == "/api/ping" || path == "/api/open-folder") {
    p.blocking = true;
  }
  return p;
}

void App::handle(HttpExchange& ex) {
  const Request& req = ex.request();
  switch (guardRequest(req, options_.port)) {
    case GuardVerdict::kAllow:
      break;
    case GuardVerdict::kForbidden:
      ex.respond(forbiddenResponse());
      return;
    case GuardVerdict::kBadRequest:
      ex.respond(badRequestResponse());
      return;
  }
  const std::string& path = req.path;
  if (path == "/api/hello") {
    Response res;
    jsonOut(&res, 200, JsonObject().set("app", kInstanceMarker));
    ex.respond(res);
  } else if (path == "/api/data") {
    // The plan gives a PUT here its save as the body's watcher, and nothing else one.
    data_->handle(
        req.method, req.body, ex.bodyComplete(), [&ex](const Response& res) { ex.respond(res); },
        req.method == "PUT" ? static_cast<DataService::IncomingSave*>(ex.watcher()) : nullptr);
  } else if (path == "/api/ping") {
    handlePing(ex);
  } else if (path == "/api/events") {
    handleEvents(ex);
  } else if (path == "/api/open-folder") {
    handleOpenFolder(ex);
  } else if (path == "/api/quit") {
    handleQuit(ex);
  } else {
    ex.respond(files_.serve(req.method, path));
  }
}

void App::handleEvents(HttpExchange& ex) {
  Response head;
  head.status = 200;
  head.setHeader("Content-Type", "text/event-stream");
  head.setHeader("Cache-Control", "no-store");
  HttpExchange::EventStream es;
  es.opening = ": hallo\n\n";
  es.tick = ": ping\n\n";
  es.interval = options_.keepAlive;
  es.ended = [this] { liveness_->streamEnded(env_->steadyNow()); };
  // `ended` runs later, on the same thread, once the page has gone away.
  if (!ex.stream(head, std::move(es))) {
    // This connection cannot carry a stream: the server answers 500; nothing is counted.
    return;
  }
  liveness_->streamBegan();
}

void App::handlePing(HttpExchange& ex) {
  liveness_->pinged();
  std::int64_t version = data_->storedVersion();
  Response res;
  jsonOut(&res, 200, JsonObject().set("version", version));
  ex.respond(res);
}

void App::handleQuit(HttpExchange& ex) {
  Response res;
  jsonOut(&res, 200, JsonObject().set("ok", true));
  ex.respond(res);
  auto exit = options_.exitProcess;
  auto delay = options_.quitDelay;
  try {
    std::thread([exit, delay] {
      std::this_thread::sleep_for(delay);
      exit();
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the timer: wait here instead; the answer is out already.
    std::this_thread::sleep_for(delay);
    exit();
  }
}

void App::handleOpenFolder(HttpExchange& ex) {
  openFolder(env_, data_->dataDir());
  Response res;
  jsonOut(&res, 200, JsonObject().set("ok", true));
  ex.respond(res);
}

void runWatchdog(Env* env, Log* log, DataService* data, Liveness* liveness,
                 const std::function<void()>& exitProcess) {
  SteadyTime start = env->steadyNow();
  for (;;) {
    std::this_thread::sleep_for(kWatchdogInterval);
    WatchdogVerdict v = watchdogVerdict(liveness->snapshot(), start, env->steadyNow());
    if (v == WatchdogVerdict::kKeepRunning) continue;
    if (v == WatchdogVerdict::kWindowClosed) data->lockForever();
    try {
      log->line(watchdogMessage(v));
    } catch (...) {
      // The line is lost; the process ends all the same.
    }
    exitProcess();
    return;
  }
}

void runHost(Env* env) {
  std::string dataDir = resolveDataDir(env);
  // Lives until the process ends: detached tasks log through it.
  Log& log = *new Log(env);
  log.logf("Start, Datenordner: %s", dataDir.c_str());

  // A few event loops: the page needs one, a burst of many connections spreads over them.
  HttpServer::Options serverOptions;
  serverOptions.loops = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  HttpServer server(env, serverOptions);
  int port = 0;
  for (int p = kFirstPort; p <= kLastPort; ++p) {
    if (alreadyRunning(env, p, kProbeLimit)) {
      // Hand over: the running instance gets a new window and keeps its log.
      log.discard();
      openWindow(env, &log, windowAddress(p), dataDir);
      return;
    }
    if (server.listen(p).ok()) {
      port = p;
      break;
    }
  }
  log.open(joinPath(dataDir, "protokoll.txt"));
  if (port == 0) {
    showError(env, &log, "Es konnte kein freier lokaler Port gefunden werden.");
    return;
  }

  std::function<void()> exitProcess = [] { std::_Exit(0); };
  // These live until the process ends; the detached tasks below use them.
  auto* data = new DataService(env, &log, dataDir);
  auto* liveness = new Liveness();
  App::Options options;
  options.port = port;
  options.exitProcess = exitProcess;
  auto* app = new App(env, &log, data, liveness, StaticFiles(embeddedFiles()), options);

  std::string address = windowAddress(port);
  std::thread([env, logp = &log, address, dataDir] {
    std::this_thread::sleep_for(kLaunchDelay);
    try {
      openWindow(env, logp, address, dataDir);
    } catch (...) {
      // Out of memory: no window; the watchdog ends the host when none connects.
    }
  }).detach();
  if (env->getEnv("TAVARO_NO_AUTOQUIT").empty()) {
    std::thread([env, logp = &log, data, liveness, exitProcess] {
      runWatchdog(env, logp, data, liveness, exitProcess);
    }).detach();
  }
  log.logf("Läuft auf %s", address.c_str());
  Status s = server.serve(app);
  log.logf("Serverfehler: %s", s.message().c_str());
}

}  // namespace tavaro
