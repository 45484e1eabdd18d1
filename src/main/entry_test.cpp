/*
 * Checks the settings table and the switch lookup without a desktop or a session. The cases fix
 * the order of the labels, the exact warning text and the exact match of a switch.
 */
#include "main/entry.h"

#include <gtest/gtest.h>

namespace orvane::main {
namespace {

TEST(Entry, MissingSettingsInTableOrder) {
  struct Case {
    Settings s;
    std::vector<std::string> labels;
  } cases[] = {
      {{"https://x.supabase.co", "key", "https://orvane.example", "1.0"}, {}},
      {{"https://x.supabase.co", "key", "https://orvane.example", ""}, {"version"}},
      {{"https://x.supabase.co", " \t", "https://orvane.example", "\n"}, {"anon key", "version"}},
      {{"", "", "", ""}, {"Supabase URL", "anon key", "Orvane URL", "version"}},
  };
  // The cases leave the release key empty, and it is never among the labels.
  for (const auto& c : cases) EXPECT_EQ(missingSettings(c.s), c.labels);
  EXPECT_EQ(missingMessage({"anon key", "version"}),
            "This copy of Orvane Agent was built without its settings (anon key, version), so it "
            "cannot reach "
            "Orvane.\n\nPlease download Orvane Agent again from Orvane.");
  EXPECT_TRUE(missingSettings().empty());  // this build has them
}

TEST(Entry, FlagsAfterTheProgramNameExactly) {
  EXPECT_TRUE(hasFlag({"orvane-agent", "x", "--background"}, "--background"));
  // The only argument is the program's name, which is not searched.
  EXPECT_FALSE(hasFlag({"--background"}, "--background"));
  // Neither another case nor an added value counts as the switch.
  EXPECT_FALSE(hasFlag({"orvane-agent", "--Background", "--background=1"}, "--background"));
}

}  // namespace
}  // namespace orvane::main
