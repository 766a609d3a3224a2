#include "http_server.h"

#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_parse.h"

namespace tavaro::cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// One event loop per thread: the listener sits on the first; each connection is placed on a
// loop in turn and stays there, its requests read, handled and answered by that loop's thread
// alone. A request's work runs on that thread too, so nothing hands a request from one thread to
// another (each such hand-over costs a wake-up and shows in every answer's time); a handler
// that waits (a commit for its flush) holds up only the connections of its own loop.
struct HttpServer::Impl {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  HttpHandler handler;
  std::vector<std::unique_ptr<asio::io_context>> loops;  // the others, made by run()
  std::size_t next = 0;                                  // the loop of the next connection
  asio::io_context& nextLoop() {
    const std::size_t i = next++ % (loops.size() + 1);
    return i == 0 ? ioc : *loops[i - 1];
  }
};

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(75);
constexpr auto kIoTimeout = std::chrono::seconds(60);

asio::awaitable<void> session(tcp::socket socket, HttpServer::Impl* impl) {
  beast::error_code peerEc;
  const auto remote = socket.remote_endpoint(peerEc);
  const std::string peer = peerEc ? std::string() : remote.address().to_string();
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  beast::error_code ec;
  bool drain = false;  // a refused request: answer, then read and drop what the peer still sends
  while (true) {
    RequestParser parser;
    limitParser(parser);
    stream.expires_after(kIdleTimeout);
    co_await http::async_read_header(stream, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    std::optional<HttpResponse> refusal;
    if (ec) {
      // A declared length over the limit is refused here too, with the header complete.
      refusal = refusalFor(ec);
      if (!refusal) break;
    }
    ec = {};
    auto& head = parser.get();
    const bool headDone = parser.is_header_done();
    if (!refusal) refusal = refusalOfHeader(parser);
    if (!refusal && beast::iequals(head[http::field::expect], "100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, head.version()};
      stream.expires_after(kIoTimeout);
      co_await http::async_write(stream, cont, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    HttpResponse res;
    bool keepAlive = false;
    const bool head_only = headDone && head.method() == http::verb::head;
    const unsigned version = headDone ? head.version() : 11;
    if (!refusal) {
      stream.expires_after(kIoTimeout);
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        refusal = refusalFor(ec);
        if (!refusal) break;
      }
    }
    if (refusal) {
      res = std::move(*refusal);
      drain = true;
    } else {
      auto& msg = parser.get();
      keepAlive = msg.keep_alive();
      HttpRequest req = toHttpRequest(msg);
      req.peer = peer;
      try {
        res = impl->handler(req);
      } catch (const std::exception& e) {
        res = errorResponse(internalError(std::string("Internal error: ") + e.what()));
      }
    }
    http::response<http::string_body> out{static_cast<http::status>(res.status), version};
    out.set(http::field::server, "tavaro-cloud");
    out.set(http::field::content_type, res.contentType);
    for (const auto& [k, v] : res.headers) out.insert(k, v);
    out.keep_alive(keepAlive);
    std::size_t size = res.body.size();
    if (!head_only) out.body() = std::move(res.body);
    out.content_length(size);
    stream.expires_after(kIoTimeout);
    if (head_only) {
      http::response_serializer<http::string_body> sr{out};
      co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await http::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec || !keepAlive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (drain) {
    // Closing with unread data would reset the connection before the client reads the
    // answer; read what it still sends (bounded), then close.
    std::vector<char> scratch(64 * 1024);
    std::size_t total = 0;
    stream.expires_after(std::chrono::seconds(10));
    while (total < 4 * kMaxBodyBytes) {
      std::size_t n = co_await stream.async_read_some(
          asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      total += n;
    }
  }
}

asio::awaitable<void> listen(HttpServer::Impl* impl) {
  while (true) {
    beast::error_code ec;
    asio::io_context& loop = impl->nextLoop();
    tcp::socket socket =
        co_await impl->acceptor.async_accept(loop, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!impl->acceptor.is_open()) co_return;
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(loop, session(std::move(socket), impl), asio::detached);
  }
}

}  // namespace

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;

Outcome<std::unique_ptr<HttpServer>> HttpServer::bind(const std::string& host,
                                                      unsigned short port) {
  auto impl = std::make_unique<Impl>();
  beast::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (ec) return invalidArgument("\"" + host + "\" is not an IP address.");
  tcp::endpoint ep(addr, port);
  std::string where = host + ":" + std::to_string(port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return internalError("Cannot listen on " + where + ": " + ec.message());
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

unsigned short HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpServer::run(HttpHandler handler, int threads) {
  impl_->handler = std::move(handler);
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<Guard> idle;  // an extra loop without connections keeps running
  for (int i = 1; i < threads; ++i) {
    impl_->loops.push_back(std::make_unique<asio::io_context>(1));
    idle.push_back(asio::make_work_guard(*impl_->loops.back()));
  }
  asio::co_spawn(impl_->ioc, listen(impl_.get()), asio::detached);
  std::vector<std::thread> pool;
  for (auto& loop : impl_->loops) pool.emplace_back([&l = *loop] { l.run(); });
  impl_->ioc.run();
  for (auto& t : pool) t.join();
}

void HttpServer::stop() {
  asio::post(impl_->ioc, [this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
    for (auto& loop : impl_->loops) loop->stop();
    impl_->ioc.stop();
  });
}

}  // namespace tavaro::cloud
