/*
 * Runs the whole agent through linking against scripted back end answers. Each test sets the
 * PairStart and PairPoll handlers, calls Run and then compares what the harness recorded: calls,
 * waits, statuses, log lines and the state file. Time is the harness's own, so thirty minutes of
 * polling pass without real waiting. Run goes on after linking, so a handler has to cancel the
 * context, either through stopAfterLinking or in the test's own poll handler.
 */
#include <gtest/gtest.h>

#include "agent/fixture_test.h"

namespace orvane::agent {
namespace {

using namespace fixture;

// Ends the run once linking has given the agent a link or given up.
void stopAfterLinking(Harness& h) {
  // The first report proves that linking is over and the report loop has taken over. The handlers
  // hold h by reference, so the harness must outlive the run.
  h.server->onReport = [&](const Call&) -> Answer<api::ReportAnswer> {
    h.cancel();
    return ok();
  };
  // Giving up leads to no report, so the status is the only sign to stop on.
  h.onStatus = [&](const Status& s) {
    if (s.Phase == PhaseNotLinked) h.cancel();
  };
}

TEST(Pair, FirstLinkOnAFreshPC) {
  Harness h;
  stopAfterLinking(h);
  std::string stateAtFirstCall;
  // Reading the file inside the handler shows what was on disk at the moment of the first call,
  // which a check after Run could not.
  h.server->onPairStart = [&](const Call&) -> Answer<api::PairAnswer> {
    stateAtFirstCall = h.store->Text();
    return pending("abcd1234");
  };
  int polls = 0;
  std::string stateWhilePending;
  h.server->onPairPoll = [&](const Call&) -> Answer<api::PairAnswer> {
    // Polls 1 and 2 are pending without a user code, and the third links.
    if (++polls < 3) {
      stateWhilePending = h.store->Text();
      return pending("");
    }
    return paired("Desk");
  };
  auto a = New(h.MakeConfig());
  EXPECT_FALSE(a->Run(h.ctx, true));

  auto starts = h.server->CallsOf("machine_pair_start");
  ASSERT_EQ(starts.size(), 1u);
  const std::string code = starts[0].token;
  ASSERT_EQ(code.size(), 43u);
  EXPECT_EQ(starts[0].name, "desk");
  EXPECT_EQ(starts[0].version, "1.2.3");
  ASSERT_TRUE(starts[0].specs);
  EXPECT_EQ(base::json::Dump(*starts[0].specs), R"({"hostname":"desk","cores":8})");
  // Polls carry the same device code as the start; it is what ties them to that request.
  for (const auto& p : h.server->CallsOf("machine_pair_poll")) EXPECT_EQ(p.token, code);

  // An unlinked state is written with the device code alone: paired and name appear only once
  // linked.
  EXPECT_EQ(stateAtFirstCall, "{\n  \"device_code\": \"" + code + "\"\n}\n");
  EXPECT_EQ(stateWhilePending, stateAtFirstCall);  // never a user code in the file
  EXPECT_EQ(h.store->Text(), "{\n  \"device_code\": \"" + code +
                                 "\",\n  \"paired\": true,\n  \"name\": \"Desk\"\n}\n");

  // The page address carries the user code in upper case with a hyphen after four characters,
  // while the status keeps it as the back end sent it.
  EXPECT_EQ(h.opened, (std::vector<std::string>{"https://orvane.example/pc?code=ABCD-1234"}));
  // One wait after the start and one after each of the two pending polls; the third poll links and
  // returns without waiting.
  EXPECT_EQ(h.Sleeps(), (std::vector<ms>{3s, 3s, 3s}));
  // Both pending polls set the same waiting status again, yet it is recorded once.
  EXPECT_EQ(h.Statuses(), (std::vector<Status>{{PhaseLinking, "", "", true},
                                               {PhaseWaitingForCode, "", "abcd1234", true},
                                               {PhaseLinked, "Desk", "", false}}));
  EXPECT_TRUE(h.Logged("linking this PC"));
  EXPECT_TRUE(h.Logged("linked as \"Desk\""));
  // The device code later serves as the token of the reports, so it must not reach the log.
  EXPECT_EQ(h.logText.Text().find(code), std::string::npos);
  // Linked: the report loop took over with the same code as its token.
  auto reports = h.server->CallsOf("machine_report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].token, code);
}

TEST(Pair, FailuresBackOffAndKeepShowingTheLastCode) {
  Harness h;
  stopAfterLinking(h);
  int starts = 0;
  h.server->onPairStart = [&](const Call&) -> Answer<api::PairAnswer> {
    // Five failures are enough to take the wait to its ceiling: 5, 10, 20 and 40 seconds, then 60
    // rather than 80.
    if (++starts <= 5) return base::Error("machine_pair_start: connection refused");
    return pending("abcd1234");
  };
  int polls = 0;
  h.server->onPairPoll = [&](const Call&) -> Answer<api::PairAnswer> {
    switch (++polls) {
      case 1:
        return base::Error("machine_pair_poll: HTTP 502");
      case 2:
        return base::Error("machine_pair_poll: HTTP 502");
      case 3:
        // An answer that arrives but has an unknown status counts as a failure and lengthens the
        // wait like a lost connection.
        return api::PairAnswer{"weird"};
      case 4:
        return pending("");
      case 5:
        return base::Error("machine_pair_poll: HTTP 502");
      default:
        return paired("Desk");
    }
  };
  auto a = New(h.MakeConfig());
  EXPECT_FALSE(a->Run(h.ctx, true));

  EXPECT_EQ(h.Sleeps(), (std::vector<ms>{5s, 10s, 20s, 40s, 60s,  // PairStart failing
                                         3s, 5s, 10s, 20s,  // two poll failures, then a bad status
                                         3s, 5s}));         // reset by the pending answer
  std::vector<std::string> waits;
  // The wait is the last word of the line, so everything after the last space is kept.
  for (const auto& l : h.Lines())
    if (l.rfind("linking: ", 0) == 0) waits.push_back(l.substr(l.rfind(' ') + 1));
  EXPECT_EQ(waits, (std::vector<std::string>{"5s", "10s", "20s", "40s", "1m0s", "5s", "10s", "20s",
                                             "5s"}));
  EXPECT_TRUE(h.Logged("linking: machine_pair_start: connection refused; trying again in 5s"));
  EXPECT_TRUE(
      h.Logged("linking: machine_pair_poll: unexpected status \"weird\"; trying again in 20s"));
  auto st = h.Statuses();
  ASSERT_GE(st.size(), 4u);
  // Entry 0 is PhaseLinking. The five failed starts set equal statuses and take up just this one
  // entry.
  EXPECT_EQ(st[1], (Status{PhaseNoConnection, "", "", true}));  // no user code yet
  EXPECT_EQ(st[2], (Status{PhaseWaitingForCode, "", "abcd1234", true}));
  EXPECT_EQ(st[3], (Status{PhaseNoConnection, "", "abcd1234", true}));  // still offers the code
  EXPECT_EQ(h.opened.size(), 1u);
  // Five refused starts and the accepted one; the later poll failures do not lead back to
  // PairStart.
  EXPECT_EQ(h.server->CallsOf("machine_pair_start").size(),
            6u);  // the failed call is the one retried
}

TEST(Pair, GivesUpAfterThirtyMinutesKeepingTheDeviceCode) {
  Harness h;
  stopAfterLinking(h);
  std::vector<base::SysTime> callTimes;
  h.server->onPairStart = [&](const Call&) -> Answer<api::PairAnswer> {
    callTimes.push_back(h.Now());
    return pending("abcd1234");
  };
  h.server->onPairPoll = [&](const Call&) -> Answer<api::PairAnswer> {
    callTimes.push_back(h.Now());
    return pending("");
  };
  auto a = New(h.MakeConfig());
  EXPECT_FALSE(a->Run(h.ctx, true));

  ASSERT_FALSE(callTimes.empty());
  EXPECT_EQ(callTimes.front(), kEpoch);
  EXPECT_EQ(callTimes.back(), kEpoch + 1797s);  // the last call before the deadline
  // One start at 0 s and 599 polls at 3 s, 6 s and so on up to 1797 s.
  EXPECT_EQ(callTimes.size(), 600u);
  EXPECT_EQ(h.Now(), kEpoch + 1800s);  // the check after the last wait ended it, without a call
  EXPECT_TRUE(h.Logged("nobody typed the code within 30m0s; stopped linking"));
  EXPECT_EQ(h.Statuses().back(), (Status{PhaseNotLinked, "", "", false}));
  // The specs are read once before the loop and reused, however long linking lasts.
  EXPECT_EQ(h.measurer->specsRead, 1);
  auto saved = h.store->Load();
  ASSERT_TRUE(saved.ok());
  // The device code outlives giving up, so the next linking run presents the same one.
  EXPECT_EQ(saved->DeviceCode, h.server->Calls()[0].token);
  EXPECT_FALSE(saved->Paired);
}

TEST(Pair, WallClockStepsDoNotMoveTheDeadline) {
  // A deadline on the wall clock would end the run at once after a step of an hour or a day
  // forward, and would last a day longer after the step back.
  for (Duration step : {Duration(-24h), Duration(-1s), Duration(1h), Duration(24h)}) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(step).count());
    Harness h;
    stopAfterLinking(h);
    std::vector<Duration> callTimes;
    h.server->onPairStart = [&](const Call&) -> Answer<api::PairAnswer> {
      callTimes.push_back(h.clock.Elapsed());
      return pending("abcd1234");
    };
    h.server->onPairPoll = [&](const Call&) -> Answer<api::PairAnswer> {
      callTimes.push_back(h.clock.Elapsed());
      // The tenth call is the ninth poll, 27 s into the run, well before the deadline.
      if (callTimes.size() == 10) h.clock.StepWall(step);
      return pending("");
    };
    auto a = New(h.MakeConfig());
    EXPECT_FALSE(a->Run(h.ctx, true));
    ASSERT_EQ(callTimes.size(), 600u);
    EXPECT_EQ(callTimes.back(), Duration(1797s));
    EXPECT_EQ(h.clock.Elapsed(), Duration(1800s));
    EXPECT_TRUE(h.Logged("nobody typed the code within 30m0s; stopped linking"));
  }
}

TEST(Pair, PairedAtOnceAndExpiredCodes) {
  // "paired" from PairStart: one poll at once to learn the name, no browser.
  {
    Harness h;
    stopAfterLinking(h);
    h.WriteState(R"({"device_code":"saved-code"})");  // an earlier run did not finish
    h.server->onPairStart = [&](const Call&) -> Answer<api::PairAnswer> { return paired(""); };
    h.server->onPairPoll = [&](const Call&) -> Answer<api::PairAnswer> { return paired("Desk"); };
    auto a = New(h.MakeConfig());
    EXPECT_FALSE(a->Run(h.ctx, true));
    auto calls = h.server->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].fn, "machine_pair_start");
    EXPECT_EQ(calls[0].token, "saved-code");
    EXPECT_EQ(calls[1].fn, "machine_pair_poll");
    // The wait after a "paired" start is zero, and a zero wait skips Sleep altogether.
    EXPECT_TRUE(h.Sleeps().empty());
    EXPECT_TRUE(h.opened.empty());
    EXPECT_TRUE(h.store->Load()->Linked());
  }
  // "expired": a new code from PairStart with the same device code; the browser stays as it is.
  {
    Harness h;
    stopAfterLinking(h);
    int starts = 0;
    h.server->onPairStart = [&](const Call&) -> Answer<api::PairAnswer> {
      return pending(++starts == 1 ? "aaaa1111" : "bbbb2222");
    };
    int polls = 0;
    h.server->onPairPoll = [&](const Call&) -> Answer<api::PairAnswer> {
      switch (++polls) {
        case 1:
          return api::PairAnswer{"expired"};
        case 2:
          return pending("");
        default:
          return paired("Desk");
      }
    };
    auto a = New(h.MakeConfig());
    EXPECT_FALSE(a->Run(h.ctx, true));
    auto starts2 = h.server->CallsOf("machine_pair_start");
    ASSERT_EQ(starts2.size(), 2u);
    EXPECT_EQ(starts2[0].token, starts2[1].token);
    EXPECT_TRUE(h.Logged("the code expired; asking for a new one"));
    EXPECT_EQ(h.opened, (std::vector<std::string>{"https://orvane.example/pc?code=AAAA-1111"}));
    auto st = h.Statuses();
    // Linking, waiting with the first code, waiting with the second, linked. The expiry itself
    // sets no status, so the old code stays up until the new one arrives.
    ASSERT_EQ(st.size(), 4u);
    EXPECT_EQ(st[1].UserCode, "aaaa1111");
    EXPECT_EQ(st[2].UserCode, "bbbb2222");  // the empty poll answer kept it
    // After the first start, the expired poll, the second start and the pending poll.
    EXPECT_EQ(h.Sleeps(), (std::vector<ms>{3s, 3s, 3s, 3s}));
  }
  // "paired" to every start and "expired" to every poll: the poll interval still paces the calls.
  {
    Harness h;
    h.server->onPairStart = [&](const Call&) -> Answer<api::PairAnswer> { return paired(""); };
    int polls = 0;
    h.server->onPairPoll = [&](const Call&) -> Answer<api::PairAnswer> {
      // This exchange would go on until the deadline, so the third poll ends the run;
      // stopAfterLinking would see neither a report nor a quick end.
      if (++polls == 3) h.cancel();
      return api::PairAnswer{"expired"};
    };
    auto a = New(h.MakeConfig());
    EXPECT_FALSE(a->Run(h.ctx, true));
    // Three rounds of a start and a poll. Only the poll is followed by a wait, and the third wait
    // is recorded although the context has already ended.
    EXPECT_EQ(h.server->Calls().size(), 6u);
    EXPECT_EQ(h.Sleeps(), (std::vector<ms>{3s, 3s, 3s}));
  }
}

// A browser that cannot be opened is tried once per linking run, and said once.
TEST(Pair, AFailingPageOpenerIsLoggedOnceAndTriedOnce) {
  Harness h;
  stopAfterLinking(h);
  int starts = 0;
  h.server->onPairStart = [&](const Call&) -> Answer<api::PairAnswer> {
    return pending(++starts == 1 ? "aaaa1111" : "bbbb2222");
  };
  int polls = 0;
  h.server->onPairPoll = [&](const Call&) -> Answer<api::PairAnswer> {
    switch (++polls) {
      case 1:
        return pending("");
      case 2:
        return api::PairAnswer{"expired"};
      case 3:
        // A poll may also bring a different user code; that changes the status but opens no second
        // page.
        return pending("cccc3333");
      default:
        return paired("Desk");
    }
  };
  Config c = h.MakeConfig();
  int opens = 0;
  c.OpenURL = [&](const std::string&) {
    ++opens;
    return base::Error("no browser");
  };
  auto a = New(c);
  EXPECT_FALSE(a->Run(h.ctx, true));
  // The user code changes twice during this run, and the attempt counts as made even though it
  // failed.
  EXPECT_EQ(opens, 1);
  int said = 0;
  for (const auto& l : h.Lines()) said += l == "could not open the browser: no browser";
  EXPECT_EQ(said, 1);
  EXPECT_EQ(h.server->CallsOf("machine_pair_start").size(), 2u);
  EXPECT_TRUE(h.Logged("linked as \"Desk\""));
}

TEST(Pair, CancelledDuringAWaitLeavesTheStatus) {
  Harness h;
  h.server->onPairStart = [&](const Call&) -> Answer<api::PairAnswer> {
    return pending("abcd1234");
  };
  h.server->onPairPoll = [&](const Call&) -> Answer<api::PairAnswer> {
    // The answer is still handled: the status is set and the wait of 3 s begins, then Sleep
    // reports the ended context and pair returns before another poll.
    h.cancel();  // the program stops while the next wait begins
    return pending("");
  };
  auto a = New(h.MakeConfig());
  EXPECT_FALSE(a->Run(h.ctx, true));
  // Stopping the program is not giving up, so PhaseNotLinked must not appear here.
  EXPECT_EQ(a->Status(), (Status{PhaseWaitingForCode, "", "abcd1234", true}));
  EXPECT_EQ(h.server->Calls().size(), 2u);
  EXPECT_EQ(h.Sleeps(), (std::vector<ms>{3s, 3s}));
}

TEST(Pair, FailedSaveIsLoggedAndLinkingGoesOn) {
  Harness h;
  stopAfterLinking(h);
  // A folder where the state file belongs: every save fails.
  std::filesystem::create_directories(h.store->file.Path() + "/x");
  h.server->onPairStart = [&](const Call&) -> Answer<api::PairAnswer> {
    return pending("abcd1234");
  };
  h.server->onPairPoll = [&](const Call&) -> Answer<api::PairAnswer> { return paired("Desk"); };
  auto a = New(h.MakeConfig());
  EXPECT_FALSE(a->Run(h.ctx, true));
  int saveErrors = 0;
  for (const auto& l : h.Lines())
    if (l.rfind("could not save the state: replacing ", 0) == 0) saveErrors++;
  EXPECT_EQ(saveErrors, 2);                                   // the new device code, then the link
  // The report loop starts from the state in memory, so a link that could not be written still
  // works for this run.
  EXPECT_EQ(h.server->CallsOf("machine_report").size(), 1u);  // linked in memory
}

}  // namespace
}  // namespace orvane::agent
