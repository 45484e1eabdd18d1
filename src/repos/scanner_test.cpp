/*
 * Runs the scanner over prepared repositories and compares its records with known answers. The
 * cases cover ranking and the cap, the fields of one full read, cancellation and unreadable roots,
 * the default limits, and that a scan leaves files and modification times as they were. Most go
 * through Scanner::Scan; the field test calls readRepo and commitTime directly, without discovery
 * or ranking.
 */
#include "repos/scanner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "base/time.h"
#include "repos/dirty_fixtures_test.h"
#include "repos/path_internal.h"
#include "repos/scanner_internal.h"

namespace orvane::repos {
namespace {

using test::dirtyFixture;
namespace fs = std::filesystem;

// Reduces a result to its names in order, so that one comparison checks both selection and
// ranking.
std::vector<std::string> names(const std::vector<Repo>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.Name);
  return out;
}

TEST(Scan, RanksByHeadCommitNewestFirstAndKeepsTheCap) {
  Scanner s = NewScanner({{dirtyFixture("ranked"), 1}});
  auto all = s.Scan(base::Context::Background());
  ASSERT_TRUE(all.ok()) << all.error().Message();
  // b is newest; a and d share a time and keep their order; e has no commit and comes last.
  EXPECT_EQ(names(*all), (std::vector<std::string>{"b", "a", "d", "c", "e"}));

  // The cap applies after sorting, so the three newest of the five remain, not the first three
  // discovered.
  s.Limits.Repos = 3;
  auto capped = s.Scan(base::Context::Background());
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(names(*capped), (std::vector<std::string>{"b", "a", "d"}));

  // With no commit, the head hash, commit message, commit time and unpushed count stay unset and
  // their keys are missing from the JSON below. Branch, remote and dirty count do not depend on a
  // commit.
  const Repo& e = all->back();
  EXPECT_EQ(e.Path, joinPath(dirtyFixture("ranked"), "e"));
  EXPECT_EQ(e.Branch, "main");
  EXPECT_TRUE(e.HasRemote);
  EXPECT_EQ(e.GitHub, "owner/e");
  EXPECT_EQ(e.Dirty, 1);
  EXPECT_EQ(base::json::Dump(ToJSON(e)), "{\"path\":" + base::json::Dump(e.Path) +
                                             ",\"name\":\"e\",\"branch\":\"main\",\"has_remote\":"
                                             "true,\"github\":\"owner/e\",\"dirty\":1,"
                                             "\"claude_branches\":0,\"claude_made\":false}");
}

TEST(Scan, ReadsEveryFieldOfAWorkingCopy) {
  auto want = test::answers("../dirty-fixtures/full");
  std::string dir = dirtyFixture("full");
  auto r = readRepo(base::Context::Background(), dir, Limits{});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Path, dir);
  EXPECT_EQ(r->Name, "full");
  EXPECT_EQ(r->Branch, "main");
  EXPECT_EQ(r->HeadSHA, want["head"]);
  EXPECT_EQ(r->LastCommitMessage, want["subject"]);
  EXPECT_EQ(r->LastCommitAt, base::FormatUnixUTC(std::stoll(want["committed"])));
  EXPECT_TRUE(r->HasRemote);
  EXPECT_EQ(r->GitHub, "owner/full");
  EXPECT_EQ(r->Unpushed, std::stoll(want["unpushed"]));
  EXPECT_EQ(r->Dirty, test::gitCount("full"));
  EXPECT_EQ(r->ClaudeBranches, 1);
  EXPECT_TRUE(r->ClaudeMade);
  // The ranking read must agree with the full read on the time of the same head commit.
  EXPECT_EQ(commitTime(dir), std::stoll(want["committed"]));

  // This folder does not open as a working copy, so both reads return an absent value rather than
  // an empty record.
  EXPECT_FALSE(readRepo(base::Context::Background(), dirtyFixture("home"), Limits{}).has_value());
  EXPECT_FALSE(commitTime(dirtyFixture("home")).has_value());
}

TEST(Scan, EndsWithTheCancellationOrWhenNoRootCanBeRead) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled before the scan starts, so Scan must return the cancellation's error and not a
  // partial or empty list.
  cancel();
  auto r = NewScanner({{dirtyFixture("ranked"), 1}}).Scan(ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(base::ErrorKind::Cancelled));

  auto none = NewScanner({{dirtyFixture("no-such-folder"), 1}}).Scan(base::Context::Background());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "repos: none of the folders to search could be read");

  // Nothing is scanned here; the root only serves to build a Scanner whose default limits can be
  // read.
  Scanner s = NewScanner({{"a", 1}});
  EXPECT_EQ(s.Limits.Repos, 200);
  EXPECT_EQ(s.Limits.Folders, 300000);
  EXPECT_EQ(s.Limits.Commits, 20000);
  EXPECT_EQ(s.Limits.DirtyEntries, 50000);
  EXPECT_EQ(s.Limits.DirtyReads, 2000);
  EXPECT_EQ(s.Limits.ReadSize, 5242880);
  EXPECT_EQ(s.Limits.RecentCommits, 100);
}

// Every file and folder below root: its bytes (files) and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(
    const std::string& root) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
  for (const auto& e : fs::recursive_directory_iterator(test::toPath(root))) {
    std::string p = test::fromPath(e.path());
    // With an error code, a failed time lookup does not throw but yields a fixed minimum value,
    // which compares equal in both snapshots.
    std::error_code ec;
    auto t = fs::last_write_time(e.path(), ec);
    // Folders get an empty text, so only their time is compared. A file created or removed inside
    // one would usually change that time too.
    out[p] = {e.is_regular_file() ? test::readText(p) : std::string(), t};
  }
  return out;
}

TEST(Scan, WritesNothing) {
  // Racy entries, files with new times, conflicts: git's own status would rewrite these
  // indexes.
  std::string root = dirtyFixture("");
  auto before = snapshot(root);
  // Guards against a pass on a nearly empty tree, where comparing the snapshots would prove
  // little. The repository count below does the same for the scan.
  ASSERT_GT(before.size(), 100u);
  auto r = NewScanner({{root, 2}}).Scan(base::Context::Background());
  ASSERT_TRUE(r.ok());
  EXPECT_GE(r->size(), 20u);
  auto after = snapshot(root);
  // Equal sizes, together with finding each earlier path again in the loop, prove that no entry
  // was added or removed.
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [path, was] : before) {
    auto it = after.find(path);
    ASSERT_NE(it, after.end()) << path;
    EXPECT_EQ(it->second.first, was.first) << path;
    EXPECT_TRUE(it->second.second == was.second) << path;
  }
}

}  // namespace
}  // namespace orvane::repos
