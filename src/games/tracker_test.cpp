#include "games/tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/files.h"
#include "games/fixture_test.h"

namespace orvane::games {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const base::SysTime t0 = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 10h;

Game game(const std::string& name) { return Game{"steam:" + name, name, "steam", 0}; }

// Ids "id1", "id2", ... in the order sessions open.
std::function<std::string()> counter() {
  auto n = std::make_shared<int>(0);
  return [n] { return "id" + std::to_string(++*n); };
}

std::vector<std::string> ids(const std::vector<Session>& ss) {
  std::vector<std::string> out;
  for (const auto& s : ss) out.push_back(s.ID);
  return out;
}

TEST(Tracker, ClosesASessionTwoMinutesAfterItsGameWasLastSeen) {
  Tracker tr({}, counter());
  for (auto t = t0; t <= t0 + 20min; t += 30s) EXPECT_TRUE(tr.Observe(t, {game("a")}));
  for (auto t = t0 + 20min + 30s; t <= t0 + 22min; t += 30s) {
    EXPECT_FALSE(tr.Observe(t, {}));
    EXPECT_THAT(tr.Playing(), ElementsAre("a"));
  }
  EXPECT_TRUE(tr.Observe(t0 + 22min + 30s, {}));
  EXPECT_THAT(tr.Playing(), IsEmpty());
  auto p = tr.Pending();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0], (Session{"id1", "steam:a", "a", "steam", 0, t0, t0 + 20min, 1200, false}));
  EXPECT_FALSE(tr.Observe(t0 + 23min, {}));
}

TEST(Tracker, ShortSessionsAreNeverKeptOrReported) {
  Tracker tr({}, counter());
  tr.Observe(t0, {game("a")});
  tr.Observe(t0 + 30s, {game("a")});
  tr.Observe(t0 + 45s, {game("a")});
  EXPECT_THAT(tr.Pending(), IsEmpty());
  EXPECT_THAT(tr.Playing(), ElementsAre("a"));
  EXPECT_TRUE(tr.Observe(t0 + 45s + 121s, {}));
  EXPECT_THAT(tr.Pending(), IsEmpty());
  EXPECT_EQ(tr.Saved(), Saved{});

  // exactly a minute counts, and seconds are rounded down
  tr.Observe(t0 + 1h, {game("b")});
  tr.Observe(t0 + 1h + 60900ms, {game("b")});
  ASSERT_EQ(tr.Pending().size(), 1u);
  EXPECT_EQ(tr.Pending()[0].Seconds, 60);
  EXPECT_TRUE(tr.Pending()[0].Open);
}

TEST(Tracker, AGapOfMoreThanTwoMinutesStartsANewSession) {
  Tracker tr({}, counter());
  for (auto t = t0; t <= t0 + 5min; t += 1min) tr.Observe(t, {game("a")});
  tr.Observe(t0 + 5min + 110s, {game("a")});  // continues
  tr.Observe(t0 + 5min + 110s + 150s, {game("a")});
  auto p = tr.Pending();
  ASSERT_EQ(p.size(), 1u);  // the new session is still short
  EXPECT_EQ(p[0].ID, "id1");
  EXPECT_EQ(p[0].End, t0 + 5min + 110s);
  EXPECT_EQ(p[0].Seconds, 410);
  EXPECT_FALSE(p[0].Open);
  auto saved = tr.Saved();
  ASSERT_EQ(saved.Open.size(), 1u);
  EXPECT_EQ(saved.Open[0].ID, "id2");
  EXPECT_EQ(saved.Open[0].Start, t0 + 5min + 260s);
}

TEST(Tracker, OpenSessionsFollowTheirGameAndAreOrderedByStartThenKey) {
  Tracker tr({}, counter());
  tr.Observe(t0, {game("b"), game("a")});
  tr.Observe(t0 + 10s, {Game{"xbox:c", "C", "xbox", 0}, game("b"), game("a")});
  Game renamed{"steam:a", "A Renamed", "steam", 77};
  tr.Observe(t0 + 70s, {renamed, game("b"), Game{"xbox:c", "C", "xbox", 0}});
  EXPECT_THAT(tr.Playing(), ElementsAre("A Renamed", "b", "C"));
  auto p = tr.Pending();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_THAT(ids(p), ElementsAre("id2", "id1", "id3"));
  EXPECT_EQ(p[0], (Session{"id2", "steam:a", "A Renamed", "steam", 77, t0, t0 + 70s, 70, true}));
  EXPECT_EQ(p[2].Seconds, 60);
  EXPECT_EQ(tr.Saved().Open, p);
}

TEST(Tracker, KeepsTheNewest500ClosedSessions) {
  Tracker tr({}, counter());
  auto t = t0;
  for (int i = 1; i <= 501; ++i) {
    tr.Observe(t, {game("g" + std::to_string(i))});
    tr.Observe(t + 60s, {game("g" + std::to_string(i))});
    t += 60s + 121s;
  }
  tr.Observe(t, {});
  auto p = tr.Pending();
  ASSERT_EQ(p.size(), 500u);
  EXPECT_EQ(p.front().Key, "steam:g2");
  EXPECT_EQ(p.back().Key, "steam:g501");
}

TEST(Tracker, AckDropsOnlyClosedSessions) {
  Tracker tr({}, counter());
  for (const char* k : {"a", "b", "c"}) {
    tr.Observe(t0, {game(k)});
    tr.Observe(t0 + 60s, {game(k)});
    tr.Observe(t0 + 200s, {});
  }
  tr.Observe(t0 + 300s, {game("open")});
  tr.Observe(t0 + 400s, {game("open")});
  auto p = tr.Pending();
  ASSERT_THAT(ids(p), ElementsAre("id1", "id2", "id3", "id4"));
  tr.Ack({p[3], p[0], p[2]});
  EXPECT_THAT(ids(tr.Pending()), ElementsAre("id2", "id4"));
  EXPECT_THAT(tr.Playing(), ElementsAre("open"));
  // an open session with a closed one's id removes nothing
  Session fake = p[1];
  fake.Open = true;
  tr.Ack({fake});
  EXPECT_THAT(ids(tr.Pending()), ElementsAre("id2", "id4"));
}

TEST(Tracker, RestoresSavedSessions) {
  Session open{"o1", "steam:a", "a", "steam", 0, t0, t0 + 10min, 600, true};
  Session noID{"", "steam:b", "b", "steam", 0, t0, t0 + 10min, 600, true};
  Session noKey{"o3", "", "c", "steam", 0, t0, t0 + 10min, 600, true};
  Session sameKey{"o4", "steam:a", "a again", "steam", 0, t0 + 1min, t0 + 10min, 540, true};
  Session done1{"d1", "steam:x", "x", "steam", 0, t0 - 1h, t0 - 30min, 1800, false};
  Session done2{"d2", "steam:y", "y", "steam", 0, t0 - 1h, t0 - 50min, 600, false};
  Tracker tr(Saved{{open, noID, noKey, sameKey}, {done1, done2}}, counter());
  EXPECT_THAT(ids(tr.Pending()), ElementsAre("d1", "d2", "o4"));
  EXPECT_THAT(tr.Playing(), ElementsAre("a again"));

  // after a long pause the first observation closes it at its saved end
  EXPECT_TRUE(tr.Observe(t0 + 3h, {game("a")}));
  auto p = tr.Pending();
  ASSERT_THAT(ids(p), ElementsAre("d1", "d2", "o4"));
  EXPECT_EQ(p[2].End, t0 + 10min);
  EXPECT_FALSE(p[2].Open);
  EXPECT_THAT(tr.Playing(), ElementsAre("a"));
}

TEST(Tracker, AClockThatWentBackClosesSessions) {
  Tracker tr({}, counter());
  for (auto t = t0; t <= t0 + 5min; t += 1min) tr.Observe(t, {game("a")});
  EXPECT_TRUE(tr.Observe(t0 - 1s, {game("a")}));
  auto p = tr.Pending();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].ID, "id1");
  EXPECT_FALSE(p[0].Open);
  EXPECT_EQ(tr.Saved().Open.at(0).ID, "id2");
}

TEST(Tracker, UUIDs) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string u = uuid();
    ASSERT_EQ(u.size(), 36u) << u;
    for (size_t k = 0; k < u.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(u[k], '-') << u;
      } else {
        ASSERT_TRUE((u[k] >= '0' && u[k] <= '9') || (u[k] >= 'a' && u[k] <= 'f')) << u;
      }
    }
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(NewTracker({}).Observe(t0, {game("a")}), true);
}

TEST(SessionsFile, LoadsMissingEmptyAndBrokenFiles) {
  test::TempDir d;
  File f = NewFile(d.Join("games.json"));
  auto missing = f.Load();
  ASSERT_TRUE(missing.ok()) << missing.error().Message();
  EXPECT_EQ(*missing, Saved{});
  for (const char* bad :
       {"", "{", "[]", R"({"open":[{"id":5}]})", R"({"done":[{"started_at":"yesterday"}]})"}) {
    test::writeFile(f.path, bad);
    auto r = f.Load();
    EXPECT_FALSE(r.ok()) << bad;
  }
  test::writeFile(f.path, R"({"other":1})");
  auto empty = f.Load();
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_EQ(*empty, Saved{});
}

// A session kept across a restart whose name holds a lone surrogate escape (an edited file, or
// one written by another JSON writer) loads, with U+FFFD in its place.
TEST(SessionsFile, UnpairedSurrogateEscapesLoadAsReplacement) {
  test::TempDir d;
  File f = NewFile(d.Join("games.json"));
  Tracker tr({}, uuid);
  tr.Observe(t0, {Game{"epic:sky", "Sky \xEF\xBF\xBD", "epic", 0}});
  tr.Observe(t0 + 90s, {Game{"epic:sky", "Sky \xEF\xBF\xBD", "epic", 0}});
  Saved saved = tr.Saved();
  ASSERT_EQ(saved.Open.size(), 1u);
  std::string text = base::json::Dump(ToJSON(saved));
  size_t at = text.find("\xEF\xBF\xBD");
  ASSERT_NE(at, std::string::npos);
  test::writeFile(f.path, text.replace(at, 3, "\\ud83d"));
  auto back = f.Load();
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, saved);
}

TEST(SessionsFile, RoundTripByReplacement) {
  test::TempDir d;
  File f = NewFile(d.Join("games.json"));
  Tracker tr({}, uuid);
  tr.Observe(t0, {game("a"), Game{"epic:sky", "Sky", "epic", 0}});
  tr.Observe(t0 + 90s + 123456789ns, {game("a"), Game{"epic:sky", "Sky", "epic", 0}});
  tr.Observe(t0 + 150s, {game("a")});
  tr.Observe(t0 + 220s, {game("a")});
  Saved saved = tr.Saved();
  ASSERT_EQ(saved.Open.size(), 1u);
  ASSERT_EQ(saved.Done.size(), 1u);

  ASSERT_FALSE(f.Save(saved));
  auto text = base::ReadFile(f.path, 1 << 20);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, base::json::Dump(ToJSON(saved)));
  EXPECT_FALSE(std::filesystem::exists(base::NativePath(f.path + ".tmp")));
  auto back = f.Load();
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, saved);
  EXPECT_EQ(Tracker(*back).Pending(), tr.Pending());

  // a temporary file that cannot be written leaves the old content in place
  test::makeDirs(f.path + ".tmp");
  EXPECT_TRUE(f.Save(Saved{}));
  auto still = f.Load();
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(*still, saved);

  EXPECT_TRUE(NewFile(d.Join("missing/games.json")).Save(saved));
}

}  // namespace
}  // namespace orvane::games
