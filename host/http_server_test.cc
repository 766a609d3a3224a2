/*
 * Drives real HttpServer instances over loopback TCP and judges them by the raw bytes and the
 * closings a peer sees. Tests of the whole application share one lazily started host, so saved
 * data and stream counts carry over between them; the others start a server of their own with a
 * small handler. A client with blocking and time-limited reads sends hand-written requests,
 * gathers what it receives in one buffer and searches that text for markers. Servers run on
 * detached threads, so tests wait for an answer or poll a counter before they judge what a handler
 * did.
 */
#include "host/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "host/app.h"
#include "host/fake_env.h"

namespace tavaro {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A handler made of a function, planning the default for every request.
struct FnHandler : HttpHandler {
  explicit FnHandler(std::function<void(HttpExchange&)> f, RequestPlan p = {})
      : fn(std::move(f)), fixedPlan(std::move(p)) {}
  RequestPlan plan(const Request&) override { return fixedPlan; }
  void handle(HttpExchange& ex) override { fn(ex); }
  std::function<void(HttpExchange&)> fn;
  RequestPlan fixedPlan;
};

// The literal has 12 characters plus a terminating zero. The size 12 in kFiles leaves the zero
// out, and the keep-alive test looks for exactly this Content-Length.
const unsigned char kIndex[] = "<p>index</p>";
const EmbeddedFile kFiles[] = {{"index.html", kIndex, 12}};

// A host on a free port with the real server and the App, on an in-memory Env. It lives
// until the test program ends (the server has no stop).
struct TestHost {
  // The port must be bound before App is built, because its options take the port the system
  // chose. The long keep-alive of 15 s matters to the event stream test, which has to see a stream
  // end well before a ping is due.
  TestHost() : server(Env::Default()) {
    env.dirs.insert("/d");
    // A constructor cannot use the ASSERT macros, which return from a void function, so a failed
    // listen ends the test program.
    if (!server.listen(0).ok()) std::abort();
    App::Options o;
    o.port = server.port();
    o.keepAlive = std::chrono::milliseconds(15000);
    o.exitProcess = [] {};
    app = new App(&env, &log, &data, &liveness, StaticFiles(kFiles), o);
    std::thread([this] { server.serve(app); }).detach();
  }
  // App receives pointers to these members, and Log and DataService take the address of env, so
  // env has to stay declared ahead of them.
  FakeEnv env;
  Log log{&env};
  DataService data{&env, &log, "/d"};
  Liveness liveness;
  HttpServer server;
  App* app = nullptr;
};

// The first call starts the host and later calls return the same one. Tests that use it must not
// assume fresh data or a stream count of zero.
TestHost& host() {
  static TestHost* h = new TestHost();
  return *h;
}

// Nothing is ever consumed from buf, so each read returns all that arrived since the connection
// was made. A marker that is already in the buffer therefore ends a read at once, and a second
// read on the same client needs a marker the first answer lacks. ioc stands before sock because
// the socket is built on it and must be destroyed first.
struct Client {
  net::io_context ioc;
  tcp::socket sock{ioc};
  net::streambuf buf;

  explicit Client(int port) {
    sock.connect(
        tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)));
  }
  void send(const std::string& text) { net::write(sock, net::buffer(text)); }
  // Reads until `marker` has arrived; gives everything read so far.
  std::string readUntil(const std::string& marker) {
    // With an error code instead of an exception, a connection that closes early yields the
    // partial text, which the expectation can then print.
    boost::system::error_code ec;
    net::read_until(sock, buf, marker, ec);
    return std::string(net::buffers_begin(buf.data()), net::buffers_end(buf.data()));
  }
  // Reads until `marker` has arrived or `limit` passed; gives everything read so far.
  std::string readUntilFor(const std::string& marker, std::chrono::milliseconds limit) {
    // An io_context that ran out of work stays stopped, and run_for would return at once without
    // this restart. It makes repeated timed reads on one client possible.
    ioc.restart();
    net::async_read_until(sock, buf, marker, [](const boost::system::error_code&, std::size_t) {});
    ioc.run_for(limit);
    // Not stopped means the time ran out with the read still pending. Cancelling completes it with
    // an error, and the extra run lets its handler finish, so no operation on buf is left behind
    // when the next read starts.
    if (!ioc.stopped()) {
      sock.cancel();
      ioc.run();
    }
    return std::string(net::buffers_begin(buf.data()), net::buffers_end(buf.data()));
  }
  // Reads until the peer closes or `limit` passed; true when it closed.
  bool closedWithin(std::chrono::milliseconds limit) {
    ioc.restart();
    bool closed = false;
    // Without a completion condition this read goes on until an error, so arriving data only fills
    // buf. A reset counts as closing as well, since a peer that closes with unread input may send
    // one instead of an orderly end. A cancelled read reports another error and leaves closed
    // false.
    net::async_read(sock, buf, [&](const boost::system::error_code& ec, std::size_t) {
      closed = ec == net::error::eof || ec == net::error::connection_reset;
    });
    ioc.run_for(limit);
    if (!ioc.stopped()) {
      // The handler refers to the local variable closed, so it must have run before this function
      // returns.
      sock.cancel();
      ioc.run();
    }
    return closed;
  }
  std::string text() const {
    return std::string(net::buffers_begin(buf.data()), net::buffers_end(buf.data()));
  }
  // Reads until the peer closes.
  std::string readAll() {
    // There is no time limit here: the return itself shows that the server closed the connection.
    // Use it only where a close is expected.
    boost::system::error_code ec;
    net::read(sock, buf, ec);
    return std::string(net::buffers_begin(buf.data()), net::buffers_end(buf.data()));
  }
};

// extra holds whole header lines, each with its own line end, such as "Connection: close\r\n"; the
// last "\r\n" then ends the head. A body is appended by the caller, who also has to supply the
// matching length or chunked header.
std::string request(const std::string& method, const std::string& path, int port,
                    const std::string& extra = "") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
         extra + "\r\n";
}

TEST(HttpServer, NoticesAClosedEventStreamWithoutWaitingForTheNextPing) {
  TestHost& h = host();
  // The count is taken relative to this value, because the host is shared with other tests.
  int before = h.liveness.snapshot().openStreams;
  {
    Client c(h.server.port());
    c.send(request("GET", "/api/events", h.server.port()));
    std::string got = c.readUntil(": hallo\n\n");
    EXPECT_NE(got.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("Content-Type: text/event-stream\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << got;
    EXPECT_EQ(h.liveness.snapshot().openStreams, before + 1);
  }  // the page goes away
  // The keep-alive interval is 15 s; the stream must end long before that.
  bool ended = false;
  // Polls for at most 300 times 10 ms, about 3 s. With 15 s between pings, a failed ping cannot be
  // what ends the stream in that time; the server has to notice the closing itself.
  for (int i = 0; i < 300 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = h.liveness.snapshot().openStreams == before;
  }
  EXPECT_TRUE(ended) << "stream still counted 3 s after the peer closed";
}

TEST(HttpServer, KeepsConnectionsAliveAndAnswersHeadWithoutBody) {
  TestHost& h = host();
  int port = h.server.port();
  Client c(port);
  // All three requests leave in one send, so this also covers pipelining. The marker below belongs
  // to the last answer, and since answers come in order, the first two are in the buffer once it
  // is found.
  c.send(request("GET", "/", port) + request("HEAD", "/", port) +
         request("GET", "/api/hello", port));
  std::string got = c.readUntil("tavaro-anwesenheit-v1\"}\n");
  // Two answers for "/" with the same length, the second without a body.
  size_t first = got.find("Content-Length: 12\r\n");
  ASSERT_NE(first, std::string::npos) << got;
  size_t second = got.find("Content-Length: 12\r\n", first + 1);
  ASSERT_NE(second, std::string::npos) << got;
  // The first and last occurrence have the same position only if the page text does not appear
  // twice, that is, if the HEAD answer brought no copy of it.
  EXPECT_EQ(got.find("<p>index</p>"), got.rfind("<p>index</p>")) << "HEAD carried a body";
  EXPECT_NE(got.find("{\"app\":\"tavaro-anwesenheit-v1\"}\n"), std::string::npos);
}

TEST(HttpServer, SendsContinueForAnExpectingUpload) {
  TestHost& h = host();
  int port = h.server.port();
  Client c(port);
  std::string body = "{\"force\":true,\"data\":{\"n\":1.50}}";
  // Only the head goes out here. The body is held back until the interim answer arrives, as a
  // client that sends Expect would do.
  c.send(
      request("PUT", "/api/data", port,
              "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"));
  std::string got = c.readUntil("\r\n\r\n");
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix. The same idiom is used further down.
  EXPECT_EQ(got.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << got;
  c.send(body);
  // The interim answer is still in the buffer, so waiting for a blank line again would return
  // immediately; the end of the JSON answer is a marker that has not occurred yet.
  got = c.readUntil("}\n");
  EXPECT_NE(got.find("HTTP/1.1 200 OK"), std::string::npos) << got;
  EXPECT_NE(got.find("{\"version\":"), std::string::npos) << got;
}

TEST(HttpServer, ReadsBodiesByLengthAndChunkedWithPipelinedRequestsBehind) {
  TestHost& h = host();
  int port = h.server.port();
  Client c(port);
  // A body that looks like a request, a chunked body split inside a token, then a read; all
  // in one send, so the first body and the requests behind it arrive in one buffer.
  std::string first = "{\"force\":true,\"data\":{\"t\":\"GET /x HTTP/1.1\\r\\n\\r\\n\"}}";
  // Chunk sizes are hexadecimal: 10 announces the 16 bytes up to the "d of the key, and c the 12
  // bytes from ata to the closing brace. The key "data" is thus split across two chunks, and the
  // zero chunk ends the body.
  std::string chunked = "10\r\n{\"force\":true,\"d\r\nc\r\nata\":[2.50]}\r\n0\r\n\r\n";
  c.send(request("PUT", "/api/data", port,
                 "Content-Length: " + std::to_string(first.size()) + "\r\n") +
         first + request("PUT", "/api/data", port, "Transfer-Encoding: chunked\r\n") + chunked +
         request("GET", "/api/data", port));
  std::string got = c.readUntil("\"path\":");
  // Three answers: two stored saves, then the read of the second one.
  size_t a = got.find("HTTP/1.1 200 OK");
  size_t b = got.find("HTTP/1.1 200 OK", a + 1);
  size_t d = got.find("HTTP/1.1 200 OK", b + 1);
  ASSERT_NE(d, std::string::npos) << got;
  EXPECT_NE(got.find("{\"version\":", a), std::string::npos) << got;
  // Finding 2.50 shows that the read ran after both saves, and that the number kept its written
  // form instead of turning into 2.5.
  EXPECT_NE(got.find("{\"data\":[2.50],\"path\":", d), std::string::npos) << got;
  // If the end of a body were misjudged, its remaining bytes would be taken for the next request
  // and refused.
  EXPECT_EQ(got.find("400 Bad Request"), std::string::npos) << got;
}

TEST(HttpServer, RefusesAnOversizedUploadAndCloses) {
  TestHost& h = host();
  int port = h.server.port();
  Client c(port);
  // The declared length is 50 * 1024 * 1024 + 1, yet only 8 bytes of body follow. The refusal must
  // therefore rest on the header, not on counting received bytes.
  c.send(request("PUT", "/api/data", port, "Content-Length: 52428801\r\n") + "{\"data\":");
  std::string got = c.readAll();
  EXPECT_NE(got.find("HTTP/1.1 400 Bad Request"), std::string::npos) << got;
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("{\"error\":\"Ungültige Daten\"}\n"), std::string::npos) << got;
}

TEST(HttpServer, AFailingRequestGets500AndTheServerServesOn) {
  HttpServer* server = new HttpServer(Env::Default());  // lives on: the server has no stop
  ASSERT_TRUE(server->listen(0).ok());
  int port = server->port();
  std::thread([server] {
    server->serve(new FnHandler([](HttpExchange& ex) {
      if (ex.request().path == "/bad-alloc") throw std::bad_alloc();
      // Throws once the answer has been handed over, so a 500 can no longer replace it. The client
      // must still get "answered", and then the connection has to end.
      if (ex.request().path == "/after-answer") {
        Response r;
        r.body = "answered";
        ex.respond(r);
        throw std::runtime_error("after the answer");
      }
      Response r;
      r.body = "fine";
      ex.respond(r);
    }));
  }).detach();
  for (const char* path : {"/bad-alloc", "/after-answer"}) {
    SCOPED_TRACE(path);
    Client c(port);
    // The second request is already waiting behind the failing one. Its answer would contain
    // "fine", so the absence of that word proves that the connection was not used further.
    c.send(request("GET", path, port) + request("GET", "/next", port));
    std::string got = c.readAll();  // the connection is closed after the failed request
    if (std::string(path) == "/bad-alloc") {
      EXPECT_EQ(got.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << got;
    } else {
      EXPECT_NE(got.find("\r\n\r\nanswered"), std::string::npos) << got;
    }
    EXPECT_EQ(got.find("fine"), std::string::npos) << "served on after a failure: " << got;
  }
  // A new connection shows that the failures ended only their own connections. Connection: close
  // is needed for readAll to return.
  Client c(port);
  c.send(request("GET", "/", port, "Connection: close\r\n"));
  EXPECT_NE(c.readAll().find("\r\n\r\nfine"), std::string::npos);
}

TEST(HttpServer, AnswersMalformedRequestsWith400) {
  TestHost& h = host();
  Client c(h.server.port());
  c.send("GARBAGE\r\n\r\n");
  EXPECT_NE(c.readAll().find("400 Bad Request"), std::string::npos);
}

TEST(HttpServer, AStalledUploadHoldsUpNoOtherRequest) {
  TestHost& h = host();
  int port = h.server.port();
  Client stalled(port);
  stalled.send(request("PUT", "/api/data", port, "Content-Length: 1000\r\n") + "{\"data\":");
  // Gives the server time to take in the head and the first bytes, so that the upload is really in
  // progress when the other requests come.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Each case pairs a raw request with a text from its expected answer. The length 23 is that of
  // {"force":true,"data":7}, and a change to that body needs a new number.
  struct Case {
    std::string raw;
    std::string marker;
  } cases[] = {
      {request("GET", "/api/data", port), "\"version\":"},
      {request("PUT", "/api/data", port, "Content-Length: 23\r\n") + "{\"force\":true,\"data\":7}",
       "{\"version\":"},
      {request("POST", "/api/ping", port), "{\"version\":"},
      {request("GET", "/", port), "<p>index</p>"},
  };
  for (const Case& c : cases) {
    Client other(port);
    auto t0 = std::chrono::steady_clock::now();
    other.send(c.raw);
    // The read may take 3 s although 1 s is the allowed maximum, so a late answer is still
    // captured and reported as late rather than as absent.
    std::string got = other.readUntilFor(c.marker, std::chrono::seconds(3));
    EXPECT_NE(got.find(c.marker), std::string::npos) << c.raw << " got: " << got;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << c.raw;
  }
  // The stalled save is still waiting for its body, and nothing of it was answered.
  EXPECT_EQ(stalled.readUntilFor("HTTP/1.1", std::chrono::milliseconds(100)), "");
}

// Records what it was shown of a body, and whether it is at work.
struct RecordingWatcher : BodyWatcher {
  // The pause widens the time in which a handler started too early would find busy set. The view
  // is copied into a string, so later growth of the body cannot alter what was recorded.
  void arrived(std::string_view soFar) override {
    busy = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    {
      std::lock_guard<std::mutex> lock(mu);
      seen.emplace_back(soFar);
    }
    busy = false;
  }
  // Guards seen, which the watcher fills and the handler reads. busy is atomic and is read without
  // relying on this lock.
  std::mutex mu;
  std::vector<std::string> seen;
  std::atomic<bool> busy{false};
};

TEST(HttpServer, AWatcherSeesTheBodyGrowWhileItArrivesAndTheHandlerTakesOver) {
  struct Handler : HttpHandler {
    RequestPlan plan(const Request& head) override {
      RequestPlan p;
      p.blocking = true;
      p.bodyLimit = 8 << 20;
      // Each watched request gets a new watcher, and the handler later compares it with the one
      // the exchange carries. A single field is enough because the test sends its watched uploads
      // one after another.
      if (head.path == "/watched") {
        watcher = std::make_shared<RecordingWatcher>();
        p.watcher = watcher;
      }
      return p;
    }
    void handle(HttpExchange& ex) override {
      Response r;
      if (ex.request().path == "/watched") {
        std::lock_guard<std::mutex> lock(watcher->mu);
        // Builds a line such as "same idle 3 whole 900005": the planned watcher was passed on, it
        // was not at work, it looked three times, and the body came in complete with that many
        // bytes.
        r.body = std::string(ex.watcher() == watcher.get() ? "same" : "other") +
                 (watcher->busy ? " busy " : " idle ") + std::to_string(watcher->seen.size()) +
                 (ex.bodyComplete() ? " whole " : " cut ") +
                 std::to_string(ex.request().body.size());
        bodies.push_back(watcher->seen);
        bodies.back().push_back(ex.request().body);
        // Counted after bodies is filled and before the answer goes out, so a test that sees the
        // new count or the answer can read the matching entry.
        ++handled;
      } else {
        r.body = ex.watcher() == nullptr ? "unwatched" : "watched?";
      }
      ex.respond(r);
    }
    std::shared_ptr<RecordingWatcher> watcher;
    std::vector<std::vector<std::string>> bodies;  // what each watcher saw, then the body
    std::atomic<int> handled{0};
  };
  HttpServer* server = new HttpServer(Env::Default());  // lives on: the server has no stop
  ASSERT_TRUE(server->listen(0).ok());
  int port = server->port();
  auto* handler = new Handler();  // lives on with the server
  std::thread([server, handler] { server->serve(handler); }).detach();

  std::string body;
  // Running numbers make a shifted or repeated piece of the body differ from the original. The
  // loop stops at 900005 bytes, the first size that reaches 900000.
  for (int i = 0; body.size() < 900000; ++i) body += std::to_string(i) + ",";
  // These are offsets, not sizes: part k runs from parts[k] up to parts[k + 1], so the last part
  // has 300005 bytes.
  const size_t parts[] = {0, 300000, 600000, body.size()};
  struct Case {
    const char* what;
    bool complete;  // else the sender goes away after the second part
  } cases[] = {{"whole", true}, {"cut off", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Client up(port);
      // The full length is declared in both cases. In the cut-off case only 600000 bytes follow,
      // and leaving this scope closes the socket in the middle of the body.
      up.send(request("PUT", "/watched", port,
                      "Content-Length: " + std::to_string(body.size()) + "\r\n"));
      for (int k = 0; k < 3; ++k) {
        if (!c.complete && k == 2) break;
        up.send(body.substr(parts[k], parts[k + 1] - parts[k]));
        if (k == 2) break;
        // The pause is longer than the 30 ms a look takes, so the watcher can see one part before
        // the next one is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Meanwhile another blocking request is answered at once, and sees no watcher.
        Client other(port);
        auto t0 = std::chrono::steady_clock::now();
        other.send(request("GET", "/plain", port));
        EXPECT_NE(other.readUntilFor("unwatched", std::chrono::seconds(3)).find("unwatched"),
                  std::string::npos);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
      }
      if (c.complete) {
        std::string got =
            up.readUntilFor(" " + std::to_string(body.size()), std::chrono::seconds(5));
        EXPECT_NE(got.find("same idle "), std::string::npos) << got;
        EXPECT_NE(got.find(" whole " + std::to_string(body.size())), std::string::npos) << got;
      }
    }
    // The sender is gone and cannot read an answer, so the handler's counter is polled for up to
    // about 3 s. The handler is expected to run even for the incomplete body.
    if (!c.complete) {
      for (int i = 0; i < 300 && handler->handled < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(handler->handled, c.complete ? 1 : 2);
    const std::vector<std::string>& seen = handler->bodies.back();
    // Each look was at a longer start of the body; the last one was before all of it was in.
    ASSERT_GE(seen.size(), 3u) << "the watcher saw the body fewer than twice";
    size_t last = 0;
    // The last entry is the handler's own copy of the body, not a look of the watcher, and is left
    // out of the comparison here.
    for (size_t k = 0; k + 1 < seen.size(); ++k) {
      EXPECT_GT(seen[k].size(), last);
      EXPECT_EQ(seen[k], body.substr(0, seen[k].size()));
      last = seen[k].size();
    }
    // For a whole upload the last look must be shorter than the body. For the cut one it may cover
    // all 600000 bytes sent, hence the + 1 on the bound.
    EXPECT_LT(last, c.complete ? body.size() : parts[2] + 1);
    EXPECT_EQ(seen.back(), c.complete ? body : body.substr(0, parts[2]));
  }
}

// A server with short limits whose handler answers "/" at once, "/slow" after 400 ms on a
// worker, and streams "o" then "t" every 100 ms on "/events".
struct LimitedServer {
  explicit LimitedServer(std::size_t cap = 4096) {
    HttpServer::Options o;
    o.readLimit = std::chrono::milliseconds(300);
    o.idleLimit = std::chrono::milliseconds(300);
    o.maxConnections = cap;
    server = new HttpServer(Env::Default(), o);  // lives on: the server has no stop
    if (!server->listen(0).ok()) std::abort();
    auto* handler = new Handler(&ended);
    HttpServer* s = server;
    std::thread([s, handler] { s->serve(handler); }).detach();
  }
  struct Handler : HttpHandler {
    explicit Handler(std::atomic<int>* e) : ended(e) {}
    RequestPlan plan(const Request& head) override {
      RequestPlan p;
      // Only "/slow" is planned as blocking, so its sleep occupies a worker thread while the event
      // loop goes on serving the other connections.
      p.blocking = head.path == "/slow";
      return p;
    }
    void handle(HttpExchange& ex) override {
      Response r;
      if (ex.request().path == "/events") {
        HttpExchange::EventStream es;
        es.opening = "o";
        es.tick = "t";
        es.interval = std::chrono::milliseconds(100);
        es.ended = [this] { ++*ended; };
        ex.stream(r, std::move(es));
        return;
      }
      // 400 ms exceeds both limits of 300 ms, so an answer shows that neither is applied to a
      // handler at work.
      if (ex.request().path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(400));
      r.body = "done:" + ex.request().path;
      ex.respond(r);
    }
    std::atomic<int>* ended;
  };
  int port() const { return server->port(); }
  HttpServer* server;
  std::atomic<int> ended{0};
};

TEST(HttpServer, ARequestWithoutProgressGets408AndIsClosed) {
  LimitedServer ls;
  int port = ls.port();
  // The requests stop at three different stages: inside the head, after 10 of 100 body bytes, and
  // after 2 bytes of a chunk of 5.
  const std::string cases[] = {
      "GET / HTTP/1.1\r\nHo",                                                // half a head
      request("PUT", "/x", port, "Content-Length: 100\r\n") + "0123456789",  // half a body
      request("PUT", "/x", port, "Transfer-Encoding: chunked\r\n") + "5\r\nab",
  };
  for (const std::string& raw : cases) {
    Client c(port);
    auto t0 = std::chrono::steady_clock::now();
    c.send(raw);
    EXPECT_TRUE(c.closedWithin(std::chrono::seconds(3))) << raw;
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(c.text().rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << raw << c.text();
    EXPECT_NE(c.text().find("Connection: close\r\n"), std::string::npos) << c.text();
    // The lower bound shows that the server really waited and did not refuse the request at once;
    // 50 ms below the limit are left as tolerance.
    EXPECT_GE(waited, std::chrono::milliseconds(250)) << raw;
  }
  // A head that arrives slowly but keeps coming is answered.
  Client slow(port);
  std::string raw = request("GET", "/dribbled", port);
  // With a five-digit port the head has 49 bytes, which gives six pieces of up to 9 bytes. The
  // last goes out some 600 ms after the first, beyond the limit of 300 ms, but each gap is only
  // 120 ms. The limit therefore has to restart with progress.
  for (std::size_t i = 0; i < raw.size(); i += raw.size() / 6 + 1) {
    slow.send(raw.substr(i, raw.size() / 6 + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
  EXPECT_NE(slow.readUntilFor("done:/dribbled", std::chrono::seconds(2)).find("200 OK"),
            std::string::npos);
}

TEST(HttpServer, IdleConnectionsAreClosedQuietlyButStreamsAndHandlersHaveNoLimit) {
  LimitedServer ls;
  int port = ls.port();
  Client silent(port);  // connects and never sends
  Client kept(port);
  kept.send(request("GET", "/", port));
  EXPECT_NE(kept.readUntilFor("done:/", std::chrono::seconds(2)).find("200 OK"), std::string::npos);
  Client stream(port);
  stream.send(request("GET", "/events", port));
  Client working(port);
  working.send(request("GET", "/slow", port));  // takes longer than the limits
  EXPECT_TRUE(silent.closedWithin(std::chrono::seconds(2)));
  EXPECT_EQ(silent.text(), "") << "an idle connection got a 408";
  EXPECT_TRUE(kept.closedWithin(std::chrono::seconds(2)));
  EXPECT_EQ(kept.text().find("408"), std::string::npos) << kept.text();
  EXPECT_NE(working.readUntilFor("done:/slow", std::chrono::seconds(2)).find("200 OK"),
            std::string::npos);
  // Keeps the stream open well past the 300 ms limits before its ticks are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  std::string got =
      stream.readUntilFor("1\r\nt\r\n1\r\nt\r\n1\r\nt\r\n1\r\nt\r\n", std::chrono::seconds(1));
  // Each event travels as a chunk of its own: the size 1, a line end, the character, a line end.
  // The opening has to come ahead of the first tick.
  EXPECT_NE(got.find("1\r\no\r\n1\r\nt\r\n"), std::string::npos) << got;
  EXPECT_EQ(ls.ended.load(), 0) << "the stream ended although its peer is there";
  stream.sock.close();
  for (int i = 0; i < 100 && ls.ended.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ls.ended.load(), 1);
}

TEST(HttpServer, BeyondTheCapTheOldestIdleConnectionMakesRoom) {
  LimitedServer ls(3);
  int port = ls.port();
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<Client>(port));
    idle.back()->send(request("GET", "/" + std::to_string(i), port));
    // Waiting for each answer before the next client connects fixes the order in which the
    // connections become idle, so idle[0] is the oldest.
    ASSERT_NE(idle.back()
                  ->readUntilFor("done:/" + std::to_string(i), std::chrono::seconds(2))
                  .find("200 OK"),
              std::string::npos);
  }
  Client fourth(port);
  fourth.send(request("GET", "/4", port));
  EXPECT_NE(fourth.readUntilFor("done:/4", std::chrono::seconds(2)).find("200 OK"),
            std::string::npos);
  // The wait is shorter than the idle limit of 300 ms. The two remaining connections have to be
  // used again before that limit closes them too.
  EXPECT_TRUE(idle[0]->closedWithin(std::chrono::milliseconds(200))) << "the oldest stays open";
  for (int i = 1; i < 3; ++i) {
    idle[i]->send(request("GET", "/again", port));
    EXPECT_NE(idle[i]->readUntilFor("done:/again", std::chrono::seconds(2)).find("200 OK"),
              std::string::npos)
        << i;
  }
  EXPECT_LE(ls.server->openConnections(), 3u);
}

TEST(HttpServer, BeyondTheCapStreamsStayAndANewConnectionIsRefused) {
  LimitedServer ls(2);
  int port = ls.port();
  Client a(port), b(port);
  a.send(request("GET", "/events", port));
  b.send(request("GET", "/events", port));
  // Both openings must have arrived before the third client connects; otherwise a connection that
  // is not streaming yet could be closed to make room.
  EXPECT_NE(a.readUntilFor("1\r\no\r\n", std::chrono::seconds(2)).find("200 OK"),
            std::string::npos);
  EXPECT_NE(b.readUntilFor("1\r\no\r\n", std::chrono::seconds(2)).find("200 OK"),
            std::string::npos);
  Client refused(port);
  refused.send(request("GET", "/", port));
  // The TCP connect itself succeeds, or the Client constructor would have thrown. Refusal thus
  // shows as a closing without a single byte of answer.
  EXPECT_TRUE(refused.closedWithin(std::chrono::seconds(2)));
  EXPECT_EQ(refused.text(), "");
  EXPECT_EQ(ls.ended.load(), 0);
}

TEST(AlreadyRunning, FindsTheMarkerOnlyWhereAnInstanceAnswers) {
  TestHost& h = host();
  EXPECT_TRUE(alreadyRunning(Env::Default(), h.server.port(), std::chrono::milliseconds(800)));

  // A foreign HTTP server without the marker.
  HttpServer* foreign = new HttpServer(Env::Default());
  ASSERT_TRUE(foreign->listen(0).ok());
  int foreignPort = foreign->port();
  std::thread([foreign] {
    foreign->serve(new FnHandler([](HttpExchange& ex) {
      Response r;
      r.status = 404;
      // The body has the same shape as the real one but another name, so only a comparison with
      // the marker tells the two apart.
      r.body = ex.request().path == "/api/hello" ? "{\"app\":\"other\"}" : "";
      ex.respond(r);
    }));
  }).detach();
  EXPECT_FALSE(alreadyRunning(Env::Default(), foreignPort, std::chrono::milliseconds(800)));

  // A listener that accepts and never answers costs the time limit, then gives false.
  net::io_context ioc;
  // The system completes connections to a listening socket even though accept is never called
  // here, so the probe connects and then waits for bytes that do not come.
  tcp::acceptor silent(ioc, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
  int silentPort = silent.local_endpoint().port();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(alreadyRunning(Env::Default(), silentPort, std::chrono::milliseconds(300)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));

  // Nobody listening.
  silent.close();
  // Closing the listener leaves the port number unused, so the same probe now fails while
  // connecting.
  EXPECT_FALSE(alreadyRunning(Env::Default(), silentPort, std::chrono::milliseconds(800)));
}

TEST(HttpServer, ASecondListenerOnTheSamePortFails) {
  TestHost& h = host();
  HttpServer other(Env::Default());
  EXPECT_FALSE(other.listen(h.server.port()).ok());
  // Another program that asks for address reuse cannot bind the port under the listener
  // either, on the loopback address or on all addresses.
  for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(address);
    net::io_context ioc;
    // Built unopened, because the reuse option has to be set between open and bind.
    tcp::acceptor squatter(ioc);
    boost::system::error_code ec;
    squatter.open(tcp::v4(), ec);
    ASSERT_FALSE(ec) << ec.message();
    squatter.set_option(net::socket_base::reuse_address(true), ec);
    ASSERT_FALSE(ec) << ec.message();
    squatter.bind(tcp::endpoint(net::ip::make_address_v4(address),
                                static_cast<unsigned short>(h.server.port())),
                  ec);
    EXPECT_TRUE(ec) << "bound beside the host's listener";
  }
}

}  // namespace
}  // namespace tavaro
