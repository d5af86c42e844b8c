// Notification: a one-time event that one thread announces and others wait
// for, so that a test waits for "the other side got here" instead of
// sleeping and hoping it did. Thread-safe; not copyable.
//
//   testutil::Notification first_piece;
//   ... on the worker: first_piece.Notify();
//   ASSERT_TRUE(first_piece.WaitFor(std::chrono::seconds(30)));
#ifndef BRM_BASE_TESTING_NOTIFICATION_H_
#define BRM_BASE_TESTING_NOTIFICATION_H_

#include <chrono>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace brm::testutil {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  // Announces the event; later calls do nothing more.
  void Notify() EXCLUDES(mu_) {
    {
      MutexLock lock(&mu_);
      notified_ = true;
    }
    cv_.SignalAll();
  }

  bool HasBeenNotified() const EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    return notified_;
  }

  // Waits until the event is announced, at most timeout. True iff it was.
  bool WaitFor(std::chrono::nanoseconds timeout) EXCLUDES(mu_) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(&mu_);
    while (!notified_ && cv_.WaitUntil(&mu_, deadline)) {
    }
    return notified_;
  }

 private:
  mutable Mutex mu_;
  CondVar cv_;
  bool notified_ GUARDED_BY(mu_) = false;
};

}  // namespace brm::testutil

#endif  // BRM_BASE_TESTING_NOTIFICATION_H_
