/*
 * Checks the ignore rules at three levels: the glob matcher alone, the fields that parsing a line
 * produces, and the verdict for a path once both are combined. The cases sit mostly in pairs, a
 * match beside a near miss, so that a rule made too loose or too strict shows up.
 */
#include "git/ignore.h"

#include <gtest/gtest.h>

namespace orvane::git {
namespace {

// Runs a table of pattern, text and expected answer. EXPECT is used rather than ASSERT, so one
// failing row does not hide the others, and the message names the pair.
TEST(WildMatch, GitRules) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*.o", "main.o", true},
      {"*.o", "dir/main.o", false},  // "*" stops at "/"
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"[a-c]x", "bx", true},
      {"[!a-c]x", "bx", false},
      {"[^a-c]x", "dx", true},
      {"[[:digit:]]*", "9lives", true},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"[abc", "a", false},  // unclosed set matches nothing
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"**/foo", "foo", true},
      {"**/foo", "a/b/foo", true},
      {"**/foo", "a/bfoo", false},
      {"abc/**", "abc/x/y", true},
      {"abc/**", "abc", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},
      {"a**b", "axxb", true},
      {"a**b", "ax/xb", false},  // not between slashes: a plain star
      {"**", "any/thing", true},
      {"#notes", "#notes", true},
      {"*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       false},  // stays linear
  };
  for (const auto& c : cases)
    EXPECT_EQ(WildMatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// p is reused throughout, which works because each successful parse replaces the whole object,
// flags included.
TEST(IgnorePattern, ParsingRules) {
  IgnorePattern p;
  ASSERT_TRUE(ParseIgnorePattern("build/", {}, p));
  EXPECT_TRUE(p.DirOnly);
  EXPECT_FALSE(p.Anchored);
  EXPECT_EQ(p.Glob, "build");
  // Both trailing spaces go, since neither is escaped.
  ASSERT_TRUE(ParseIgnorePattern("!keep.log  ", {}, p));
  EXPECT_TRUE(p.Negate);
  EXPECT_EQ(p.Glob, "keep.log");
  // The glob keeps the backslash as well as the space; WildMatch resolves the escape later.
  ASSERT_TRUE(ParseIgnorePattern("trail\\ ", {}, p));
  EXPECT_EQ(p.Glob, "trail\\ ");
  ASSERT_TRUE(ParseIgnorePattern("/root.txt", {}, p));
  EXPECT_TRUE(p.Anchored);
  EXPECT_EQ(p.Glob, "root.txt");
  ASSERT_TRUE(ParseIgnorePattern("doc/*.md", {"sub"}, p));
  EXPECT_TRUE(p.Anchored);
  // Lines with nothing left after stripping are refused.
  EXPECT_FALSE(ParseIgnorePattern("   ", {}, p));
  EXPECT_FALSE(ParseIgnorePattern("/", {}, p));
}

// Covers how the folder, the anchor and the folder-only flag limit a match.
TEST(IgnorePattern, MatchingInsideItsFolder) {
  // Parses a line that must be valid and returns the pattern, with the top folder as default.
  auto pat = [](const char* line, std::vector<std::string> folder = {}) {
    IgnorePattern p;
    EXPECT_TRUE(ParseIgnorePattern(line, folder, p));
    return p;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(MatchIgnore(pat("*.log"), V{"a", "b", "x.log"}, false), IgnoreMatch::Exclude);
  EXPECT_EQ(MatchIgnore(pat("!x.log"), V{"x.log"}, false), IgnoreMatch::Include);
  EXPECT_EQ(MatchIgnore(pat("build/"), V{"src", "build"}, true), IgnoreMatch::Exclude);
  // Same path as above, but as a file.
  EXPECT_EQ(MatchIgnore(pat("build/"), V{"src", "build"}, false), IgnoreMatch::None);
  EXPECT_EQ(MatchIgnore(pat("/root.txt"), V{"root.txt"}, false), IgnoreMatch::Exclude);
  // The anchor ties the name to the top, so a deeper one is missed.
  EXPECT_EQ(MatchIgnore(pat("/root.txt"), V{"d", "root.txt"}, false), IgnoreMatch::None);
  EXPECT_EQ(MatchIgnore(pat("doc/*.md", {"sub"}), V{"sub", "doc", "a.md"}, false),
            IgnoreMatch::Exclude);
  // The glob would fit, but the path lies outside "sub".
  EXPECT_EQ(MatchIgnore(pat("doc/*.md", {"sub"}), V{"doc", "a.md"}, false), IgnoreMatch::None);
  EXPECT_EQ(MatchIgnore(pat("*.tmp", {"sub"}), V{"other", "x.tmp"}, false), IgnoreMatch::None);
  EXPECT_EQ(MatchIgnore(pat("*.tmp", {"sub"}), V{"sub"}, true), IgnoreMatch::None);  // not inside
  // The escaped space kept by the parser matches a real one.
  EXPECT_EQ(MatchIgnore(pat("trail\\ "), V{"trail "}, false), IgnoreMatch::Exclude);
}

}  // namespace
}  // namespace orvane::git
