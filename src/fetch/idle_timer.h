// A re-armable one-shot timer: fire() runs on the timer's own thread once
// the limit passes without a Reset(). The download re-arms it with every
// piece of data and lets it cancel the transfer when data stops coming.
//
// Reset() and Stop() may be called from any thread; fire() runs at most
// once, and never after Stop() has returned. The destructor stops it.
#ifndef BRM_FETCH_IDLE_TIMER_H_
#define BRM_FETCH_IDLE_TIMER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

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
  void Reset();
  void Stop();

 private:
  void Run();

  // Constant after construction.
  const Clock::duration limit_;
  const std::function<void()> fire_;

  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point deadline_;  // guarded by mu_
  bool stopped_ = false;        // guarded by mu_

  std::thread thread_;
};

}  // namespace brm::fetch

#endif  // BRM_FETCH_IDLE_TIMER_H_
