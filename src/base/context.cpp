#include "base/context.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>
#include <vector>

#include "base/mutex.h"

// Threads: ending a context runs on the thread that ends it (a Canceler's
// call, a parent's end, or one of the two process-lifetime threads below);
// nothing here starts a thread per context. Each State has one lock, and no
// code holds two of them at once: End releases a state's lock before it
// ends the children, WithCancel reads the parent under the parent's lock
// and fills the child under the child's, one after the other, and the
// timer ends a context only after letting go of its own lock.

namespace brm {

namespace context_internal {

struct State {
  Mutex mu;
  CondVar cv;
  bool done GUARDED_BY(mu) = false;
  std::optional<Error> err GUARDED_BY(mu);
  std::optional<Error> cause GUARDED_BY(mu);
  std::optional<Context::Clock::time_point> deadline GUARDED_BY(mu);
  std::vector<std::weak_ptr<State>> children GUARDED_BY(mu);
  size_t prune_at GUARDED_BY(mu) = 8;
  std::map<uint64_t, std::function<void()>> callbacks GUARDED_BY(mu);
  uint64_t next_id GUARDED_BY(mu) = 1;
  // The callback End is running now (0: none) and on which thread, so that
  // a Registration being reset elsewhere can wait for it to return.
  uint64_t running GUARDED_BY(mu) = 0;
  std::thread::id running_on GUARDED_BY(mu);
};

void End(const std::shared_ptr<State>& s, const Error& err,
         const Error& cause) {
  std::vector<std::weak_ptr<State>> children;
  {
    MutexLock lock(&s->mu);
    if (s->done) return;
    s->done = true;
    s->err = err;
    s->cause = cause;
    children.swap(s->children);
  }
  s->cv.SignalAll();
  // The callbacks stay registered until each one's turn: one that is reset
  // meanwhile never runs, and a reset of the one running waits for it.
  while (true) {
    std::function<void()> fn;
    {
      MutexLock lock(&s->mu);
      if (s->callbacks.empty()) break;
      auto first = s->callbacks.begin();
      fn = std::move(first->second);
      s->running = first->first;
      s->running_on = std::this_thread::get_id();
      s->callbacks.erase(first);
    }
    fn();
    {
      MutexLock lock(&s->mu);
      s->running = 0;
    }
    s->cv.SignalAll();
  }
  for (auto& weak : children) {
    if (auto child = weak.lock()) End(child, err, cause);
  }
}

size_t ChildSlots(const Context& ctx) {
  if (!ctx.state_) return 0;
  MutexLock lock(&ctx.state_->mu);
  return ctx.state_->children.size();
}

// One thread ends every context whose deadline has passed.
//
// The timer and its thread live as long as the process: the timer is never
// destroyed and the thread is never joined, because exit must not wait for
// the next deadline. That is safe because the thread touches nothing that
// can be freed under it: the timer itself; states only through weak
// pointers, locked (kept alive) while it ends them; and its own copy of
// ErrDeadlineExceeded, which keeps that error alive after the global is
// destroyed at exit. The callbacks it runs are removed, and waited for, by
// their Registration before what they use goes away.
class Timer {
 public:
  static Timer& Get() {
    static Timer* timer = new Timer();
    return *timer;
  }

  void Add(Context::Clock::time_point when, std::weak_ptr<State> s)
      EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    // Contexts that were cancelled and let go of long before their deadline
    // (a request with a generous time-out) leave only an expired entry; drop
    // those now and then so the queue holds about the live ones.
    if (queue_.size() >= prune_at_) {
      std::erase_if(queue_,
                    [](const auto& entry) { return entry.second.expired(); });
      prune_at_ = std::max<size_t>(64, 2 * queue_.size());
    }
    queue_.emplace(when, std::move(s));
    if (!started_) {
      started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
    cv_.Signal();
  }

 private:
  void Loop() EXCLUDES(mu_) {
    while (true) {
      if (auto s = NextDue().lock()) End(s, expired_, expired_);
    }
  }

  // Blocks until the earliest deadline has passed and takes its entry.
  std::weak_ptr<State> NextDue() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    while (true) {
      if (queue_.empty()) {
        cv_.Wait(&mu_);
        continue;
      }
      auto first = queue_.begin();
      if (first->first > Context::Clock::now()) {
        cv_.WaitUntil(&mu_, first->first);
        continue;
      }
      std::weak_ptr<State> due = std::move(first->second);
      queue_.erase(first);
      return due;
    }
  }

  const Error expired_ = ErrDeadlineExceeded;
  Mutex mu_;
  CondVar cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<State>> queue_
      GUARDED_BY(mu_);
  bool started_ GUARDED_BY(mu_) = false;
  size_t prune_at_ GUARDED_BY(mu_) = 64;
};

}  // namespace context_internal

using context_internal::State;

Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

Registration::~Registration() { Reset(); }

void Registration::Reset() {
  if (auto s = state_.lock(); s && id_ != 0) {
    MutexLock lock(&s->mu);
    if (s->callbacks.erase(id_) == 0 && s->running == id_ &&
        s->running_on != std::this_thread::get_id()) {
      while (s->running == id_) s->cv.Wait(&s->mu);
    }
  }
  state_.reset();
  id_ = 0;
}

Context Context::Background() { return Context(nullptr); }

bool Context::Done() const {
  if (!state_) return false;
  MutexLock lock(&state_->mu);
  return state_->done;
}

std::optional<Error> Context::Err() const {
  if (!state_) return std::nullopt;
  MutexLock lock(&state_->mu);
  return state_->err;
}

std::optional<Error> Context::Cause() const {
  if (!state_) return std::nullopt;
  MutexLock lock(&state_->mu);
  return state_->cause;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  MutexLock lock(&state_->mu);
  return state_->deadline;
}

void Context::Wait() const {
  if (!state_) {
    // Background never ends: block forever, as the caller asked.
    Mutex never;
    CondVar cv;
    MutexLock lock(&never);
    while (true) cv.Wait(&never);
  }
  MutexLock lock(&state_->mu);
  while (!state_->done) state_->cv.Wait(&state_->mu);
}

bool Context::WaitFor(std::chrono::nanoseconds d) const {
  if (!state_) {
    std::this_thread::sleep_for(d);
    return false;
  }
  const auto deadline = Clock::now() + d;
  MutexLock lock(&state_->mu);
  while (!state_->done) {
    if (!state_->cv.WaitUntil(&state_->mu, deadline)) return state_->done;
  }
  return true;
}

Registration Context::OnDone(std::function<void()> fn) const {
  if (!state_) return Registration();
  {
    MutexLock lock(&state_->mu);
    if (!state_->done) {
      uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return Registration(state_, id);
    }
  }
  fn();
  return Registration();
}

Canceler& Canceler::operator=(Canceler&& other) noexcept {
  if (this != &other) {
    (*this)();
    state_ = std::move(other.state_);
  }
  return *this;
}

Canceler::~Canceler() { (*this)(); }

void Canceler::operator()() const {
  if (state_) context_internal::End(state_, ErrCanceled, ErrCanceled);
}

void Canceler::operator()(const Error& cause) const {
  if (state_) context_internal::End(state_, ErrCanceled, cause);
}

std::pair<Context, Canceler> WithCancel(const Context& parent) {
  auto s = std::make_shared<State>();
  if (parent.state_) {
    State& p = *parent.state_;
    std::optional<Context::Clock::time_point> deadline;
    std::optional<Error> err, cause;
    {
      MutexLock lock(&p.mu);
      deadline = p.deadline;
      if (p.done) {
        err = p.err;
        cause = p.cause;
      } else {
        if (p.children.size() >= p.prune_at) {
          std::erase_if(p.children, [](const std::weak_ptr<State>& w) {
            return w.expired();
          });
          p.prune_at = std::max<size_t>(8, p.children.size() * 2);
        }
        p.children.push_back(s);
      }
    }
    {
      // Before the new context is handed out: a parent that ends meanwhile
      // ends the child, and End reads no deadline.
      MutexLock lock(&s->mu);
      s->deadline = deadline;
    }
    if (err) context_internal::End(s, *err, *cause);
  }
  return {Context(s), Canceler(s)};
}

std::pair<Context, Canceler> WithDeadline(const Context& parent,
                                          Context::Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  auto& s = ctx.state_;
  bool add = false;
  {
    MutexLock lock(&s->mu);
    if (!s->deadline || deadline < *s->deadline) {
      s->deadline = deadline;
      add = !s->done;
    }
  }
  if (add) {
    if (deadline <= Context::Clock::now()) {
      context_internal::End(s, ErrDeadlineExceeded, ErrDeadlineExceeded);
    } else {
      context_internal::Timer::Get().Add(deadline, s);
    }
  }
  return {std::move(ctx), std::move(cancel)};
}

std::pair<Context, Canceler> WithTimeout(const Context& parent,
                                         std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, Context::Clock::now() + timeout);
}

Result<void> SleepFor(const Context& ctx, std::chrono::nanoseconds d) {
  if (ctx.WaitFor(d)) return *ctx.Cause();
  return Ok();
}

namespace {

int g_signal_pipe[2] = {-1, -1};

// Runs on whatever thread the signal interrupted: it may only write, must
// never block (a full pipe already holds a signal for the reader) and must
// leave errno as the interrupted code had it.
void OnSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t n = write(g_signal_pipe[1], &b, 1);
  (void)n;
  errno = saved;
}

}  // namespace

// The signal thread lives as long as the process, like the timer's: it is
// never joined, since exit must not wait for a signal. It touches only what
// is never freed: the pipe's descriptors, the root state (shared with the
// root context, which is never destroyed) and its own copy of ErrCanceled.
Context SignalContext() {
  static Context* root = [] {
    auto s = std::make_shared<State>();
    if (pipe2(g_signal_pipe, O_CLOEXEC) == 0) {
      fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
      struct sigaction sa {};
      sa.sa_handler = OnSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sigaction(SIGINT, &sa, nullptr);
      sigaction(SIGTERM, &sa, nullptr);
      std::thread([s, canceled = ErrCanceled] {
        unsigned char b = 0;
        // Every signal ends the context; the first one decides the cause and
        // later ones change nothing (the running command decides how to stop).
        while (true) {
          ssize_t n = read(g_signal_pipe[0], &b, 1);
          if (n < 0 && errno == EINTR) continue;
          if (n != 1) return;
          context_internal::End(
              s, canceled, Error(b == SIGINT ? "interrupt" : "terminated"));
        }
      }).detach();
    }
    return new Context(s);
  }();
  return *root;
}

}  // namespace brm
