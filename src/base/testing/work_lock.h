// Test helper over WorkLock (base/work_lock.h): waiting until a second
// holder has been made to wait, so a test can act while it does.
//
// Header-only; for tests.
#ifndef BRM_BASE_TESTING_WORK_LOCK_H_
#define BRM_BASE_TESTING_WORK_LOCK_H_

#include <chrono>
#include <cstdint>
#include <thread>

#include "base/work_lock.h"

namespace brm::testutil {

// Waits until the lock has been refused n times in this process (at most a
// minute); false if it never was.
inline bool WaitForLockRefusals(int64_t n) {
  for (int i = 0; i < 60000 && WorkLock::Refusals() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WorkLock::Refusals() >= n;
}

}  // namespace brm::testutil

#endif  // BRM_BASE_TESTING_WORK_LOCK_H_
