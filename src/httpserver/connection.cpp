// One client connection: the state machine that reads requests, hands them
// to the worker lanes and carries their answers back.
//
// States and the functions behind each transition (every one runs on the
// connection's strand):
//
//   kHandshake  --Start()/OnHandshake()-->          kReadHead   (TLS only)
//   kReadHead   --OnHead()/ReadBody()-->            kReadBody
//   kReadBody   --OnBody()/Dispatch()-->            kInHandler
//   kInHandler  --OnHandlerDone(), keep-alive-->    kIdle or kReadHead
//   kIdle       --OnPeek(), first byte-->           kReadHead
//   any         --Refuse()/CloseAfterAnswer()-->    kClosing
//   any         --Close()-->                        kClosed
//
// One read is outstanding at most: the head and body reads, or a "peek"
// read of the next bytes. The peek runs while a handler works (so a client
// that goes away ends the request's context at once) and while idle (it
// is the wait for the next request); it stops once it has bytes (a
// pipelined request, parsed after the answer). One write is outstanding at
// most: the worker's Send() posts it and blocks until it is done, so the
// caller's bytes are written where they lie.
//
// Time-outs are one timer: the TLS handshake and each head
// (header_timeout), the idle wait (idle_timeout) and the lingering close.
// Reading a body and writing have none.
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <optional>
#include <vector>

#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "httpserver/core.h"
#include "httpserver/wire.h"
#include "httpserver/writer.h"

namespace brm::httpserver {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

ConnBase::ConnBase(Core* core) : core_(core) {
  MutexLock lock(&core_->mu);
  core_->conns.insert(this);
}

ConnBase::~ConnBase() {
  MutexLock lock(&core_->mu);
  core_->conns.erase(this);
  core_->changed.SignalAll();
}

namespace {

constexpr size_t kPeekBytes = 4096;
// How long a closing connection waits for the client's end after the last
// answer, so that unread bytes from the client cannot make the kernel reset
// the connection before the client has read the answer.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// How long a write may take before its worker counts as waiting on the
// client rather than working: longer than a write into the socket's buffer
// ever takes, short enough that requests queued behind it do not notice.
constexpr auto kClientWaitAfter = std::chrono::milliseconds(50);

// A failure of the request's bytes, as opposed to the connection's.
bool IsParseError(const error_code& ec) {
  return ec.category() ==
             http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// The request of one exchange and the writer of its answer, shared by the
// connection and the worker running the handler.
struct Exchange {
  Exchange(Sink* sink, Request req, bool head, int version, bool keep_alive)
      : request(std::move(req)), writer(sink, head, version, keep_alive) {}
  Request request;
  Writer writer;
  Canceler cancel;
};

template <class Stream>
class Connection final : public ConnBase, public Sink {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

  Connection(Core* core, Stream stream, tcp::endpoint remote,
             std::shared_ptr<asio::ssl::context> tls)
      : ConnBase(core),
        tls_(std::move(tls)),
        stream_(std::move(stream)),
        timer_(stream_.get_executor()) {
    asio::ip::address ip = remote.address();
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
      ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    }
    remote_ip_ = ip.to_string();
    remote_port_ = remote.port();
  }

  void Start() {
    asio::post(stream_.get_executor(), [self = Self()] {
      if constexpr (kTls) {
        self->state_ = State::kHandshake;
        self->ArmTimer(self->core_->options.header_timeout);
        self->stream_.async_handshake(
            asio::ssl::stream_base::server,
            [self](const error_code& ec) { self->OnHandshake(ec); });
      } else {
        self->StartReadHead();
      }
    });
  }

  void CloseIfIdle() override {
    asio::post(stream_.get_executor(), [self = Self()] {
      if (self->state_ == State::kHandshake ||
          self->state_ == State::kReadHead || self->state_ == State::kIdle) {
        self->Close();
      }
    });
  }

  void CloseNow() override {
    asio::post(stream_.get_executor(),
               [self = Self()] { self->Close(/*client_gone=*/false); });
  }

  // Sink, called on the worker thread of the running handler.
  Result<void> Send(std::span<const std::string_view> pieces) override {
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(pieces.size());
    for (std::string_view p : pieces) {
      if (!p.empty()) buffers.emplace_back(p.data(), p.size());
    }
    if (buffers.empty()) return Ok();
    WriteWait wait;
    asio::post(stream_.get_executor(), [this, &buffers, &wait] {
      if (closed_) return wait.Done(asio::error::not_connected);
      asio::async_write(
          stream_, buffers,
          [&wait](const error_code& ec, size_t) { wait.Done(ec); });
    });
    error_code ec;
    if (!wait.WaitFor(kClientWaitAfter, &ec)) {
      // The client is not taking the bytes: the worker waits on it without
      // holding a thread of its lane (pool.h).
      WorkerPool::ClientWait on_client;
      ec = wait.Wait();
    }
    if (ec) return Error("http: write: " + ec.message());
    return Ok();
  }

  bool Closing() const override { return core_->closing.load(); }

 private:
  enum class State {
    kHandshake,
    kReadHead,
    kReadBody,
    kInHandler,
    kIdle,
    kClosing,
    kClosed
  };

  // The end of one posted write, which the worker waits for.
  class WriteWait {
   public:
    void Done(const error_code& ec) {
      MutexLock lock(&mu_);
      ec_ = ec;
      done_ = true;
      cv_.Signal();
    }
    error_code Wait() {
      MutexLock lock(&mu_);
      while (!done_) cv_.Wait(&mu_);
      return ec_;
    }
    // As Wait, for at most timeout; false when the write is still going.
    bool WaitFor(std::chrono::milliseconds timeout, error_code* ec) {
      auto deadline = std::chrono::steady_clock::now() + timeout;
      MutexLock lock(&mu_);
      while (!done_) {
        if (!cv_.WaitUntil(&mu_, deadline)) break;
      }
      if (done_) *ec = ec_;
      return done_;
    }

   private:
    Mutex mu_;
    CondVar cv_;
    bool done_ GUARDED_BY(mu_) = false;
    error_code ec_ GUARDED_BY(mu_);
  };

  std::shared_ptr<Connection> Self() {
    return std::static_pointer_cast<Connection>(shared_from_this());
  }

  tcp::socket& Socket() {
    if constexpr (kTls) {
      return stream_.next_layer();
    } else {
      return stream_;
    }
  }

  std::string RemoteAddr() const {
    return JoinHostPort(remote_ip_, std::to_string(remote_port_));
  }

  void ArmTimer(std::chrono::steady_clock::duration d) {
    uint64_t gen = ++timer_gen_;
    timer_.expires_after(d);
    timer_.async_wait([self = Self(), gen](const error_code& ec) {
      if (ec || gen != self->timer_gen_) return;
      self->Close();
    });
  }

  void CancelTimer() {
    ++timer_gen_;
    timer_.cancel();
  }

  void OnHandshake(const error_code& ec) {
    CancelTimer();
    if (closed_) return;
    if (ec) {
      if (ec != asio::error::eof && ec != asio::ssl::error::stream_truncated) {
        Logf("http: TLS handshake error from %s: %s", RemoteAddr(),
             ec.message());
      }
      Close();
      return;
    }
    StartReadHead();
  }

  void StartReadHead() {
    if (core_->closing.load()) {
      Close();
      return;
    }
    state_ = State::kReadHead;
    parser_.emplace();
    ConfigureParser(*parser_, core_->options);
    ArmTimer(core_->options.header_timeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = Self()](const error_code& ec, size_t) { self->OnHead(ec); });
  }

  void OnHead(const error_code& ec) {
    CancelTimer();
    if (closed_) return;
    if (ec) {
      if (IsParseError(ec)) {
        Refuse(RefusalForParseError(ec));
      } else {
        Close();
      }
      return;
    }
    Refusal refusal = CheckHead(*parser_, core_->options);
    if (refusal.status != 0) {
      Refuse(refusal);
      return;
    }
    state_ = State::kReadBody;
    if (!parser_->is_done() && ExpectsContinue(*parser_)) {
      asio::async_write(stream_,
                        asio::buffer(kContinue.data(), kContinue.size()),
                        [self = Self()](const error_code& ec, size_t) {
                          if (self->closed_) return;
                          if (ec) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    if (parser_->is_done()) {
      Dispatch();
      return;
    }
    http::async_read(
        stream_, buffer_, *parser_,
        [self = Self()](const error_code& ec, size_t) { self->OnBody(ec); });
  }

  void OnBody(const error_code& ec) {
    if (closed_) return;
    if (ec) {
      if (IsParseError(ec)) {
        Refuse(RefusalForParseError(ec));
      } else {
        Close();
      }
      return;
    }
    Dispatch();
  }

  void Dispatch() {
    const auto& msg = parser_->get();
    bool keep_alive = msg.keep_alive();
    bool head = msg.method() == http::verb::head;
    int version = static_cast<int>(msg.version());
    Result<Request> req = TakeRequest(*parser_);
    parser_.reset();
    if (!req.ok()) {
      Refuse({400, "bad request: " + req.error().text()});
      return;
    }
    req->set_remote(remote_ip_, remote_port_);
    req->set_tls(kTls);
    auto [ctx, cancel] = WithCancel(core_->server_ctx);
    req->set_context(ctx);
    auto ex = std::make_shared<Exchange>(this, std::move(*req), head, version,
                                         keep_alive);
    ex->cancel = std::move(cancel);
    exchange_ = ex;
    state_ = State::kInHandler;
    const auto& lane_of = core_->options.lane;
    Lane lane = lane_of ? lane_of(ex->request) : Lane::kGeneral;
    // With bytes of a next request already read, nothing is peeked: a
    // second read must not be outstanding when that request is parsed.
    if (!reading_ && !read_eof_ && buffer_.size() == 0) StartPeek();
    core_->pool.Submit(lane, [self = Self(), ex] { self->RunHandler(*ex); });
  }

  // On a worker thread.
  void RunHandler(Exchange& ex) {
    bool keep_alive = false;
    // A client that went away while its request waited for a worker gets
    // no work done for it.
    if (!ex.request.context().Done()) {
      try {
        core_->options.handler(ex.writer, ex.request);
        ex.writer.Finish();
        keep_alive = ex.writer.keep_alive();
      } catch (const std::exception& e) {
        Fail(ex, e.what());
      } catch (...) {
        Fail(ex, "unknown exception");
      }
    }
    asio::post(stream_.get_executor(), [self = Self(), keep_alive] {
      self->OnHandlerDone(keep_alive);
    });
  }

  // A handler that threw: logged; a 500 answer when nothing was sent yet.
  void Fail(Exchange& ex, std::string_view what) {
    Logf("http: panic serving %s: %s", RemoteAddr(), what);
    if (ex.writer.head_sent()) return;
    Writer fresh(this, ex.request.method() == "HEAD", ex.request.version(),
                 false);
    WriteError(fresh, 500, "internal server error");
    fresh.Finish();
  }

  void OnHandlerDone(bool keep_alive) {
    if (exchange_) {
      exchange_->cancel();
      exchange_.reset();
    }
    if (closed_) return;
    if (!keep_alive || read_eof_ || core_->closing.load()) {
      CloseAfterAnswer();
      return;
    }
    if (buffer_.size() > 0) {
      StartReadHead();
      return;
    }
    state_ = State::kIdle;
    if (buffer_.capacity() > 64 * 1024) buffer_.shrink_to_fit();
    ArmTimer(core_->options.idle_timeout);
    if (!reading_) StartPeek();
  }

  void StartPeek() {
    reading_ = true;
    stream_.async_read_some(buffer_.prepare(kPeekBytes),
                            [self = Self()](const error_code& ec, size_t n) {
                              self->OnPeek(ec, n);
                            });
  }

  void OnPeek(const error_code& ec, size_t n) {
    reading_ = false;
    if (closed_) return;
    if (ec) {
      read_eof_ = true;
      if (state_ == State::kInHandler) {
        if (exchange_) exchange_->cancel(ErrClientGone);
      } else {
        Close();
      }
      return;
    }
    buffer_.commit(n);
    switch (state_) {
      case State::kInHandler:
        // Bytes of a next request: they wait in the buffer, and the read
        // stops so that none is outstanding when that request is parsed.
        break;
      case State::kIdle:
        CancelTimer();
        StartReadHead();
        break;
      case State::kClosing:
        buffer_.consume(buffer_.size());
        StartPeek();
        break;
      default:
        break;
    }
  }

  void Refuse(const Refusal& refusal) {
    state_ = State::kClosing;
    answer_ = PlainAnswer(refusal.status, refusal.message);
    asio::async_write(stream_, asio::buffer(answer_),
                      [self = Self()](const error_code&, size_t) {
                        self->CloseAfterAnswer();
                      });
  }

  void CloseAfterAnswer() {
    if (closed_) return;
    state_ = State::kClosing;
    error_code ec;
    Socket().shutdown(tcp::socket::shutdown_send, ec);
    // With no unread bytes from the client, closing now cannot reset the
    // connection; otherwise wait for the client's end (or the linger).
    size_t unread = ec ? 0 : Socket().available(ec);
    if (ec || unread == 0) {
      Close();
      return;
    }
    ArmTimer(kLinger);
    if (!reading_ && !read_eof_) StartPeek();
    if (read_eof_) Close();
  }

  // client_gone: the request's context ends with the cause ErrClientGone
  // (otherwise, as at the end of the shutdown grace, it is just cancelled).
  void Close(bool client_gone = true) {
    if (closed_) return;
    closed_ = true;
    state_ = State::kClosed;
    CancelTimer();
    error_code ec;
    Socket().shutdown(tcp::socket::shutdown_both, ec);
    Socket().close(ec);
    if (exchange_) {
      if (client_gone) {
        exchange_->cancel(ErrClientGone);
      } else {
        exchange_->cancel();
      }
    }
  }

  // Constant after construction.
  const std::shared_ptr<asio::ssl::context> tls_;  // outlives stream_
  std::string remote_ip_;
  int remote_port_ = 0;

  // Used on the strand only.
  Stream stream_;
  asio::steady_timer timer_;
  uint64_t timer_gen_ = 0;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::shared_ptr<Exchange> exchange_;
  std::string answer_;
  State state_ = State::kReadHead;
  bool reading_ = false;
  bool read_eof_ = false;
  bool closed_ = false;
};

}  // namespace

void StartConnection(Core* core, tcp::socket socket,
                     std::shared_ptr<asio::ssl::context> tls) {
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return;  // the client is gone already
  if (tls) {
    using TlsStream = asio::ssl::stream<tcp::socket>;
    TlsStream stream(std::move(socket), *tls);
    std::make_shared<Connection<TlsStream>>(core, std::move(stream), remote,
                                            std::move(tls))
        ->Start();
  } else {
    std::make_shared<Connection<tcp::socket>>(core, std::move(socket), remote,
                                              nullptr)
        ->Start();
  }
}

}  // namespace brm::httpserver
