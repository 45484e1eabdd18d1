#include "repos/dirty_internal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "repos/dirty_fixtures_test.h"
#include "repos/read.h"

namespace orvane::repos {
namespace {

using test::dirtyFixture;
using test::gitCount;

std::optional<int64_t> count(const std::string& name, const Limits& limits = Limits{},
                             const base::Context& ctx = base::Context::Background()) {
  std::string dir = dirtyFixture(name);
  auto r = open(dir);
  EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().Message());
  if (!r.ok()) return std::nullopt;
  (*r)->loadConfig();
  return countDirty(ctx, dir, (*r)->gitDir, (*r)->ignoreCase(), (*r)->sparseCheckout(), limits);
}

TEST(Dirty, CountsWhatGitCounts) {
  // delta: where our count differs from git's answer on purpose.
  struct {
    const char* name;
    int64_t delta;
    const char* why;
  } cases[] = {
      {"clean", 0, ""},
      {"edited", 0, ""},
      {"touched", 0, ""},
      {"untracked", 0, ""},
      {"ignored-tracked", 0, ""},
      {"git-order", 0, ""},
      {"negation", 0, ""},
      {"escaped-hash", 0, ""},
      {"bom", 0, ""},
      {"casefold-ignore", 0, ""},
      {"casefold-entry", -1,
       "git on a case-sensitive file system sees the renamed file as deleted"},
      {"casefold-order", 0, ""},
      {"racy", 0, ""},
      {"racy-nanos", 0, ""},
      {"crlf", 0, ""},
      {"big", 1, "a file over the read bound whose time changed counts, unread"},
      {"submodule", -1,
       "git lists a submodule with changes inside; its folder is not ours to walk"},
      {"nested", 0, ""},
      {"conflict", 0, ""},
      {"skip-worktree", 0, ""},  // passed over, present or not
      {"sparse", 0, ""},         // a present skip-worktree file is compared
      {"noindex", 0, ""},
      {"split", 0, ""},
      {"reserved", 0, ""},
      {"full", 0, ""},
  };
  for (const auto& c : cases) {
    auto n = count(c.name);
    ASSERT_TRUE(n.has_value()) << c.name;
    EXPECT_EQ(*n, gitCount(c.name) + c.delta) << c.name << (c.delta ? ": " : "") << c.why;
  }
}

TEST(Dirty, GivesUpPastEachBound) {
  struct {
    const char* name;
    Limits limits;
    std::optional<int64_t> want;
  } cases[] = {
      // 60,001 entries in the header.
      {"many-entries", Limits{}, std::nullopt},
      // edited: ten work-tree entries are examined.
      {"edited", Limits{.DirtyEntries = 9}, std::nullopt},
      {"edited", Limits{.DirtyEntries = 10}, 5},
      // touched: two files must be read to know that they did not change.
      {"touched", Limits{.DirtyReads = 1}, std::nullopt},
      {"touched", Limits{.DirtyReads = 2}, 0},
      // touched: a.txt holds 6 bytes, src/deep/d.txt 5; a file of exactly ReadSize is read.
      {"touched", Limits{.ReadSize = 5}, 1},
      {"touched", Limits{.ReadSize = 4}, 2},
      // racy-nanos: the fractions of a second tell that only a.txt needs its content read.
      {"racy-nanos", Limits{.DirtyReads = 1}, 1},
      // No bound at all.
      {"edited", Limits{.DirtyEntries = 0, .DirtyReads = 0}, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count(c.name, c.limits), c.want) << c.name;
  }
}

TEST(Dirty, GivesUpWhenCancelled) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_EQ(count("clean", Limits{}, ctx), std::nullopt);
}

TEST(Dirty, ReadsTheIndexHeaderAndRefusesDamage) {
  test::TempDir tmp;
  std::string good = joinPath(joinPath(dirtyFixture("clean"), ".git"), "index");
  auto idx = readIndex(good, 0);
  ASSERT_TRUE(idx.has_value());
  EXPECT_EQ(idx->index.Entries.size(), 7u);
  EXPECT_FALSE(isZeroTime(idx->mtime));
  EXPECT_FALSE(readIndex(good, 6).has_value());  // more entries than allowed
  EXPECT_TRUE(readIndex(good, 7).has_value());

  auto missing = readIndex(tmp.Join("index"), 0);
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->index.Entries.empty());
  EXPECT_TRUE(isZeroTime(missing->mtime));

  std::string bytes = test::readText(good);
  std::string flipped = bytes;
  flipped[flipped.size() / 2] ^= 1;
  std::string truncated = bytes.substr(0, 11);
  std::string badSig = "DIRX" + bytes.substr(4);
  for (const auto& [name, content] :
       {std::pair{"flipped", flipped}, {"truncated", truncated}, {"signature", badSig}}) {
    test::writeIn(tmp, name, content);
    EXPECT_FALSE(readIndex(tmp.Join(name), 0).has_value()) << name;
  }
  EXPECT_FALSE(readIndex(tmp.Str(), 0).has_value());  // a folder
}

TEST(Dirty, ASplitIndexIsReadWithItsSharedIndex) {
  // git's shared index holds 6 entries; the split one replaces one, deletes one, adds one.
  std::string gitDir = joinPath(dirtyFixture("split"), ".git");
  auto idx = readIndex(joinPath(gitDir, "index"), 0);
  ASSERT_TRUE(idx.has_value());
  std::vector<std::string> paths;
  for (const auto& e : idx->index.Entries) paths.push_back(e.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "b.txt", "docs/README.md", "e.txt",
                                             "src/deep/d.txt", "src/main.c"}));
  EXPECT_FALSE(readIndex(joinPath(gitDir, "index"), 5).has_value());  // the whole index counts

  // Without its shared index the split one says nothing: no count.
  test::TempDir tmp;
  std::filesystem::copy_file(test::toPath(joinPath(gitDir, "index")),
                             test::toPath(tmp.Join("index")));
  EXPECT_FALSE(readIndex(tmp.Join("index"), 0).has_value());
}

TEST(Dirty, CloudOnlyFilesAreJudgedBySizeAndNeverRead) {
  Limits l;
  auto ctx = base::Context::Background();
  dirty d(ctx, l, false);
  git::IndexEntry e;
  e.Size = 5;
  e.MTimeSeconds = 1600000000;
  FileInfo info;
  info.size = 5;
  info.mtime =
      std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));  // another time
  // The path does not exist: reading it would count the file as changed.
  std::string missing = joinPath(dirtyFixture("clean"), "no-such-file");
  for (uint32_t attr : {kAttrOffline, kAttrRecallOnOpen, kAttrRecallOnDataAccess}) {
    info.attributes = attr | kAttrReparsePoint;
    info.size = 5;
    EXPECT_EQ(d.compare(e, missing, info), (std::pair<bool, bool>{false, true})) << attr;
    info.size = 6;
    EXPECT_EQ(d.compare(e, missing, info), (std::pair<bool, bool>{true, true})) << attr;
  }
  EXPECT_EQ(d.reads(), 0);
  info.attributes = 0;
  info.size = 5;
  EXPECT_EQ(d.compare(e, missing, info),
            (std::pair<bool, bool>{true, true}));  // read, and unreadable
  EXPECT_EQ(d.reads(), 1);
}

TEST(Dirty, KeysFoldOnlyWhenAsked) {
  Limits l;
  auto ctx = base::Context::Background();
  EXPECT_EQ(dirty(ctx, l, false).key("Src/Main.C"), "Src/Main.C");
  EXPECT_EQ(dirty(ctx, l, true).key("Src/Main.C"), "src/main.c");
}

}  // namespace
}  // namespace orvane::repos
