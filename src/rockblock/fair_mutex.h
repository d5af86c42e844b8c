// A mutex that hands itself to its waiters in the order they came.
//
// The modem's lock is held for a whole satellite session or a whole second of
// listening for a ring alert, and the ring listener takes it again the moment
// it lets go. With an ordinary mutex the listener could win every time and a
// waiting send would never run. FairMutex is a ticket lock: Lock takes the
// next ticket and waits until that ticket is served; Unlock serves the next
// one, so a thread that unlocks and locks again queues behind everyone who
// was already waiting.
//
//   FairMutexLock lock(&mu_);  // until the end of scope
//
// Thread safety: meant to be shared between threads; not copyable. The
// thread-safety analysis treats it as a mutex (GUARDED_BY, REQUIRES).
#ifndef BRM_ROCKBLOCK_FAIR_MUTEX_H_
#define BRM_ROCKBLOCK_FAIR_MUTEX_H_

#include <cstdint>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace brm::rockblock {

class CAPABILITY("mutex") FairMutex {
 public:
  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  void Lock() ACQUIRE() {
    MutexLock lock(&mu_);
    const uint64_t ticket = next_++;
    while (serving_ != ticket) turn_.Wait(&mu_);
  }
  void Unlock() RELEASE() {
    MutexLock lock(&mu_);
    ++serving_;
    turn_.SignalAll();
  }
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

  // How many threads wait for the lock now (the holder not counted).
  int Waiting() const {
    MutexLock lock(&mu_);
    return static_cast<int>(next_ - serving_) - (next_ > serving_ ? 1 : 0);
  }

 private:
  mutable Mutex mu_;
  CondVar turn_;
  uint64_t next_ GUARDED_BY(mu_) = 0;     // the next ticket to hand out
  uint64_t serving_ GUARDED_BY(mu_) = 0;  // the ticket that holds the lock
};

class SCOPED_CAPABILITY FairMutexLock {
 public:
  explicit FairMutexLock(FairMutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~FairMutexLock() RELEASE() { mu_->Unlock(); }
  FairMutexLock(const FairMutexLock&) = delete;
  FairMutexLock& operator=(const FairMutexLock&) = delete;

 private:
  FairMutex* const mu_;
};

}  // namespace brm::rockblock

#endif  // BRM_ROCKBLOCK_FAIR_MUTEX_H_
