#include "repos/path_internal.h"

#include <gtest/gtest.h>

namespace orvane::repos {
namespace {

TEST(Paths, CleaningByWindowsAndSlashRules) {
  struct {
    const char* in;
    const char* win;
    const char* slash;
  } cases[] = {
      {"", ".", "."},
      {"a/b/../c", "a\\c", "a/c"},
      {"C:\\Users\\ada\\", "C:\\Users\\ada", "C:\\Users\\ada\\"},
      {"C:\\", "C:\\", "C:\\"},
      {"C:", "C:.", "C:"},
      {"c:/x//y/./z/..", "c:\\x\\y", "c:/x/y"},
      {"C:\\..\\x", "C:\\x", "C:\\..\\x"},
      {"\\\\host\\share\\dir\\..\\f", "\\\\host\\share\\f", "\\\\host\\share\\dir\\..\\f"},
      {"/a/../../b/", "\\b", "/b"},
      {"../../x", "..\\..\\x", "../../x"},
      {"a/..", ".", "."},
      {"./.git", ".git", ".git"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanWindowsPath(c.in), c.win) << c.in;
    EXPECT_EQ(cleanSlashPath(c.in), c.slash) << c.in;
  }
}

TEST(Paths, JoinAbsAndBaseFollowTheSystem) {
  if (kWindowsPaths) {
    EXPECT_EQ(joinPath("C:\\repo", ".git"), "C:\\repo\\.git");
    EXPECT_EQ(joinPath("C:\\repo\\.git", "objects/pack/x.idx"),
              "C:\\repo\\.git\\objects\\pack\\x.idx");
    EXPECT_TRUE(isAbsPath("C:\\x"));
    EXPECT_TRUE(isAbsPath("\\\\host\\share\\x"));
    EXPECT_FALSE(isAbsPath("\\x"));
    EXPECT_FALSE(isAbsPath("x\\y"));
    EXPECT_EQ(baseName("C:\\repo\\.git\\HEAD"), "HEAD");
    EXPECT_EQ(baseName("C:\\"), "\\");
  } else {
    EXPECT_EQ(joinPath("/repo", ".git"), "/repo/.git");
    EXPECT_EQ(joinPath("/repo/.git", "objects/../HEAD"), "/repo/.git/HEAD");
    EXPECT_TRUE(isAbsPath("/x"));
    EXPECT_FALSE(isAbsPath("x/y"));
    EXPECT_EQ(baseName("/repo/.git/HEAD/"), "HEAD");
    EXPECT_EQ(baseName("/"), "/");
  }
  EXPECT_EQ(baseName(""), ".");
}

}  // namespace
}  // namespace orvane::repos
