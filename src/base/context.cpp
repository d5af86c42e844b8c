#include "base/context.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace brm {

namespace context_internal {

struct State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Error> err;
  std::optional<Error> cause;
  std::optional<Context::Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  size_t prune_at = 8;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 1;
  // The callback End is running now (0: none) and on which thread, so that
  // a Registration being reset elsewhere can wait for it to return.
  uint64_t running = 0;
  std::thread::id running_on;
};

void End(const std::shared_ptr<State>& s, const Error& err,
         const Error& cause) {
  std::vector<std::weak_ptr<State>> children;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->done) return;
    s->done = true;
    s->err = err;
    s->cause = cause;
    children.swap(s->children);
  }
  s->cv.notify_all();
  // The callbacks stay registered until each one's turn: one that is reset
  // meanwhile never runs, and a reset of the one running waits for it.
  while (true) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      if (s->callbacks.empty()) break;
      auto first = s->callbacks.begin();
      fn = std::move(first->second);
      s->running = first->first;
      s->running_on = std::this_thread::get_id();
      s->callbacks.erase(first);
    }
    fn();
    {
      std::lock_guard<std::mutex> lock(s->mu);
      s->running = 0;
    }
    s->cv.notify_all();
  }
  for (auto& weak : children) {
    if (auto child = weak.lock()) End(child, err, cause);
  }
}

size_t ChildSlots(const Context& ctx) {
  if (!ctx.state_) return 0;
  std::lock_guard<std::mutex> lock(ctx.state_->mu);
  return ctx.state_->children.size();
}

// One thread ends every context whose deadline has passed.
class Timer {
 public:
  static Timer& Get() {
    static Timer* timer =
        new Timer();  // never destroyed: threads may use it at exit
    return *timer;
  }

  void Add(Context::Clock::time_point when, std::weak_ptr<State> s) {
    std::lock_guard<std::mutex> lock(mu_);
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
    cv_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      auto now = Context::Clock::now();
      if (first->first > now) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      std::weak_ptr<State> weak = std::move(first->second);
      queue_.erase(first);
      lock.unlock();
      if (auto s = weak.lock()) End(s, ErrDeadlineExceeded, ErrDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<State>> queue_;
  bool started_ = false;
  size_t prune_at_ = 64;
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
    std::unique_lock<std::mutex> lock(s->mu);
    if (s->callbacks.erase(id_) == 0 && s->running == id_ &&
        s->running_on != std::this_thread::get_id()) {
      const uint64_t id = id_;
      s->cv.wait(lock, [&] { return s->running != id; });
    }
  }
  state_.reset();
  id_ = 0;
}

Context Context::Background() { return Context(nullptr); }

bool Context::Done() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->done;
}

std::optional<Error> Context::Err() const {
  if (!state_) return std::nullopt;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->err;
}

std::optional<Error> Context::Cause() const {
  if (!state_) return std::nullopt;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->cause;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->deadline;
}

void Context::Wait() const {
  if (!state_) {
    // Background never ends: block forever, as the caller asked.
    std::mutex m;
    std::unique_lock<std::mutex> lock(m);
    std::condition_variable cv;
    cv.wait(lock, [] { return false; });
  }
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->cv.wait(lock, [this] { return state_->done; });
}

bool Context::WaitFor(std::chrono::nanoseconds d) const {
  if (!state_) {
    std::this_thread::sleep_for(d);
    return false;
  }
  std::unique_lock<std::mutex> lock(state_->mu);
  return state_->cv.wait_for(lock, d, [this] { return state_->done; });
}

Registration Context::OnDone(std::function<void()> fn) const {
  if (!state_) return Registration();
  std::unique_lock<std::mutex> lock(state_->mu);
  if (state_->done) {
    lock.unlock();
    fn();
    return Registration();
  }
  uint64_t id = state_->next_id++;
  state_->callbacks.emplace(id, std::move(fn));
  return Registration(state_, id);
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
    std::unique_lock<std::mutex> lock(parent.state_->mu);
    s->deadline = parent.state_->deadline;
    if (parent.state_->done) {
      Error err = *parent.state_->err, cause = *parent.state_->cause;
      lock.unlock();
      context_internal::End(s, err, cause);
    } else {
      auto& kids = parent.state_->children;
      if (kids.size() >= parent.state_->prune_at) {
        std::erase_if(
            kids, [](const std::weak_ptr<State>& w) { return w.expired(); });
        parent.state_->prune_at = std::max<size_t>(8, kids.size() * 2);
      }
      kids.push_back(s);
    }
  }
  return {Context(s), Canceler(s)};
}

std::pair<Context, Canceler> WithDeadline(const Context& parent,
                                          Context::Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  auto& s = ctx.state_;
  bool add = false;
  {
    std::lock_guard<std::mutex> lock(s->mu);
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

Context SignalContext() {
  static Context* root = [] {
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto* shared_cancel = new Canceler(std::move(cancel));
    if (pipe2(g_signal_pipe, O_CLOEXEC) == 0) {
      fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
      struct sigaction sa {};
      sa.sa_handler = OnSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sigaction(SIGINT, &sa, nullptr);
      sigaction(SIGTERM, &sa, nullptr);
      std::thread([shared_cancel] {
        unsigned char b = 0;
        // Every signal ends the context; the first one decides the cause and
        // later ones change nothing (the running command decides how to stop).
        while (true) {
          ssize_t n = read(g_signal_pipe[0], &b, 1);
          if (n < 0 && errno == EINTR) continue;
          if (n != 1) return;
          (*shared_cancel)(Error(b == SIGINT ? "interrupt" : "terminated"));
        }
      }).detach();
    }
    return new Context(ctx);
  }();
  return *root;
}

}  // namespace brm
