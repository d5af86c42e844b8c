// The worker lanes: their cap on working threads, and a worker that waits
// on its client not counting against it.
#include "httpserver/pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/testing/notification.h"

namespace brm::httpserver {
namespace {

using namespace std::chrono_literals;
using brm::testutil::Notification;

// Polls until the lane has want threads, for at most a few seconds.
bool LaneShrinksTo(WorkerPool& pool, Lane lane, int want) {
  for (int i = 0; i < 500 && pool.Threads(lane) != want; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return pool.Threads(lane) == want;
}

TEST(WorkerPoolTest, WorkingThreadsStayWithinTheCap) {
  WorkerPool pool(/*general_workers=*/1, /*quick_workers=*/1);
  Notification release, second_ran;
  pool.Submit(Lane::kGeneral, [&] { release.WaitFor(30s); });
  pool.Submit(Lane::kGeneral, [&] { second_ran.Notify(); });
  // The other lane is not held up by the full one.
  Notification quick_ran;
  pool.Submit(Lane::kQuick, [&] { quick_ran.Notify(); });
  EXPECT_TRUE(quick_ran.WaitFor(5s));
  EXPECT_FALSE(second_ran.WaitFor(100ms));
  EXPECT_EQ(pool.Threads(Lane::kGeneral), 1);
  release.Notify();
  EXPECT_TRUE(second_ran.WaitFor(5s));
}

TEST(WorkerPoolTest, AWorkerWaitingOnItsClientLeavesItsLaneFree) {
  WorkerPool pool(/*general_workers=*/1, /*quick_workers=*/1);
  { WorkerPool::ClientWait outside_any_pool; }  // does nothing
  Notification waiting, release, second_ran, third_ran;
  pool.Submit(Lane::kGeneral, [&] {
    WorkerPool::ClientWait on_client;
    waiting.Notify();
    release.WaitFor(30s);
  });
  ASSERT_TRUE(waiting.WaitFor(5s));
  // A task queued now gets a thread although the lane is at its cap ...
  pool.Submit(Lane::kGeneral, [&] { second_ran.Notify(); });
  EXPECT_TRUE(second_ran.WaitFor(5s));
  EXPECT_EQ(pool.Threads(Lane::kGeneral), 2);
  release.Notify();
  // ... and once the wait is over the lane is back at its cap, which holds
  // again for work.
  EXPECT_TRUE(LaneShrinksTo(pool, Lane::kGeneral, 1));
  pool.Submit(Lane::kGeneral, [&] { third_ran.Notify(); });
  EXPECT_TRUE(third_ran.WaitFor(5s));
  EXPECT_EQ(pool.Threads(Lane::kGeneral), 1);
}

TEST(WorkerPoolTest, ATaskQueuedBeforeTheWaitStartsWhenItBegins) {
  WorkerPool pool(/*general_workers=*/1, /*quick_workers=*/1);
  Notification queued, release, second_ran;
  pool.Submit(Lane::kGeneral, [&] {
    queued.WaitFor(30s);
    WorkerPool::ClientWait on_client;
    release.WaitFor(30s);
  });
  pool.Submit(Lane::kGeneral, [&] { second_ran.Notify(); });
  EXPECT_FALSE(second_ran.WaitFor(50ms));
  queued.Notify();
  EXPECT_TRUE(second_ran.WaitFor(5s));
  release.Notify();
}

}  // namespace
}  // namespace brm::httpserver
