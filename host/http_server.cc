#include "host/http_server.h"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <thread>

namespace tavaro {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimit = 1 << 20;
constexpr std::size_t kDiscardLimit = 1 << 20;  // body of a request whose handler ignored it

// A connection with its own I/O context, so that a waiting event stream can race a read on
// its socket against a timer without touching any other connection.
struct Connection {
  net::io_context ioc{1};
  tcp::socket sock{ioc};
};

bool isHead(const Request& r) { return r.method == "HEAD"; }

class BeastExchange : public HttpExchange {
 public:
  BeastExchange(Connection* c, beast::flat_buffer* buf,
                http::request_parser<http::empty_body>* head, Request* req)
      : c_(c), buf_(buf), head_(head), req_(req) {
    keepAlive_ = head->get().keep_alive();
    http10_ = head->get().version() < 11;
  }

  const Request& request() const override { return *req_; }

  bool readBody(std::size_t limit, std::string* body) override {
    body->clear();
    if (bodyRead_) return bodyOk_;
    bodyRead_ = true;
    if (head_->is_done()) return bodyOk_ = true;
    const std::string* expect = req_->header("Expect");
    if (expect != nullptr && namesMatch(*expect, "100-continue") && !http10_) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      beast::error_code ec;
      net::write(c_->sock, net::buffer(kContinue, sizeof kContinue - 1), ec);
    }
    auto length = head_->content_length();
    if (length && *length > limit) {
      closeAfter_ = true;
      return bodyOk_ = false;
    }
    beast::error_code ec;
    if (length && !head_->chunked()) {
      // The common case: the body goes straight from the socket into its string, in large
      // reads; bytes of a following request stay in the buffer.
      const std::size_t size = static_cast<std::size_t>(*length);
      body->resize(size);
      std::size_t have = net::buffer_copy(net::buffer(body->data(), size), buf_->data());
      buf_->consume(have);
      std::size_t got = net::read(c_->sock, net::buffer(body->data() + have, size - have), ec);
      if (ec) {
        body->resize(have + got);
        closeAfter_ = true;
        return bodyOk_ = false;
      }
      return bodyOk_ = true;
    }
    // Chunked bodies, and bodies that last until the peer closes.
    buf_->reserve(65536);
    http::request_parser<http::string_body> bp(std::move(*head_));
    bp.body_limit(limit);
    http::read(c_->sock, *buf_, bp, ec);
    *body = std::move(bp.get().body());
    if (ec) {
      closeAfter_ = true;
      return bodyOk_ = false;
    }
    return bodyOk_ = true;
  }

  void respond(const Response& res) override {
    std::string_view body = res.bodyText();
    std::string head = statusLine(res.status);
    appendHeaders(res, &head);
    bool noBody = res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200);
    if (!noBody) {
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    appendConnection(&head);
    head += "\r\n";
    std::array<net::const_buffer, 2> bufs{net::buffer(head), net::buffer(body.data(), body.size())};
    beast::error_code ec;
    if (isHead(*req_) || noBody) {
      net::write(c_->sock, net::buffer(head), ec);
    } else {
      net::write(c_->sock, bufs, ec);
    }
    if (ec) closeAfter_ = true;
    responded_ = true;
  }

  bool beginStream(const Response& res) override {
    std::string head = statusLine(res.status);
    appendHeaders(res, &head);
    chunked_ = !http10_ && !isHead(*req_);
    if (chunked_) head += "Transfer-Encoding: chunked\r\n";
    closeAfter_ = true;  // nothing follows an event stream on this connection
    appendConnection(&head);
    head += "\r\n";
    beast::error_code ec;
    net::write(c_->sock, net::buffer(head), ec);
    streamed_ = true;
    responded_ = true;
    return !ec;
  }

  bool sendPiece(std::string_view piece) override {
    if (isHead(*req_)) return false;  // an answer to HEAD has no body to write to
    beast::error_code ec;
    if (!chunked_) {
      net::write(c_->sock, net::buffer(piece.data(), piece.size()), ec);
      return !ec;
    }
    char size[24];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    std::array<net::const_buffer, 3> bufs{net::buffer(size, static_cast<size_t>(n)),
                                          net::buffer(piece.data(), piece.size()),
                                          net::buffer("\r\n", 2)};
    net::write(c_->sock, bufs, ec);
    return !ec;
  }

  bool waitForPeerClose(std::chrono::milliseconds timeout) override {
    if (peerClosed_) return true;
    if (!readPending_) armRead();
    bool timedOut = false;
    net::steady_timer timer(c_->ioc);
    timer.expires_after(timeout);
    timer.async_wait([&](const beast::error_code& ec) {
      if (!ec) timedOut = true;
    });
    c_->ioc.restart();
    while (!peerClosed_ && !timedOut) {
      if (c_->ioc.run_one() == 0) break;
    }
    timer.cancel();
    // Let the cancelled timer's handler run before the timer goes away.
    while (c_->ioc.poll_one() > 0) {
    }
    return peerClosed_;
  }

  bool streamed() const { return streamed_; }
  /// True when the request's body is still (partly) unread on the socket.
  bool bodyLeftUnread() const { return bodyRead_ && !bodyOk_; }
  bool closeAfter() const { return closeAfter_ || !keepAlive_; }
  bool bodyRead() const { return bodyRead_; }
  bool responded() const { return responded_; }

 private:
  void armRead() {
    readPending_ = true;
    c_->sock.async_read_some(net::buffer(scratch_),
                             [this](const beast::error_code& ec, std::size_t) {
                               readPending_ = false;
                               if (ec) {
                                 peerClosed_ = true;
                                 return;
                               }
                               armRead();  // the page sends nothing on a stream; ignore it
                             });
  }

  std::string statusLine(int status) const {
    std::string line = "HTTP/1.1 " + std::to_string(status) + " ";
    beast::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
    line.append(reason.data(), reason.size());
    line += "\r\n";
    return line;
  }

  static void appendHeaders(const Response& res, std::string* out) {
    for (const Header& h : res.headers) {
      *out += h.name;
      *out += ": ";
      *out += h.value;
      *out += "\r\n";
    }
  }

  void appendConnection(std::string* out) const {
    if (closeAfter_ || !keepAlive_) {
      *out += "Connection: close\r\n";
    } else if (http10_) {
      *out += "Connection: keep-alive\r\n";
    }
  }

  Connection* c_;
  beast::flat_buffer* buf_;
  http::request_parser<http::empty_body>* head_;
  Request* req_;
  bool keepAlive_ = true;
  bool http10_ = false;
  bool bodyRead_ = false;
  bool bodyOk_ = false;
  bool closeAfter_ = false;
  bool streamed_ = false;
  bool chunked_ = false;
  bool responded_ = false;
  bool readPending_ = false;
  bool peerClosed_ = false;
  std::array<char, 512> scratch_{};
};

void writeBadRequest(Connection* c) {
  static const char kBad[] =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 16\r\nConnection: close\r\n\r\n400 Bad Request\n";
  beast::error_code ec;
  net::write(c->sock, net::buffer(kBad, sizeof kBad - 1), ec);
}

// Closes a connection whose peer may still be sending a body we refused: stop sending, then
// read and drop what arrives for a short while, so the peer reads our answer instead of
// getting a reset.
void lingerClose(Connection* c) {
  beast::error_code ec;
  c->sock.shutdown(tcp::socket::shutdown_send, ec);
  std::array<char, 65536> sink;
  bool done = false;
  std::function<void()> readMore = [&] {
    c->sock.async_read_some(net::buffer(sink), [&](const beast::error_code& e, std::size_t) {
      if (e) {
        done = true;
        return;
      }
      readMore();
    });
  };
  readMore();
  net::steady_timer timer(c->ioc);
  timer.expires_after(std::chrono::seconds(2));
  timer.async_wait([&](const beast::error_code& e) {
    if (!e) done = true;
  });
  c->ioc.restart();
  while (!done && c->ioc.run_one() > 0) {
  }
  c->sock.close(ec);
  c->ioc.restart();
  while (c->ioc.poll() > 0) {
  }
}

void runConnection(Connection* c, const HttpServer::Handler& handler) {
  beast::flat_buffer buf;
  bool linger = false;
  for (;;) {
    http::request_parser<http::empty_body> head;
    head.header_limit(kHeaderLimit);
    // The body's limit is the handler's to set when it reads the body.
    head.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    http::read_header(c->sock, buf, head, ec);
    if (ec) {
      if (ec != http::error::end_of_stream && ec != net::error::eof &&
          ec != net::error::connection_reset && head.got_some()) {
        writeBadRequest(c);
      }
      break;
    }
    Request req;
    const auto& msg = head.get();
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto& field : msg) {
      req.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    std::string_view rawPath = req.target;
    rawPath = rawPath.substr(0, rawPath.find('?'));
    if (rawPath.empty() || rawPath[0] != '/' || !decodePath(rawPath, &req.path)) {
      writeBadRequest(c);
      break;
    }
    BeastExchange ex(c, &buf, &head, &req);
    bool failed = false;
    try {
      handler(ex);
    } catch (...) {
      // Out of memory or threads for this request: it fails alone, the host serves on.
      failed = true;
    }
    if (!ex.responded()) {
      Response res;
      res.status = 500;
      ex.respond(res);
    }
    if (failed) break;
    if (ex.bodyLeftUnread()) linger = true;
    if (ex.streamed() || ex.closeAfter()) break;
    if (!ex.bodyRead()) {
      std::string ignored;
      if (!ex.readBody(kDiscardLimit, &ignored)) {
        linger = true;
        break;
      }
    }
  }
  if (linger) {
    lingerClose(c);
    return;
  }
  beast::error_code ec;
  c->sock.shutdown(tcp::socket::shutdown_both, ec);
  c->sock.close(ec);
}

bool transientAcceptError(const beast::error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::no_descriptors ||
         ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::interrupted || ec == net::error::try_again ||
         ec == net::error::connection_reset;
}

}  // namespace

struct HttpServer::Impl {
  Env* env;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  int port = 0;
};

HttpServer::HttpServer(Env* env) : impl_(std::make_unique<Impl>()) { impl_->env = env; }

HttpServer::~HttpServer() = default;

Status HttpServer::listen(int port) {
  beast::error_code ec;
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  tcp::acceptor& a = impl_->acceptor;
  if (a.is_open()) a.close(ec);
  a.open(ep.protocol(), ec);
  if (ec) return Status::Error(ec.message());
  impl_->env->preventInheritance(static_cast<std::intptr_t>(a.native_handle()));
#ifdef _WIN32
  // No address reuse on Windows: there it would let a second listener share the port.
  // Exclusive use is not asked for either, since Windows then refuses to bind the port
  // again while connections of an ended host linger, and the next start would land on
  // another port (another browser origin, without the stored sign-in and offline copy).
#else
  // Lets a restarted host take its port while old connections linger in TIME_WAIT; on
  // POSIX this never allows a second listener on the same port.
  a.set_option(net::socket_base::reuse_address(true), ec);
#endif
  a.bind(ep, ec);
  if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    a.close(ignored);
    return Status::Error(ec.message());
  }
  impl_->port = a.local_endpoint(ec).port();
  return Status::Ok();
}

int HttpServer::port() const { return impl_->port; }

Status HttpServer::serve(Handler handler) {
  auto shared = std::make_shared<Handler>(std::move(handler));
  for (;;) {
    auto c = std::make_unique<Connection>();
    beast::error_code ec;
    impl_->acceptor.accept(c->sock, ec);
    if (ec) {
      if (transientAcceptError(ec)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      return Status::Error(ec.message());
    }
    impl_->env->preventInheritance(static_cast<std::intptr_t>(c->sock.native_handle()));
    c->sock.set_option(tcp::no_delay(true), ec);
    Connection* raw = c.release();
    try {
      std::thread([raw, shared] {
        std::unique_ptr<Connection> owned(raw);
        try {
          runConnection(owned.get(), *shared);
        } catch (...) {
          // Nothing may leave a connection's thread: that would end the whole process.
        }
      }).detach();
    } catch (const std::system_error&) {
      delete raw;  // no thread for it: drop the connection
    }
  }
}

bool alreadyRunning(Env* env, int port, std::chrono::milliseconds timeout) {
  net::io_context ioc{1};
  beast::tcp_stream stream(ioc);
  beast::error_code ec;
  stream.socket().open(tcp::v4(), ec);
  if (ec) return false;
  env->preventInheritance(static_cast<std::intptr_t>(stream.socket().native_handle()));
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));

  http::request<http::empty_body> req{http::verb::get, "/api/hello", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::connection, "close");
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1 << 20);
  bool found = false;

  stream.expires_after(timeout);
  stream.async_connect(ep, [&](const beast::error_code& e) {
    if (e) return;
    http::async_write(stream, req, [&](const beast::error_code& e2, std::size_t) {
      if (e2) return;
      http::async_read(stream, buf, parser, [&](const beast::error_code&, std::size_t) {
        // A read error after the headers ends the body; what was read counts.
        if (!parser.is_header_done()) return;
        found = parser.get().body().find(kInstanceMarker) != std::string::npos;
      });
    });
  });
  ioc.run();
  stream.socket().close(ec);
  return found;
}

}  // namespace tavaro
