#include "repos/discover.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "repos/fixtures_test.h"
#include "repos/path_internal.h"

namespace orvane::repos {
namespace {

using test::TempDir;
using Folders = std::vector<std::string>;

// A folder that the walk takes for a working copy: .git/HEAD, nothing more.
void repoAt(const TempDir& t, const std::string& rel) {
  test::writeIn(t, rel + "/.git/HEAD", "ref: refs/heads/main\n");
}
void folderAt(const TempDir& t, const std::string& rel) {
  std::filesystem::create_directories(test::toPath(t.Join(rel)));
}

// The found folders relative to t, with "/" between parts.
Folders rel(const TempDir& t, const Folders& found) {
  Folders out;
  for (std::string f : found) {
    f = f.substr(t.Str().size() + (f.size() > t.Str().size() ? 1 : 0));
    for (char& c : f) {
      if (c == '\\') c = '/';
    }
    out.push_back(f);
  }
  return out;
}

Folders find(const TempDir& t, const std::vector<Root>& roots, int64_t bound = 0) {
  auto r = discover(base::Context::Background(), roots, bound);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? rel(t, r->folders) : Folders{};
}

TEST(Discover, FindsWorkingCopiesDownToTheDepthInNameOrder) {
  TempDir t;
  repoAt(t, "b/one");
  repoAt(t, "a/two");
  repoAt(t, "a/B");
  repoAt(t, "l1/l2/l3/at4");
  repoAt(t, "l1/l2/l3/l4/at5");
  repoAt(t, "a/two/inside");      // inside a working copy: never searched
  repoAt(t, "node_modules/pkg");  // the skip list, at any level
  repoAt(t, "b/Node_Modules/pkg");
  repoAt(t, "b/.cache/x");
  repoAt(t, "$Recycle.Bin/x");
  repoAt(t, "b/AppData/x");
  repoAt(t, "gitfile/sub/found");  // a ".git" file makes no working copy; the walk goes on
  test::writeIn(t, "gitfile/.git", "gitdir: elsewhere\n");
  folderAt(t, "nohead/.git");
  repoAt(t, "nohead/sub/found");
  test::writeIn(t, "bare/HEAD", "ref: refs/heads/main\n");  // a bare repository is no working copy
  folderAt(t, "bare/objects");
  folderAt(t, "bare/refs");
  test::writeIn(t, "headdir/.git/HEAD/x", "");  // HEAD must be a file
  EXPECT_EQ(find(t, {{t.Str(), 4}}), (Folders{"a/B", "a/two", "b/one", "gitfile/sub/found",
                                              "l1/l2/l3/at4", "nohead/sub/found"}));
  EXPECT_EQ(find(t, {{t.Str(), 3}}),
            (Folders{"a/B", "a/two", "b/one", "gitfile/sub/found", "nohead/sub/found"}));
}

TEST(Discover, RootsAreSearchedOnceEachWithTheirOwnDepth) {
  TempDir t;
  repoAt(t, "home/p/q/deep");
  repoAt(t, "top");
  repoAt(t, ".hidden/x");
  std::string home = t.Join("home");
  // The home folder is a root of its own: the drive's walk passes it over, and a second root
  // that differs only in spelling is dropped (the first keeps its depth).
  EXPECT_EQ(find(t, {{home, 3}, {t.Str(), 4}, {home + "/./", 0}}),
            (Folders{"home/p/q/deep", "top"}));
  EXPECT_EQ(find(t, {{home + "/", 1}, {home, 3}}), Folders{});
  // A root's own name is not tested against the skip list; a root that is a working copy is
  // reported and not entered.
  EXPECT_EQ(find(t, {{t.Join(".hidden"), 1}}), Folders{".hidden/x"});
  repoAt(t, "top/below");
  EXPECT_EQ(find(t, {{t.Join("top"), 5}}), Folders{"top"});
  EXPECT_EQ(find(t, {{t.Join("top"), 0}}), Folders{"top"});
}

TEST(Discover, FolderBoundStopsEveryRoot) {
  TempDir t;
  repoAt(t, "first/a");
  repoAt(t, "first/b");
  repoAt(t, "first/c");
  repoAt(t, "second/d");
  // first, a, b: three folders; the fourth (c) passes the bound.
  auto r = discover(base::Context::Background(), {{t.Join("first"), 2}, {t.Join("second"), 2}}, 3);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(rel(t, r->folders), (Folders{"first/a", "first/b"}));
  EXPECT_EQ(r->visited, 4);
  EXPECT_EQ(find(t, {{t.Join("first"), 2}, {t.Join("second"), 2}}, 0),
            (Folders{"first/a", "first/b", "first/c", "second/d"}));
}

TEST(Discover, MountsThatAreNoDiskAreNeverEntered) {
  TempDir t;
  repoAt(t, "home/a");
  repoAt(t, "proc/1/b");
  repoAt(t, "net/c");
  std::unordered_set<std::string> skip{pathKey(t.Join("proc")), pathKey(t.Join("net"))};
  auto r = discover(base::Context::Background(), {{t.Str(), 4}}, 0, skip);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(rel(t, r->folders), (Folders{"home/a"}));
  // A root is searched even where it is such a mount: the user chose it.
  auto net = discover(base::Context::Background(), {{t.Join("net"), 2}}, 0, skip);
  ASSERT_TRUE(net.ok());
  EXPECT_EQ(rel(t, net->folders), (Folders{"net/c"}));
}

TEST(Discover, FailsOnlyWhenNoRootCanBeRead) {
  TempDir t;
  test::writeIn(t, "file", "x");
  for (const auto& roots :
       {std::vector<Root>{},
        std::vector<Root>{{t.Join("missing"), 3}, {t.Join("file"), 3}, {"", 3}}}) {
    auto r = discover(base::Context::Background(), roots, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "repos: none of the folders to search could be read");
  }
  folderAt(t, "empty");
  EXPECT_EQ(find(t, {{t.Join("missing"), 3}, {t.Join("empty"), 3}}), Folders{});

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto r = discover(ctx, {{t.Str(), 3}}, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(base::ErrorKind::Cancelled));
}

TEST(Discover, SkipListAndPathKeys) {
  for (const char* name :
       {".git", ".cache", "$Recycle.Bin", "Windows", "PROGRAM FILES", "Program Files (x86)",
        "ProgramData", "System Volume Information", "Recovery", "PerfLogs", "MSOCache", "AppData",
        "node_modules", "Node_Modules"}) {
    EXPECT_TRUE(skipped(name)) << name;
  }
  for (const char* name : {"src", "windows2", "Programs", "a.git", "app data", ""})
    EXPECT_FALSE(skipped(name)) << name;

  if (kWindowsPaths) {
    EXPECT_EQ(pathKey("C:\\Users\\Ada\\"), pathKey("c:/users/ada"));
    EXPECT_EQ(pathKey("C:\\Users\\Ada\\x\\..\\.\\"), pathKey("C:\\USERS\\ADA"));
    EXPECT_EQ(pathKey("C:\\"), pathKey("c:\\"));
    EXPECT_EQ(pathKey("C:\\Ärger\\Ωmega"), pathKey("c:\\äRGER\\ωMEGA"));
    // The file system's ordinal casing, not a language's: these are letters of their own.
    EXPECT_NE(pathKey("C:\\\u0130"), pathKey("C:\\I"));  // İ
    EXPECT_NE(pathKey("C:\\\u212A"), pathKey("C:\\k"));  // the Kelvin sign
  } else {
    EXPECT_EQ(pathKey("/home/ada/x/../"), "/home/ada");
    EXPECT_NE(pathKey("/home/Ada"), pathKey("/home/ada"));
  }
}

}  // namespace
}  // namespace orvane::repos
