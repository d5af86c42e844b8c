#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace brm {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_EQ(bg.Err(), std::nullopt);
  EXPECT_FALSE(bg.WaitFor(1ms));
}

TEST(ContextTest, CancelEndsChildrenWithTheCause) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithTimeout(child, 1h);
  Error stop = Error::Sentinel("stopped by the user");
  cancel_parent(stop);
  for (const Context* c : {&parent, &child, &grandchild}) {
    EXPECT_TRUE(c->Done());
    EXPECT_TRUE(Is(*c->Err(), ErrCanceled));
    EXPECT_TRUE(Is(*c->Cause(), stop));
  }
}

TEST(ContextTest, ChildEndingLeavesParentRunning) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  {
    auto [child, cancel_child] = WithCancel(parent);
    // cancel_child goes out of scope and ends child.
  }
  EXPECT_FALSE(parent.Done());
}

TEST(ContextTest, ChildOfEndedParentStartsEnded) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto [child, cancel_child] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(Is(*child.Err(), ErrCanceled));
}

TEST(ContextTest, DeadlinePassesAndWakesWaiters) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  EXPECT_FALSE(ctx.Done());
  ASSERT_TRUE(ctx.WaitFor(5s));
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));
  EXPECT_TRUE(Is(*ctx.Cause(), ErrDeadlineExceeded));
  // A later, longer deadline of a child does not extend the parent's.
  auto [child, cancel_child] = WithTimeout(ctx, 1h);
  EXPECT_TRUE(child.Done());
}

TEST(ContextTest, ChildInheritsTheEarlierDeadline) {
  auto [parent, c1] = WithTimeout(Context::Background(), 20ms);
  auto [child, c2] = WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline().has_value());
  EXPECT_LE(*child.Deadline(), *parent.Deadline());
  EXPECT_TRUE(child.WaitFor(5s));
  EXPECT_TRUE(Is(*child.Err(), ErrDeadlineExceeded));
}

TEST(ContextTest, OnDoneRunsOnceAndCanBeWithdrawn) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> runs{0};
  std::atomic<int> withdrawn{0};
  Registration keep = ctx.OnDone([&] { runs++; });
  {
    Registration gone = ctx.OnDone([&] { withdrawn++; });
  }
  std::thread t([&cancel = cancel] { cancel(); });
  t.join();
  cancel();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(withdrawn.load(), 0);
  // Registering on an ended context runs at once.
  int late = 0;
  Registration r = ctx.OnDone([&] { late++; });
  EXPECT_EQ(late, 1);
}

TEST(ContextTest, SleepForStopsEarlyWithTheCause) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([&cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel(Error("enough"));
  });
  auto r = SleepFor(ctx, 1h);
  t.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "enough");
  EXPECT_TRUE(SleepFor(Context::Background(), 1ms).ok());
}

TEST(ContextTest, ManyShortLivedChildrenDoNotAccumulate) {
  auto [parent, cancel] = WithCancel(Context::Background());
  for (int i = 0; i < 10000; ++i) {
    auto [child, cancel_child] = WithCancel(parent);
  }
  // The slots of children long gone are pruned as new ones come.
  EXPECT_LT(context_internal::ChildSlots(parent), 64u);
  auto [live, cancel_live] = WithCancel(parent);
  cancel();
  EXPECT_TRUE(live.Done());
}

TEST(ContextTest, ResetCallbackNeitherRunsLaterNorIsStillRunning) {
  // The first callback holds the ending thread; meanwhile the owner of the
  // second gives up its registration and frees what it points at.
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> first_started{false}, release{false}, first_done{false};
  std::atomic<bool> second_ran{false};
  Registration first = ctx.OnDone([&] {
    first_started = true;
    while (!release) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    first_done = true;
  });
  Registration second = ctx.OnDone([&] { second_ran = true; });
  std::thread ender([&cancel = cancel] { cancel(); });
  while (!first_started) std::this_thread::sleep_for(1ms);
  second.Reset();
  release = true;
  // A callback already running is waited for: after Reset its captures
  // may go away.
  first.Reset();
  EXPECT_TRUE(first_done);
  ender.join();
  EXPECT_FALSE(second_ran);
  // A callback may drop its own registration without waiting for itself.
  auto [ctx2, cancel2] = WithCancel(Context::Background());
  Registration self;
  self = ctx2.OnDone([&self] { self.Reset(); });
  cancel2();
}

}  // namespace
}  // namespace brm
