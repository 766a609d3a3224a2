#include "host/http_server.h"

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace tavaro {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kHeaderLimit = 1 << 20;
constexpr std::size_t kBodyReadStep = 1 << 16;   // the first room made for a body's bytes
constexpr std::size_t kBodyTurnShare = 1 << 22;  // body bytes read per turn of the loop
// New body bytes that make it worth handing the body to its watcher again.
constexpr std::size_t kWatchStep = 1 << 18;
constexpr std::chrono::seconds kLingerLimit{2};
// Descriptors kept free for files, pipes and started processes when the connection cap is
// fitted to the process's descriptor limit.
constexpr std::size_t kSpareDescriptors = 64;

bool isHead(const Request& r) { return r.method == "HEAD"; }

std::string statusLine(int status) {
  std::string line = "HTTP/1.1 " + std::to_string(status) + " ";
  beast::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
  line.append(reason.data(), reason.size());
  line += "\r\n";
  return line;
}

void appendHeaders(const Response& res, std::string* out) {
  for (const Header& h : res.headers) {
    *out += h.name;
    *out += ": ";
    *out += h.value;
    *out += "\r\n";
  }
}

const char kBadRequest[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 16\r\nConnection: close\r\n\r\n400 Bad Request\n";
const char kTimeout[] =
    "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 20\r\nConnection: close\r\n\r\n408 Request Timeout\n";
const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// Runs blocking handlers; its threads start when first needed and live as long as the
// process.
class WorkerPool {
 public:
  explicit WorkerPool(int size) : size_(size < 1 ? 1 : size) {}

  void post(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mu_);
    queue_.push_back(std::move(task));
    if (idle_ == 0 && started_ < size_) {
      try {
        std::thread([this] { run(); }).detach();
        ++started_;
      } catch (const std::system_error&) {
        // No thread to spare: the threads there are take the task.
        if (started_ == 0) {
          std::function<void()> t = std::move(queue_.back());
          queue_.pop_back();
          lock.unlock();
          t();
          return;
        }
      }
    }
    cv_.notify_one();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  const int size_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int started_ = 0;
  int idle_ = 0;
};

struct Loop {
  net::io_context ioc{1};
  // Every read lands here first; a connection keeps only the bytes it has not used yet.
  std::array<char, 65536> scratch{};
};

class Connection;

}  // namespace

struct HttpServer::Impl {
  using List = std::list<std::weak_ptr<Connection>>;

  Env* env;
  Options options;
  std::vector<std::unique_ptr<Loop>> loops;
  tcp::acceptor acceptor;
  int port = 0;
  HttpHandler* handler = nullptr;
  WorkerPool workers;
  std::size_t nextLoop = 0;
  std::size_t cap = 0;  // the connection cap in force (fitted to the descriptor limit)
  std::atomic<std::size_t> open{0};

  // Connections that may be closed to make room, oldest first: those waiting for their next
  // request, and those whose request is arriving.
  std::mutex listMu;
  List idle;
  List reading;

  net::steady_timer retry;    // a new accept after a passing failure
  beast::error_code failure;  // why accepting ended

  Impl(Env* e, Options o)
      : env(e),
        options(o),
        loops(makeLoops(o.loops)),
        acceptor(loops[0]->ioc),
        workers(o.workers),
        retry(loops[0]->ioc) {}

  static std::vector<std::unique_ptr<Loop>> makeLoops(int n) {
    std::vector<std::unique_ptr<Loop>> v;
    v.reserve(static_cast<std::size_t>(n < 1 ? 1 : n));
    for (int i = 0; i < (n < 1 ? 1 : n); ++i) v.push_back(std::make_unique<Loop>());
    return v;
  }

  void accept();
  bool makeRoom();
};

namespace {

class Connection : public HttpExchange, public std::enable_shared_from_this<Connection> {
 public:
  using Impl = HttpServer::Impl;
  using List = std::list<std::weak_ptr<Connection>>;

  Connection(Impl* srv, Loop* loop, tcp::socket sock)
      : srv_(srv), loop_(loop), sock_(std::move(sock)), timer_(loop->ioc) {}

  void start() {
    beast::error_code ec;
    sock_.non_blocking(true, ec);
    sock_.set_option(tcp::no_delay(true), ec);
    goIdle();
  }

  ~Connection() override { leaveList(); }

  /// Called under the server's list lock by the one who took this connection's entry off
  /// `list`.
  void forgetPlace(List* list) {
    if (listed_ == list) listed_ = nullptr;
  }

  /// Closes the connection, on its loop, when it is still one that may make room.
  void postEvict() {
    net::post(loop_->ioc, [self = shared_from_this()] {
      State s = self->state_;
      if (s == State::kIdle || s == State::kHead || s == State::kBody) self->close();
    });
  }

  // HttpExchange
  const Request& request() const override { return req_; }
  bool bodyComplete() const override { return bodyComplete_; }
  BodyWatcher* watcher() const override { return plan_.watcher.get(); }

  void respond(const Response& res) override {
    if (responded_) return;
    responded_ = true;
    bool noBody = res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200);
    std::string head = statusLine(res.status);
    appendHeaders(res, &head);
    std::string_view body = res.bodyText();
    if (!noBody) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (closeAfter()) {
      head += "Connection: close\r\n";
    } else if (http10_) {
      head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    auto answer = std::make_shared<Answer>();
    answer->head = std::move(head);
    if (!isHead(req_) && !noBody) {
      if (res.hasStaticBody) {
        answer->body = res.staticBody;
      } else if (res.sharedBody) {
        answer->keep = res.sharedBody;
        answer->body = *res.sharedBody;
      } else {
        answer->own = res.body;
        answer->body = answer->own;
      }
    }
    // Sent once the handler has returned, so that a handler failing after its answer
    // still ends the connection before a request behind it is read.
    pending_ = std::move(answer);
  }

  bool stream(const Response& res, EventStream es) override {
    if (responded_ || !onLoop_) return false;
    responded_ = true;
    streaming_ = true;
    chunked_ = !http10_ && !isHead(req_);
    std::string head = statusLine(res.status);
    appendHeaders(res, &head);
    if (chunked_) head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n";  // nothing follows an event stream on this connection
    head += "\r\n";
    es_ = std::move(es);
    state_ = State::kStreaming;
    queue(std::move(head));
    queuePiece(es_.opening);
    setDeadline(Clock::now() + es_.interval);
    ticked_ = writtenTotal_;
    waitReadable();
    // Written after the handler has returned, so that `ended` never runs inside this call.
    net::post(loop_->ioc, [self = shared_from_this()] {
      if (self->state_ == State::kStreaming) self->flush();
    });
    return true;
  }

 private:
  enum class State { kIdle, kHead, kBody, kHandling, kWriting, kStreaming, kLinger, kClosed };

  struct Answer {
    std::string head;
    std::string own;
    std::string_view body;
    std::shared_ptr<const std::string> keep;
  };

  // One piece of bytes to write: its own text, or a view of bytes kept alive by `keep` (or
  // by the process).
  struct Piece {
    std::string own;
    std::string_view outside;
    std::shared_ptr<void> keep;
    std::string_view view() const { return own.empty() ? outside : std::string_view(own); }
  };

  bool closeAfter() const { return closeAfter_ || !keepAlive_; }

  // --- lists of connections that may make room ---

  void enterList(List* list) {
    std::lock_guard<std::mutex> lock(srv_->listMu);
    if (listed_ != nullptr) listed_->erase(pos_);
    list->push_back(weak_from_this());
    listed_ = list;
    pos_ = std::prev(list->end());
  }

  void leaveList() {
    std::lock_guard<std::mutex> lock(srv_->listMu);
    if (listed_ == nullptr) return;
    listed_->erase(pos_);
    listed_ = nullptr;
  }

  // --- deadlines: one timer, moved only when a deadline comes earlier than it is set ---

  void setDeadline(Clock::time_point t) {
    deadline_ = t;
    if (timerArmed_ && timerAt_ <= t) return;
    timerAt_ = t;
    timerArmed_ = true;
    timer_.expires_at(t);
    timer_.async_wait([self = shared_from_this(), t](const beast::error_code& ec) {
      if (ec || self->timerAt_ != t) return;  // moved or cancelled
      self->timerArmed_ = false;
      self->onTimer();
    });
  }

  void clearDeadline() { deadline_ = Clock::time_point::max(); }

  void onTimer() {
    if (state_ == State::kClosed) return;
    Clock::time_point now = Clock::now();
    if (now < deadline_) {
      if (deadline_ != Clock::time_point::max()) setDeadline(deadline_);
      return;
    }
    switch (state_) {
      case State::kIdle:
        close();
        break;
      case State::kHead:
      case State::kBody:
        refuse(kTimeout, sizeof kTimeout - 1);
        break;
      case State::kStreaming:
        tick();
        break;
      default:
        close();  // an answer that made no progress, or a lingering close
    }
  }

  // --- reading ---

  void goIdle() {
    state_ = State::kIdle;
    req_ = Request();
    head_.reset();
    chunkParser_.reset();
    std::string().swap(buf_);
    used_ = 0;
    bodyComplete_ = true;
    closeAfter_ = false;
    linger_ = false;
    responded_ = false;
    lengthBody_ = false;
    watched_ = 0;
    plan_ = RequestPlan();
    enterList(&srv_->idle);
    setDeadline(Clock::now() + srv_->options.idleLimit);
    waitReadable();
  }

  void waitReadable() {
    if (readWait_) return;
    readWait_ = true;
    sock_.async_wait(tcp::socket::wait_read,
                     [self = shared_from_this()](const beast::error_code& ec) {
                       self->readWait_ = false;
                       self->onReadable(ec);
                     });
  }

  void onReadable(const beast::error_code& waitError) {
    if (state_ == State::kClosed) return;
    if (waitError) {
      close();
      return;
    }
    beast::error_code ec;
    std::size_t n = 0;
    if (state_ == State::kBody && lengthBody_) {
      readLengthBody(&n, &ec);
    } else {
      n = sock_.read_some(net::buffer(loop_->scratch), ec);
    }
    if (ec == net::error::would_block || ec == net::error::try_again) {
      waitReadable();
      return;
    }
    if (ec) {
      peerGone();
      return;
    }
    switch (state_) {
      case State::kIdle:
        leaveList();
        enterList(&srv_->reading);
        state_ = State::kHead;
        [[fallthrough]];
      case State::kHead:
        setDeadline(Clock::now() + srv_->options.readLimit);
        buf_.append(loop_->scratch.data(), n);
        parseHead();
        break;
      case State::kBody:
        setDeadline(Clock::now() + srv_->options.readLimit);
        if (lengthBody_) {
          if (bodyHave_ == bodyLength_) {
            dispatch();
          } else {
            watchBody();
            waitReadable();
          }
        } else {
          buf_.append(loop_->scratch.data(), n);
          parseChunks();
        }
        break;
      case State::kStreaming:
      case State::kLinger:
        waitReadable();  // the page sends nothing on a stream; what comes is dropped
        break;
      default:
        break;
    }
  }

  // Reads what has arrived of a body of known length straight into the request, until the
  // socket has no more (or a share for this turn is read); `*n` is the number of bytes read.
  // The body's string grows by doubling, so its bytes are zeroed about once and a stalled
  // upload holds memory only for what it sent.
  void readLengthBody(std::size_t* n, beast::error_code* ec) {
    *n = 0;
    std::size_t have = bodyHave_;
    while (have < bodyLength_ && *n < kBodyTurnShare) {
      if (req_.body.size() == have) {
        std::size_t grown = std::max(have * 2, kBodyReadStep);
        req_.body.resize(std::min(bodyLength_, grown));
      }
      beast::error_code e;
      std::size_t got =
          sock_.read_some(net::buffer(req_.body.data() + have, req_.body.size() - have), e);
      have += got;
      *n += got;
      if (e) {
        // Bytes read before the error count; the error itself is met again on the next read.
        if (*n == 0) *ec = e;
        break;
      }
    }
    bodyHave_ = have;
    if (have == bodyLength_ || *ec) req_.body.resize(have);
  }

  // The peer closed its side, or the connection broke.
  void peerGone() {
    switch (state_) {
      case State::kHead:
        // Half a request and then the end: tell the peer, which may still read.
        if (used_ < buf_.size()) {
          refuse(kBadRequest, sizeof kBadRequest - 1);
          return;
        }
        close();
        return;
      case State::kStreaming:
        endStream();
        return;
      case State::kBody:
        // The body broke off: the handler answers what it makes of that, then the end.
        bodyComplete_ = false;
        if (chunkParser_) req_.body = std::move(chunkParser_->get().body());
        if (lengthBody_) req_.body.resize(bodyHave_);
        closeAfter_ = true;
        dispatch();
        return;
      default:
        close();
    }
  }

  void parseHead() {
    if (!head_) {
      head_ = std::make_unique<http::request_parser<http::empty_body>>();
      head_->header_limit(kHeaderLimit);
      // The body's limit is the handler's to set when the head is known.
      head_->body_limit(std::numeric_limits<std::uint64_t>::max());
    }
    beast::error_code ec;
    std::size_t n = head_->put(net::buffer(buf_.data() + used_, buf_.size() - used_), ec);
    used_ += n;
    if (ec == http::error::need_more) {
      compact();
      waitReadable();
      return;
    }
    if (ec || !head_->is_header_done()) {
      refuse(kBadRequest, sizeof kBadRequest - 1);
      return;
    }
    headDone();
  }

  void headDone() {
    const auto& msg = head_->get();
    req_.method = std::string(msg.method_string());
    req_.target = std::string(msg.target());
    for (const auto& field : msg) {
      req_.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    std::string_view rawPath = req_.target;
    rawPath = rawPath.substr(0, rawPath.find('?'));
    if (rawPath.empty() || rawPath[0] != '/' || !decodePath(rawPath, &req_.path)) {
      refuse(kBadRequest, sizeof kBadRequest - 1);
      return;
    }
    keepAlive_ = msg.keep_alive();
    http10_ = msg.version() < 11;
    try {
      plan_ = srv_->handler->plan(req_);
    } catch (...) {
      plan_ = RequestPlan();
    }
    if (head_->is_done()) {
      dispatch();
      return;
    }
    state_ = State::kBody;
    auto length = head_->content_length();
    if (length && !head_->chunked()) {
      if (*length > plan_.bodyLimit) {
        // Not read at all; the peer still gets the handler's answer before the end.
        bodyComplete_ = false;
        closeAfter_ = true;
        linger_ = true;
        dispatch();
        return;
      }
      maybeContinue();
      lengthBody_ = true;
      bodyLength_ = static_cast<std::size_t>(*length);
      // Reserving touches no memory; only what arrives is written.
      req_.body.reserve(bodyLength_);
      std::size_t take = std::min(bodyLength_, buf_.size() - used_);
      req_.body.append(buf_.data() + used_, take);
      bodyHave_ = take;
      used_ += take;
      if (bodyHave_ == bodyLength_) {
        dispatch();
        return;
      }
      compact();
      watchBody();
      waitReadable();
      return;
    }
    // A chunked body, or one that lasts until the peer closes.
    maybeContinue();
    chunkParser_ = std::make_unique<http::request_parser<http::string_body>>(std::move(*head_));
    head_.reset();
    chunkParser_->body_limit(plan_.bodyLimit);
    parseChunks();
  }

  void parseChunks() {
    for (;;) {
      beast::error_code ec;
      std::size_t n = chunkParser_->put(net::buffer(buf_.data() + used_, buf_.size() - used_), ec);
      used_ += n;
      if (chunkParser_->is_done()) {
        req_.body = std::move(chunkParser_->get().body());
        dispatch();
        return;
      }
      if (ec == http::error::need_more || (!ec && n == 0)) {
        compact();
        waitReadable();
        return;
      }
      if (ec) {
        // Over the limit or broken framing: the rest of the stream cannot be trusted.
        bodyComplete_ = false;
        req_.body = std::move(chunkParser_->get().body());
        closeAfter_ = true;
        linger_ = true;
        dispatch();
        return;
      }
    }
  }

  // Drops the bytes parsed already from the buffer.
  void compact() {
    if (used_ == 0) return;
    buf_.erase(0, used_);
    used_ = 0;
  }

  void maybeContinue() {
    const std::string* expect = req_.header("Expect");
    if (expect == nullptr || !namesMatch(*expect, "100-continue") || http10_) return;
    queue(std::string_view(kContinue, sizeof kContinue - 1));
    flush();
  }

  // --- watching a body arrive ---

  // Hands the body so far to the plan's watcher on a worker, when enough has arrived since
  // it last saw it and it is not busy. The bytes it reads lie before `bodyHave_`, where the
  // loop writes nothing more, in a string that never moves (its room was reserved whole).
  void watchBody() {
    if (!plan_.watcher || watching_ || bodyHave_ - watched_ < kWatchStep) return;
    watching_ = true;
    watched_ = bodyHave_;
    std::string_view soFar(req_.body.data(), bodyHave_);
    srv_->workers.post([self = shared_from_this(), watcher = plan_.watcher, soFar] {
      try {
        watcher->arrived(soFar);
      } catch (...) {
        // The handler gets the whole body and judges it alone.
      }
      net::post(self->loop_->ioc, [self] { self->watchDone(); });
    });
  }

  void watchDone() {
    watching_ = false;
    if (dispatchAfterWatch_) {
      dispatchAfterWatch_ = false;
      dispatch();
    } else if (state_ == State::kBody && lengthBody_) {
      watchBody();
    }
  }

  // --- handling ---

  void dispatch() {
    leaveList();
    chunkParser_.reset();
    state_ = State::kHandling;
    clearDeadline();
    if (watching_) {
      // The handler runs once the watcher is done with what it was given.
      dispatchAfterWatch_ = true;
      return;
    }
    if (plan_.blocking) {
      onLoop_ = false;
      srv_->workers.post([self = shared_from_this()] {
        bool failed = self->runHandler();
        net::post(self->loop_->ioc, [self, failed] { self->handlerDone(failed); });
      });
      return;
    }
    onLoop_ = true;
    bool failed = runHandler();
    handlerDone(failed);
  }

  // Gives true when the handler failed.
  bool runHandler() {
    try {
      srv_->handler->handle(*this);
      return false;
    } catch (...) {
      // Out of memory or threads for this request: it fails alone, the host serves on.
      return true;
    }
  }

  void handlerDone(bool failed) {
    onLoop_ = true;
    if (failed) closeAfter_ = true;
    if (!responded_) {
      closeAfter_ = true;
      Response res;
      res.status = 500;
      respond(res);
    }
    if (pending_) {
      std::shared_ptr<Answer> answer = std::move(pending_);
      sendAnswer(answer);
    }
  }

  // --- writing ---

  void sendAnswer(const std::shared_ptr<Answer>& a) {
    if (state_ == State::kClosed) return;
    state_ = State::kWriting;
    setDeadline(Clock::now() + srv_->options.readLimit);
    queue(std::string_view(a->head), a);
    if (!a->body.empty()) queue(a->body, a);
    flush();
  }

  void queue(std::string text) {
    if (text.empty()) return;
    out_.emplace_back();
    out_.back().own = std::move(text);
  }

  void queue(std::string_view view, std::shared_ptr<void> keep = nullptr) {
    if (view.empty()) return;
    out_.emplace_back();
    out_.back().outside = view;
    out_.back().keep = std::move(keep);
  }

  // One piece of an event stream's body, framed as a chunk when the stream is chunked.
  void queuePiece(std::string_view piece) {
    if (isHead(req_) || piece.empty()) return;
    if (!chunked_) {
      queue(std::string(piece));
      return;
    }
    char size[24];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    std::string framed(size, static_cast<std::size_t>(n));
    framed.append(piece);
    framed += "\r\n";
    queue(std::move(framed));
  }

  void flush() {
    while (!out_.empty()) {
      std::array<net::const_buffer, 8> bufs{};
      std::size_t k = 0;
      for (auto it = out_.begin(); it != out_.end() && k < bufs.size(); ++it, ++k) {
        std::size_t skip = k == 0 ? outUsed_ : 0;
        std::string_view v = it->view();
        bufs[k] = net::buffer(v.data() + skip, v.size() - skip);
      }
      beast::error_code ec;
      std::size_t n = sock_.write_some(bufs, ec);
      if (ec == net::error::would_block || ec == net::error::try_again) {
        waitWritable();
        return;
      }
      if (ec) {
        writeFailed();
        return;
      }
      writtenTotal_ += n;
      if (state_ == State::kWriting) setDeadline(Clock::now() + srv_->options.readLimit);
      std::size_t done = 0;  // pieces written whole
      while (n > 0) {
        std::size_t left = out_[done].view().size() - outUsed_;
        if (n < left) {
          outUsed_ += n;
          n = 0;
        } else {
          n -= left;
          outUsed_ = 0;
          ++done;
        }
      }
      out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(done));
    }
    std::vector<Piece>().swap(out_);
    writesDone();
  }

  void waitWritable() {
    if (writeWait_) return;
    writeWait_ = true;
    sock_.async_wait(tcp::socket::wait_write,
                     [self = shared_from_this()](const beast::error_code& ec) {
                       self->writeWait_ = false;
                       if (self->state_ == State::kClosed) return;
                       if (ec) {
                         self->writeFailed();
                         return;
                       }
                       self->flush();
                     });
  }

  void writeFailed() {
    out_.clear();
    outUsed_ = 0;
    if (state_ == State::kStreaming) {
      endStream();
    } else {
      close();
    }
  }

  void writesDone() {
    if (state_ == State::kWriting) {
      afterAnswer();
    } else if (state_ == State::kLinger && !lingering_) {
      startLinger();
    }
  }

  void afterAnswer() {
    if (closeAfter()) {
      if (linger_ || used_ < buf_.size()) {
        lingerClose();
      } else {
        close();
      }
      return;
    }
    if (used_ < buf_.size()) {
      // The next request is here already (pipelined): take it up after this turn of the loop.
      state_ = State::kHead;
      req_ = Request();
      head_.reset();
      bodyComplete_ = true;
      responded_ = false;
      lengthBody_ = false;
      watched_ = 0;
      plan_ = RequestPlan();
      compact();
      enterList(&srv_->reading);
      setDeadline(Clock::now() + srv_->options.readLimit);
      net::post(loop_->ioc, [self = shared_from_this()] {
        if (self->state_ == State::kHead) self->parseHead();
      });
      return;
    }
    goIdle();
  }

  // Sends a fixed refusal and closes; the peer may still be sending, so the close lingers.
  void refuse(const char* text, std::size_t size) {
    leaveList();
    out_.clear();
    outUsed_ = 0;
    queue(std::string_view(text, size));
    state_ = State::kLinger;
    setDeadline(Clock::now() + srv_->options.readLimit);
    flush();
  }

  // Stops sending, then reads and drops what arrives for a short while, so that the peer
  // reads our answer instead of getting a reset.
  void lingerClose() {
    state_ = State::kLinger;
    startLinger();
  }

  void startLinger() {
    lingering_ = true;
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    setDeadline(Clock::now() + kLingerLimit);
    waitReadable();
  }

  // --- event streams ---

  void tick() {
    if (isHead(req_) || (!out_.empty() && writtenTotal_ == ticked_)) {
      // Nothing can be sent on an answer to HEAD, and a peer that took nothing since the
      // last tick is gone.
      endStream();
      return;
    }
    ticked_ = writtenTotal_;
    queuePiece(es_.tick);
    setDeadline(Clock::now() + es_.interval);
    flush();
  }

  void endStream() {
    if (!streaming_) return;
    streaming_ = false;
    std::function<void()> ended = std::move(es_.ended);
    close();
    if (ended) {
      try {
        ended();
      } catch (...) {
      }
    }
  }

  void close() {
    if (state_ == State::kClosed) return;
    bool wasStreaming = streaming_;
    state_ = State::kClosed;
    leaveList();
    timerArmed_ = false;
    timer_.cancel();
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
    out_.clear();
    srv_->open.fetch_sub(1);
    if (wasStreaming) endStream();
  }

  Impl* srv_;
  Loop* loop_;
  tcp::socket sock_;
  net::steady_timer timer_;
  State state_ = State::kIdle;

  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point timerAt_{};
  bool timerArmed_ = false;
  bool readWait_ = false;
  bool writeWait_ = false;

  List* listed_ = nullptr;
  List::iterator pos_;

  // The request under way.
  std::string buf_;  // received bytes; those before used_ are parsed already
  std::size_t used_ = 0;
  // Made for each request (an idle connection holds neither).
  std::unique_ptr<http::request_parser<http::empty_body>> head_;
  std::unique_ptr<http::request_parser<http::string_body>> chunkParser_;
  Request req_;
  RequestPlan plan_;
  bool lengthBody_ = false;
  std::size_t bodyLength_ = 0;
  std::size_t bodyHave_ = 0;         // bytes of a body of known length read so far
  bool watching_ = false;            // the plan's watcher is at work on the body
  bool dispatchAfterWatch_ = false;  // the body is whole (or ended); the handler waits
  std::size_t watched_ = 0;          // body bytes the watcher was last given
  bool bodyComplete_ = true;
  bool keepAlive_ = true;
  bool http10_ = false;
  bool closeAfter_ = false;
  bool linger_ = false;
  bool lingering_ = false;
  bool responded_ = false;
  bool onLoop_ = true;
  std::shared_ptr<Answer> pending_;  // the answer, until the handler has returned

  // Writing.
  std::vector<Piece> out_;
  std::size_t outUsed_ = 0;  // bytes of out_.front() written already
  std::uint64_t writtenTotal_ = 0;

  // An event stream.
  bool streaming_ = false;
  bool chunked_ = false;
  EventStream es_;
  std::uint64_t ticked_ = 0;  // writtenTotal_ at the last tick
};

bool transientAcceptError(const beast::error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::no_descriptors ||
         ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::interrupted || ec == net::error::try_again ||
         ec == net::error::connection_reset || ec == net::error::would_block;
}

// The connection cap fitted to the process's limit of open descriptors, which is raised
// towards the cap where the system allows.
std::size_t fittedCap(std::size_t want) {
#ifndef _WIN32
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rlim_t need = static_cast<rlim_t>(want + kSpareDescriptors);
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < need) {
      rlim_t raised = rl.rlim_max == RLIM_INFINITY ? need : std::min(need, rl.rlim_max);
      struct rlimit next = rl;
      next.rlim_cur = raised;
      if (::setrlimit(RLIMIT_NOFILE, &next) == 0) rl.rlim_cur = raised;
    }
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < need) {
      std::size_t have = static_cast<std::size_t>(rl.rlim_cur);
      want = have > 2 * kSpareDescriptors ? have - kSpareDescriptors : have / 2;
    }
  }
#endif
  return want < 1 ? 1 : want;
}

}  // namespace

// Closes the oldest idle connection (or the one whose request has been arriving the longest);
// false when there is none to close.
bool HttpServer::Impl::makeRoom() {
  std::shared_ptr<Connection> victim;
  {
    std::lock_guard<std::mutex> lock(listMu);
    for (List* list : {&idle, &reading}) {
      while (!victim && !list->empty()) {
        victim = list->front().lock();
        list->pop_front();  // the victim's own record of its place is cleared on its loop
        if (victim) victim->forgetPlace(list);
      }
      if (victim) break;
    }
  }
  if (!victim) return false;
  victim->postEvict();
  return true;
}

void HttpServer::Impl::accept() {
  Loop* target = loops[nextLoop++ % loops.size()].get();
  acceptor.async_accept(target->ioc, [this, target](const beast::error_code& ec, tcp::socket sock) {
    if (ec) {
      if (!transientAcceptError(ec)) {
        failure = ec;
        loops[0]->ioc.stop();
        return;
      }
      if (ec == net::error::no_descriptors) makeRoom();
      retry.expires_after(std::chrono::milliseconds(10));
      retry.async_wait([this](const beast::error_code&) { accept(); });
      return;
    }
    env->preventInheritance(static_cast<std::intptr_t>(sock.native_handle()));
    if (open.load() >= cap && !makeRoom()) {
      // Every connection is busy or streaming: this one is refused.
      beast::error_code ignored;
      sock.close(ignored);
    } else {
      open.fetch_add(1);
      auto c = std::make_shared<Connection>(this, target, std::move(sock));
      net::post(target->ioc, [c] { c->start(); });
    }
    accept();
  });
}

HttpServer::HttpServer(Env* env, Options options) : impl_(std::make_unique<Impl>(env, options)) {}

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

std::size_t HttpServer::openConnections() const { return impl_->open.load(); }

Status HttpServer::serve(HttpHandler* handler) {
  Impl& s = *impl_;
  s.handler = handler;
  s.cap = fittedCap(s.options.maxConnections);
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  for (auto& loop : s.loops) guards.push_back(net::make_work_guard(loop->ioc));
  for (std::size_t i = 1; i < s.loops.size(); ++i) {
    Loop* loop = s.loops[i].get();
    std::thread([loop] {
      for (;;) {
        try {
          loop->ioc.run();
          return;
        } catch (...) {
          // A handler ran out of memory: that connection is lost, the loop goes on.
        }
      }
    }).detach();
  }
  s.accept();
  for (;;) {
    try {
      s.loops[0]->ioc.run();
      break;
    } catch (...) {
    }
  }
  return Status::Error(s.failure ? s.failure.message() : "serving stopped");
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
