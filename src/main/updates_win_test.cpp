// Which copies count as started by the update loop: those may never ask about a downgrade.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/testing/env.h"
#include "main/updates_internal.h"

namespace orvane::main {
namespace {

TEST(WinUpdates, OnlyCopiesInTheUpdatesFolderAreUpdates) {
  const char* was = std::getenv("LOCALAPPDATA");
  const std::string saved = was ? was : "";
  test::SetEnv("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
  struct Case {
    const char* exe;
    bool update;
  } cases[] = {
      {"C:\\Users\\u\\AppData\\Local\\OrvaneAgent\\updates\\OrvaneAgent-1.2.0.exe", true},
      {"c:/users/U/appdata/local/orvaneagent/UPDATES/OrvaneAgent-1.2.0.exe", true},
      {"C:\\Users\\u\\AppData\\Local\\OrvaneAgent\\OrvaneAgent.exe", false},
      {"C:\\Users\\u\\AppData\\Local\\OrvaneAgent\\updates\\sub\\x.exe", false},
      {"C:\\Users\\u\\Downloads\\updates\\OrvaneAgent.exe", false},
      {"OrvaneAgent.exe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(startedAsUpdate(c.exe), c.update) << c.exe;
  test::SetEnv("LOCALAPPDATA", nullptr);
  EXPECT_FALSE(startedAsUpdate(cases[0].exe));
  test::SetEnv("LOCALAPPDATA", was ? saved.c_str() : nullptr);
}

}  // namespace
}  // namespace orvane::main
