// A one-shot signal between a test and a handler running on a server
// thread: Set() once, Wait() with a time-out anywhere. Thread-safe.
#ifndef BRM_HTTPSERVER_TESTING_EVENT_H_
#define BRM_HTTPSERVER_TESTING_EVENT_H_

#include <chrono>

#include "base/mutex.h"

namespace brm::httpserver::testing {

class Event {
 public:
  void Set() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    set_ = true;
    cv_.SignalAll();
  }
  // True iff Set() was called within timeout.
  bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10))
      EXCLUDES(mu_) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(&mu_);
    while (!set_) {
      if (!cv_.WaitUntil(&mu_, deadline) &&
          std::chrono::steady_clock::now() >= deadline) {
        return set_;
      }
    }
    return true;
  }
  bool IsSet() const EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    return set_;
  }

 private:
  mutable Mutex mu_;
  CondVar cv_;
  bool set_ GUARDED_BY(mu_) = false;
};

}  // namespace brm::httpserver::testing

#endif  // BRM_HTTPSERVER_TESTING_EVENT_H_
