/*
 * Saves over a leftover file at the .tmp path and checks that the result's access list is not
 * inherited and equals the owner-only set.
 */
#include <gtest/gtest.h>

#include "base/testing/owner_win.h"
#include "games/fixture_test.h"
#include "games/tracker.h"

namespace orvane::games {
namespace {

TEST(SessionsFile, IsReadableByTheOwnerAndSystemOnly) {
  test::TempDir d;
  File f = NewFile(d.Join("games.json"));
  test::writeFile(f.path + ".tmp", "old");
  ASSERT_FALSE(f.Save(Saved{}));
  bool inherited = true;
  EXPECT_EQ(orvane::test::AllowedSIDs(f.path, &inherited), orvane::test::OwnerOnlySIDs());
  EXPECT_FALSE(inherited);
}

}  // namespace
}  // namespace orvane::games
