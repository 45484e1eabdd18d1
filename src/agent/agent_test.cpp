/*
 * Checks the agent from its small helpers (waits, status text, device codes) up to whole runs
 * against a scripted back end. A run is usually ended from inside: a hook on a status or a server
 * call cancels the context, Run returns, and the test reads what was recorded. The long waits
 * never pass in real time, because a signal or a cancellation cuts them short or a fake sleep
 * stands in for them. testPeer opens the signals and loops that the public interface does not
 * show.
 */
#include "agent/agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "agent/agent_internal.h"
#include "agent/fixture_test.h"

namespace orvane::agent {
namespace {

using namespace fixture;

TEST(Timing, BackoffDoublesToAMinuteAndResets) {
  backoff b;
  std::vector<Duration> got;
  for (int i = 0; i < 7; i++) got.push_back(b.wait());
  // Doubling 40 s would give 80 s, so the fifth wait is capped at 60 s and the later ones stay
  // there.
  EXPECT_EQ(got, (std::vector<Duration>{5s, 10s, 20s, 40s, 60s, 60s, 60s}));
  b.reset();
  EXPECT_EQ(b.wait(), 5s);
}

// Zero and negative seconds give the defaults, 10 seconds and 10 minutes. Other values are
// clamped, reports to 1 to 60 seconds and repos to 60 to 3600, so 600 becomes 60 s and 600 s.
// INT64_MAX has to be clamped before it is converted to a finer unit, or the multiplication would
// overflow.
TEST(Timing, IntervalsAreBounded) {
  struct Case {
    int64_t seconds;
    Duration report, repos;
  } cases[] = {
      {0, 10s, 10min}, {-5, 10s, 10min}, {1, 1s, 60s},       {30, 30s, 60s},
      {60, 60s, 60s},  {600, 60s, 600s}, {7200, 60s, 3600s}, {INT64_MAX, 60s, 3600s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reportInterval(c.seconds), c.report) << c.seconds;
    EXPECT_EQ(reposInterval(c.seconds), c.repos) << c.seconds;
  }
}

// Only a code of exactly eight characters after trimming is split, and by length alone: "ABCD-123"
// counts as eight and gains a second hyphen, while seven, nine or ten characters stay whole.
TEST(Status, FormatUserCode) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  abcd1234 \t", "ABCD-1234"},
      {"abc1234", "ABC1234"},
      {"abcde12345", "ABCDE12345"},
      {"ABCD-123", "ABCD--123"},
      {"", ""},
      {"abcd12345", "ABCD12345"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatUserCode(c.in), c.out) << c.in;
}

// The two NoConnection rows share their text but not Linked(): a connection can be lost while
// linked or while linking, so the phase alone does not decide. A phase number outside the enum
// reads as "Not linked".
TEST(Status, TextAndLinked) {
  struct Case {
    Status s;
    const char* text;
    bool linked;
  } cases[] = {
      {{PhaseUnset, "", "", false}, "Not linked", false},
      {{PhaseNotLinked, "", "", false}, "Not linked", false},
      {{PhaseLinking, "", "", true}, "Linking this PC\xE2\x80\xA6", false},
      {{PhaseWaitingForCode, "", "abcd1234", true}, "Waiting for the code ABCD-1234", false},
      {{PhaseLinked, "Desk", "", false}, "Linked as Desk", true},
      {{PhaseLinked, "", "", false}, "Linked", true},
      {{PhaseNoConnection, "Desk", "", false}, "No connection, retrying", true},
      {{PhaseNoConnection, "", "abcd", true}, "No connection, retrying", false},
      {{static_cast<Phase>(7), "", "", false}, "Not linked", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.s.Text(), c.text);
    EXPECT_EQ(c.s.Linked(), c.linked) << c.text;
  }
}

TEST(DeviceCode, FortyThreeURLSafeCharactersFresh) {
  auto a = newDeviceCode();
  auto b = newDeviceCode();
  ASSERT_TRUE(a.ok() && b.ok());
  // 32 bytes are 256 bits; at 6 bits a character 42 characters would hold only 252, so it takes
  // 43, without "=" padding.
  EXPECT_EQ(a->size(), 43u);
  EXPECT_EQ(
      a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_NE(*a, *b);
}

// Five settings give three publications: a repeat is dropped, while a new name under the same
// phase counts as a change.
TEST(Agent, PublishesOnlyChanges) {
  Harness h;
  auto a = New(h.MakeConfig());
  EXPECT_EQ(a->Status().Phase, PhaseUnset);
  testPeer::setStatus(*a, {PhaseNotLinked, "", "", false});  // -1 reads "Not linked" too
  testPeer::setStatus(*a, {PhaseNotLinked, "", "", false});
  testPeer::setStatus(*a, {PhaseLinked, "Desk", "", false});
  testPeer::setStatus(*a, {PhaseLinked, "Desk", "", false});
  testPeer::setStatus(*a, {PhaseLinked, "Other", "", false});
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{"status: Not linked", "status: Linked as Desk",
                                                 "status: Linked as Other"}));
  EXPECT_EQ(h.Statuses().size(), 3u);
}

TEST(Agent, LinkPageNeedsAUserCode) {
  Harness h;
  Config c = h.MakeConfig();
  c.OrvaneURL = "https://orvane.example//";
  c.LinkQuery = "&from=agent";
  auto a = New(c);
  EXPECT_EQ(a->LinkPage(), "");
  testPeer::setStatus(*a, {PhaseWaitingForCode, "", " abcd1234", true});
  // Both slashes at the end of the base are dropped before the path is added, the code is trimmed
  // and split as FormatUserCode does, and the query goes last as given.
  EXPECT_EQ(a->LinkPage(), "https://orvane.example/pc?code=ABCD-1234&from=agent");
  testPeer::setStatus(*a, {PhaseLinked, "Desk", "", false});
  EXPECT_EQ(a->LinkPage(), "");
}

TEST(Agent, SignalsHoldOneRequestAndScanNowNeedsTheLoop) {
  Harness h;
  auto a = New(h.MakeConfig());
  a->Link();
  a->Link();
  a->Link();
  EXPECT_TRUE(testPeer::takeLink(*a));
  EXPECT_FALSE(testPeer::takeLink(*a));
  a->ScanNow();  // not linked: dropped, not remembered
  EXPECT_FALSE(testPeer::takeScanNow(*a));
  EXPECT_FALSE(a->ReposEnabled());
  Config c = h.MakeConfig();
  c.Repos = std::make_shared<FakeScanner>();
  EXPECT_TRUE(New(c)->ReposEnabled());
}

TEST(Agent, RunsOnceAndReturnsAtOnceWhenCancelled) {
  Harness h;
  h.WriteState(R"({"device_code":"dc","paired":true,"name":"Desk"})");
  auto a = New(h.MakeConfig());
  h.cancel();
  // An Error is true when it holds one, so this expects Run to return without an error. The
  // context ended beforehand, so not even the saved link leads to a call or a status.
  EXPECT_FALSE(a->Run(h.ctx, true));
  EXPECT_TRUE(h.server->Calls().empty());
  EXPECT_TRUE(h.Statuses().empty());
  // The first Run has already returned, yet a second is refused: an agent runs once in its life.
  auto again = a->Run(h.ctx, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.Message(), "agent already running");
}

TEST(Agent, BackgroundStartWaitsForALinkRequest) {
  Harness h;
  auto a = New(h.MakeConfig());
  // Link is called from inside the status callback, so publishing a status must leave the agent
  // able to take the request.
  h.onStatus = [&](const Status& s) {
    if (s.Phase == PhaseNotLinked) a->Link();
  };
  h.server->onPairStart = [&](const Call&) -> Answer<api::PairAnswer> {
    h.cancel();
    return pending("abcd1234");
  };
  EXPECT_FALSE(a->Run(h.ctx, false));
  // Only the first two are fixed; whether another follows depends on where Run notices the
  // cancellation.
  ASSERT_GE(h.Statuses().size(), 2u);
  EXPECT_EQ(h.Statuses()[0], (Status{PhaseNotLinked, "", "", false}));
  EXPECT_EQ(h.Statuses()[1], (Status{PhaseLinking, "", "", true}));
  EXPECT_EQ(h.server->CallsOf("machine_pair_start").size(), 1u);
}

TEST(Agent, UnreadableStateStartsUnlinked) {
  struct Case {
    const char* text;
  } cases[] = {{"[1,2]"}, {R"({"paired":true,"name":"Desk"})"}};  // broken; paired without a code
  for (const auto& c : cases) {
    Harness h;
    h.WriteState(c.text);
    auto a = New(h.MakeConfig());
    h.onStatus = [&](const Status& s) {
      // Without a link a background run waits for a request, so the first status has to end it.
      if (s.Phase == PhaseNotLinked) h.cancel();
    };
    EXPECT_FALSE(a->Run(h.ctx, false));
    EXPECT_TRUE(h.server->Calls().empty()) << c.text;
    EXPECT_EQ(h.Statuses().size(), 1u);
  }
  Harness h;
  h.WriteState("[1,2]");
  h.onStatus = [&](const Status&) { h.cancel(); };
  auto a = New(h.MakeConfig());
  (void)a->Run(h.ctx, false);
  ASSERT_FALSE(h.Lines().empty());
  // rfind with position 0 tests for a beginning; the parser's own words after the path are left
  // open.
  EXPECT_EQ(h.Lines()[0].rfind("could not read the saved state, starting afresh: parsing " +
                                   h.store->file.Path() + ": ",
                               0),
            0u)
      << h.Lines()[0];
}

TEST(Loops, AbsentCollaboratorStartsNothing) {
  std::atomic<int> runs{0};
  StopFunc stop = startLoop(base::Context(), false, [&](const base::Context&) { runs++; });
  stop();
  stop();
  EXPECT_EQ(runs, 0);
}

TEST(Loops, StopEndsTheChildAndWaitsForTheLoop) {
  auto [parent, cancelParent] = base::WithCancel(base::Context());
  std::atomic<bool> finished{false};
  std::thread::id loopThread;
  StopFunc stop = startLoop(parent, true, [&](const base::Context& c) {
    // A plain variable is enough, because it is read only after stop() has waited for the task to
    // end.
    loopThread = std::this_thread::get_id();
    base::Signal never;
    EXPECT_FALSE(never.Wait(c));  // returns only once the child ends
    finished = true;
  });
  stop();
  EXPECT_TRUE(finished);
  EXPECT_NE(loopThread, std::this_thread::get_id());
  EXPECT_FALSE(parent.Done());  // only the child ended
  cancelParent();

  // The parent's end reaches the loop too.
  auto [p2, cancel2] = base::WithCancel(base::Context());
  std::atomic<bool> ended{false};
  StopFunc stop2 = startLoop(p2, true, [&](const base::Context& c) {
    base::Signal never;
    (void)never.Wait(c);
    ended = true;
  });
  cancel2();
  stop2();
  EXPECT_TRUE(ended);
}

TEST(Loops, EachLoopRunsOnlyWithItsCollaborator) {
  Harness h;
  Config c = h.MakeConfig();
  auto remoteCtl = std::make_shared<FakeRemote>();
  c.Repos = std::make_shared<FakeScanner>();
  c.Remote = remoteCtl;
  auto a = New(c);
  auto [ctx, cancel] = base::WithCancel(base::Context());
  StopFunc repos = testPeer::startRepos(*a, ctx);
  StopFunc games = testPeer::startGames(*a, ctx);  // no watcher: nothing runs
  StopFunc rem = testPeer::startRemote(*a, ctx);
  rem();
  EXPECT_EQ(remoteCtl->closed, 1);  // the remote loop closes the controller as it ends
  games();
  repos();
  // Stopping the repos loop also turns reposOn off, so the ScanNow below is dropped and not kept
  // for a later loop.
  EXPECT_FALSE(testPeer::reposOn(*a));
  a->ScanNow();
  EXPECT_FALSE(testPeer::takeScanNow(*a));
  cancel();
}

// No exception ends the program: one that escapes a loop is logged with the loop's prefix, and
// the loop starts again after the first back-off pause.
TEST(Loops, AnExceptionInALoopIsLoggedAndTheLoopStartsAgain) {
  struct throwingWatcher : GameWatcher {
    std::atomic<int> looks{0};
    base::Result<std::vector<games::Game>> Running(const base::Context&) override {
      if (++looks == 1) throw std::runtime_error("no list");
      return std::vector<games::Game>{};
    }
  };
  Harness h;
  Config c = h.MakeConfig();
  auto watcher = std::make_shared<throwingWatcher>();
  c.Games = watcher;
  std::mutex m;
  std::vector<Duration> slept;
  std::promise<void> fourth;
  // The first three sleeps return at once; the fourth parks the loop until stop(), which keeps the
  // list at four entries. The lock covers only the list, so the parked sleep does not hold it.
  c.Sleep = [&](const base::Context& ctx, Duration d) -> base::Error {
    size_t n;
    {
      std::lock_guard lk(m);
      slept.push_back(d);
      n = slept.size();
    }
    if (n < 4) return {};
    if (n == 4) fourth.set_value();
    base::Signal never;
    (void)never.Wait(ctx);
    return ctx.Err();
  };
  auto a = New(c);
  StopFunc stop = testPeer::startGames(*a, h.ctx);
  fourth.get_future().wait();
  stop();
  // 30 s before the look that throws, 5 s of back-off, 30 s before the restarted loop's first
  // look, and 30 s before the look that stop() prevents.
  EXPECT_EQ(slept, (std::vector<Duration>{30s, 5s, 30s, 30s}));
  EXPECT_TRUE(h.Logged("games: unexpected error: no list; going on in 5s"));
  EXPECT_TRUE(h.Logged("games: nothing running"));
}

TEST(Run, AStateStoreThatThrowsIsAStateThatCannotBeRead) {
  struct throwingStore : StateStore {
    base::Result<store::State> Load() override { throw std::runtime_error("bad bytes"); }
    base::Error Save(const store::State&) override { return {}; }
  };
  Harness h;
  Config c = h.MakeConfig();
  c.Store = std::make_shared<throwingStore>();
  h.onStatus = [&](const Status&) { h.cancel(); };
  auto a = New(c);
  EXPECT_FALSE(a->Run(h.ctx, false));
  // The exception's text takes the place of a load error's message, with nothing put before it.
  EXPECT_TRUE(h.Logged("could not read the saved state, starting afresh: bad bytes"));
  EXPECT_EQ(a->Status().Phase, PhaseNotLinked);
}

TEST(Run, AnExceptionInTheReportLoopIsLoggedAndReportingGoesOn) {
  Harness h;
  h.WriteState(R"({"device_code":"tok","paired":true,"name":"Desk"})");
  int reports = 0;
  h.server->onReport = [&](const Call&) -> Answer<api::ReportAnswer> {
    // The line feed must be logged as a backslash and an n, so that text from an answer cannot
    // begin a log line of its own.
    if (++reports == 1) throw std::runtime_error("odd answer\nforged line");
    h.cancel();
    return ok();
  };
  auto a = New(h.MakeConfig());
  EXPECT_FALSE(a->Run(h.ctx, false));
  EXPECT_EQ(reports, 2);
  EXPECT_TRUE(h.Logged("unexpected error: odd answer\\nforged line; going on in 5s"));
  ASSERT_FALSE(h.Sleeps().empty());
  EXPECT_EQ(h.Sleeps().front(), 5s);
}

TEST(Wait, SignalCutsTheWaitShortAndCancellationEndsIt) {
  base::Signal sig;
  sig.Raise();  // raised while nobody waited: the next wait ends at once
  EXPECT_TRUE(interruptibleWait(base::Context(), 1h, sig, sleepCtx));
  EXPECT_FALSE(sig.TryTake());  // the wait took it

  // The thread may raise before the wait begins or during it; the signal keeps the request, so
  // either order ends the wait.
  std::thread raiser([&] { sig.Raise(); });
  EXPECT_TRUE(interruptibleWait(base::Context(), 1h, sig, sleepCtx));
  raiser.join();

  auto [ctx, cancel] = base::WithCancel(base::Context());
  std::thread canceller([c = cancel] { c(); });
  EXPECT_FALSE(interruptibleWait(ctx, 1h, sig, sleepCtx));
  canceller.join();
}

TEST(Wait, SleepCtx) {
  EXPECT_FALSE(sleepCtx(base::Context(), 1ms));
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  // A context that has already ended wins over the hour still to go, and its own error comes back.
  EXPECT_TRUE(sleepCtx(ctx, 1h).Is(base::Cancelled()));
}

}  // namespace
}  // namespace orvane::agent
