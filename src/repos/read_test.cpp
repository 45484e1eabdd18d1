#include "repos/read.h"

#include <gtest/gtest.h>

#include "repos/fixtures_test.h"
#include "repos/path_internal.h"

namespace orvane::repos {
namespace {

using test::answers;
using test::fixture;
using test::TempDir;

const std::string kId = "0123456789abcdef0123456789abcdef01234567";

TEST(Open, HeadBranchAndIdMatchGit) {
  struct {
    const char* name;
    const char* branch;  // ours: empty for a detached HEAD or one outside refs/heads/
  } cases[] = {{"loose", "main"},
               {"packed", "main"},
               {"detached", ""},
               {"remote-head", ""},
               {"unborn", "main"},
               {"shallow", "main"},
               {"merge", "main"},
               {"claude-side", "main"},
               // HEAD at an annotated tag: the head is the commit it points to.
               {"tag-head", ""},
               {"tag-detached", ""},
               {"broken-ref", "main"},
               {"idx-v1", "main"},
               {"many-packs", "main"},
               {"shared", "main"}};
  for (const auto& c : cases) {
    auto a = answers(c.name);
    auto r = open(fixture(c.name));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Message();
    EXPECT_EQ((*r)->branch, c.branch) << c.name;
    if (a["head"].empty()) {
      EXPECT_TRUE((*r)->head.IsZero()) << c.name;
    } else {
      EXPECT_EQ((*r)->head.Hex(), a["head"]) << c.name;
    }
    EXPECT_EQ((*r)->gitDir, joinPath(fixture(c.name), ".git"));
  }
}

TEST(Open, HeadContents) {
  struct {
    const char* what;
    std::string head;
    std::string error;  // empty: opens
    const char* branch;
    bool hasHead;
  } cases[] = {
      {"branch without commits", "ref: refs/heads/main\n", "", "main", false},
      {"no space after ref:", "ref:refs/heads/feature/x", "", "feature/x", true},
      {"white space around", "  ref:   refs/heads/feature/x  \n\n", "", "feature/x", true},
      {"tag", "ref: refs/tags/release", "", "", false},
      {"prefix in capitals", "REF: refs/heads/main", "HEAD is neither a ref nor a commit id", "",
       false},
      {"outside refs/", "ref: HEAD", "HEAD points outside refs/", "", false},
      {"outside refs/ by a path", "ref: ../../etc/passwd", "HEAD points outside refs/", "", false},
      {"detached, upper case", "0123456789ABCDEF0123456789ABCDEF01234567\n", "", "", true},
      {"39 digits", kId.substr(1), "HEAD is neither a ref nor a commit id", "", false},
      {"not hexadecimal", "g" + kId.substr(1), "HEAD is neither a ref nor a commit id", "", false},
      {"empty", "", "HEAD is neither a ref nor a commit id", "", false},
      {"longest allowed", "ref: refs/heads/feature/x" + std::string(4096 - 25, ' '), "",
       "feature/x", true},
      {"one byte too long", "ref: refs/heads/feature/x" + std::string(4096 - 24, ' '),
       "HEAD: larger than 4096 bytes", "", false},
  };
  for (const auto& c : cases) {
    TempDir t;
    test::writeIn(t, ".git/HEAD", c.head);
    test::writeIn(t, ".git/refs/heads/feature/x", kId + "\n");
    auto r = open(t.Str());
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().Message(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().Message();
    EXPECT_EQ((*r)->branch, c.branch) << c.what;
    EXPECT_EQ(!(*r)->head.IsZero(), c.hasHead) << c.what;
    if (c.hasHead) {
      EXPECT_EQ((*r)->head.Hex(), kId) << c.what;
    }
  }
  TempDir none;
  test::writeIn(none, ".git/config", "");
  EXPECT_FALSE(open(none.Str()).ok());
}

TEST(Open, SymbolicReferencesFollowAtMostFiveSteps) {
  for (int hops : {4, 5}) {
    TempDir t;
    test::writeIn(t, ".git/HEAD", "ref: refs/heads/r0\n");
    for (int i = 0; i < hops; ++i) {
      test::writeIn(t, ".git/refs/heads/r" + std::to_string(i),
                    "ref: refs/heads/r" + std::to_string(i + 1) + "\n");
    }
    test::writeIn(t, ".git/refs/heads/r" + std::to_string(hops), kId + "\n");
    auto r = open(t.Str());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)->branch, "r0");
    EXPECT_EQ((*r)->head.IsZero(), hops == 5) << hops;
  }
  TempDir zero;
  test::writeIn(zero, ".git/HEAD", "ref: refs/heads/main\n");
  test::writeIn(zero, ".git/refs/heads/main", std::string(40, '0') + "\n");
  auto r = open(zero.Str());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE((*r)->head.IsZero());
}

TEST(References, LooseAndPackedTablesAgree) {
  auto loose = open(fixture("loose"));
  auto packed = open(fixture("packed"));
  ASSERT_TRUE(loose.ok() && packed.ok());
  (*loose)->loadRefs();
  (*packed)->loadRefs();
  auto& l = (*loose)->refs;
  auto& p = (*packed)->refs;
  std::string moved = test::readText(fixture("packed.feature"));
  EXPECT_EQ(p.at("refs/heads/feature/x") + "\n", moved);  // the loose file beats packed-refs
  EXPECT_NE(l.at("refs/heads/feature/x"), p.at("refs/heads/feature/x"));
  l.erase("refs/heads/feature/x");
  p.erase("refs/heads/feature/x");
  EXPECT_EQ(l, p);
  EXPECT_EQ(l.count("refs/remotes/origin/HEAD"), 0u);  // symbolic: not stored
  EXPECT_EQ(l.count("HEAD"), 0u);
  EXPECT_EQ(l.count("refs/tags/v1"), 1u);
  EXPECT_EQ((*loose)->remoteRefs(), std::vector<std::string>{"refs/remotes/origin/main"});
}

TEST(References, ABrokenLooseFileIsPassedOverAsGitDoes) {
  auto r = open(fixture("broken-ref"));
  ASSERT_TRUE(r.ok());
  (*r)->loadRefs();
  std::string want;
  for (const auto& [name, id] : (*r)->refs) want += name + "\n";
  // git lists the symbolic refs/remotes/origin/HEAD too; the table keeps only ids.
  EXPECT_EQ(want, [] {
    std::string all = test::readText(fixture("broken-ref.refs"));
    size_t at = all.find("refs/remotes/origin/HEAD\n");
    return at == std::string::npos ? all : all.erase(at, 25);
  }());
  EXPECT_FALSE((*r)->refs.count("refs/heads/broken"));
}

TEST(Config, RemotesOptionsAndIgnoreCase) {
  TempDir t;
  test::writeIn(t, ".git/HEAD", "ref: refs/heads/main\n");
  test::writeIn(t, ".git/config",
                "[core]\n\tignorecase = True\n"
                "[remote \"origin\"]\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
                "[remote \"b\"]\n\turl = https://example.com/b\n"
                "[remote \"a\"]\n\turl = x\n\turl = https://github.com/owner/a\n"
                "[Remote \"b\"]\n\turl = again\n"
                "[branch \"main\"]\n\tremote = b\n\tmerge = refs/heads/main\n");
  auto r = open(t.Str());
  ASSERT_TRUE(r.ok());
  (*r)->loadConfig();
  ASSERT_TRUE((*r)->cfg.has_value());
  EXPECT_EQ((*r)->remotes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*r)->option("REMOTE", "a", "URL"), "https://github.com/owner/a");
  EXPECT_EQ((*r)->option("remote", "A", "url"), "");
  EXPECT_EQ((*r)->option("remote", "b", "url"), "again");
  EXPECT_EQ((*r)->option("branch", "main", "merge"), "refs/heads/main");
  EXPECT_EQ((*r)->option("nothing", "", "x"), "");
  EXPECT_TRUE((*r)->ignoreCase());
  EXPECT_EQ((*r)->github(), "owner/a");  // b, the branch's remote, is not on GitHub

  for (auto [text, want] : std::vector<std::pair<std::string, bool>>{{"True", true},
                                                                     {"YES", true},
                                                                     {"On", true},
                                                                     {"1", true},
                                                                     {"false", false},
                                                                     {"0", false},
                                                                     {"no", false},
                                                                     {"", false},
                                                                     {"2", false}}) {
    TempDir c;
    test::writeIn(c, ".git/HEAD", "ref: refs/heads/main\n");
    test::writeIn(c, ".git/config", "[core]\n\tignorecase = " + text + "\n");
    auto rc = open(c.Str());
    ASSERT_TRUE(rc.ok());
    (*rc)->loadConfig();
    EXPECT_EQ((*rc)->ignoreCase(), want) << text;
  }

  for (const std::string& bad : {std::string("[remote \"origin\"]\n\turl = \"unterminated\n"),
                                 "[remote \"origin\"]\n\turl = x\n" + std::string(1 << 20, '#')}) {
    TempDir c;
    test::writeIn(c, ".git/HEAD", "ref: refs/heads/main\n");
    test::writeIn(c, ".git/config", bad);
    auto rc = open(c.Str());
    ASSERT_TRUE(rc.ok());
    (*rc)->loadConfig();
    EXPECT_FALSE((*rc)->cfg.has_value());
    EXPECT_TRUE((*rc)->remotes.empty());
    EXPECT_FALSE((*rc)->ignoreCase());
    EXPECT_EQ((*rc)->github(), "");
  }
}

TEST(Remotes, BranchNamesAndGitHubProjects) {
  auto r = open(fixture("noupstream"));
  ASSERT_TRUE(r.ok());
  (*r)->loadConfig();
  (*r)->loadRefs();
  EXPECT_EQ((*r)->remotes, (std::vector<std::string>{"team", "team/x"}));
  EXPECT_EQ((*r)->remoteRefs(),
            (std::vector<std::string>{"refs/remotes/team/main", "refs/remotes/team/x/side"}));
  EXPECT_EQ((*r)->github(), "team-x/tools");
  struct {
    const char* ref;
    const char* branch;
    bool ok;
  } names[] = {{"refs/heads/claude/fix", "claude/fix", true},
               {"refs/remotes/team/x/claude/fix", "claude/fix", true},
               {"refs/remotes/team/main", "main", true},
               {"refs/remotes/other/feature/y", "feature/y", true},
               {"refs/remotes/lonely", "", false},
               {"refs/remotes/team/HEAD", "", false},
               {"refs/tags/claude/fix", "", false},
               {"refs/notes/commits", "", false},
               {"HEAD", "", false}};
  for (const auto& n : names) {
    auto [b, ok] = (*r)->branchName(n.ref);
    EXPECT_EQ(b, n.branch) << n.ref;
    EXPECT_EQ(ok, n.ok) << n.ref;
  }

  struct {
    const char* address;
    const char* want;
  } addrs[] = {
      {"git@github.com:owner/repo.git", "owner/repo"},
      {"https://github.com/owner/repo", "owner/repo"},
      {"https://www.github.com/owner/repo.git/", "owner/repo"},
      {"ssh://git@github.com:22/owner/repo.git", "owner/repo"},
      {"git+ssh://git@github.com/owner/repo", "owner/repo"},
      {"HTTPS://GITHUB.COM/Owner/Repo", "Owner/Repo"},
      {"  github.com:owner/repo  ", "owner/repo"},
      {"https://user:pass@github.com/owner/re%70o?x=1#top", "owner/repo"},
      {"git://github.com/owner/repo.git", "owner/repo"},
      {"https://github.com/owner", ""},
      {"https://github.com/owner/repo/tree/main", ""},
      {"https://gitlab.com/owner/repo", ""},
      {"ftp://github.com/owner/repo", ""},
      {"C:\\repos\\x", ""},
      {"/srv/github.com:owner/repo", ""},
      {"https://github.com:port/owner/repo", ""},
      {"https://github.com/owner/re%zzpo", ""},
      {"https://gith%75b.com/owner/repo", ""},
      {"https://github.com/own er/repo", ""},
      {"https://github.com/owner/.git", ""},
      {"https://github.com/../repo", ""},
      {"https://github.com./owner/repo", ""},
      {"github.com", ""},
      {"", ""},
  };
  for (const auto& a : addrs) EXPECT_EQ(githubName(a.address), a.want) << a.address;
  EXPECT_EQ(githubName("https://github.com/" + std::string(100, 'o') + "/r"),
            std::string(100, 'o') + "/r");
  EXPECT_EQ(githubName("https://github.com/" + std::string(101, 'o') + "/r"), "");
}

TEST(Shallow, BoundaryIdsFromTheShallowFile) {
  auto set = readShallow(joinPath(fixture("shallow"), ".git"));
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->size(), 1u);
  EXPECT_FALSE(readShallow(joinPath(fixture("loose"), ".git")).has_value());
  TempDir t;
  test::writeIn(t, "shallow", "junk\n  " + kId + "  \r\n\n" + kId.substr(1) + "\n");
  auto mixed = readShallow(t.Str());
  ASSERT_TRUE(mixed.has_value());
  ASSERT_EQ(mixed->size(), 1u);
  EXPECT_EQ(mixed->begin()->Hex(), kId);
}

}  // namespace
}  // namespace orvane::repos
