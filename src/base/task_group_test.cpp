/*
 * Exercises TaskGroup with real threads: nested starts, joining by the destructor, and many short
 * tasks. Whatever the tasks capture by reference is declared before the group, so the group's
 * destructor joins them while it still exists, even when an ASSERT returns early.
 */
#include "base/task_group.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "base/context.h"
#include "gtest/gtest.h"

namespace brm {
namespace {

TEST(TaskGroupTest, WaitReturnsOnlyAfterEveryTaskAndTheTasksTheyStart) {
  std::atomic<int> finished{0};
  TaskGroup group;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(group
                    .Go([&] {
                      std::this_thread::sleep_for(
                          std::chrono::milliseconds(20));
                      // A task that starts another: Wait must wait for that one
                      // too.
                      ASSERT_TRUE(group
                                      .Go([&] {
                                        std::this_thread::sleep_for(
                                            std::chrono::milliseconds(20));
                                        finished++;
                                      })
                                      .ok());
                      finished++;
                    })
                    .ok());
  }
  group.Wait();
  // 8 outer tasks plus the one each starts: 8 + 8 = 16.
  EXPECT_EQ(finished.load(), 16);
  EXPECT_EQ(group.Running(), 0u);
}

TEST(TaskGroupTest, DestructorJoinsTasksThatOutliveTheirStarter) {
  std::atomic<bool> done{false};
  auto [ctx, cancel] = WithCancel(Context::Background());
  {
    TaskGroup group;
    ASSERT_TRUE(group
                    .Go([&, ctx = ctx] {
                      ctx.Wait();
                      done = true;
                    })
                    .ok());
    EXPECT_EQ(group.Running(), 1u);
    // Must come before the scope closes: the destructor joins a task that returns only once ctx is
    // cancelled.
    cancel();
  }
  EXPECT_TRUE(done.load());
}

TEST(TaskGroupTest, FinishedTasksAreReapedByTheNextGo) {
  TaskGroup group;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(group.Go([] {}).ok());
  group.Wait();
  // Wait has emptied the list, so this also shows that a group can be used again afterwards.
  ASSERT_TRUE(group.Go([] {}).ok());
  group.Wait();
  EXPECT_EQ(group.Running(), 0u);
}

}  // namespace
}  // namespace brm
