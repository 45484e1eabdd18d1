// The git index file ("DIRC", versions 2 to 4), decoded read-only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "git/hash.h"

namespace orvane::git {

struct IndexEntry {
  std::string Path;  // "/" between parts, relative to the work tree
  uint32_t Mode = 0;
  int Stage = 0;  // 0 normal, 1-3 the sides of a conflict
  bool SkipWorktree = false;
  bool IntentToAdd = false;
  uint32_t Size = 0;  // cut to 32 bits, as git records it
  uint32_t MTimeSeconds = 0;
  uint32_t MTimeNanos = 0;
  Hash ID;
};

// The "link" extension of a split index (core.splitIndex): the shared index it builds on, and
// which of the shared index's entries this file replaces or deletes.
struct SplitLink {
  Hash Shared;                    // the shared index's checksum; zero when there is none
  std::vector<uint32_t> Deleted;  // positions in the shared index, ascending
  std::vector<uint32_t> Replaced;
};

struct Index {
  uint32_t Version = 0;
  std::vector<IndexEntry> Entries;  // in the index's order
  std::optional<SplitLink> Link;    // a split index: Entries are only the changes
  Hash Checksum;                    // the trailing SHA-1, as written
};

// Reads up to n bytes into buf; 0 at the end of the file.
using ReadFn = std::function<base::Result<size_t>(char* buf, size_t n)>;

// Decodes a whole index file read through `read` (a 64 KiB buffer); the trailing SHA-1 is
// verified. maxEntries > 0 bounds the header's entry count. Damaged input is an error.
base::Result<Index> DecodeIndex(const ReadFn& read, uint32_t maxEntries = 0);
// The same over bytes in memory.
base::Result<Index> DecodeIndex(std::string_view bytes, uint32_t maxEntries = 0);

// The whole index of a split one: the shared index's entries with split's replacements and
// deletions applied and its other entries added, in git's order. The caller checks that
// shared is the index split.Link names. Inconsistent input is an error.
base::Result<Index> MergeSplitIndex(Index split, Index shared);

}  // namespace orvane::git
