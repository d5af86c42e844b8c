/*
 * Carries bytes between the hub and a TNC over TCP, with one background task per accepted Connect
 * that dials, reads and redials. The task publishes its open connection in conn_, where Write
 * borrows it and Connect, Disconnect and the destructor take it away to shut it down. Cancelling
 * the context ends dials and waits, while shutting the socket down ends a blocked read, so
 * stopping a task needs both. Events pass through Report, which compares the task's generation
 * with the newest one and drops those of a replaced task.
 */
#include "aprs/tcp_link.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "aprs/errors.h"
#include "base/ip.h"
#include "base/strings.h"
#include "base/url.h"

namespace brm::aprs {

namespace {

using Steady = std::chrono::steady_clock;

constexpr char kHostPortSentence[] =
    "Give the TNC as host:port, such as 127.0.0.1:8001.";
constexpr char kLocalOnlySentence[] =
    "Brindlemarsh talks to a TNC on this computer or your own network only.";

// The errno failure with the system's own words and nothing in front, the
// form of a reason the hub shows after "TNC at <address>: ".
Error Cause(int errno_value) {
  return Error::FromErrno(ErrnoText(errno_value), errno_value);
}

// Milliseconds left until deadline for poll, at least 0, rounded up so a
// wait never ends just before its deadline.
int MillisUntil(Steady::time_point deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
  // A negative time-out would make poll wait forever, so a passed deadline becomes 0, a single
  // look without waiting. The upper bound keeps the value within int.
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
}

// Connects one address with a non-blocking socket, waiting until deadline
// or until wake_fd becomes readable (the dial's context ended).
Result<std::unique_ptr<TCPConn>> ConnectOne(const struct addrinfo* ai,
                                            int wake_fd, const Context& ctx,
                                            Steady::time_point deadline) {
  // The socket stays non-blocking after the connect, which is why Read has to poll when no data is
  // there.
  UniqueFd sock(::socket(ai->ai_family,
                         ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                         ai->ai_protocol));
  if (!sock.valid()) return Cause(errno);
  // The number is copied out before conn takes ownership; from then on each error return closes
  // the socket by destroying conn.
  const int fd = sock.get();
  auto conn = std::make_unique<TCPConn>(std::move(sock));
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return conn;
  if (errno != EINPROGRESS) return Cause(errno);
  struct pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, MillisUntil(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Cause(errno);
    // Checked before the time-out and the socket's own result, so a cancelled dial reports the
    // context's error even if the connect finished at the same moment.
    if (fds[1].revents != 0) return ctx.Err().value_or(ErrCanceled);
    if (n == 0) return Cause(ETIMEDOUT);
    break;
  }
  // Writable means only that the connect has finished, not that it succeeded; SO_ERROR holds the
  // outcome, with 0 for success.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) return Cause(err);
  return conn;
}

}  // namespace

const Error ErrEOF = Error::Sentinel("EOF");

Result<void> CheckHost(std::string_view address) {
  Result<std::pair<std::string, std::string>> hp =
      SplitHostPort(TrimSpace(address));
  if (!hp.ok() || hp->second.empty()) return NewInputError(kHostPortSentence);
  const std::string& host = hp->first;
  if (EqualFoldAscii(host, "localhost")) return Ok();
  // Any other name is refused unresolved: what it resolves to is decided
  // elsewhere and could be anywhere.
  std::optional<IPAddr> ip = ParseIP(host);
  // An empty host, as in ":8001", does not parse as an address and gets the local-only sentence,
  // not the host:port one.
  if (!ip ||
      !(ip->IsLoopback() || ip->IsPrivate() || ip->IsLinkLocalUnicast())) {
    return NewInputError(kLocalOnlySentence);
  }
  return Ok();
}

// Ends the traffic without closing the descriptor, so a thread still inside Read or WriteAll
// cannot end up on a reused number.
void TCPConn::Shutdown() { ::shutdown(fd_.get(), SHUT_RDWR); }

// Tries recv first and polls without a time-out only when nothing is waiting, so an idle
// connection ends only through the peer, an error or Shutdown. n must be above 0, because a
// zero-length recv also returns 0 and would pass for ErrEOF.
Result<size_t> TCPConn::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::recv(fd_.get(), buf, n, 0);
    if (got > 0) return static_cast<size_t>(got);
    if (got == 0) return ErrEOF;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Cause(errno);
    struct pollfd p = {fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return Cause(errno);
  }
}

// Sends what the socket takes and polls for room when it is full: if 60 of 100 bytes go out, the
// next round offers the other 40. The deadline is looked at only while waiting for room. After a
// failure, part of data may already have been sent.
Result<void> TCPConn::WriteAll(std::string_view data,
                               Steady::time_point deadline) {
  while (!data.empty()) {
    ssize_t put = ::send(fd_.get(), data.data(), data.size(),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put > 0) {
      data.remove_prefix(static_cast<size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return Cause(errno);
    }
    struct pollfd p = {fd_.get(), POLLOUT, 0};
    int n = ::poll(&p, 1, MillisUntil(deadline));
    if (n < 0 && errno != EINTR) return Cause(errno);
    if (n == 0) return Cause(ETIMEDOUT);
  }
  return Ok();
}

Result<std::unique_ptr<TCPConn>> DialTCP(const Context& ctx,
                                         std::string_view address,
                                         std::chrono::nanoseconds timeout) {
  // One deadline serves the whole address list: if the first address uses up 3 of 5 s, the next
  // has at most 2 s left.
  const Steady::time_point deadline = Steady::now() + timeout;
  BRM_ASSIGN_OR_RETURN(auto hp, SplitHostPort(address));
  struct addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* list = nullptr;
  int rc = ::getaddrinfo(hp.first.c_str(), hp.second.c_str(), &hints, &list);
  if (rc != 0) {
    return Error("lookup " + hp.first + ": " + AsciiLower(gai_strerror(rc)));
  }
  std::unique_ptr<struct addrinfo, decltype(&freeaddrinfo)> owned(
      list, &freeaddrinfo);

  // ConnectOne polls this descriptor but does not read it, so once signalled it stays readable for
  // later attempts as well.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return Cause(errno);
  // Declared after wake, so it is gone (and its callback finished) before
  // the eventfd is closed.
  Registration on_done = ctx.OnDone([fd = wake.get()] {
    uint64_t one = 1;
    static_cast<void>(::write(fd, &one, sizeof one));
  });
  // Returned only if the list holds no address; otherwise the error of the last address tried
  // replaces it.
  Error last = Cause(EADDRNOTAVAIL);
  for (const struct addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    Result<std::unique_ptr<TCPConn>> conn =
        ConnectOne(ai, wake.get(), ctx, deadline);
    if (conn.ok()) return conn;
    last = conn.error();
    if (ctx.Done() || Steady::now() >= deadline) break;
  }
  return last;
}

TCPLink::TCPLink(DialFn dial, WaitFn wait)
    : dial_(std::move(dial)), wait_(std::move(wait)) {}

// The connection is shut down before the join, since a task blocked in Read does not notice its
// context ending. mu_ is released first because the task takes it on its way out.
TCPLink::~TCPLink() {
  std::shared_ptr<TCPConn> conn;
  {
    MutexLock lock(&mu_);
    cancel_.reset();  // ends the task's context
    conn = std::move(conn_);
  }
  if (conn) conn->Shutdown();
  tasks_.Wait();
}

std::unique_ptr<TCPLink> NewTCPLink(TCPLink::DialFn dial) {
  return std::make_unique<TCPLink>(
      std::move(dial), [](const Context& ctx, std::chrono::nanoseconds delay) {
        return !ctx.WaitFor(delay);
      });
}

std::unique_ptr<TCPLink> NewTCPLink() {
  return NewTCPLink([](const Context& ctx, std::string_view address) {
    return DialTCP(ctx, address, kDialTimeout);
  });
}

void TCPLink::SetEvents(LinkEvents* events) {
  MutexLock lock(&report_mu_);
  events_ = events;
}

// fn runs with report_mu_ held, so an event handler must not call Connect, Scan or SetEvents on
// this link, which take the same lock.
void TCPLink::Report(uint64_t generation,
                     const std::function<void(LinkEvents&)>& fn) {
  MutexLock lock(&report_mu_);
  if (generation != generation_ || events_ == nullptr) return;
  fn(*events_);
}

Result<void> TCPLink::Connect(std::string_view device_id) {
  // Checked before anything changes, so a refused address leaves the current connection running.
  BRM_RETURN_IF_ERROR(CheckHost(device_id));
  std::string address(TrimSpace(device_id));
  uint64_t generation;
  {
    // From here on the running task's reports are dropped.
    MutexLock lock(&report_mu_);
    // Raised before the old task is cancelled; otherwise its closing Disconnected("") could reach
    // the hub after the new Connect.
    generation = ++generation_;
  }
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::shared_ptr<TCPConn> old;
  {
    MutexLock lock(&mu_);
    cancel_ = std::move(cancel);  // the replaced Canceler ends the old task
    old = std::move(conn_);
  }
  // The old task would otherwise go on reading its connection.
  if (old) old->Shutdown();
  return tasks_.Go([this, ctx = ctx, generation, address]() mutable {
    Task(std::move(ctx), generation, std::move(address));
  });
}

// The generation stays as it is, so the task's closing Disconnected("") still gets through. With
// no task running, this does nothing.
Result<void> TCPLink::Disconnect() {
  std::shared_ptr<TCPConn> conn;
  {
    MutexLock lock(&mu_);
    cancel_.reset();
    conn = std::move(conn_);
  }
  // Wakes the task's blocked read; the socket closes when the task lets go.
  if (conn) conn->Shutdown();
  return Ok();
}

Result<void> TCPLink::Scan(bool on) {
  if (!on) return Ok();
  MutexLock lock(&report_mu_);
  if (events_ != nullptr) {
    events_->Found(Device{std::string(kDefaultTNC),
                          std::string(kDefaultTNCName), 0, Time()});
  }
  return Ok();
}

// The copied pointer keeps the connection alive while sending without mu_, even if Disconnect
// drops it meanwhile. A failed write is only returned; redialling is left to the task's read loop.
Result<void> TCPLink::Write(std::string_view frame) {
  std::shared_ptr<TCPConn> conn;
  {
    MutexLock lock(&mu_);
    conn = conn_;
  }
  if (!conn) return ErrNoTNC;
  return conn->WriteAll(frame, Steady::now() + kWriteTimeout);
}

void TCPLink::Task(Context ctx, uint64_t generation, std::string address) {
  auto delay =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kRedialFirst);
  for (;;) {
    if (ctx.Done()) return;
    Result<std::unique_ptr<TCPConn>> dialed = dial_(ctx, address);
    std::optional<Error> failure;
    if (!dialed.ok()) {
      failure = dialed.error();
    } else {
      std::shared_ptr<TCPConn> conn = std::move(*dialed);
      {
        // Cancelling and taking conn_ happen under this same lock. Either the task sees the
        // cancellation here, or the canceller finds the connection stored below and shuts it down.
        MutexLock lock(&mu_);
        // Disconnected or replaced while dialling: drop it unreported.
        if (ctx.Done()) return;
        conn_ = conn;
      }
      Report(generation, [](LinkEvents& e) { e.Connected(); });
      char buf[kReadChunk];
      for (;;) {
        Result<size_t> n = conn->Read(buf, sizeof buf);
        if (!n.ok()) {
          failure = n.error();
          break;
        }
        // A fresh buffer per chunk: the receiver may keep it.
        std::string chunk(buf, *n);
        Report(generation, [&chunk](LinkEvents& e) { e.Bytes(chunk); });
      }
      {
        MutexLock lock(&mu_);
        // After a replacement conn_ may already hold the newer task's connection, which must stay.
        if (conn_ == conn) conn_.reset();
      }
      conn->Shutdown();
      // A successful connection resets the back-off, so the first redial after losing it waits 10
      // s again.
      delay = kRedialFirst;
    }
    // Shutdown makes the read fail with ErrEOF, so the context is checked first to report a
    // requested end with an empty reason and not as a lost connection.
    if (ctx.Done()) {
      Report(generation, [](LinkEvents& e) { e.Disconnected(""); });
      return;
    }
    std::string reason = "TNC at " + address + ": " + failure->text();
    Report(generation, [&reason](LinkEvents& e) { e.Disconnected(reason); });
    if (!wait_(ctx, delay)) {
      Report(generation, [](LinkEvents& e) { e.Disconnected(""); });
      return;
    }
    // Successive failures wait 10, 20 and 40 s; the next doubling to 80 is capped at 60.
    delay = std::min<std::chrono::nanoseconds>(delay * 2, kRedialMax);
  }
}

}  // namespace brm::aprs
