/*
 * Checks the ignore rules from single patterns up to whole files. Each pattern's quick test is
 * held against git's own matcher as the reference, then parsing is checked line by line. Rule sets
 * are then chained in memory with withText, each built from its parent, to show which pattern
 * decides. Last, with reads real files from a scratch folder to pin the size bound and what an
 * unreadable path gives.
 */
#include "repos/ignore_internal.h"

#include <gtest/gtest.h>

#include "repos/fixtures_test.h"

namespace orvane::repos {
namespace {

using Parts = std::vector<std::string>;

TEST(Ignore, QuickShapesAnswerAsGitsMatcher) {
  const char* patterns[] = {"*.o",   "build", "build/",  "/build", "doc/*.md", "a/b",
                            "log*",  "*",     "**/x",    "x/**",   "a/**/b",   "[ab]*.c",
                            "?.txt", "\\#x",  "*.",      ".*",     "*~",       "!*.log",
                            "/a/b/", "a//b",  "foo*bar", "*.[ch]", "README",   "lib/"};
  const Parts paths[] = {{"a.o"},
                         {"src", "a.o"},
                         {"build"},
                         {"src", "build"},
                         {"doc", "x.md"},
                         {"doc", "y", "z.md"},
                         {"a", "b"},
                         {"x", "a", "b"},
                         {"logfile"},
                         {"x"},
                         {"q", "x"},
                         {"x", "q"},
                         {"a", "q", "b"},
                         {"b.c"},
                         {"c.c"},
                         {"1.txt"},
                         {"12.txt"},
                         {"#x"},
                         {"foo."},
                         {".hidden"},
                         {"a~"},
                         {"a.log"},
                         {"fooXbar"},
                         {"lib"},
                         {"README"},
                         {"src", "lib"},
                         {"o"}};
  for (const char* line : patterns) {
    // Each pattern is tried as a line of the top folder's file and of src's file, since an
    // anchored pattern such as "/build" counts from its own folder.
    for (const Parts& folder : {Parts{}, Parts{"src"}}) {
      git::IgnorePattern p;
      ASSERT_TRUE(git::ParseIgnorePattern(line, folder, p)) << line;
      IgnorePattern quick(p);
      for (Parts path : paths) {
        // match expects a path inside the pattern's folder, so for src {"a.o"} becomes {"src",
        // "a.o"}. The loop takes each path by value because of this insert.
        if (!folder.empty()) path.insert(path.begin(), folder.begin(), folder.end());
        for (bool dir : {false, true}) {
          EXPECT_EQ(quick.match(path, dir), git::MatchIgnore(p, path, dir))
              << "pattern " << line << " path " << ::testing::PrintToString(path) << " dir " << dir;
        }
      }
    }
  }
}

TEST(Ignore, ParsesLinesAsGitReadsAFile) {
  auto ps =
      parseIgnore("# comment\n\n   \n\\#notes\r\n*.o\r\n!keep.o\n  \t\nbuild/\n", {"Sub"}, false);
  // Eight lines go in and four patterns come out: the comment, the empty line and the two blank
  // ones drop away. The sizes are asserted because the lines below index into the result.
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[0].p.Glob, "#notes");
  EXPECT_EQ(ps[1].p.Glob, "*.o");
  EXPECT_TRUE(ps[2].p.Negate);
  EXPECT_TRUE(ps[3].p.DirOnly);
  EXPECT_EQ(ps[3].p.Folder, Parts{"Sub"});
  EXPECT_TRUE(parseIgnore("#notes\n", {}, false).empty());  // without the backslash: a comment

  auto folded = parseIgnore("*.TMP\nBuild/\n", {"Sub"}, true);
  ASSERT_EQ(folded.size(), 2u);
  EXPECT_EQ(folded[0].p.Glob, "*.tmp");
  EXPECT_EQ(folded[1].p.Glob, "build");
  EXPECT_EQ(folded[0].p.Folder, Parts{"sub"});
}

TEST(Ignore, LaterAndDeeperRulesWin) {
  ignoreRules exclude = ignoreRules(false).withText("*.log\nsecret\n", {});
  ignoreRules top = exclude.withText("!secret\n", {});
  ignoreRules sub = top.withText("!keep.log\n", {"sub"});
  EXPECT_TRUE(sub.ignored({"a.log"}, false));
  EXPECT_TRUE(sub.ignored({"other", "keep.log"}, false));  // sub's file speaks only for sub
  // Both "*.log" and "!keep.log" match here, and the later one, from sub's own file, decides.
  EXPECT_FALSE(sub.ignored({"sub", "keep.log"}, false));
  EXPECT_FALSE(sub.ignored({"sub", "deeper", "keep.log"}, false));
  EXPECT_TRUE(sub.ignored({"sub", "other.log"}, false));
  EXPECT_TRUE(exclude.ignored({"secret"}, false));
  EXPECT_FALSE(top.ignored({"secret"}, false));  // the folder's file wins over info/exclude
  // Two patterns from exclude, one from top and one from sub.
  EXPECT_EQ(sub.size(), 4u);
  EXPECT_EQ(top.size(), 3u);  // the parent's rules are not changed by a child's
  EXPECT_FALSE(ignoreRules(false).ignored({"x"}, false));
  EXPECT_TRUE(sub.withText("# only a comment\n", {"sub"}).size() == sub.size());

  ignoreRules fold = ignoreRules(true).withText("*.TMP\n", {"Sub"});
  // The rule's folder is kept as "sub" and the path's "SUB" is lowered too, so the two meet.
  EXPECT_TRUE(fold.ignored({"SUB", "a.tmp"}, false));
  EXPECT_TRUE(fold.ignored({"sub", "B.Tmp"}, false));
  EXPECT_FALSE(ignoreRules(false).withText("*.TMP\n", {}).ignored({"a.tmp"}, false));
}

TEST(Ignore, ReadsFilesUpToTheBound) {
  test::TempDir tmp;
  std::string pattern = "*.o\n";
  // Four bytes of pattern and 1,048,572 of "#" make exactly 1,048,576, the bound. The filler is a
  // comment line, so "*.o" stays the only pattern.
  std::string fits = pattern + std::string(kIgnoreFileBound - pattern.size(), '#');
  test::writeIn(tmp, "fits", fits);
  test::writeIn(tmp, "large", fits + "#");
  ignoreRules base(false);
  EXPECT_TRUE(base.with(tmp.Join("fits"), {}).ignored({"a.o"}, false));
  // One byte over the bound drops the whole file, even the valid "*.o" on its first line.
  EXPECT_TRUE(base.with(tmp.Join("large"), {}).empty());
  EXPECT_TRUE(base.with(tmp.Join("missing"), {}).empty());
  EXPECT_TRUE(base.with(tmp.Str(), {}).empty());  // a folder
}

}  // namespace
}  // namespace orvane::repos
