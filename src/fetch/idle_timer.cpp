#include "fetch/idle_timer.h"

namespace brm::fetch {

IdleTimer::IdleTimer(Clock::duration limit, std::function<void()> fire)
    : limit_(limit), fire_(std::move(fire)), deadline_(Clock::now() + limit) {
  thread_ = std::thread([this] { Run(); });
}

IdleTimer::~IdleTimer() { Stop(); }

void IdleTimer::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the thread reads the deadline, and it always waits for the later
  // one, so no wake-up is needed.
  deadline_ = Clock::now() + limit_;
}

void IdleTimer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void IdleTimer::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopped_) {
    if (Clock::now() >= deadline_) {
      stopped_ = true;
      lock.unlock();
      // Stop() waits for this thread, so fire_ never runs after it.
      fire_();
      return;
    }
    cv_.wait_until(lock, deadline_);
  }
}

}  // namespace brm::fetch
