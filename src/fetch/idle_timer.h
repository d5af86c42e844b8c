// A re-armable one-shot timer: fire() runs on the timer's own thread once
// the limit passes without a Reset(). The download re-arms it with every
// piece of data and lets it cancel the transfer when data stops coming.
//
// Reset() and Stop() may be called from any thread; fire() runs at most
// once, and never after Stop() has returned. The destructor stops it.
#ifndef BRM_FETCH_IDLE_TIMER_H_
#define BRM_FETCH_IDLE_TIMER_H_

#include <chrono>
#include <functional>
#include <thread>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace brm::fetch {

class IdleTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the timer: fire() runs limit from now unless Reset() first.
  IdleTimer(Clock::duration limit, std::function<void()> fire);
  ~IdleTimer();
  IdleTimer(const IdleTimer&) = delete;
  IdleTimer& operator=(const IdleTimer&) = delete;

  // Sets the timer again to the whole limit from now.
  void Reset() EXCLUDES(mu_);
  void Stop() EXCLUDES(mu_);

 private:
  void Run() EXCLUDES(mu_);

  // Constant after construction.
  const Clock::duration limit_;
  const std::function<void()> fire_;

  Mutex mu_;
  CondVar cv_;
  Clock::time_point deadline_ GUARDED_BY(mu_);
  bool stopped_ GUARDED_BY(mu_) = false;

  // Started by the constructor, joined by Stop().
  std::thread thread_;
};

}  // namespace brm::fetch

#endif  // BRM_FETCH_IDLE_TIMER_H_
