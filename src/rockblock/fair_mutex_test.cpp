/*
 * Checks that FairMutex serves threads in order of arrival and lets in one at a time. The order
 * tests hold the lock while waiters queue up, then release it and compare the recorded order.
 */
#include "rockblock/fair_mutex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace brm::rockblock {
namespace {

// Waiting counts tickets already taken, so once this returns those n threads have their place in
// the queue.
void WaitForWaiters(const FairMutex& mu, int n) {
  while (mu.Waiting() < n) std::this_thread::yield();
}

// The ring listener's pattern: unlock and at once lock again. A thread that
// was already waiting must get the lock in between.
TEST(FairMutexTest, AWaiterGoesBeforeTheHolderThatAsksAgain) {
  FairMutex mu;
  std::vector<std::string> order;  // appended only under mu
  mu.Lock();
  std::thread waiter([&] {
    FairMutexLock lock(&mu);
    order.push_back("waiter");
  });
  WaitForWaiters(mu, 1);
  for (int round = 0; round < 3; ++round) {
    // The holder had ticket 0 and the waiter has 1, so locking again takes ticket 2 and must wait.
    mu.Unlock();
    mu.Lock();
    order.push_back("holder");
  }
  mu.Unlock();
  waiter.join();
  EXPECT_EQ(order,
            (std::vector<std::string>{"waiter", "holder", "holder", "holder"}));
}

TEST(FairMutexTest, WaitersGetTheLockInTheOrderTheyCame) {
  FairMutex mu;
  std::vector<int> order;
  std::vector<std::thread> threads;
  mu.Lock();
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      FairMutexLock lock(&mu);
      order.push_back(i);
    });
    // Without this the scheduler would decide which thread takes its ticket first.
    WaitForWaiters(mu, i + 1);
  }
  mu.Unlock();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(mu.Waiting(), 0);
}

TEST(FairMutexTest, ExcludesEachOther) {
  FairMutex mu;
  // Deliberately not atomic: only the lock keeps increments from being lost.
  int64_t count = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 20000; ++j) {
        FairMutexLock lock(&mu);
        ++count;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(count, 80000);
}

}  // namespace
}  // namespace brm::rockblock
