/*
 * Checks the mapping between State and its JSON in memory, without touching a file: what is
 * written, what is refused, and when a state counts as linked.
 */
#include "store/state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::store {
namespace {

TEST(State, EncodesListedKeysInOrderLeavingEmptyOnesOut) {
  struct Case {
    State s;
    const char* json;
  } cases[] = {
      {{}, "{}"},
      {{"dev", false, ""}, R"({"device_code":"dev"})"},
      {{"dev", true, "Desk"}, R"({"device_code":"dev","paired":true,"name":"Desk"})"},
      {{"", true, ""}, R"({"paired":true})"},
  };
  // Compares the dumped text, not parsed values, so the order of the keys counts as well.
  for (const auto& c : cases) EXPECT_EQ(base::json::Dump(ToJSON(c.s)), c.json);
}

TEST(State, LinkedNeedsPairedAndDeviceCode) {
  EXPECT_TRUE((State{"d", true, ""}.Linked()));
  EXPECT_FALSE((State{"", true, "n"}.Linked()));
  EXPECT_FALSE((State{"d", false, "n"}.Linked()));
}

TEST(State, DecodesStrictly) {
  State s;
  // FromJSON looks up just its three keys, so "extra" is ignored whatever its type.
  auto v = base::json::Parse(R"({"device_code":"d","paired":true,"name":"N","extra":[1]})");
  ASSERT_TRUE(v.ok());
  ASSERT_TRUE(FromJSON(*v, s).ok());
  EXPECT_EQ(s, (State{"d", true, "N"}));
  for (const char* bad : {R"({"paired":"yes"})", "[]", R"({"device_code":5})"}) {
    State out{"keep", true, "x"};
    auto b = base::json::Parse(bad);
    ASSERT_TRUE(b.ok()) << bad;
    EXPECT_FALSE(FromJSON(*b, out).ok()) << bad;
  }
  State n;
  // A null is accepted like a missing key and leaves the field's default.
  auto nul = base::json::Parse(R"({"device_code":null,"paired":null})");
  ASSERT_TRUE(nul.ok());
  EXPECT_TRUE(FromJSON(*nul, n).ok());
  EXPECT_EQ(n, State{});
}

}  // namespace
}  // namespace orvane::store
