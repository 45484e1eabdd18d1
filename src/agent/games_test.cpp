#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "agent/agent_internal.h"
#include "agent/fixture_test.h"

namespace orvane::agent {
namespace {

using namespace fixture;

class SessionsServer : public FakeServer {
 public:
  // Answers one call; the default accepts.
  std::function<Answer<api::GamesAnswer>(const std::vector<games::Session>&)> answer;
  std::vector<std::vector<games::Session>> sent;  // every call's sessions, in order

  Answer<api::GamesAnswer> GameSessionsReport(const base::Context&, const std::string& token,
                                              const base::json::Value& list) override {
    EXPECT_EQ(token, "t");
    std::vector<games::Session> got;
    for (const auto& v : list) {
      games::Session s;
      EXPECT_TRUE(games::FromJSON(v, s).ok());
      got.push_back(s);
    }
    std::lock_guard lk(m);
    sent.push_back(got);
    if (answer) return answer(got);
    return api::GamesAnswer{"ok"};
  }
  std::mutex m;
};

class ScriptedWatcher : public GameWatcher {
 public:
  // The games running at look n (1-based).
  std::function<base::Result<std::vector<games::Game>>(int)> at;
  int look = 0;
  base::Result<std::vector<games::Game>> Running(const base::Context&) override {
    return at(++look);
  }
};

class MemoryStore : public GameStore {
 public:
  base::Result<games::Saved> Load() override {
    if (broken) return base::Error("parsing games.json: broken");
    return saved;
  }
  base::Error Save(const games::Saved& s) override {
    if (!saveError.empty()) return base::Error(saveError);
    saved = s;
    ++saves;
    return {};
  }
  games::Saved saved;
  bool broken = false;
  std::string saveError;
  int saves = 0;
};

const games::Game kDota{"steam:570", "Dota 2", "steam", 570};

// Runs the games loop for `looks` looks of 30 seconds each on the fake clock.
struct GamesRig {
  Harness h;
  std::shared_ptr<SessionsServer> server = std::make_shared<SessionsServer>();
  std::shared_ptr<ScriptedWatcher> watcher = std::make_shared<ScriptedWatcher>();
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();

  void Run(int looks) {
    Config c = h.MakeConfig();
    c.Server = server;
    c.Games = watcher;
    c.GameStore = store;
    std::promise<void> last;
    int slept = 0;
    c.Sleep = [&](const base::Context& ctx, Duration d) -> base::Error {
      EXPECT_EQ(d, std::chrono::seconds(30));
      if (++slept > looks) {
        last.set_value();
        return base::Cancelled();
      }
      h.clock.Advance(d);
      return ctx.Err();
    };
    auto a = New(c);
    auto stop = testPeer::startGames(*a, h.ctx);
    last.get_future().wait();
    stop();
  }
  int Reports() { return static_cast<int>(server->sent.size()); }
};

TEST(GamesLoop, NothingRunningIsLoggedOnceAndNeverReported) {
  GamesRig r;
  r.watcher->at = [](int) { return std::vector<games::Game>{}; };
  r.Run(6);
  EXPECT_EQ(r.watcher->look, 6);
  int lines = 0;
  for (auto& l : r.h.Lines()) lines += l == "games: nothing running";
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(r.Reports(), 0);
  EXPECT_EQ(r.store->saves, 0);
}

TEST(GamesLoop, LongGameIsReportedEverySecondLookAndSavedEveryLook) {
  GamesRig r;
  r.watcher->at = [](int) { return std::vector<games::Game>{kDota}; };
  r.Run(20);  // ten minutes
  EXPECT_TRUE(r.h.Logged("games: running: Dota 2"));
  EXPECT_EQ(r.store->saves, 20 + r.Reports());  // every look, and after every accepted report
  // Pending from the look at which it has lasted a minute (look 3), then every 60 seconds.
  ASSERT_EQ(r.Reports(), 9);
  EXPECT_EQ(r.server->sent.front().front().Seconds, 60);
  EXPECT_TRUE(r.server->sent.back().front().Open);
  EXPECT_EQ(r.server->sent.back().front().Seconds, 540);
}

TEST(GamesLoop, FinishedSessionGoesOutAtOnceUnlessQuiet) {
  for (bool failing : {false, true}) {
    GamesRig r;
    // Seen at looks 1-3 (30 s to 90 s); reports are due every 60 s from look 3 (5, 7); the close
    // comes at look 8 (more than 120 s after 90 s), only 30 s after the last attempt.
    r.watcher->at = [](int n) {
      return n <= 3 ? std::vector<games::Game>{kDota} : std::vector<games::Game>{};
    };
    std::vector<int> attempts;
    r.server->answer = [&](const auto&) -> Answer<api::GamesAnswer> {
      attempts.push_back(r.watcher->look);
      if (failing) return base::Error("machine_game_sessions_report: down");
      return api::GamesAnswer{"ok"};
    };
    r.Run(8);
    if (!failing) {
      EXPECT_EQ(attempts, (std::vector<int>{3, 5, 7, 8}));
      EXPECT_FALSE(r.server->sent.back().front().Open);
      EXPECT_TRUE(r.h.Logged("games: sent Dota 2, 1m0s"));
      EXPECT_TRUE(r.store->saved.Done.empty());
    } else {
      EXPECT_EQ(attempts, (std::vector<int>{3, 5, 7}));  // quiet: no bypass of the gap
      EXPECT_EQ(r.store->saved.Done.size(), 1u);         // kept for later
      int failures = 0;
      for (auto& l : r.h.Lines())
        failures += l.rfind("games: sending the sessions failed (kept for later): ", 0) == 0;
      EXPECT_EQ(failures, 1);
    }
  }
}

TEST(GamesLoop, WallClockStepsKeepTheSixtySecondGap) {
  // The clock is set just before look 6; the game runs throughout. A step beyond the tracker's
  // tolerance ends the session there (sent at once) and opens the next, sent from look 8.
  const std::vector<int> steady{3, 5, 7, 9, 11, 13, 15, 17, 19};
  const std::vector<int> split{3, 5, 6, 8, 10, 12, 14, 16, 18, 20};
  const struct {
    Duration step;
    std::vector<int> attempts;
  } cases[] = {{-24h, split}, {-1h, split}, {-100s, steady}, {-1s, steady},
               {1s, steady},  {1h, split},  {24h, split}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(c.step).count());
    GamesRig r;
    r.watcher->at = [&](int n) {
      if (n == 6) r.h.clock.StepWall(c.step);
      return std::vector<games::Game>{kDota};
    };
    std::vector<int> attempts;
    r.server->answer = [&](const auto&) -> Answer<api::GamesAnswer> {
      attempts.push_back(r.watcher->look);
      return api::GamesAnswer{"ok"};
    };
    r.Run(20);
    EXPECT_EQ(attempts, c.attempts);
  }
}

TEST(GamesLoop, ChunksOfFiftyAndAFailureInTheMiddle) {
  GamesRig r;
  auto start = kEpoch - std::chrono::hours(5);
  for (int i = 0; i < 120; ++i) {
    r.store->saved.Done.push_back({"id" + std::to_string(i), "steam:" + std::to_string(i),
                                   "G" + std::to_string(i), "steam", i, start,
                                   start + std::chrono::minutes(2), 120, false});
  }
  int calls = 0;
  r.server->answer = [&](const std::vector<games::Session>&) -> Answer<api::GamesAnswer> {
    if (++calls == 2) return base::Error("machine_game_sessions_report: HTTP 500");
    return api::GamesAnswer{"ok"};
  };
  r.watcher->at = [](int) { return std::vector<games::Game>{}; };
  r.Run(3);  // look 1: 50 accepted, then a failure; look 3 (60 s later): the other 70
  ASSERT_EQ(r.Reports(), 4);
  EXPECT_EQ(r.server->sent[0].size(), 50u);
  EXPECT_EQ(r.server->sent[1].size(), 50u);
  EXPECT_EQ(r.server->sent[2].size(), 50u);
  EXPECT_EQ(r.server->sent[2].front().ID, "id50");
  EXPECT_EQ(r.server->sent[3].size(), 20u);
  EXPECT_TRUE(r.store->saved.Done.empty());
  EXPECT_TRUE(r.h.Logged("games: sent G0, 2m0s"));
  EXPECT_TRUE(
      r.h.Logged("games: sending the sessions failed (kept for later): "
                 "machine_game_sessions_report: HTTP 500"));
}

TEST(GamesLoop, UnknownAndUnexpectedStatusesAreFailures) {
  struct Case {
    const char* status;
    const char* line;
  } cases[] = {
      {"unknown",
       "games: sending the sessions failed (kept for later): Orvane no longer knows this PC"},
      {"weird",
       "games: sending the sessions failed (kept for later): machine_game_sessions_report: "
       "unexpected status \"weird\""},
  };
  for (const auto& c : cases) {
    GamesRig r;
    r.watcher->at = [](int) { return std::vector<games::Game>{kDota}; };
    r.server->answer = [&](const auto&) { return api::GamesAnswer{c.status}; };
    r.Run(3);
    EXPECT_TRUE(r.h.Logged(c.line)) << c.status;
  }
}

TEST(GamesLoop, BrokenSavedSessionsAndFailedLooks) {
  GamesRig r;
  r.store->broken = true;
  r.watcher->at = [](int n) -> base::Result<std::vector<games::Game>> {
    if (n <= 2) return base::Error("listing processes: access denied");
    return std::vector<games::Game>{};
  };
  r.Run(3);
  EXPECT_TRUE(r.h.Logged(
      "games: could not read the saved sessions, starting afresh: parsing games.json: broken"));
  int failed = 0;
  for (auto& l : r.h.Lines())
    failed +=
        l == "games: looking at the running programs failed: listing processes: access denied";
  EXPECT_EQ(failed, 1);
  EXPECT_TRUE(r.h.Logged("games: nothing running"));
}

// A failed look hides failures only until the next good look, so a failing save is still
// heard of on a PC whose sessions never reach a report.
TEST(GamesLoop, AFailedLookDoesNotHideLaterSaveFailures) {
  GamesRig r;
  r.store->saveError = "replacing games.json: disk full";
  r.watcher->at = [](int n) -> base::Result<std::vector<games::Game>> {
    if (n == 1) return base::Error("listing processes: access denied");
    return std::vector<games::Game>{kDota};
  };
  r.Run(2);
  EXPECT_EQ(r.Reports(), 0);
  EXPECT_TRUE(r.h.Logged("games: could not save the sessions: replacing games.json: disk full"));
  EXPECT_TRUE(r.h.Logged("games: running: Dota 2"));
}

// The save after an accepted report is the one that records what was sent; its failure is
// logged like any other.
TEST(GamesLoop, ASaveFailingAfterAnAcceptedReportIsLogged) {
  GamesRig r;
  r.watcher->at = [](int) { return std::vector<games::Game>{kDota}; };
  r.server->answer = [&](const std::vector<games::Session>&) {
    r.store->saveError = "replacing games.json: disk full";
    return api::GamesAnswer{"ok"};
  };
  r.Run(3);  // the first report goes out at look 3, the last one
  ASSERT_EQ(r.Reports(), 1);
  EXPECT_TRUE(r.h.Logged("games: could not save the sessions: replacing games.json: disk full"))
      << r.h.logText.Text();
}

TEST(GamesLoop, AGameNameCannotForgeALogLine) {
  GamesRig r;
  // Steam's VDF unescape turns a written \n into a line break.
  r.watcher->at = [](int) {
    return std::vector<games::Game>{
        {"steam:1", "Fake\n2026/01/01 00:00:00 linked as \"x\"", "steam", 1}};
  };
  r.Run(1);
  EXPECT_TRUE(r.h.Logged("games: running: Fake\\n2026/01/01 00:00:00 linked as \"x\""))
      << r.h.logText.Text();
  EXPECT_FALSE(r.h.Logged("linked as \"x\""));
}

TEST(GamesLoop, CountClosed) {
  std::vector<games::Session> s(3);
  s[1].Open = true;
  EXPECT_EQ(countClosed(s), 2u);
  EXPECT_EQ(countClosed({}), 0u);
}

}  // namespace
}  // namespace orvane::agent
