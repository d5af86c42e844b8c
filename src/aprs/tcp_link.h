// The hub's Link to a TNC that speaks KISS over TCP: a software TNC on this
// computer or a TNC on the user's own network.
//
// Connect checks the address (CheckHost: localhost or a loopback, private
// or link-local IP address, never a name that would have to be looked up
// elsewhere) and starts one connection task, which dials (5 s), passes
// every chunk it reads to LinkEvents::Bytes, and after a failure or a lost
// connection reports Disconnected and redials after 10 s, doubling to 60 s.
// A later Connect replaces the task: it closes the old connection and the
// old task reports nothing more, so the hub's state always follows the
// newest task. Disconnect ends the task (a blocked read wakes at once) and
// the task reports Disconnected with an empty reason.
//
// The connection task's life, per Connect:
//   dialling   --Dial ok-->                 connected (reads; Connected)
//   dialling   --Dial failed-->             waiting (Disconnected(reason))
//   connected  --read failed / TNC closed--> waiting (Disconnected(reason))
//   waiting    --delay passed-->            dialling
//   any        --Disconnect-->              ended (Disconnected(""))
//   any        --Connect-->                 ended, silently
//
// Lock order: report_mu_ before the LinkEvents' own lock (the hub lock),
// which the events take while report_mu_ is held. mu_ is never held
// together with another lock: it covers only conn_ and cancel_ and is never
// held while dialling, reading, writing, waiting or reporting.
//
// Thread safety: all methods may be called from any thread. The destructor
// ends and joins the connection tasks; the LinkEvents must outlive the
// link.
#ifndef BRM_APRS_TCP_LINK_H_
#define BRM_APRS_TCP_LINK_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "aprs/link.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"

namespace brm::aprs {

inline constexpr std::string_view kDefaultTNC = "127.0.0.1:8001";
inline constexpr std::string_view kDefaultTNCName =
    "KISS TCP on this computer (127.0.0.1:8001)";
inline constexpr std::chrono::seconds kDialTimeout{5};
inline constexpr std::chrono::seconds kWriteTimeout{10};
inline constexpr std::chrono::seconds kRedialFirst{10};
inline constexpr std::chrono::seconds kRedialMax{60};
inline constexpr size_t kReadChunk = 2048;

// "EOF": the TNC closed the connection in an orderly way.
extern const Error ErrEOF;

// Success when address (trimmed) is host:port with a non-empty port and an
// allowed host; else the InputError "Give the TNC as host:port, such as
// 127.0.0.1:8001." or "Brindlemarsh talks to a TNC on this computer or your
// own network only.".
Result<void> CheckHost(std::string_view address);

// One open TCP connection; owns its socket and closes it when destroyed.
// Read and WriteAll may run at the same time on two threads; Shutdown may
// be called from any thread and makes both fail at once.
class TCPConn {
 public:
  explicit TCPConn(UniqueFd fd) : fd_(std::move(fd)) {}
  TCPConn(const TCPConn&) = delete;
  TCPConn& operator=(const TCPConn&) = delete;

  // Blocks until some bytes arrive and returns how many (at least 1);
  // ErrEOF when the peer closed or Shutdown was called.
  Result<size_t> Read(char* buf, size_t n);
  // Writes all of data (never raising SIGPIPE); fails when the deadline
  // passes first.
  Result<void> WriteAll(std::string_view data,
                        std::chrono::steady_clock::time_point deadline);
  void Shutdown();

 private:
  const UniqueFd fd_;
};

// Opens a TCP connection to "host:port" (a name goes through the system's
// resolver; each address is tried in turn) within timeout, or sooner when
// ctx ends. Errors carry only the cause's text ("connection refused").
Result<std::unique_ptr<TCPConn>> DialTCP(const Context& ctx,
                                         std::string_view address,
                                         std::chrono::nanoseconds timeout);

class TCPLink final : public Link {
 public:
  using DialFn = std::function<Result<std::unique_ptr<TCPConn>>(
      const Context& ctx, std::string_view address)>;
  // Waits for delay; true when it passed, false when ctx ended first.
  using WaitFn =
      std::function<bool(const Context& ctx, std::chrono::nanoseconds delay)>;

  TCPLink(DialFn dial, WaitFn wait);
  ~TCPLink() override;
  TCPLink(const TCPLink&) = delete;
  TCPLink& operator=(const TCPLink&) = delete;

  // Where everything is reported; set it before the first Connect (a Scan
  // without it reports nothing).
  void SetEvents(LinkEvents* events) EXCLUDES(report_mu_);

  // CheckHost's error, or starts a new connection task for the trimmed
  // address and returns at once.
  Result<void> Connect(std::string_view device_id) override
      EXCLUDES(report_mu_, mu_);
  // Ends the task and closes the connection; never fails.
  Result<void> Disconnect() override EXCLUDES(mu_);
  // When on, offers the default TNC through Found before it returns.
  Result<void> Scan(bool on) override EXCLUDES(report_mu_);
  // ErrNoTNC without a connection; else the write with a 10 s deadline.
  Result<void> Write(std::string_view frame) override EXCLUDES(mu_);

 private:
  void Task(Context ctx, uint64_t generation, std::string address)
      EXCLUDES(report_mu_, mu_);
  // Calls fn with the events, unless a later Connect replaced the task of
  // this generation.
  void Report(uint64_t generation, const std::function<void(LinkEvents&)>& fn)
      EXCLUDES(report_mu_);

  // Constant after construction.
  const DialFn dial_;
  const WaitFn wait_;

  // Held while an event is reported, so that a Connect that replaces the
  // task waits for a report in flight and no report of the old task can
  // follow it.
  Mutex report_mu_ ACQUIRED_BEFORE(mu_);
  LinkEvents* events_ GUARDED_BY(report_mu_) = nullptr;
  uint64_t generation_ GUARDED_BY(report_mu_) = 0;

  Mutex mu_;
  std::shared_ptr<TCPConn> conn_ GUARDED_BY(mu_);
  std::optional<Canceler> cancel_ GUARDED_BY(mu_);

  // Last, so its destructor's join runs while the fields above still live.
  TaskGroup tasks_;
};

// A link whose Dial is DialTCP with a 5 s time-out and whose Wait sleeps
// under the context; no events, no connection, no task.
std::unique_ptr<TCPLink> NewTCPLink();
// The same over another dialer.
std::unique_ptr<TCPLink> NewTCPLink(TCPLink::DialFn dial);

}  // namespace brm::aprs

#endif  // BRM_APRS_TCP_LINK_H_
