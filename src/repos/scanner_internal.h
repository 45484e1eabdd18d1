// The two reads of a working copy the scanner makes, open to its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/context.h"
#include "repos/repo.h"
#include "repos/scanner.h"

namespace orvane::repos {

// The quick look of the ranking pass: the committer time of the commit HEAD names (kZeroTime
// when there is none or it cannot be read); absent when the folder does not open.
std::optional<int64_t> commitTime(const std::string& folder);
// The full read of one working copy; absent when it does not open.
std::optional<Repo> readRepo(const base::Context& ctx, const std::string& folder,
                             const repos::Limits& limits);

}  // namespace orvane::repos
