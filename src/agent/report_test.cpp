/*
 * Runs the whole agent from a linked state file and checks what its reports carry, how long it
 * waits between them and which statuses it shows. The answers come from onReport, either a fixed
 * script or a lambda that can change the scene between calls. That callback also ends the run by
 * cancelling the harness's context, except in the tests where the PC is unlinked, which end it
 * from a later step. Waits pass on a fake clock, so the lists of sleeps and times are exact.
 */
#include <gtest/gtest.h>

#include "agent/fixture_test.h"

namespace orvane::agent {
namespace {

using namespace fixture;

const char* const kLinkedState = R"({"device_code":"tok","paired":true,"name":"Desk"})";

// Answers reports from a script; cancels once it runs out.
void script(Harness& h, std::vector<Answer<api::ReportAnswer>> answers) {
  // Shared with the lambda, which outlives this function; copies of the lambda also draw from the
  // same queue.
  auto left =
      std::make_shared<std::deque<Answer<api::ReportAnswer>>>(answers.begin(), answers.end());
  h.server->onReport = [&h, left](const Call&) -> Answer<api::ReportAnswer> {
    // This extra report is the reason a script of six answers gives seven calls. Its ok is not
    // acted on, as the loop finds the context ended first.
    if (left->empty()) {
      h.cancel();
      return ok();
    }
    auto a = left->front();
    left->pop_front();
    return a;
  };
}

TEST(Report, LinkedPCReportsAtOnceAtTheBackEndsPace) {
  Harness h;
  h.WriteState(kLinkedState);
  script(h, {ok(0), api::ReportAnswer{"ok"}, ok(30), ok(600), ok(-5), ok(1)});
  auto a = New(h.MakeConfig());
  EXPECT_FALSE(a->Run(h.ctx, true));  // linkAtOnce does not matter when linked
  EXPECT_TRUE(h.server->CallsOf("machine_pair_start").empty());
  // 0, an unset interval and -5 fall back to 10 s, 600 is held to 60 s, 30 and 1 stay as they are.
  EXPECT_EQ(h.Sleeps(), (std::vector<ms>{10s, 10s, 30s, 60s, 10s, 1s}));
  EXPECT_EQ(h.Statuses(), (std::vector<Status>{{PhaseLinked, "Desk", "", false}}));
  // The waits before the sixth report add up to 10 + 10 + 30 + 60 + 10 = 120 s; the seventh is
  // cancelled and does not count.
  EXPECT_EQ(a->LastReport(), kEpoch + 120s);  // the sixth report, the last accepted one
  auto reports = h.server->CallsOf("machine_report");
  ASSERT_EQ(reports.size(), 7u);
  for (const auto& r : reports) {
    EXPECT_EQ(r.token, "tok");
    EXPECT_EQ(base::json::Dump(r.sample), R"({"cpu":12.5})");
  }
  // Specs with the first report only; the version travels with them.
  ASSERT_TRUE(reports[0].specs);
  EXPECT_EQ(base::json::Dump(*reports[0].specs), R"({"hostname":"desk","cores":8})");
  EXPECT_EQ(reports[0].version, "1.2.3");
  for (size_t i = 1; i < reports.size(); i++) {
    EXPECT_FALSE(reports[i].specs) << i;
    EXPECT_EQ(reports[i].version, "") << i;
  }
  EXPECT_EQ(h.measurer->specsRead, 1);
}

TEST(Report, FailuresBackOffAndSpecsGoAgainUntilAccepted) {
  Harness h;
  h.WriteState(kLinkedState);
  script(h, {base::Error("machine_report: connection refused"),
             base::Error("machine_report: HTTP 500"), api::ReportAnswer{""}, ok(),
             base::Error("machine_report: HTTP 503"), ok(), api::ReportAnswer{"later"}});
  auto a = New(h.MakeConfig());
  EXPECT_FALSE(a->Run(h.ctx, false));
  // Three failures in a row wait 5, 10 and 20 s, the empty status counting as one. An accepted
  // report waits the usual 10 s and resets the back-off, so the later failures start at 5 s again.
  EXPECT_EQ(h.Sleeps(), (std::vector<ms>{5s, 10s, 20s, 10s, 5s, 10s, 5s}));
  EXPECT_TRUE(h.Logged("report failed: machine_report: connection refused; trying again in 5s"));
  EXPECT_TRUE(
      h.Logged("report failed: machine_report: unexpected status \"\"; trying again in 20s"));
  EXPECT_TRUE(
      h.Logged("report failed: machine_report: unexpected status \"later\"; trying again in 5s"));
  auto reports = h.server->CallsOf("machine_report");
  ASSERT_EQ(reports.size(), 8u);
  std::vector<bool> withSpecs;
  for (const auto& r : reports) withSpecs.push_back(r.specs.has_value());
  // The fourth report is the first accepted one and still carries specs. Later failures do not
  // bring them back.
  EXPECT_EQ(withSpecs, (std::vector<bool>{true, true, true, true, false, false, false, false}));
  EXPECT_EQ(h.measurer->specsRead, 1);  // read once per run, reused for the retries
  EXPECT_EQ(h.Statuses(), (std::vector<Status>{{PhaseLinked, "Desk", "", false},
                                               {PhaseNoConnection, "Desk", "", false},
                                               {PhaseLinked, "Desk", "", false},
                                               {PhaseNoConnection, "Desk", "", false},
                                               {PhaseLinked, "Desk", "", false},
                                               {PhaseNoConnection, "Desk", "", false}}));
  // The device code must not get into the log, not even through an error text.
  EXPECT_EQ(h.logText.Text().find("tok"), std::string::npos);
}

TEST(Report, StaleSpecsGoAgainWithTheRemoteDescription) {
  Harness h;
  h.WriteState(kLinkedState);
  Config c = h.MakeConfig();
  auto remoteCtl = std::make_shared<FakeRemote>();
  c.Remote = remoteCtl;
  // The first look at the remote setting marks the specs stale before the first report; the
  // switch below is seen by the look 10 s later, before the third.
  auto a = New(c);
  int n = 0;
  h.server->onReport = [&](const Call&) -> Answer<api::ReportAnswer> {
    switch (++n) {
      case 1:
        EXPECT_FALSE(testPeer::takeSpecsStale(*a));  // the first report took it
        break;
      case 2:
        remoteCtl->enabled = true;  // switched on in the tray
        // Set while the second report is under way, after that round has taken the flag, so it is
        // the third report that carries the specs.
        testPeer::markSpecsStale(*a);
        break;
      case 4:
        h.cancel();
        break;
    }
    return ok();
  };
  EXPECT_FALSE(a->Run(h.ctx, true));
  auto reports = h.server->CallsOf("machine_report");
  ASSERT_EQ(reports.size(), 4u);
  const char* off =
      R"({"hostname":"desk","cores":8,"remote":{"enabled":false,"os":"windows","input":false,"power":false,)"
      R"("media":false,"launch":false},"net":{"mac":"aa:bb:cc:dd:ee:ff","broadcast":"192.168.1.255","iface":"eth0"}})";
  ASSERT_TRUE(reports[0].specs);
  EXPECT_EQ(base::json::Dump(*reports[0].specs), off);
  EXPECT_FALSE(reports[1].specs);
  ASSERT_TRUE(reports[2].specs);
  std::string on = off;
  // Only the first false, that of enabled, is changed; 5 is its length. The rest must stay equal.
  on.replace(on.find("false"), 5, "true");
  EXPECT_EQ(base::json::Dump(*reports[2].specs), on);  // asked afresh
  EXPECT_EQ(reports[2].version, "1.2.3");
  EXPECT_FALSE(reports[3].specs);
  EXPECT_EQ(h.measurer->specsRead, 1);
  EXPECT_EQ(remoteCtl->closed, 1);
}

TEST(Report, UnknownForgetsTheLinkAfterStoppingTheLoops) {
  Harness h;
  h.WriteState(kLinkedState);
  Config c = h.MakeConfig();
  auto remoteCtl = std::make_shared<FakeRemote>();
  c.Remote = remoteCtl;
  c.Repos = std::make_shared<FakeScanner>();
  c.Games = std::make_shared<FakeWatcher>();
  auto a = New(c);
  int n = 0;
  h.server->onReport = [&](const Call&) -> Answer<api::ReportAnswer> {
    if (++n == 1) return ok();
    return api::ReportAnswer{"unknown"};
  };
  bool loopsStoppedBeforeRelinking = false;
  std::string stateBeforeRelinking;
  // The link request can come while the report loop has yet to stop the others; the pairing must
  // still wait for that.
  h.onStatus = [&](const Status& s) {
    if (s.Phase == PhaseNotLinked) a->Link();  // the user links again at once
  };
  h.server->onPairStart = [&](const Call&) -> Answer<api::PairAnswer> {
    loopsStoppedBeforeRelinking = remoteCtl->closed == 1 && !testPeer::reposOn(*a);
    // Read while pairing starts: only the new device code is left, without the old name or paired.
    stateBeforeRelinking = h.store->Text();
    h.cancel();
    return pending("abcd1234");
  };
  EXPECT_FALSE(a->Run(h.ctx, true));
  EXPECT_TRUE(h.Logged("Orvane no longer knows this PC (removed in Orvane); forgetting the link"));
  EXPECT_TRUE(loopsStoppedBeforeRelinking);
  auto starts = h.server->CallsOf("machine_pair_start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_NE(starts[0].token, "tok");  // the next linking makes a new device code
  EXPECT_EQ(stateBeforeRelinking, "{\n  \"device_code\": \"" + starts[0].token + "\"\n}\n");
  auto st = h.Statuses();
  ASSERT_GE(st.size(), 2u);
  EXPECT_EQ(st[1], (Status{PhaseNotLinked, "", "", false}));
  EXPECT_EQ(h.Sleeps(), (std::vector<ms>{10s, 3s}));  // the last one ended by the cancellation
}

TEST(Report, UnknownLeavesAnEmptyStateFile) {
  Harness h;
  h.WriteState(kLinkedState);
  h.server->onReport = [&](const Call&) -> Answer<api::ReportAnswer> {
    return api::ReportAnswer{"unknown"};
  };
  // Nothing else would end this run: without a link request the agent stays unlinked and sends no
  // further report.
  h.onStatus = [&](const Status& s) {
    if (s.Phase == PhaseNotLinked) h.cancel();
  };
  auto a = New(h.MakeConfig());
  EXPECT_FALSE(a->Run(h.ctx, true));
  EXPECT_EQ(h.store->Text(), "{}\n");
  EXPECT_EQ(a->Status().Text(), "Not linked");
  EXPECT_TRUE(h.server->CallsOf("machine_pair_start").empty());  // waits for the user to link
}

TEST(Report, AWakeReportsAtOnceAndKeepsThePace) {
  Harness h;
  h.WriteState(kLinkedState);
  const base::Error down("machine_report: connection refused");
  // The reports come at 0 s, at 1 s (woken), at 6 s after the 5 s back-off, at 8 s (woken 2 s into
  // 10 s), at 28 s after 20 s and at 58 s after 30 s. The wake shortens a wait but leaves the
  // back-off where it was.
  std::deque<Answer<api::ReportAnswer>> answers{ok(30), down, down, down, ok(30)};
  std::vector<ms> reportedAt;
  h.server->onReport = [&](const Call&) -> Answer<api::ReportAnswer> {
    reportedAt.push_back(std::chrono::duration_cast<ms>(h.clock.Elapsed()));
    if (answers.empty()) {
      h.cancel();
      return ok();
    }
    auto a = answers.front();
    answers.pop_front();
    return a;
  };
  Config c = h.MakeConfig();
  std::shared_ptr<Agent> a;
  std::vector<ms> waits;
  // The PC wakes 1 s into the first wait (the back end's 30 s) and 2 s into the third (the
  // back-off's 10 s); the other waits run out.
  c.Sleep = [&](const base::Context& ctx, Duration d) -> base::Error {
    waits.push_back(std::chrono::duration_cast<ms>(d));
    if (waits.size() == 1 || waits.size() == 3) {
      h.clock.Advance(waits.size() == 1 ? 1s : 2s);
      a->Wake();
      // Blocks for real until the wake cancels the context; a wake that failed to do so would hang
      // the test here.
      base::Signal never;
      (void)never.Wait(ctx);  // the wake ends this wait
      return ctx.Err();
    }
    h.clock.Advance(d);
    return ctx.Err();
  };
  a = New(c);
  EXPECT_FALSE(a->Run(h.ctx, true));
  EXPECT_EQ(reportedAt, (std::vector<ms>{0s, 1s, 6s, 8s, 28s, 58s}));
  EXPECT_EQ(waits, (std::vector<ms>{30s, 5s, 10s, 20s, 30s}));  // the back-off went on doubling
  EXPECT_TRUE(testPeer::takeRemoteNow(*a));  // the remote commands loop was asked too
}

TEST(Report, CancelledReportStopsAtOnce) {
  Harness h;
  h.WriteState(kLinkedState);
  h.server->onReport = [&](const Call&) -> Answer<api::ReportAnswer> {
    // Cancelled while the report is under way: its error must not be treated as a failed report,
    // so there is no wait, no log line and the status stays linked.
    h.cancel();
    return base::Error("machine_report: context canceled");
  };
  auto a = New(h.MakeConfig());
  EXPECT_FALSE(a->Run(h.ctx, true));
  EXPECT_TRUE(h.Sleeps().empty());
  for (const auto& l : h.Lines()) EXPECT_EQ(l.find("report failed"), std::string::npos) << l;
  EXPECT_EQ(a->Status(), (Status{PhaseLinked, "Desk", "", false}));
}

}  // namespace
}  // namespace orvane::agent
