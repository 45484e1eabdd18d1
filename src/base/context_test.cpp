/*
 * Exercises the context tree from outside: which contexts an end reaches, which error they report,
 * when callbacks fire and how sleepers wake. Cancelling runs the callbacks on the calling thread,
 * so checks can follow it directly; a second thread appears where a wait has to be interrupted or
 * a race provoked. The 10 s sleeps are upper bounds that the context should cut short.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/signal.h"

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context bg;
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().ok());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_TRUE(SleepFor(bg, 1ms).ok());
}

TEST(Context, NestedCancellationReachesChildrenNotParents) {
  auto [parent, cancelParent] = WithCancel(Context());
  auto [child, cancelChild] = WithCancel(parent);
  auto [grandchild, cancelGrandchild] = WithCancel(child);
  cancelChild();
  EXPECT_FALSE(parent.Done());
  // No wait is needed: cancelChild() ends the grandchild through its callback before it returns.
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(grandchild.Err().Is(Cancelled()));
  cancelParent();
  EXPECT_TRUE(parent.Err().Is(Cancelled()));
  cancelChild();  // again: nothing changes
  cancelGrandchild();
  EXPECT_TRUE(child.Err().Is(Cancelled()));
}

TEST(Context, ChildOfEndedParentIsBornDone) {
  auto [parent, cancel] = WithCancel(Context());
  cancel();
  auto [child, cancelChild] = WithCancel(parent);
  // The link to an ended parent runs inside WithCancel, so the child is done before it is
  // returned.
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(child.Err().Is(Cancelled()));
  cancelChild();
}

TEST(Context, DeadlineEndsWithDeadlineExceeded) {
  auto [ctx, cancel] = WithTimeout(Context(), 20ms);
  ASSERT_TRUE(ctx.Deadline());
  auto start = std::chrono::steady_clock::now();
  Error e = SleepFor(ctx, 10s);
  EXPECT_TRUE(e.Is(DeadlineExceeded()));
  // Half the requested sleep: passing shows that the 20 ms deadline woke the sleeper, with room
  // for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  cancel();
  EXPECT_TRUE(ctx.Err().Is(DeadlineExceeded()));  // cancel after done changes nothing
}

TEST(Context, ShorterParentDeadlineWins) {
  auto [parent, cancelParent] = WithTimeout(Context(), 20ms);
  auto [child, cancelChild] = WithTimeout(parent, 1h);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  EXPECT_TRUE(SleepFor(child, 10s).Is(DeadlineExceeded()));
  // The other way round: `shorter` has an hour and the nearer deadline is inner's 10 ms, whose end
  // must not reach the parent.
  auto [shorter, cancelShorter] = WithTimeout(Context(), 1h);
  auto [inner, cancelInner] = WithTimeout(shorter, 10ms);
  EXPECT_LT(*inner.Deadline(), *shorter.Deadline());
  EXPECT_TRUE(SleepFor(inner, 10s).Is(DeadlineExceeded()));
  EXPECT_FALSE(shorter.Done());
  cancelParent();
  cancelChild();
  cancelShorter();
  cancelInner();
}

TEST(Context, PastDeadlineIsDoneAtOnce) {
  auto [ctx, cancel] = WithDeadline(Context(), std::chrono::steady_clock::now() - 1s);
  EXPECT_TRUE(ctx.Err().Is(DeadlineExceeded()));
  cancel();
}

TEST(Context, OnDoneFiresOncePromptlyAndAtOnceAfterDone) {
  auto [ctx, cancel] = WithCancel(Context());
  std::atomic<int> fired = 0;
  auto reg = ctx.OnDone([&] { ++fired; });
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  EXPECT_TRUE(SleepFor(ctx, 10s).Is(Cancelled()));
  t.join();
  cancel();
  EXPECT_EQ(fired.load(), 1);
  // A plain int is enough: on an ended context the callback runs inside OnDone, on this thread.
  int late = 0;
  auto reg2 = ctx.OnDone([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Context, UnregisteredCallbackNeverFires) {
  auto [ctx, cancel] = WithCancel(Context());
  int fired = 0;
  {
    auto reg = ctx.OnDone([&] { ++fired; });
  }
  cancel();
  EXPECT_EQ(fired, 0);
}

TEST(Signal, HoldsOneRequest) {
  Signal s;
  EXPECT_FALSE(s.TryTake());
  s.Raise();
  s.Raise();  // dropped: one is pending
  EXPECT_TRUE(s.TryTake());
  EXPECT_FALSE(s.TryTake());
  auto [ctx, cancel] = WithCancel(Context());
  std::thread t([&] {
    std::this_thread::sleep_for(5ms);
    s.Raise();
  });
  // The earlier request was taken above, so this waits for the thread's Raise about 5 ms later.
  EXPECT_TRUE(s.Wait(ctx));
  t.join();
  cancel();
  EXPECT_FALSE(s.Wait(ctx));
}

}  // namespace
}  // namespace orvane::base

namespace orvane::base {
namespace {

// Unregistering while the callback runs on another task, and waking sleepers from another
// task, round after round: a lost wake-up or a wait on a finished callback would hang here.
TEST(Context, RacesBetweenEndingAndUnregisteringNeverHang) {
  for (int round = 0; round < 500; ++round) {
    auto [ctx, cancel] = WithCancel(Context());
    std::atomic<int> fired = 0;
    auto reg = ctx.OnDone([&] { ++fired; });
    std::thread t([c = cancel] { c(); });
    reg.Reset();
    t.join();
    // Reset may win and the count stay 0, or the cancel may win and make it 1.
    EXPECT_LE(fired.load(), 1);
  }
  for (int round = 0; round < 100; ++round) {
    auto [ctx, cancel] = WithCancel(Context());
    std::thread t([c = cancel] { c(); });
    // The cancel can land before SleepFor registers or while it waits; both must give Cancelled.
    EXPECT_TRUE(SleepFor(ctx, std::chrono::seconds(30)).Is(Cancelled()));
    t.join();
  }
}

}  // namespace
}  // namespace orvane::base
