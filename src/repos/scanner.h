// The project scanner: which folders are searched, the bounds of one scan, and the scan itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "repos/repo.h"

namespace orvane::repos {

// One folder to search. Path itself is level 0; a folder at level Depth is still tested for
// being a working copy, but its contents are not listed.
struct Root {
  std::string Path;
  int64_t Depth = 0;
  friend bool operator==(const Root&, const Root&) = default;
};

// The bounds of one scan. For Repos, Folders, Commits, DirtyEntries and DirtyReads a value of
// 0 or less means no bound; ReadSize and RecentCommits are used as they stand.
struct Limits {
  int64_t Repos = 200;
  int64_t Folders = 300000;
  int64_t Commits = 20000;
  int64_t DirtyEntries = 50000;
  int64_t DirtyReads = 2000;
  int64_t ReadSize = 5242880;
  int64_t RecentCommits = 100;
};

// "bound > 0 and count > bound": the one form every bound test takes.
inline bool passed(int64_t bound, int64_t count) { return bound > 0 && count > bound; }

struct Scanner {
  std::vector<Root> Roots;
  repos::Limits Limits;

  // The working copies found below the roots, the most recently committed first. Fails only
  // when no root could be examined, or with the cancellation's error.
  base::Result<std::vector<Repo>> Scan(const base::Context& ctx) const;

 private:
  base::Result<std::vector<Repo>> scanRoots(const base::Context& ctx) const;
};

Scanner NewScanner(std::vector<Root> roots);

// The home folder with depth 6, then every local drive's root with depth 4.
std::vector<Root> DefaultRoots();

}  // namespace orvane::repos
