#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>

#include "agent/fixture_test.h"

namespace orvane::agent {

struct updatesPeer {
  // No check runs, or the one that ran has set the next due time and said so.
  static bool idle(Agent& a) { return !a.updRunning; }
};

namespace {

using namespace fixture;

const char* const kLinkedState = R"({"device_code":"tok","paired":true,"name":"Desk"})";

constexpr Duration kThrow = -1ns;  // in a script: the check throws

// Checks answer from a script (6 h once it runs out). A held check waits until released or
// until its context ends, as a long download does.
class FakeUpdates : public Updates {
 public:
  explicit FakeUpdates(test::FakeClock& c) : clock(c) {}
  bool Ready() override {
    readies++;
    return ready;
  }
  Duration Check(const base::Context& ctx, const std::string& token) override {
    std::unique_lock lk(mu);
    at.push_back(std::chrono::duration_cast<ms>(clock.Elapsed()));
    tokens.push_back(token);
    Duration w = 6h;
    if (!script.empty()) {
      w = script.front();
      script.pop_front();
    }
    if (holdNext) {
      holdNext = false;
      held = true;
      cv.notify_all();
      base::WaitFor(ctx, lk, cv, [&] { return released; });
      held = false;
      sawCancel = ctx.Done();
    }
    if (w == kThrow) throw std::runtime_error("the check broke");
    return w;
  }
  void Release() {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  }
  bool Held() {
    std::lock_guard lk(mu);
    return held;
  }
  std::vector<ms> At() {
    std::lock_guard lk(mu);
    return at;
  }

  test::FakeClock& clock;
  std::atomic<bool> ready{true};
  std::atomic<int> readies{0};
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Duration> script;  // guarded by mu
  bool holdNext = false, held = false, released = false, sawCancel = false;
  std::vector<ms> at;
  std::vector<std::string> tokens;
};

struct Fixture {
  Harness h;
  std::shared_ptr<FakeUpdates> updates = std::make_shared<FakeUpdates>(h.clock);
  std::shared_ptr<Agent> a;
  std::vector<ms> reportedAt;
  std::function<void()> onReport;  // after recording, before answering

  explicit Fixture(Duration interval) {
    h.WriteState(kLinkedState);
    h.server->onReport = [this, interval](const Call&) -> Answer<api::ReportAnswer> {
      reportedAt.push_back(std::chrono::duration_cast<ms>(h.clock.Elapsed()));
      if (onReport) onReport();
      return ok(std::chrono::duration_cast<std::chrono::seconds>(interval).count());
    };
  }
  void Run(std::function<void(Config&)> tweak = nullptr) {
    Config c = h.MakeConfig();
    c.Updates = updates;
    // A check that is not held ends before the clock moves on, so that each run goes alike.
    // A wait that its end cut short before it began does not move the clock.
    c.Sleep = [this](const base::Context& ctx, Duration d) -> base::Error {
      for (int i = 0; i < 10000 && !updatesPeer::idle(*a) && !updates->Held(); i++)
        std::this_thread::sleep_for(1ms);
      if (ctx.Done()) return ctx.Err();
      return h.sleep(ctx, d);
    };
    if (tweak) tweak(c);
    a = New(c);
    EXPECT_FALSE(a->Run(h.ctx, false));
  }
};

TEST(UpdateSchedule, ChecksKeepTheirOwnTimesWhileReportsKeepTheirsAndNoTaskWaits) {
  std::thread([] {}).join();  // a sanitizer's own thread, if any, starts with the first thread
  const int before = settledThreadCount();
  ASSERT_GT(before, 0);

  Fixture f(60s);
  // A failure's back-offs, a wait longer than a report's, an exception, then the 6-hour pace.
  f.updates->script = {5s, 10s, 90s, kThrow, 6h};
  int idleThreads = -1;
  f.onReport = [&] {
    const auto now = f.h.clock.Elapsed();
    if (idleThreads < 0 && now >= 3h) idleThreads = settledThreadCount();
    if (now >= 6h + 10min) f.h.cancel();
  };
  f.Run();

  // 105 s: the exception is logged and the next check follows the first back-off.
  EXPECT_EQ(f.updates->At(), (std::vector<ms>{0s, 5s, 15s, 105s, 110s, 110s + 6h}));
  EXPECT_TRUE(f.h.Logged("updates: unexpected error: the check broke; going on in 5s"));
  for (const auto& t : f.updates->tokens) EXPECT_EQ(t, "tok");
  EXPECT_EQ(f.updates->readies, 1);
  ASSERT_FALSE(f.reportedAt.empty());
  for (size_t i = 0; i < f.reportedAt.size(); i++)
    ASSERT_EQ(f.reportedAt[i], ms(60s) * static_cast<int>(i)) << i;
  // Between checks nothing of the updates' runs: the only task is Run's, the test's own.
  EXPECT_EQ(idleThreads, before);
}

TEST(UpdateSchedule, AHeldCheckDelaysNoReportAndStoppingEndsIt) {
  Fixture f(10s);
  f.updates->holdNext = true;
  f.onReport = [&] {
    if (f.reportedAt.size() == 4) f.h.cancel();  // the loop stops while the check is held
  };
  f.Run();
  EXPECT_EQ(f.reportedAt, (std::vector<ms>{0s, 10s, 20s, 30s}));
  EXPECT_EQ(f.updates->At(), std::vector<ms>{0s});
  EXPECT_TRUE(f.updates->sawCancel);
  EXPECT_FALSE(f.updates->Held());  // Run returned after the check had
}

TEST(UpdateSchedule, AReleasedCheckSetsTheNextFromItsEnd) {
  Fixture f(10s);
  f.updates->holdNext = true;
  f.updates->script = {1h};
  f.onReport = [&] {
    if (f.reportedAt.size() == 3) {
      f.updates->Release();  // at 20 s
      for (int i = 0; i < 10000 && f.updates->Held(); i++) std::this_thread::sleep_for(1ms);
    }
    if (f.h.clock.Elapsed() >= 1h + 1min) f.h.cancel();
  };
  f.Run();
  EXPECT_EQ(f.updates->At(), (std::vector<ms>{0s, 20s + 1h}));
  for (size_t i = 0; i < f.reportedAt.size(); i++)
    ASSERT_EQ(f.reportedAt[i], ms(10s) * static_cast<int>(i)) << i;
}

TEST(UpdateSchedule, ABuildThatNeverUpdatesNeverChecks) {
  Fixture f(10s);
  f.updates->ready = false;
  f.onReport = [&] {
    if (f.reportedAt.size() == 3) f.h.cancel();
  };
  f.Run();
  EXPECT_EQ(f.updates->readies, 1);
  EXPECT_TRUE(f.updates->At().empty());
  EXPECT_EQ(f.h.Sleeps(), (std::vector<ms>{10s, 10s}));
}

}  // namespace
}  // namespace orvane::agent
