/*
 * Checks how the agent's remote commands loop asks for commands, runs them, reports them and waits
 * in between. Most tests drive that loop alone through RemoteRig: it answers from scripts, hands
 * commands to per-kind lambdas and writes what happens into one event list whose order is
 * compared. Two tests run the whole agent through Harness, because there the report loop decides
 * when the commands loop starts. A rig is filled in first, then Run blocks until the loop has
 * stopped, and then its records are read.
 */
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "agent/fixture_test.h"

namespace orvane::agent {
namespace {

using namespace fixture;
namespace json = base::json;

// A remote commands loop on a fake clock. Every wait is recorded, and the loop is ended at the
// start of a given wait; onSleep runs at the start of each wait first.
class RemoteRig {
 public:
  struct Finish {
    std::string id;
    bool ok;
    json::Value result;
  };

  std::vector<base::Result<api::CommandsAnswer>> takes{
      api::CommandsAnswer{"ok", 0, {}}};  // the last repeats
  std::vector<base::Result<api::FinishAnswer>> finishes{api::FinishAnswer{"ok"}};
  // By kind; a kind without an entry fails as an unknown one would.
  std::map<std::string,
           std::function<base::Result<remote::Result>(const base::Context&, const std::string&)>>
      kinds;
  // Gets the zero-based index of the wait and the wait's own context, which a wake ends without
  // ending ctx. The wait in which the loop is ended does not reach it.
  std::function<void(size_t, const base::Context&)> onSleep;

  std::vector<ms> sleeps;
  std::vector<std::string> events;  // "take", "handle <kind> <args>", "finish <id>", "after <kind>"
  std::vector<Finish> finished;
  std::vector<Duration> limits;  // time left on each command's context when Handle was called
  std::atomic<bool> enabled{true};
  std::atomic<bool> live{false};

  RemoteRig() {
    std::tie(ctx, cancel) = base::WithCancel(base::Context());
    server_->rig = this;
    control->rig = this;
    Config c;
    c.Server = server_;
    c.Measurer = std::make_shared<FakeMeasurer>();
    c.Store = std::make_shared<FileStore>(dir_.Str());
    c.Log = log_;
    c.Remote = control;
    c.Sleep = [this](const base::Context& sctx, Duration d) { return sleep(sctx, d); };
    agent = New(c);
  }

  // endAtSleep counts from zero: Run(1) lets wait 0 return at once and ends the loop in wait 1,
  // leaving two entries in sleeps. The cancel in sleep releases the Wait on ctx here; stop() then
  // waits for the loop, so nothing is still writing when Run returns.
  void Run(size_t endAtSleep) {
    endAt_ = endAtSleep;
    StopFunc stop = testPeer::startRemote(*agent, ctx);
    base::Signal never;
    (void)never.Wait(ctx);
    stop();
  }

  // Cuts the first 20 characters off each log line so that fixed texts can be compared. substr
  // throws on a shorter line, which would show up as a failed test.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    std::istringstream in(logText_.Text());
    std::string line;
    while (std::getline(in, line)) out.push_back(line.substr(20));
    return out;
  }

  std::shared_ptr<Agent> agent;
  base::Context ctx;
  base::CancelFunc cancel;

  struct Server : FakeServer {
    RemoteRig* rig = nullptr;
    Answer<api::CommandsAnswer> CommandsTake(const base::Context&,
                                             const std::string& token) override {
      EXPECT_EQ(token, "t");
      rig->events.push_back("take");
      return next(rig->takes, ++rig->takeCount_);
    }
    Answer<api::FinishAnswer> CommandsFinish(const base::Context&, const std::string& token,
                                             const std::string& id, bool ok,
                                             const json::Value& result) override {
      EXPECT_EQ(token, "t");
      // Recorded before the answer is picked: the size of finished is then this call's number,
      // counted from 1, and the event stands even when the scripted answer is an error.
      rig->events.push_back("finish " + id);
      rig->finished.push_back({id, ok, result});
      return next(rig->finishes, rig->finished.size());
    }
  };
  struct Control : FakeRemote {
    RemoteRig* rig = nullptr;
    bool Enabled() override { return rig->enabled; }
    bool SessionActive() override { return rig->live; }
    base::Result<remote::Result> Handle(const base::Context& c, const std::string& kind,
                                        const std::string& args) override {
      rig->events.push_back("handle " + kind + " " + args);
      // Time left by the real clock. A context without a deadline adds nothing, so the size of
      // limits also shows how many commands had one.
      if (auto d = c.Deadline()) rig->limits.push_back(*d - std::chrono::steady_clock::now());
      auto it = rig->kinds.find(kind);
      if (it == rig->kinds.end()) {
        return remote::FailureError(
            {remote::CodeUnsupported, "this Orvane Agent does not know " + kind});
      }
      return it->second(c, kind);
    }
  };
  std::shared_ptr<Control> control = std::make_shared<Control>();

 private:
  // n counts from 1. With two entries, n = 1 gives script[0], n = 2 gives script[1], and n = 5 is
  // held to 2 and gives script[1] again. An empty script would make the index wrap below zero, so
  // a test that sets one must put at least one entry in it.
  template <class T>
  static T next(const std::vector<T>& script, size_t n) {
    return script[std::min(n, script.size()) - 1];
  }

  base::Error sleep(const base::Context& sctx, Duration d) {
    // The wait is recorded before the end check, so the one that ends the loop is in sleeps as
    // well. No real time passes: unless onSleep blocks, the other waits return at once, with an
    // error only if their context has ended.
    size_t i = sleeps.size();
    sleeps.push_back(std::chrono::duration_cast<ms>(d));
    if (i >= endAt_) {
      cancel();
      return sctx.Err();
    }
    if (onSleep) onSleep(i, sctx);
    return sctx.Err();
  }

  TempDir dir_;
  std::shared_ptr<Server> server_ = std::make_shared<Server>();
  base::StringWriter logText_;
  std::shared_ptr<base::Logger> log_ = std::make_shared<base::Logger>(&logText_);
  size_t endAt_ = 0;
  size_t takeCount_ = 0;
};

api::CommandsAnswer okAnswer(int64_t interval, std::vector<api::Command> commands = {}) {
  return {"ok", interval, std::move(commands)};
}

const char* const kLinkedState = R"({"device_code":"tok","paired":true,"name":"Desk"})";

// While remote control is off the commands loop does not run: the report loop looks at the
// setting every 10 s, starts the loop once it is allowed, and the loop ends when it finds it off.
TEST(RemoteLoop, OffAsksNothingRunsNoTaskAndNoticesTheSwitch) {
  std::thread([] {}).join();  // a sanitizer's own thread, if any, starts with the first thread
  const int before = settledThreadCount();
  ASSERT_GT(before, 0);
  Harness h;
  h.WriteState(kLinkedState);
  Config c = h.MakeConfig();
  auto control = std::make_shared<FakeRemote>();
  c.Remote = control;
  auto a = New(c);
  auto takes = [&] { return h.server->CallsOf("machine_commands_take").size(); };
  // Starting values that cannot pass the checks below, so a run that never reaches the second
  // report fails.
  int n = 0, idleThreads = -1;
  size_t takesWhileOff = 99;
  h.server->onReport = [&](const Call&) -> Answer<api::ReportAnswer> {
    switch (++n) {
      case 2:  // 10 s
        idleThreads = settledThreadCount();
        takesWhileOff = takes();
        control->enabled = true;  // an edit of the file: nothing pokes
        break;
      case 3:  // 20 s: the look before this report started the loop
        // The loop runs on another thread and the fake clock says nothing about its progress, so
        // this polls in real time, up to 10000 pauses of 1 ms. When they run out, the checks fail
        // instead of the test hanging.
        for (int i = 0; i < 10000 && takes() == 0; i++) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(testPeer::remoteRunning(*a));
        control->enabled = false;
        a->RemoteChanged();  // the tray's switch
        for (int i = 0; i < 10000 && testPeer::remoteRunning(*a); i++)
          std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(testPeer::remoteRunning(*a));
        break;
      case 4:
        h.cancel();
        break;
    }
    return ok();
  };
  EXPECT_FALSE(a->Run(h.ctx, false));
  EXPECT_EQ(idleThreads, before);  // Run's task is the test's own
  EXPECT_EQ(takesWhileOff, 0u);
  EXPECT_EQ(takes(), 1u);
  std::vector<std::string> switches;
  for (const auto& l : h.Lines())
    if (l.rfind("remote: remote control", 0) == 0) switches.push_back(l);
  EXPECT_EQ(switches, (std::vector<std::string>{"remote: remote control from Orvane is now allowed",
                                                "remote: remote control from Orvane is now off"}));
  std::vector<bool> withSpecs;
  for (const auto& r : h.server->CallsOf("machine_report"))
    withSpecs.push_back(r.specs.has_value());
  EXPECT_EQ(withSpecs, (std::vector<bool>{true, false, true, true}));  // first, then each switch
  EXPECT_EQ(control->closed, 1);
}

// Each case lists the answers and the waits they must lead to. An interval of 0 or -3 becomes 10 s
// and 90 is held to 60 s; in a live session the wait is at most 2 s, so 5 and 0 both give 2 s.
// Failures wait 5, 10, then 20 s; the unexpected status between them takes its own 60 s, ignoring
// its interval of 5, without moving that row, and the good answer starts it again at 5 s.
TEST(RemoteLoop, Waits) {
  struct Case {
    const char* name;
    std::vector<base::Result<api::CommandsAnswer>> takes;
    bool live;
    std::vector<ms> want;
    std::vector<std::string> lines;
  } cases[] = {
      {"intervals",
       {okAnswer(0), okAnswer(90), okAnswer(5), okAnswer(-3)},
       false,
       {10s, 60s, 5s, 10s},
       {}},
      {"live session",
       {okAnswer(5), okAnswer(1), okAnswer(0), okAnswer(2)},
       true,
       {2s, 1s, 2s, 2s},
       {}},
      {"failures back off, an unexpected status waits a minute and keeps the back-off",
       {base::Error("machine_commands_take: down"), base::Error("machine_commands_take: down"),
        api::CommandsAnswer{"unknown", 5, {}}, base::Error("machine_commands_take: down"),
        okAnswer(0), base::Error("machine_commands_take: again")},
       false,
       {5s, 10s, 60s, 20s, 10s, 5s},
       {"remote: asking Orvane for commands failed: machine_commands_take: down",
        "remote: asking Orvane for commands failed: machine_commands_take: again"}},
      {"the back-off tops out at a minute",
       {base::Error("machine_commands_take: down")},
       false,
       {5s, 10s, 20s, 40s, 60s, 60s},
       {"remote: asking Orvane for commands failed: machine_commands_take: down"}},
  };
  for (auto& c : cases) {
    RemoteRig rig;
    rig.takes = c.takes;
    rig.live = c.live;
    // As many full waits as the case lists, then one more in which the loop ends. Where the script
    // has fewer answers than that, its repeated last entry supplies the rest.
    rig.Run(c.want.size());
    rig.sleeps.pop_back();  // the wait the loop was ended in
    EXPECT_EQ(rig.sleeps, c.want) << c.name;
    EXPECT_EQ(rig.Lines(), c.lines) << c.name;
  }
}

// Switched on in the tray while off: the poke ends the report loop's wait and the loop starts at
// once, not at the next look.
TEST(RemoteLoop, APokeWhileOffStartsTheLoopAtOnce) {
  Harness h;
  h.WriteState(kLinkedState);
  Config c = h.MakeConfig();
  auto control = std::make_shared<FakeRemote>();
  c.Remote = control;
  std::shared_ptr<Agent> a;
  int sleeps = 0;
  bool runningAtOnce = false;
  c.Sleep = [&](const base::Context& ctx, Duration d) -> base::Error {
    // The commands loop sleeps through the same function; only the report loop's waits, made on
    // the test's thread, are counted.
    if (std::this_thread::get_id() != h.sleep.Tester()) return h.sleep(ctx, d);
    // First wait: the poke comes before any fake time has passed. Second wait: the loop must
    // already run with the clock still at 0, where the regular look would have come at 10 s.
    if (++sleeps == 1) {
      control->enabled = true;
      a->RemoteChanged();
    }
    if (sleeps == 2) runningAtOnce = testPeer::remoteRunning(*a) && h.clock.Elapsed() == 0s;
    if (ctx.Done()) return ctx.Err();  // cut short before it began
    return h.sleep(ctx, d);
  };
  h.server->onReport = [&](const Call&) -> Answer<api::ReportAnswer> {
    if (h.server->CallsOf("machine_report").size() == 2) h.cancel();
    return ok();
  };
  a = New(c);
  EXPECT_FALSE(a->Run(h.ctx, false));
  EXPECT_TRUE(runningAtOnce);
  EXPECT_TRUE(h.Logged("remote: remote control from Orvane is now allowed"));
}

TEST(RemoteLoop, AWakeAsksAtOnceAndKeepsTheBackOff) {
  RemoteRig rig;
  rig.takes = {base::Error("machine_commands_take: down")};
  bool cut = false;
  rig.onSleep = [&](size_t i, const base::Context& sctx) {
    if (i != 1) return;
    rig.agent->Wake();
    (void)base::SleepFor(sctx, 60s);  // a guard: the wake ends the wait's own context first
    cut = sctx.Done() && !rig.ctx.Done();
  };
  rig.Run(3);
  EXPECT_TRUE(cut);
  EXPECT_EQ(rig.events, (std::vector<std::string>(4, "take")));
  // The wake skips the rest of the 10 s but does not count as a success, so the next failure waits
  // 20 s, not 5 s.
  EXPECT_EQ(rig.sleeps, (std::vector<ms>{5s, 10s, 20s, 40s}));
}

TEST(RemoteLoop, CommandsRunInOrderAndAreReported) {
  RemoteRig rig;
  rig.kinds["power"] = [&](const base::Context&,
                           const std::string& kind) -> base::Result<remote::Result> {
    remote::Result r;
    r.Data["action"] = "restart";
    r.After = [&rig, kind] { rig.events.push_back("after " + kind); };
    return r;
  };
  rig.kinds["volume"] = [](const base::Context&,
                           const std::string&) -> base::Result<remote::Result> {
    return remote::Result{};
  };
  rig.kinds["plain"] = [](const base::Context&,
                          const std::string&) -> base::Result<remote::Result> {
    return base::Error("boom");
  };
  // Four outcomes in one batch: data with a follow-up, an unknown kind, a plain error, and success
  // without data. The second take is empty, so Run(1) ends after one full wait.
  rig.takes = {okAnswer(0, {{"c1", "power", R"({"action":"restart"})"},
                            {"c2", "dance", "{}"},
                            {"c3", "plain", ""},
                            {"c4", "volume", R"({"level":40})"}}),
               okAnswer(0)};
  rig.Run(1);
  // The follow-up of c1 comes after its finish and before c2 is handled, so a restart would not
  // cut off its own answer. Failures do not stop the batch.
  EXPECT_EQ(rig.events, (std::vector<std::string>{
                            "take", "handle power {\"action\":\"restart\"}", "finish c1",
                            "after power", "handle dance {}", "finish c2", "handle plain ",
                            "finish c3", "handle volume {\"level\":40}", "finish c4", "take"}));
  ASSERT_EQ(rig.finished.size(), 4u);
  EXPECT_TRUE(rig.finished[0].ok);
  EXPECT_EQ(json::Dump(rig.finished[0].result), R"({"action":"restart"})");
  EXPECT_FALSE(rig.finished[1].ok);
  EXPECT_EQ(json::Dump(rig.finished[1].result),
            R"({"error":"unsupported","message":"this Orvane Agent does not know dance"})");
  EXPECT_FALSE(rig.finished[2].ok);
  EXPECT_EQ(json::Dump(rig.finished[2].result), R"({"error":"failed","message":"boom"})");
  EXPECT_TRUE(rig.finished[3].ok);
  EXPECT_EQ(json::Dump(rig.finished[3].result), "{}");
  EXPECT_EQ(rig.Lines(), (std::vector<std::string>{
                             "remote: dance not done: this Orvane Agent does not know dance",
                             "remote: plain not done: boom"}));
  // Each command has its own 30 seconds.
  ASSERT_EQ(rig.limits.size(), 4u);
  for (auto left : rig.limits) {
    EXPECT_LE(left, 30s);
    EXPECT_GT(left, 20s);
  }
}

TEST(RemoteLoop, TheFollowUpRunsOnlyAfterAnAcceptedOrUntoldAnswer) {
  RemoteRig rig;
  rig.kinds["power"] = [&](const base::Context&,
                           const std::string&) -> base::Result<remote::Result> {
    remote::Result r;
    r.After = [&rig] { rig.events.push_back("after"); };
    return r;
  };
  rig.takes = {okAnswer(0, {{"a", "power", "{}"}, {"b", "power", "{}"}, {"c", "power", "{}"}}),
               okAnswer(0)};
  // One answer per command: a is refused, so its follow-up is dropped; b gets no answer at all,
  // and as the command did run its follow-up goes ahead; c is accepted.
  rig.finishes = {api::FinishAnswer{"already_finished"},
                  base::Error("machine_commands_finish: connection refused"),
                  api::FinishAnswer{"ok"}};
  rig.Run(1);
  EXPECT_EQ(rig.events, (std::vector<std::string>{"take", "handle power {}", "finish a",
                                                  "handle power {}", "finish b", "after",
                                                  "handle power {}", "finish c", "after", "take"}));
  EXPECT_EQ(rig.Lines(),
            (std::vector<std::string>{
                "remote: Orvane no longer wanted the answer to power (already_finished)",
                "remote: could not tell Orvane how power went: machine_commands_finish: "
                "connection refused"}));
}

TEST(RemoteLoop, StoppingDuringACommandSkipsTheRest) {
  RemoteRig rig;
  rig.kinds["slow"] = [&](const base::Context& c,
                          const std::string&) -> base::Result<remote::Result> {
    rig.cancel();
    EXPECT_TRUE(c.Done());  // the command's context ends with the loop's
    return base::Error("context canceled");
  };
  rig.takes = {okAnswer(0, {{"a", "slow", "{}"}, {"b", "slow", "{}"}})};
  rig.Run(5);
  // The command that had begun is still answered, but b is neither handled nor finished and no new
  // take follows.
  EXPECT_EQ(rig.events, (std::vector<std::string>{"take", "handle slow {}", "finish a"}));
  EXPECT_TRUE(rig.sleeps.empty());
  EXPECT_EQ(rig.control->closed, 1);
}

}  // namespace
}  // namespace orvane::agent
