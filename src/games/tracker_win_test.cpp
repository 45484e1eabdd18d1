#include <gtest/gtest.h>

#include "base/testing/owner_win.h"
#include "games/fixture_test.h"
#include "games/tracker.h"

namespace orvane::games {
namespace {

TEST(SessionsFile, IsReadableByTheOwnerAndSystemOnly) {
  testing::TempDir d;
  File f = NewFile(d.at("games.json"));
  testing::writeFile(f.path + ".tmp", "old");
  ASSERT_FALSE(f.Save(Saved{}));
  bool inherited = true;
  EXPECT_EQ(test::AllowedSIDs(f.path, &inherited), test::OwnerOnlySIDs());
  EXPECT_FALSE(inherited);
}

}  // namespace
}  // namespace orvane::games
