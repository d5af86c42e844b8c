// Cancellation and deadlines that travel with a request or a command.
//
// A Context ends when it is cancelled, when its deadline passes or when its
// parent ends; it never starts again. Work in progress checks Done(), waits
// with Wait()/WaitFor() or registers a callback with OnDone() to stop at once
// (the HTTP client aborts its transfer that way). Err() tells why it ended
// (ErrCanceled or ErrDeadlineExceeded); Cause() gives the error handed to the
// cancel, so a caller can tell "the user stopped it" from other endings.
//
//   auto [ctx, cancel] = WithTimeout(parent, std::chrono::seconds(5));
//   ... pass ctx down; cancel goes out of scope and ends ctx ...
//
// Contexts are cheap handles (one shared pointer) and safe to use from any
// number of threads.
#ifndef BRM_BASE_CONTEXT_H_
#define BRM_BASE_CONTEXT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace brm {

class Context;

namespace context_internal {
struct State;
// How many child slots ctx keeps (live children and not yet pruned ones);
// for tests of the bookkeeping.
size_t ChildSlots(const Context& ctx);
}  // namespace context_internal

// Removes an OnDone callback when it goes out of scope (unless it has run).
// Once Reset() or the destructor returns, the callback is not running and
// never will; when it is running on another thread just then, Reset()
// waits for it to return (so hold no lock there that the callback takes).
class [[nodiscard]] Registration {
 public:
  Registration() = default;
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();
  void Reset();

 private:
  friend class Context;
  Registration(std::weak_ptr<context_internal::State> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}
  std::weak_ptr<context_internal::State> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The context that never ends.
  static Context Background();

  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once ended.
  std::optional<Error> Err() const;
  // The error given to the cancel (or Err() when none was given); nullopt
  // while the context runs.
  std::optional<Error> Cause() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends.
  void Wait() const;
  // True iff the context ended within d.
  bool WaitFor(std::chrono::nanoseconds d) const;

  // Runs fn once when the context ends, on the thread that ends it (at once,
  // on this thread, if it has ended already). fn must not block for long.
  Registration OnDone(std::function<void()> fn) const;

 private:
  friend class Canceler;
  friend size_t context_internal::ChildSlots(const Context&);
  friend Context SignalContext();
  friend std::pair<Context, class Canceler> WithCancel(const Context&);
  friend std::pair<Context, class Canceler> WithDeadline(const Context&,
                                                         Clock::time_point);
  explicit Context(std::shared_ptr<context_internal::State> s)
      : state_(std::move(s)) {}
  std::shared_ptr<context_internal::State> state_;  // null: Background
};

// Ends its context when called or when destroyed, so a Canceler held in the
// scope that made the context ends it on every way out of that scope.
class Canceler {
 public:
  Canceler() = default;
  Canceler(Canceler&&) noexcept = default;
  Canceler& operator=(Canceler&& other) noexcept;
  Canceler(const Canceler&) = delete;
  Canceler& operator=(const Canceler&) = delete;
  ~Canceler();

  void operator()() const;
  // Cancels with cause: Err() is ErrCanceled, Cause() is cause.
  void operator()(const Error& cause) const;
  // Lets the context live on after this Canceler is gone.
  void Release() { state_.reset(); }

 private:
  friend std::pair<Context, Canceler> WithCancel(const Context&);
  friend std::pair<Context, Canceler> WithDeadline(const Context&,
                                                   Context::Clock::time_point);
  explicit Canceler(std::shared_ptr<context_internal::State> s)
      : state_(std::move(s)) {}
  std::shared_ptr<context_internal::State> state_;
};

std::pair<Context, Canceler> WithCancel(const Context& parent);
std::pair<Context, Canceler> WithDeadline(const Context& parent,
                                          Context::Clock::time_point deadline);
std::pair<Context, Canceler> WithTimeout(const Context& parent,
                                         std::chrono::nanoseconds timeout);

// Sleeps for d; returns the context's cause when it ends first.
Result<void> SleepFor(const Context& ctx, std::chrono::nanoseconds d);

// The program's root context: ends on the first SIGINT or SIGTERM (with the
// cause "interrupt" or "terminated"). Later signals are caught the same way
// and do not end the process. Installs the handlers on first call.
Context SignalContext();

}  // namespace brm

#endif  // BRM_BASE_CONTEXT_H_
