/*
 * Feeds small config texts to ParseConfig and checks the values, the merging of sections and the
 * refusal of malformed input. Accepted texts are checked through the same lookups callers use,
 * Section, Subsection and Option, and in places through the vectors themselves.
 */
#include "git/config.h"

#include <gtest/gtest.h>

namespace orvane::git {
namespace {

// Every text sets k in section a, whatever the case it is spelled in, so one lookup serves the
// whole table.
TEST(Config, ValuesAsGitReadsThem) {
  struct {
    const char* text;
    const char* value;  // of a.k
  } cases[] = {
      {"[a]\nk = v", "v"},
      {"[a]\n\tk=v  \n", "v"},
      {"[a]\nk = two  words\there", "two  words here"},
      {"[a]\nk = \"  quoted  \"", "  quoted  "},
      {"[a]\nk = x\" # not a comment \"y", "x # not a comment y"},
      {"[a]\nk = v # comment", "v"},
      {"[a]\nk = v; comment", "v"},
      {"[a]\nk = a\\tb\\nc\\\\d\\\"e", "a\tb\nc\\d\"e"},
      {"[a]\nk = one \\\n  two", "one   two"},
      {"[a]\nk = \"split \\\nline\"", "split line"},
      {"[a]\r\nk = crlf\r\n", "crlf"},
      {"[a]\nk", ""},
      {"[a]\nk =", ""},
      {"[a] k = same line", "same line"},
      {"\xEF\xBB\xBF[a]\nk = bom", "bom"},
      {"[A]\nK = v1\n[a]\nk = v2", "v2"},  // sections merged, last value wins
      {"; comment\n# another\n[a]\n  ; indented comment\nk = v", "v"},
  };
  for (const auto& c : cases) {
    auto cfg = ParseConfig(c.text);
    ASSERT_TRUE(cfg.ok()) << c.text << ": " << cfg.error().Message();
    const auto* sec = cfg->Section("a");
    ASSERT_NE(sec, nullptr) << c.text;
    EXPECT_EQ(sec->Option("k"), c.value) << c.text;
  }
}

TEST(Config, SubsectionsMergeByExactName) {
  auto cfg = ParseConfig(
      "[remote \"origin\"]\n\turl = one\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
      "[Remote \"Origin\"]\n\turl = other-case\n"
      "[remote \"origin\"]\n\turl = two\n"
      "[remote \"with \\\"quote\\\" and \\\\ \\x\"]\n\turl = esc\n"
      "[branch.Legacy]\n\tremote = old\n"
      "[include]\n\tpath = ../elsewhere\n"
      "[core]\n\tignorecase\n");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  const auto* remote = cfg->Section("REMOTE");
  ASSERT_NE(remote, nullptr);
  // Four headers, three subsections: the two "origin" blocks merge, while "Origin" differs in case
  // and stays apart.
  ASSERT_EQ(remote->subsections.size(), 3u);
  EXPECT_EQ(remote->subsections[0].name, "origin");
  // url and fetch from the first block, then url from the second; both url entries are kept, and
  // the lookup below picks the last.
  EXPECT_EQ(remote->subsections[0].options.size(), 3u);
  EXPECT_EQ(remote->Subsection("origin")->Option("URL"), "two");
  EXPECT_EQ(remote->Subsection("Origin")->Option("url"), "other-case");
  EXPECT_EQ(remote->subsections[2].name, "with \"quote\" and \\ x");
  // The dotted spelling lower-cases the subsection, so "Legacy" is found only as "legacy".
  EXPECT_EQ(cfg->Section("branch")->Subsection("legacy")->Option("remote"), "old");
  EXPECT_EQ(cfg->Section("include")->Option("path"), "../elsewhere");
  // Read from the vector, because Option() gives an empty string both for a key without "=" and
  // for a missing one.
  const auto& flag = cfg->Section("core")->options.at(0);
  EXPECT_EQ(flag.key, "ignorecase");
  EXPECT_FALSE(flag.hasValue);
  EXPECT_EQ(cfg->Section("nothing"), nullptr);
}

// Each text breaks one rule, such as an unclosed quote or header, an option outside a section, an
// unknown escape or a character not allowed in a name.
TEST(Config, MalformedTextIsAnError) {
  for (const char* bad : {
           "[a]\nk = \"unterminated",
           "[a]\nk = \"unterminated\nnext = line",
           "k = before any section",
           "[a\nk = v",
           "[]\nk = v",
           "[a \"sub]\n",
           "[a \"sub\"\n",
           "[a \"sub\"x]\n",
           "[a b]\n",
           "[a]\nk = bad \\q escape",
           "[a]\n1k = v",
           "[a]\nk v",
           "[a]\nk_x = v",
           "[se$ction]\n",
       }) {
    EXPECT_FALSE(ParseConfig(bad).ok()) << bad;
  }
  auto err = ParseConfig("[a]\nk = 1\nj = \"open");
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.error().Message().find("line 3"), std::string::npos) << err.error().Message();
}

}  // namespace
}  // namespace orvane::git
