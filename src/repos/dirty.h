// Counting the uncommitted changes of one working copy, much as git's status finds them, but
// strictly read-only (not even the index's cached file times are refreshed) and within bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/context.h"
#include "repos/scanner.h"

namespace orvane::repos {

// The number of changes: tracked files that differ from the index or are missing, conflicted
// paths (once each) and untracked files that no rule ignores (each by itself). Absent when
// the count gave up: a bound passed, something needed could not be read, or ctx ended.
// sparse: the working copy is a sparse checkout (repo::sparseCheckout), where git compares a
// skip-worktree file that is present like any tracked one.
std::optional<int64_t> countDirty(const base::Context& ctx, const std::string& workTree,
                                  const std::string& gitDir, bool fold, bool sparse,
                                  const Limits& limits);

}  // namespace orvane::repos
