/*
 * Runs tables of paths through the internal functions with the flag set by hand, so both sets of
 * rules are tested on any system. Each row holds an input and what the functions must give for it,
 * and a cleaned result is cleaned again to show that it no longer changes. The last test goes
 * through the public functions and picks its expectations by kWindowsPaths.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/path_internal.h"

namespace orvane::base {
namespace {

using internal::baseName;
using internal::cleanPath;
using internal::isAbsPath;
using internal::joinClean;
using internal::joinPath;
using internal::parentPath;
using internal::volumeLength;

TEST(Paths, WindowsRules) {
  struct {
    const char* in;
    // Written out as text for the reader; only its length is compared.
    const char* volume;
    // Also used as an input of its own in the second round of checks.
    const char* clean;
    // Keeps the input's own separators and dots, because finding a parent does not clean.
    const char* parent;
    const char* base;
    bool abs;
  } cases[] = {
      // drives
      {R"(C:\Users\ada\)", "C:", R"(C:\Users\ada)", R"(C:\Users)", "ada", true},
      {R"(C:\)", "C:", R"(C:\)", R"(C:\)", R"(\)", true},
      {"C:", "C:", "C:.", "C:", R"(\)", false},
      {R"(C:x\..\y)", "C:", "C:y", R"(C:x\..)", "y", false},
      {"c:/x//y/./z/..", "c:", R"(c:\x\y)", "c:/x//y/./z", "..", true},
      {R"(C:\..\x)", "C:", R"(C:\x)", R"(C:\..)", "x", true},
      {R"(1:\x)", "", R"(1:\x)", "1:", "x", false},
      // shares
      {R"(\\host\share\dir\..\f)", R"(\\host\share)", R"(\\host\share\f)", R"(\\host\share\dir\..)",
       "f", true},
      {R"(\\host\share)", R"(\\host\share)", R"(\\host\share)", R"(\\host\share)", R"(\)", true},
      {R"(\\host\share\..\..)", R"(\\host\share)", R"(\\host\share\)", R"(\\host\share\..)", "..",
       true},
      {"//host/share/x", "//host/share", R"(\\host\share\x)", "//host/share/", "x", true},
      {R"(\\host)", R"(\\host)", R"(\\host)", R"(\\host)", R"(\)", true},
      {R"(\\host\..\x)", R"(\\host\..)", R"(\\host\..\x)", R"(\\host\..\)", "x", true},
      // device paths: the element after "\\.\" or "\\?\" is part of the volume
      {R"(\\.\pipe\x)", R"(\\.\pipe)", R"(\\.\pipe\x)", R"(\\.\pipe\)", "x", true},
      {R"(\\.\pipe\..\..\x)", R"(\\.\pipe)", R"(\\.\pipe\x)", R"(\\.\pipe\..\..)", "x", true},
      {R"(\\.\pipe)", R"(\\.\pipe)", R"(\\.\pipe)", R"(\\.\pipe)", R"(\)", true},
      {R"(\\.\C:\a\..\b)", R"(\\.\C:)", R"(\\.\C:\b)", R"(\\.\C:\a\..)", "b", true},
      {R"(\\?\C:\Users\..\x\)", R"(\\?\C:)", R"(\\?\C:\x)", R"(\\?\C:\Users\..)", "x", true},
      {R"(\\?\C:\)", R"(\\?\C:)", R"(\\?\C:\)", R"(\\?\C:\)", R"(\)", true},
      {R"(\\?\Volume{1b3b}\dir)", R"(\\?\Volume{1b3b})", R"(\\?\Volume{1b3b}\dir)",
       R"(\\?\Volume{1b3b}\)", "dir", true},
      {R"(\\?\UNC\host\share\a\..)", R"(\\?\UNC\host\share)", R"(\\?\UNC\host\share\)",
       R"(\\?\UNC\host\share\a)", "..", true},
      {R"(\\.\unc\host\share\x)", R"(\\.\unc\host\share)", R"(\\.\unc\host\share\x)",
       R"(\\.\unc\host\share\)", "x", true},
      {R"(\\.)", R"(\\.)", R"(\\.)", R"(\\.)", R"(\)", true},
      {R"(\\.host\s\x)", R"(\\.host\s)", R"(\\.host\s\x)", R"(\\.host\s\)", "x", true},
      // rooted on the current drive, and relative
      {R"(\\\x\..\y)", "", R"(\y)", R"(\\\x\..)", "y", false},
      {R"(\x)", "", R"(\x)", R"(\)", "x", false},
      {"/a/../../b/", "", R"(\b)", "/a/../..", "b", false},
      {"", "", ".", ".", ".", false},
      {R"(a\..\..\b)", "", R"(..\b)", R"(a\..\..)", "b", false},
      {"./.git", "", ".git", ".", ".git", false},
      {"a/..", "", ".", "a", "..", false},
  };
  for (const auto& c : cases) {
    // Adds the input to a failure message, which otherwise would not tell which row failed.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(volumeLength(c.in, true), std::strlen(c.volume));
    // For "\\host\share\..\.." the volume is 12 long and the rest, "\..\..", is rooted. Both ".."
    // find nothing to take back and are dropped, which leaves "\\host\share\". In "C:x\..\y" the
    // rest has no root, so x is taken back and "C:y" stays relative to the drive's folder.
    EXPECT_EQ(cleanPath(c.in, true), c.clean);
    EXPECT_EQ(parentPath(c.in, true), c.parent);
    // No cleaning here either: a path ending in ".." has ".." as its base name.
    EXPECT_EQ(baseName(c.in, true), c.base);
    EXPECT_EQ(isAbsPath(c.in, true), c.abs);
    // Cleaning is idempotent and keeps what is absolute absolute.
    EXPECT_EQ(cleanPath(c.clean, true), c.clean);
    // Guards against a cleaner that adds or loses a root, such as "C:x" turning into "C:\x".
    EXPECT_EQ(isAbsPath(c.clean, true), c.abs);
  }
}

TEST(Paths, SlashRules) {
  struct {
    const char* in;
    const char* clean;
    const char* parent;
    const char* base;
    bool abs;
  } cases[] = {
      {"/a/b/../c", "/a/c", "/a/b/..", "c", true},
      {"/", "/", "/", "/", true},
      {"//a//b//", "/a/b", "//a", "b", true},
      {"/x/../../y", "/y", "/x/../..", "y", true},
      {"", ".", ".", ".", false},
      {"../../x", "../../x", "../..", "x", false},
      {"a/..", ".", "a", "..", false},
      {"./.git", ".git", ".", ".git", false},
      // no volumes and no backslashes here
      {R"(C:\Users\ada\)", R"(C:\Users\ada\)", ".", R"(C:\Users\ada\)", false},
      {R"(\\.\pipe\x)", R"(\\.\pipe\x)", ".", R"(\\.\pipe\x)", false},
      {"C:/x", "C:/x", "C:", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Holds even for "C:/x", where "C:" is then an ordinary element and so the parent.
    EXPECT_EQ(volumeLength(c.in, false), 0u);
    EXPECT_EQ(cleanPath(c.in, false), c.clean);
    EXPECT_EQ(parentPath(c.in, false), c.parent);
    // A backslash is an ordinary character under these rules, so "C:\Users\ada\" is one element
    // and comes back whole, its last backslash included.
    EXPECT_EQ(baseName(c.in, false), c.base);
    EXPECT_EQ(isAbsPath(c.in, false), c.abs);
    EXPECT_EQ(cleanPath(c.clean, false), c.clean);
  }
}

// Each row is joined twice, once as plain text and once with cleaning. The two differ most for an
// empty second part: "a" and "" join to "a\" but clean to "a", as the added separator trails.
TEST(Paths, Joining) {
  struct {
    bool win;
    const char* a;
    const char* b;
    const char* join;   // as given, one separator between
    const char* clean;  // joined and cleaned
  } cases[] = {
      {true, R"(C:\a)", "b", R"(C:\a\b)", R"(C:\a\b)"},
      {true, "C:/a/", "b", "C:/a/b", R"(C:\a\b)"},
      {true, R"(C:\repo)", "objects/pack/x.idx", R"(C:\repo\objects/pack/x.idx)",
       R"(C:\repo\objects\pack\x.idx)"},
      {true, R"(\\.\pipe)", R"(..\x)", R"(\\.\pipe\..\x)", R"(\\.\pipe\x)"},
      {true, "", "b", "b", "b"},
      {true, "a", "", R"(a\)", "a"},
      {true, "", "", "", ""},
      {false, "/a", "b", "/a/b", "/a/b"},
      {false, "/", "b", "/b", "/b"},
      {false, "/repo/.git", "objects/../HEAD", "/repo/.git/objects/../HEAD", "/repo/.git/HEAD"},
      {false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " + " + c.b);
    // Only the separator put between the parts follows the rules; slashes already inside either
    // part stay as they are.
    EXPECT_EQ(joinPath(c.a, c.b, c.win), c.join);
    // Cleaning runs over the joined text, so a ".." in b can take back elements of a, as
    // "objects/../HEAD" does with its own, but not the volume: "\\.\pipe" with "..\x" gives
    // "\\.\pipe\x".
    EXPECT_EQ(joinClean(c.a, c.b, c.win), c.clean);
  }
}

TEST(Paths, TheSystemsOwnRules) {
  // Without a "/" in it, this is a single element under POSIX rules and must come back unchanged.
  const char* device = R"(\\.\pipe\x\..\y)";
  EXPECT_EQ(CleanPath(device), kWindowsPaths ? R"(\\.\pipe\y)" : device);
  EXPECT_EQ(JoinPath("a", "b"), kWindowsPaths ? R"(a\b)" : "a/b");
  EXPECT_EQ(BaseName(R"(C:\x\y)"), kWindowsPaths ? "y" : R"(C:\x\y)");
  // On Windows "/x" has a root but no drive, so it depends on the current one.
  EXPECT_EQ(IsAbsPath("/x"), !kWindowsPaths);
  // These two keep their rules on every system, so the expected text is fixed.
  EXPECT_EQ(CleanWindowsPath("a/b/../c"), R"(a\c)");
  EXPECT_EQ(CleanSlashPath("a/b/../c"), "a/c");
}

}  // namespace
}  // namespace orvane::base
