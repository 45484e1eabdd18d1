/*
 * Checks the JSON form of games and sessions through exact dumps and key order, and the reading
 * side through round trips and one malformed time.
 */
#include "games/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::games {
namespace {

using base::json::Dump;

TEST(GameRecords, AppIDZeroIsLeftOut) {
  EXPECT_EQ(Dump(ToJSON(Game{"xbox:forza", "Forza", "xbox", 0})),
            R"({"key":"xbox:forza","name":"Forza","source":"xbox"})");
  EXPECT_EQ(Dump(ToJSON(Game{"steam:570", "Dota 2", "steam", 570})),
            R"({"key":"steam:570","name":"Dota 2","source":"steam","appid":570})");
}

TEST(GameRecords, SessionTimesRoundTrip) {
  auto start = base::ParseRFC3339("2024-05-01T10:00:00.5Z");
  auto end = base::ParseRFC3339("2024-05-01T11:00:01Z");
  ASSERT_TRUE(start.ok() && end.ok());
  Session s{"0b8e4c2a-7d7e-4f53-9a3c-1b2d3e4f5a6b",
            "epic:fortnite",
            "Fortnite",
            "epic",
            0,
            *start,
            *end,
            3600,
            true};
  auto v = ToJSON(s);
  EXPECT_FALSE(v.contains("appid"));
  auto keys = std::vector<std::string>();
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  // The order is checked too: keys come out as ToJSON set them, with "appid" absent because AppID
  // is 0.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "key", "name", "source", "started_at", "ended_at",
                                            "seconds", "open"}));
  Session back;
  ASSERT_TRUE(FromJSON(v, back).ok());
  EXPECT_EQ(back, s);
  EXPECT_EQ(Dump(ToJSON(Saved{})), "{}");
  // Done is empty, so ToJSON writes no "done" key and the round trip also shows that a missing
  // list reads as empty.
  Saved saved{{s}, {}};
  Saved again;
  ASSERT_TRUE(FromJSON(ToJSON(saved), again).ok());
  EXPECT_EQ(again, saved);
  // The error of one bad time inside one session must reach the caller of the outer read.
  auto bad = base::json::Parse(R"({"open":[{"started_at":"yesterday"}]})");
  ASSERT_TRUE(bad.ok());
  EXPECT_FALSE(FromJSON(*bad, again).ok());
}

}  // namespace
}  // namespace orvane::games
