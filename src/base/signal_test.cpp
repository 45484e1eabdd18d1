#include "base/signal.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(Signal, ARequestEndsAWatchingContextAndIsTakenByIt) {
  Signal sig;
  {
    auto [ctx, cancel] = WithCancel(Context());
    Signal::Watch w = sig.CancelOnRaise(cancel);
    EXPECT_FALSE(ctx.Done());
    sig.Raise();
    EXPECT_TRUE(ctx.Done());
    EXPECT_FALSE(sig.TryTake());  // the watch took it
  }
  // Raised while nobody watched: the next watch ends at once.
  sig.Raise();
  auto [ctx, cancel] = WithCancel(Context());
  Signal::Watch w = sig.CancelOnRaise(cancel);
  EXPECT_TRUE(ctx.Done());
  EXPECT_FALSE(sig.TryTake());

  // Once the watch is gone, requests wait in the slot again.
  auto [other, cancelOther] = WithCancel(Context());
  Signal::Watch w2 = sig.CancelOnRaise(cancelOther);
  w2.Reset();
  sig.Raise();
  EXPECT_FALSE(other.Done());
  EXPECT_TRUE(sig.TryTake());
}

TEST(Signal, OnEachRaiseHearsAPendingRequestAndEveryLaterOne) {
  Signal sig;
  sig.Raise();
  int heard = 0;
  {
    Signal::Watch w = sig.OnEachRaise([&] { heard++; });
    EXPECT_EQ(heard, 1);  // the pending one, taken
    sig.Raise();
    sig.Raise();
    EXPECT_EQ(heard, 3);
    EXPECT_FALSE(sig.TryTake());
  }
  sig.Raise();
  EXPECT_EQ(heard, 3);
  EXPECT_TRUE(sig.TryTake());
}

}  // namespace
}  // namespace orvane::base
