#include "fetch/idle_timer.h"

namespace brm::fetch {

IdleTimer::IdleTimer(Clock::duration limit, std::function<void()> fire)
    : limit_(limit), fire_(std::move(fire)) {
  {
    MutexLock lock(&mu_);
    deadline_ = Clock::now() + limit;
  }
  thread_ = std::thread([this] { Run(); });
}

IdleTimer::~IdleTimer() { Stop(); }

void IdleTimer::Reset() {
  MutexLock lock(&mu_);
  // Only the thread reads the deadline, and it always waits for the later
  // one, so no wake-up is needed.
  deadline_ = Clock::now() + limit_;
}

void IdleTimer::Stop() {
  {
    MutexLock lock(&mu_);
    stopped_ = true;
  }
  cv_.SignalAll();
  if (thread_.joinable()) thread_.join();
}

void IdleTimer::Run() {
  {
    MutexLock lock(&mu_);
    while (!stopped_ && Clock::now() < deadline_)
      cv_.WaitUntil(&mu_, deadline_);
    if (stopped_) return;
    stopped_ = true;
  }
  // Stop() waits for this thread, so fire_ never runs after it.
  fire_();
}

}  // namespace brm::fetch
