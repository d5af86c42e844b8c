// Proof that a thread-safety build refuses unguarded access. Never part of a
// target: thread_annotations_nocompile_test.cmake compiles it once as is,
// where every access holds its lock and it must compile, and once per
// BRM_NOCOMPILE_FAULT value below, each a lock missing from one access, which
// clang with -Werror=thread-safety must refuse.
#include "base/mutex.h"

namespace brm {
namespace {

class Counter {
 public:
  void Bump() EXCLUDES(mu_) {
#if BRM_NOCOMPILE_FAULT != 1  // a guarded field written without its lock
    MutexLock lock(&mu_);
#endif
    ++count_;
  }

  int Read() EXCLUDES(mu_) {
#if BRM_NOCOMPILE_FAULT != 2  // a function that needs the lock, called without
    MutexLock lock(&mu_);
#endif
    return CountLocked();
  }

  void Wait() EXCLUDES(mu_) {
#if BRM_NOCOMPILE_FAULT != 3  // a wait on a mutex that is not held
    MutexLock lock(&mu_);
#endif
    while (count_ == 0) cv_.Wait(&mu_);
  }

 private:
  int CountLocked() REQUIRES(mu_) { return count_; }

  Mutex mu_;
  CondVar cv_;
  int count_ GUARDED_BY(mu_) = 0;
};

class Table {
 public:
  void Set(int v) EXCLUDES(mu_) {
#if BRM_NOCOMPILE_FAULT == 4  // a write under the shared side of the lock
    ReaderMutexLock lock(&mu_);
#else
    WriterMutexLock lock(&mu_);
#endif
    value_ = v;
  }

 private:
  SharedMutex mu_;
  int value_ GUARDED_BY(mu_) = 0;
};

}  // namespace

void UseAll() {
  Counter c;
  c.Bump();
  (void)c.Read();
  c.Wait();
  Table t;
  t.Set(1);
}

}  // namespace brm
