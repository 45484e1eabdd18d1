#include "base/task_group.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

// Spins until the group has no running task; the tasks it waits for end on their own.
void untilIdle(TaskGroup& g) {
  while (g.Running() != 0) std::this_thread::yield();
}

TEST(TaskGroup, WaitJoinsEveryTaskAlsoThoseStartedMeanwhile) {
  TaskGroup g;
  // Plain values: only the joins order these writes before the reads below.
  std::vector<int> seen(16, 0);
  bool late = false;
  for (int i = 0; i < 16; ++i) g.Go([&, i](const Context&) { seen[i] = i + 1; });
  g.Go([&](const Context&) {
    g.Go([&](const Context&) {
      (void)SleepFor(Context::Background(), 20ms);  // still running when its starter is joined
      late = true;
    });
  });
  g.Wait();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(seen[i], i + 1);
  EXPECT_TRUE(late);
  EXPECT_EQ(g.Held(), 0u);
}

TEST(TaskGroup, FinishedTasksAreJoinedWhenTheNextStarts) {
  TaskGroup g;
  g.Go([](const Context&) {});
  untilIdle(g);
  EXPECT_EQ(g.Held(), 1u);  // finished, not joined yet
  Error err;
  g.Go([&](const Context& ctx) { err = SleepFor(ctx, 1h); });
  EXPECT_EQ(g.Held(), 1u);
  EXPECT_EQ(g.Running(), 1u);
  g.Cancel();
  g.Wait();
  EXPECT_TRUE(err.Is(Cancelled()));
  EXPECT_EQ(g.Held(), 0u);
}

// Starts a task that hands out its context and waits for its end.
Context startWaiting(TaskGroup& g, const Context* parent, Error& err) {
  auto got = std::make_shared<std::promise<Context>>();
  auto fut = got->get_future();
  auto fn = [got, &err](const Context& ctx) {
    got->set_value(ctx);
    err = SleepFor(ctx, 1h);
  };
  if (parent) {
    g.Go(*parent, fn);
  } else {
    g.Go(fn);
  }
  return fut.get();
}

TEST(TaskGroup, CancelEndsEveryTaskAndParentsOnlyTheirOwn) {
  TaskGroup g;
  auto [p1, end1] = WithCancel(Context::Background());
  auto [p2, end2] = WithCancel(Context::Background());
  Error e0, e1, e2;
  Context c0 = startWaiting(g, nullptr, e0);
  Context c1 = startWaiting(g, &p1, e1);
  Context c2 = startWaiting(g, &p2, e2);
  end1();  // ends its tasks before it returns
  EXPECT_TRUE(c1.Done());
  EXPECT_FALSE(c0.Done());
  EXPECT_FALSE(c2.Done());
  g.Cancel();
  EXPECT_TRUE(c0.Done());
  EXPECT_TRUE(c2.Done());
  EXPECT_FALSE(p2.Done()) << "the group's end reached a parent";
  g.Wait();
  for (const Error* e : {&e0, &e1, &e2}) EXPECT_TRUE(e->Is(Cancelled()));

  // Once cancelled, a task still runs, with an ended context.
  bool ran = false, doneAtStart = false;
  g.Go([&](const Context& ctx) {
    ran = true;
    doneAtStart = ctx.Done();
  });
  g.Wait();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(doneAtStart);
  end2();
}

TEST(TaskGroup, DestructorCancelsAndJoins) {
  Error err;
  Context seen;
  {
    TaskGroup g;
    g.Go([&](const Context& ctx) {
      seen = ctx;
      err = SleepFor(ctx, 1h);
    });
  }
  EXPECT_TRUE(err.Is(Cancelled()));
  EXPECT_TRUE(seen.Done());
}

TEST(TaskGroup, ContextEndsWhenTheTaskReturns) {
  TaskGroup g;
  auto [parent, endParent] = WithCancel(Context::Background());
  Context seen;
  g.Go(parent, [&](const Context& ctx) { seen = ctx; });
  g.Wait();
  EXPECT_TRUE(seen.Done());
  EXPECT_FALSE(parent.Done());
  endParent();
}

}  // namespace
}  // namespace orvane::base
