/*
 * Drives App::handle and App::plan without a socket and compares status codes, bodies and side
 * effects. The fixture joins a FakeEnv, a log, a DataService on the folder "/d" and a Liveness
 * into one App, so a test can prepare files, send a request through a FakeExchange and then look
 * at the answers, the env and the liveness counts. Requests start from get() and are altered for
 * other methods, headers or bodies. Ending the process is replaced by setting a flag. The last
 * test does without the fixture and runs the watchdog on leaked objects.
 */
#include "host/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/desktop.h"
#include "host/fake_env.h"
#include "host/json_text.h"

namespace tavaro {
namespace {

// An exchange without a socket: the test sets the request and reads what the handler sent.
class FakeExchange : public HttpExchange {
 public:
  explicit FakeExchange(Request r) : req(std::move(r)) {}
  const Request& request() const override { return req; }
  bool bodyComplete() const override { return complete; }
  // Answers are collected rather than overwritten, so a test can tell no answer from one or from
  // two.
  void respond(const Response& r) override { responses.push_back(r); }
  BodyWatcher* watcher() const override { return planned.get(); }
  // With canStream false nothing is recorded and the handler learns of the refusal from the return
  // value. Otherwise the callbacks are kept but not run: the test plays the server and calls
  // events.ended itself.
  bool stream(const Response& head, EventStream es) override {
    if (!canStream) return false;
    streamHead = head;
    streamed = true;
    events = std::move(es);
    return true;
  }

  Request req;
  bool complete = true;
  std::vector<Response> responses;
  bool canStream = true;
  // Null unless a test puts in the watcher that plan() returned for the same request.
  std::shared_ptr<BodyWatcher> planned;
  Response streamHead;
  bool streamed = false;
  EventStream events;
};

// The Host header carries the port the fixture gives the App. Extra headers are appended, not
// merged, so passing another Host yields a request with two of them.
Request get(const std::string& path, const std::vector<Header>& extra = {}) {
  Request r;
  r.method = "GET";
  r.target = path;
  r.path = path;
  r.headers = {{"Host", "127.0.0.1:47831"}};
  for (auto& h : extra) r.headers.push_back(h);
  return r;
}

const unsigned char kIndex[] = "<p>i</p>";
// The size 8 leaves out the zero byte that ends the literal; with it the body would not equal
// "<p>i</p>".
const EmbeddedFile kFiles[] = {{"index.html", kIndex, 8}};

class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    env.dirs.insert("/d");
    log.open("/d/protokoll.txt");
    App::Options o;
    o.port = 47831;
    o.keepAlive = std::chrono::milliseconds(15000);
    // Long enough that a test can still see the process running right after the answer, short
    // enough to wait for.
    o.quitDelay = std::chrono::milliseconds(50);
    o.exitProcess = [this] { exited = true; };
    app = std::make_unique<App>(&env, &log, &data, &liveness, StaticFiles(kFiles), o);
  }

  FakeExchange run(Request r) {
    FakeExchange ex(std::move(r));
    app->handle(ex);
    return ex;
  }

  // The App is given the addresses of the members above it. Members are destroyed in reverse
  // order, so declaring app last makes it go first, while what it points to still exists.
  FakeEnv env;
  Log log{&env};
  DataService data{&env, &log, "/d"};
  Liveness liveness;
  std::atomic<bool> exited{false};
  std::unique_ptr<App> app;
};

// A trailing slash or upper case makes a different path, which falls to the static files and ends
// in 404. Version 0 and null data are the answers for a folder without a data file.
TEST_F(AppTest, RoutesExactPathsAndFallsToTheStaticFiles) {
  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/api/hello", 200, "{\"app\":\"tavaro-anwesenheit-v1\"}\n"},
      {"/api/ping", 200, "{\"version\":0}\n"},
      {"/api/data", 200, "{\"data\":null,\"path\":\"/d\",\"version\":0}\n"},
      {"/api/hello/", 404, "404 page not found\n"},
      {"/api/data/", 404, "404 page not found\n"},
      {"/api/nothing", 404, "404 page not found\n"},
      {"/API/HELLO", 404, "404 page not found\n"},
      {"/", 200, "<p>i</p>"},
  };
  for (const Case& c : cases) {
    FakeExchange ex = run(get(c.path));
    ASSERT_EQ(ex.responses.size(), 1u) << c.path;
    EXPECT_EQ(ex.responses[0].status, c.status) << c.path;
    EXPECT_EQ(ex.responses[0].bodyText(), c.body) << c.path;
  }
}

TEST_F(AppTest, TheGuardRefusesBeforeAnyRoute) {
  // The last row differs from the fixture's port by one (47832 against 47831), which already makes
  // it a foreign origin.
  struct Case {
    const char* path;
    std::vector<Header> extra;
  } cases[] = {
      {"/api/quit", {{"Origin", "https://evil.example"}}},
      {"/api/quit", {{"Sec-Fetch-Site", "cross-site"}}},
      {"/api/open-folder", {{"Sec-Fetch-Site", "same-site"}}},
      {"/api/events", {{"Origin", "http://localhost:47832"}}},
  };
  for (const Case& c : cases) {
    FakeExchange ex = run(get(c.path, c.extra));
    ASSERT_EQ(ex.responses.size(), 1u) << c.path;
    EXPECT_EQ(ex.responses[0].status, 403);
    EXPECT_EQ(ex.responses[0].body, "forbidden\n");
    EXPECT_FALSE(ex.streamed);
  }
  Request noPort = get("/api/quit");
  // Assigning the list replaces the Host that get() set, so the name without a port is the sole
  // one. The request after it repeats a valid Host, and that is answered 400 instead of 403.
  noPort.headers = {{"Host", "127.0.0.1"}};
  EXPECT_EQ(run(noPort).responses.at(0).status, 403);
  Request twice = get("/api/quit", {{"Host", "127.0.0.1:47831"}});
  FakeExchange refused = run(twice);
  EXPECT_EQ(refused.responses.at(0).status, 400);
  EXPECT_EQ(refused.responses.at(0).body, "bad request\n");
  // Waits longer than the quit delay of 50 ms, so that an exit scheduled by one of the refused
  // requests would have set the flag by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_FALSE(exited);
  EXPECT_TRUE(env.started.empty());
  EXPECT_FALSE(liveness.snapshot().everConnected);
}

TEST_F(AppTest, EventStreamGreetsPingsAndCountsUntilItEnds) {
  FakeExchange ex = run(get("/api/events"));
  EXPECT_TRUE(ex.streamed);
  EXPECT_TRUE(ex.responses.empty());
  EXPECT_EQ(ex.streamHead.status, 200);
  EXPECT_EQ(ex.streamHead.headerValue("Content-Type"), "text/event-stream");
  EXPECT_EQ(ex.streamHead.headerValue("Cache-Control"), "no-store");
  EXPECT_EQ(ex.events.opening, ": hallo\n\n");
  EXPECT_EQ(ex.events.tick, ": ping\n\n");
  EXPECT_EQ(ex.events.interval, std::chrono::milliseconds(15000));
  LivenessSnapshot s = liveness.snapshot();
  EXPECT_EQ(s.openStreams, 1);
  EXPECT_TRUE(s.everConnected);
  EXPECT_FALSE(s.lastDisconnect.has_value());

  // The clock moves between opening and end, so the last check tells the time of the disconnect
  // from the time of the connect.
  env.steady += std::chrono::seconds(40);
  ASSERT_TRUE(ex.events.ended);
  ex.events.ended();  // the page went away
  s = liveness.snapshot();
  EXPECT_EQ(s.openStreams, 0);
  ASSERT_TRUE(s.lastDisconnect.has_value());
  EXPECT_EQ(*s.lastDisconnect, env.steady);
}

TEST_F(AppTest, AConnectionThatCannotStreamCountsNothing) {
  // Built by hand, since run() offers no moment to change the exchange before it is handled.
  FakeExchange ex(get("/api/events"));
  ex.canStream = false;
  app->handle(ex);
  EXPECT_TRUE(ex.responses.empty());  // the server answers 500 for an unanswered request
  LivenessSnapshot s = liveness.snapshot();
  EXPECT_EQ(s.openStreams, 0);
  EXPECT_FALSE(s.everConnected);
}

TEST_F(AppTest, PlansBodiesAndBlockingRoutes) {
  struct Case {
    const char* method;
    const char* path;
    std::size_t limit;
    bool blocking;
    bool watched = false;  // a save sees the body arrive
  } cases[] = {
      {"PUT", "/api/data", kMaxSaveBody, true, true},
      {"GET", "/api/data", 1 << 20, true},
      {"POST", "/api/data", 1 << 20, true},
      {"POST", "/api/ping", 1 << 20, true},
      {"GET", "/api/open-folder", 1 << 20, true},
      {"GET", "/api/events", 1 << 20, false},
      {"GET", "/api/hello", 1 << 20, false},
      {"POST", "/api/quit", 1 << 20, false},
      {"PUT", "/", 1 << 20, false},
  };
  // The limit 1 << 20 is 1048576 bytes. PUT on the data path is the one row with the larger limit
  // and a watcher; POST on the same path blocks but keeps the small limit.
  for (const Case& c : cases) {
    Request r = get(c.path);
    r.method = c.method;
    RequestPlan p = app->plan(r);
    EXPECT_EQ(p.bodyLimit, c.limit) << c.method << " " << c.path;
    EXPECT_EQ(p.blocking, c.blocking) << c.method << " " << c.path;
    EXPECT_EQ(p.watcher != nullptr, c.watched) << c.method << " " << c.path;
  }
  // A request the guard refuses reads no save body and blocks nothing.
  Request r = get("/api/data", {{"Origin", "http://evil.example"}});
  // Without the foreign Origin this would be the first row of the table above, with the large
  // limit, blocking and a watcher.
  r.method = "PUT";
  EXPECT_EQ(app->plan(r).bodyLimit, std::size_t{1} << 20);
  EXPECT_FALSE(app->plan(r).blocking);
  EXPECT_EQ(app->plan(r).watcher, nullptr);
}

TEST_F(AppTest, PingMarksAWindowAndAnswersTheStoredVersion) {
  env.files["/d/anwesenheit-daten.json"] = "{\"version\":12,\"saved\":7}";  // damaged
  // DataService::storedVersion() does not look at the status of the read, so a version that could
  // be parsed counts even when the rest of the file is unusable.
  Request r = get("/api/ping");
  r.method = "POST";
  FakeExchange ex = run(r);
  EXPECT_EQ(ex.responses.at(0).body, "{\"version\":12}\n");
  EXPECT_TRUE(liveness.snapshot().everConnected);
}

TEST_F(AppTest, QuitAnswersFirstThenEndsTheProcess) {
  FakeExchange ex = run(get("/api/quit"));
  ASSERT_EQ(ex.responses.size(), 1u);
  EXPECT_EQ(ex.responses[0].body, "{\"ok\":true}\n");
  EXPECT_FALSE(exited);  // not before the delay
  // Polls for at most 200 times 10 ms, about 2 s, and stops as soon as the flag is set.
  for (int i = 0; i < 200 && !exited; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(exited);
}

TEST_F(AppTest, OpenFolderShowsTheDataFolderAndAnswersOk) {
  // The file manager is set to fail, so the test shows that the answer is ok regardless and that
  // the attempt carried the data folder as its one argument.
  env.failStart.insert(desktopPlatform().fileManager);
  FakeExchange ex = run(get("/api/open-folder"));
  EXPECT_EQ(ex.responses.at(0).body, "{\"ok\":true}\n");
  ASSERT_EQ(env.started.size(), 1u);
  EXPECT_EQ(env.started[0].args, std::vector<std::string>{"/d"});
}

TEST_F(AppTest, DataPutGoesThroughTheRoute) {
  Request r = get("/api/data");
  r.method = "PUT";
  r.body = "{\"baseVersion\":0,\"data\":[1.50]}";
  FakeExchange ex(r);
  // The text itself is valid and whole; the flag alone must lead to 400, because
  // DataService::handle() tests it before it finishes reading the body.
  ex.complete = false;  // the body broke off
  app->handle(ex);
  EXPECT_EQ(ex.responses.at(0).status, 400);
  // The refused save stored nothing, so base version 0 still matches and the same request now
  // yields version 1.
  FakeExchange whole(r);
  app->handle(whole);
  EXPECT_EQ(whole.responses.at(0).body, "{\"version\":1}\n");
  r.method = "HEAD";
  EXPECT_EQ(run(r).responses.at(0).status, 405);
}

TEST_F(AppTest, ADataPutFinishesTheSaveThatWatchedItsBodyArrive) {
  Request r = get("/api/data");
  r.method = "PUT";
  std::string data = "[";
  // Gives an array of about 1.29 million characters, so that half of the body is already enough
  // for pieces to be written ahead.
  for (int i = 0; i < 200000; ++i) data += std::to_string(i) + (i + 1 < 200000 ? "," : "]");
  r.body = "{\"baseVersion\":0,\"data\":" + data + "}";
  FakeExchange ex(r);
  ex.planned = app->plan(r).watcher;
  ASSERT_NE(ex.planned, nullptr);
  // Hands over the first half as if it had just come in. handle() later gets the whole body, and
  // the reader finishes the part it has not yet seen.
  ex.planned->arrived(std::string_view(r.body).substr(0, r.body.size() / 2));
  EXPECT_GT(env.unnamedPieces, 0) << "nothing was written ahead while the body arrived";
  int ahead = env.unnamedPieces;
  app->handle(ex);
  EXPECT_EQ(ex.responses.at(0).body, "{\"version\":1}\n");
  // The save went on with the file it had begun, and only one was begun.
  EXPECT_GT(env.unnamedPieces, ahead);
  EXPECT_EQ(env.unnamedCreated, 1);
  // The temporary name is gone because put() ends by moving that file over the data file.
  EXPECT_EQ(env.files.count("/d/anwesenheit-daten.json.tmp"), 0u);
  std::string want;
  // Compares the data text as it is indented in the file and leaves out the head, which carries
  // the time of the save.
  indentJson(data, 1, &want);
  EXPECT_NE(env.files.at("/d/anwesenheit-daten.json").find(want), std::string::npos);
}

TEST(RunWatchdog, AClosedWindowEndsTheProcessHoldingTheDataLock) {
  // Leaked on purpose: a thread below stays blocked on the data lock until the program ends.
  auto* env = new FakeEnv();
  env->dirs.insert("/d");
  auto* log = new Log(env);
  log->open("/d/protokoll.txt");
  auto* data = new DataService(env, log, "/d");
  auto* liveness = new Liveness();
  liveness->pinged();  // a window connected but holds no stream

  std::atomic<bool> exited{false};
  std::thread dog([&] { runWatchdog(env, log, data, liveness, [&] { exited = true; }); });
  dog.join();  // the first check, 2 s after the start, ends it
  EXPECT_TRUE(exited);
  EXPECT_NE(env->logText.find(" Fenster geschlossen, beende.\n"), std::string::npos);

  // Shared, because the detached thread may outlive this function's stack. It waits in
  // storedVersion() for the mutex that the watchdog's end left locked.
  auto reached = std::make_shared<std::atomic<bool>>(false);
  std::thread([data, reached] {
    (void)data->storedVersion();
    *reached = true;
  }).detach();
  // Gives the thread time to get through if the lock were free, so that the flag still being false
  // means something.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(*reached) << "the data lock was given back";
}

}  // namespace
}  // namespace tavaro
