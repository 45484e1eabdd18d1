/*
 * Checks DefaultRoots against the machine's real drives, with the home folder set through the
 * environment and then removed.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "repos/scanner.h"

namespace orvane::repos {
namespace {

TEST(RootsWin, HomeFolderThenEveryFixedDrive) {
  SetEnvironmentVariableW(L"USERPROFILE", L"C:\\Users\\ada");
  auto roots = DefaultRoots();
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(roots[0], (Root{"C:\\Users\\ada", 6}));
  std::vector<std::string> drives;
  // Entry 0 is the home folder, so the drives start at 1.
  for (size_t i = 1; i < roots.size(); ++i) {
    EXPECT_EQ(roots[i].Depth, 4);
    ASSERT_EQ(roots[i].Path.size(), 3u);
    EXPECT_EQ(roots[i].Path.substr(1), ":\\");
    EXPECT_EQ(GetDriveTypeA(roots[i].Path.c_str()), static_cast<UINT>(DRIVE_FIXED));
    drives.push_back(roots[i].Path);
  }
  EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end()));
  // Wine's C: is a fixed drive.
  EXPECT_NE(std::find(drives.begin(), drives.end(), "C:\\"), drives.end());

  // A null value deletes the variable. No home root is added then, and the first entry is a drive
  // with depth 4.
  SetEnvironmentVariableW(L"USERPROFILE", nullptr);
  roots = DefaultRoots();
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(roots[0].Depth, 4);
}

}  // namespace
}  // namespace orvane::repos
