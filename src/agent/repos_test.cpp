#include "agent/agent_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/fixture_test.h"

namespace orvane::agent {
namespace {

using namespace fixture;

// A projects loop on a fake clock: every sleep, look and report is recorded with the time
// since the loop started, and the loop is ended after a given number of sleeps.
class ReposRig {
 public:
  struct Report {
    ms at;
    base::json::Value projects;
  };

  // Scripted answers, taken in order; the last one repeats.
  std::vector<base::Result<std::vector<repos::Repo>>> scans{std::vector<repos::Repo>{}};
  std::vector<base::Result<api::ReposAnswer>> answers{api::ReposAnswer{"ok", 0}};
  ms scanTakes{0};
  std::function<void()> duringScan;  // called halfway through every look
  // Called at the start of the sleep with this index (from 0); return true when it handled
  // the sleep itself.
  std::function<bool(size_t, const base::Context&, Duration)> onSleep;

  ReposRig() {
    std::tie(ctx_, cancel_) = base::WithCancel(base::Context());
    Config c;
    c.Server = server_;
    c.Measurer = std::make_shared<FakeMeasurer>();
    c.Store = std::make_shared<FileStore>(dir_.Str());
    c.Log = log_;
    c.Repos = scanner_;
    c.Now = [this] { return clock_.Now(); };
    c.Steady = [this] { return clock_.Steady(); };
    c.Sleep = [this](const base::Context& sctx, Duration d) { return sleep(sctx, d); };
    agent = New(c);
    server_->rig = this;
    scanner_->rig = this;
  }

  // Runs the loop until it has begun `sleepsBeforeEnd` + 1 sleeps, then ends it.
  void Run(size_t sleepsBeforeEnd) {
    endAfter_ = sleepsBeforeEnd;
    StopFunc stop = testPeer::startRepos(*agent, ctx_);
    base::Signal never;
    (void)never.Wait(ctx_);
    stop();
  }

  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    std::istringstream in(logText_.Text());
    std::string line;
    while (std::getline(in, line)) out.push_back(line.size() > 20 ? line.substr(20) : line);
    return out;
  }

  ms Since() { return std::chrono::duration_cast<ms>(clock_.Elapsed()); }
  void Advance(Duration d) { clock_.Advance(d); }
  void StepWall(Duration d) { clock_.StepWall(d); }

  std::shared_ptr<Agent> agent;
  std::vector<std::pair<ms, ms>> sleeps;  // (when, how long)
  std::vector<ms> looks;
  std::vector<Report> reports;

 private:
  struct Server : FakeServer {
    ReposRig* rig = nullptr;
    Answer<api::ReposAnswer> ReposReport(const base::Context&, const std::string& token,
                                         const base::json::Value& projects) override {
      EXPECT_EQ(token, "t");
      rig->reports.push_back({rig->Since(), projects});
      return rig->next(rig->answers, rig->reports.size());
    }
  };
  struct Scanner : RepoScanner {
    ReposRig* rig = nullptr;
    base::Result<std::vector<repos::Repo>> Scan(const base::Context&) override {
      rig->looks.push_back(rig->Since());
      rig->Advance(rig->scanTakes / 2);
      if (rig->duringScan) rig->duringScan();
      rig->Advance(rig->scanTakes - rig->scanTakes / 2);
      return rig->next(rig->scans, rig->looks.size());
    }
  };

  template <class T>
  static T next(const std::vector<T>& script, size_t n) {
    return script[std::min(n, script.size()) - 1];
  }

  base::Error sleep(const base::Context& sctx, Duration d) {
    size_t i = sleeps.size();
    sleeps.push_back({Since(), std::chrono::duration_cast<ms>(d)});
    if (i >= endAfter_) {
      cancel_();
      return sctx.Err();
    }
    if (onSleep && onSleep(i, sctx, d)) return sctx.Err();
    Advance(d);
    return sctx.Err();
  }

  TempDir dir_;
  std::shared_ptr<Server> server_ = std::make_shared<Server>();
  std::shared_ptr<Scanner> scanner_ = std::make_shared<Scanner>();
  base::StringWriter logText_;
  std::shared_ptr<base::Logger> log_ = std::make_shared<base::Logger>(&logText_);
  test::FakeClock clock_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  size_t endAfter_ = 0;
};

repos::Repo project(std::string name) {
  repos::Repo r;
  r.Path = "C:\\Users\\ada\\" + name;
  r.Name = std::move(name);
  r.Dirty = 2;
  return r;
}

TEST(ReposLoop, LooksAfterFifteenSecondsThenEveryTenMinutes) {
  ReposRig rig;
  rig.scanTakes = ms(1234);
  rig.scans = {std::vector<repos::Repo>{project("a"), project("b")}};
  rig.Run(2);
  EXPECT_EQ(rig.sleeps, (std::vector<std::pair<ms, ms>>{
                            {0s, 15s}, {16234ms, 10min}, {ms(16234 + 601234), 10min}}));
  EXPECT_EQ(rig.looks, (std::vector<ms>{15s, ms(15000 + 601234)}));
  ASSERT_EQ(rig.reports.size(), 2u);
  EXPECT_EQ(rig.reports[0].at, 16234ms);
  EXPECT_EQ(rig.reports[0].projects,
            (base::json::Value::array({repos::ToJSON(project("a")), repos::ToJSON(project("b"))})));
  EXPECT_EQ(rig.Lines(),
            (std::vector<std::string>{"projects: 2 found in 1.234s; sent; next look in 10m0s",
                                      "projects: 2 found in 1.234s; sent; next look in 10m0s"}));
}

TEST(ReposLoop, ScanNowLooksAtOnceButReportsTwentySecondsApart) {
  ReposRig rig;
  // Five seconds into the wait after the first report, the user asks.
  rig.onSleep = [&](size_t i, const base::Context& ctx, Duration) {
    if (i != 1) return false;
    rig.Advance(5s);
    rig.agent->ScanNow();
    base::Signal never;
    (void)never.Wait(ctx);  // the request ends the wait
    return true;
  };
  rig.Run(3);
  EXPECT_EQ(rig.looks, (std::vector<ms>{15s, 20s}));
  ASSERT_EQ(rig.reports.size(), 2u);
  EXPECT_EQ(rig.reports[0].at, 15s);
  EXPECT_EQ(rig.reports[1].at, 35s);
  EXPECT_EQ(rig.sleeps,
            (std::vector<std::pair<ms, ms>>{{0s, 15s}, {15s, 10min}, {20s, 15s}, {35s, 10min}}));
  // A request raised while the loop does not run is not remembered.
  rig.agent->ScanNow();
  EXPECT_FALSE(testPeer::takeScanNow(*rig.agent));
}

TEST(ReposLoop, WallClockStepsChangeNoGapAndNoLookLength) {
  for (Duration step :
       {Duration(-24h), Duration(-1h), Duration(-1s), Duration(1h), Duration(24h)}) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(step).count());
    ReposRig rig;
    rig.scanTakes = ms(1234);
    // The clock is set during every look, and once more while the second look is asked for.
    rig.duringScan = [&] { rig.StepWall(step); };
    rig.onSleep = [&](size_t i, const base::Context& ctx, Duration) {
      if (i != 1) return false;
      rig.Advance(5s);
      rig.StepWall(step);
      rig.agent->ScanNow();
      base::Signal never;
      (void)never.Wait(ctx);
      return true;
    };
    rig.Run(3);
    EXPECT_EQ(rig.looks, (std::vector<ms>{15s, 21234ms}));
    ASSERT_EQ(rig.reports.size(), 2u);
    EXPECT_EQ(rig.reports[0].at, 16234ms);
    EXPECT_EQ(rig.reports[1].at, 36234ms);  // 20 s after the first, not a day or none
    EXPECT_EQ(rig.sleeps, (std::vector<std::pair<ms, ms>>{
                              {0s, 15s}, {16234ms, 10min}, {22468ms, 13766ms}, {36234ms, 10min}}));
    EXPECT_EQ(rig.Lines(), (std::vector<std::string>(
                               2, "projects: 0 found in 1.234s; sent; next look in 10m0s")));
  }
}

TEST(ReposLoop, FollowsTheBackEndsIntervalWithinBounds) {
  ReposRig rig;
  rig.answers = {api::ReposAnswer{"ok", 30}, api::ReposAnswer{"ok", 7200},
                 api::ReposAnswer{"ok", 0}};
  rig.Run(3);
  ASSERT_EQ(rig.sleeps.size(), 4u);
  EXPECT_EQ(rig.sleeps[1].second, 60s);
  EXPECT_EQ(rig.sleeps[2].second, 3600s);
  EXPECT_EQ(rig.sleeps[3].second, 10min);
  EXPECT_EQ(rig.Lines(),
            (std::vector<std::string>{"projects: 0 found in 0s; sent; next look in 1m0s",
                                      "projects: 0 found in 0s; sent; next look in 1h0m0s",
                                      "projects: 0 found in 0s; sent; next look in 10m0s"}));
}

TEST(ReposLoop, LogsEachFailureAndGoesOn) {
  ReposRig rig;
  rig.scans = {base::Error("repos: none of the folders to search could be read"),
               std::vector<repos::Repo>{project("a")}};
  rig.answers = {base::Error("machine_repos_report: boom"), api::ReposAnswer{"weird", 30},
                 api::ReposAnswer{"unknown", 30}, api::ReposAnswer{"ok", 90}};
  rig.Run(5);
  EXPECT_EQ(rig.looks.size(), 5u);
  EXPECT_EQ(rig.reports.size(), 4u);  // nothing is sent after a failed look
  ASSERT_EQ(rig.sleeps.size(), 6u);
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(rig.sleeps[i].second, i < 5 ? ms(10min) : ms(90s)) << i;
  EXPECT_EQ(
      rig.Lines(),
      (std::vector<std::string>{
          "projects: looking failed after 0s: repos: none of the folders to search could be read; "
          "next look in 10m0s",
          "projects: 1 found in 0s; sending failed: machine_repos_report: boom; next look in 10m0s",
          "projects: 1 found in 0s; sending failed: machine_repos_report: unexpected status "
          "\"weird\"; next look in "
          "10m0s",
          "projects: 1 found in 0s; Orvane no longer knows this PC",
          "projects: 1 found in 0s; sent; next look in 1m30s"}));
}

TEST(ReposLoop, CancellationDuringALookSendsNothing) {
  struct cancelling : RepoScanner {
    base::CancelFunc cancel;
    base::Result<std::vector<repos::Repo>> Scan(const base::Context& ctx) override {
      cancel();
      return ctx.Err();
    }
  };
  auto [ctx, cancel] = base::WithCancel(base::Context());
  auto scanner = std::make_shared<cancelling>();
  scanner->cancel = cancel;
  auto server = std::make_shared<FakeServer>();
  Config c;
  c.Server = server;
  c.Measurer = std::make_shared<FakeMeasurer>();
  TempDir dir;
  c.Store = std::make_shared<FileStore>(dir.Str());
  c.Repos = scanner;
  c.Sleep = [](const base::Context& sctx, Duration) { return sctx.Err(); };
  auto a = New(c);
  StopFunc stop = testPeer::startRepos(*a, ctx);
  base::Signal never;
  (void)never.Wait(ctx);
  stop();
  EXPECT_TRUE(server->CallsOf("machine_repos_report").empty());
}

// A project whose JSON, with its line feed, is exactly n bytes.
repos::Repo projectOfSize(size_t n) {
  repos::Repo r = project("");
  r.Path.clear();
  size_t base = base::json::Dump(repos::ToJSON(r)).size() + 1;
  r.Path.assign(n - base, 'p');
  EXPECT_EQ(base::json::Dump(repos::ToJSON(r)).size() + 1, n);
  return r;
}

TEST(ReposLoop, FitsTheReportToTheBackEndsLimit) {
  // 2 for the brackets, 40 per project: one project of 262,102 bytes fills the budget.
  auto [fits, none] = fitReport({projectOfSize(262102)});
  EXPECT_EQ(fits.size(), 1u);
  EXPECT_EQ(none, 0u);
  auto [empty, one] = fitReport({projectOfSize(262103), project("a")});
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(one, 2u);                                      // the rest of the list goes with it
  std::vector<repos::Repo> many(3, projectOfSize(87360));  // 3 * 87,400 + 2 = 262,202
  auto [two, third] = fitReport(many);
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(third, 1u);
  auto [all, zero] = fitReport({});
  EXPECT_TRUE(all.empty());
  EXPECT_EQ(zero, 0u);

  ReposRig rig;
  rig.scans = {std::vector<repos::Repo>{projectOfSize(262103)}};
  rig.Run(1);
  ASSERT_EQ(rig.reports.size(), 1u);
  EXPECT_EQ(rig.reports[0].projects, base::json::Value::array());
  EXPECT_EQ(rig.Lines(),
            std::vector<std::string>{"projects: 1 found in 0s (1 left out to fit Orvane's size "
                                     "limit); sent; next look in 10m0s"});
}

// The real sleep, as the program has it: "Look for projects now" ends the first wait, the back
// end's interval and the ten minutes after a look. The steady clock is fake and moves an hour per
// look, so the 20 s between two reports has always passed.
TEST(ReposLoop, LookNowCutsEveryWaitOfTheRealSleep) {
  struct Looks : RepoScanner {
    std::mutex mu;
    std::condition_variable cv;
    int n = 0;
    test::FakeClock* clock = nullptr;
    base::Result<std::vector<repos::Repo>> Scan(const base::Context&) override {
      clock->Advance(1h);
      std::lock_guard lk(mu);
      n++;
      cv.notify_all();
      return std::vector<repos::Repo>{};
    }
  };
  struct Reports : FakeServer {
    std::atomic<int> n{0};
    Answer<api::ReposAnswer> ReposReport(const base::Context&, const std::string&,
                                         const base::json::Value&) override {
      return api::ReposAnswer{"ok", ++n == 1 ? 3600 : 0};  // then 10 minutes
    }
  };
  test::FakeClock clock;
  auto looks = std::make_shared<Looks>();
  looks->clock = &clock;
  auto server = std::make_shared<Reports>();
  TempDir dir;
  base::StringWriter logText;
  Config c;
  c.Server = server;
  c.Measurer = std::make_shared<FakeMeasurer>();
  c.Store = std::make_shared<FileStore>(dir.Str());
  c.Log = std::make_shared<base::Logger>(&logText);
  c.Repos = looks;
  c.Steady = [&] { return clock.Steady(); };
  auto a = New(c);
  auto [ctx, cancel] = base::WithCancel(base::Context());
  StopFunc stop = testPeer::startRepos(*a, ctx);
  // The loop drops a request from before it began waiting, so the first is made until it lands.
  for (;;) {
    a->ScanNow();
    std::unique_lock lk(looks->mu);
    if (looks->cv.wait_for(lk, 10ms, [&] { return looks->n >= 1; })) break;
  }
  // A request made while the loop looks stays pending and ends the wait that follows.
  for (int i = 2; i <= 3; i++) {
    a->ScanNow();
    std::unique_lock lk(looks->mu);
    ASSERT_TRUE(looks->cv.wait_for(lk, 60s, [&] { return looks->n >= i; }))
        << "look " << i << " did not come: the wait was not cut";
  }
  stop();
  EXPECT_GE(server->n, 2);  // the third may be cut short by the stop
  EXPECT_NE(logText.Text().find("sent; next look in 1h0m0s"), std::string::npos);
  EXPECT_NE(logText.Text().find("sent; next look in 10m0s"), std::string::npos);
}

}  // namespace
}  // namespace orvane::agent
