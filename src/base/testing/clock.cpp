/*
 * Tells the tester's sleeps from those of other tasks by thread id; either way the result is the
 * context's own error.
 */
#include "base/testing/clock.h"

#include <condition_variable>

namespace orvane::test {

base::Error FakeSleep::operator()(const base::Context& ctx, std::chrono::nanoseconds d) {
  if (std::this_thread::get_id() == tester_) {
    {
      std::lock_guard lk(mu_);
      slept_.push_back(d);
    }
    clock_.Advance(d);
    return ctx.Err();
  }
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lk(m);
  // The predicate never holds, so only the end of ctx ends this wait.
  base::WaitFor(ctx, lk, cv, [] { return false; });
  return ctx.Err();
}

std::vector<std::chrono::nanoseconds> FakeSleep::Slept() const {
  std::lock_guard lk(mu_);
  return slept_;
}

}  // namespace orvane::test
