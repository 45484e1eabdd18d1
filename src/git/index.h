// The git index file ("DIRC", versions 2 to 4), decoded read-only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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

struct Index {
  uint32_t Version = 0;
  std::vector<IndexEntry> Entries;  // in the index's order
};

// Reads up to n bytes into buf; 0 at the end of the file.
using ReadFn = std::function<base::Result<size_t>(char* buf, size_t n)>;

// Decodes a whole index file read through `read` (a 64 KiB buffer); the trailing SHA-1 is
// verified. maxEntries > 0 bounds the header's entry count. Damaged input is an error.
base::Result<Index> DecodeIndex(const ReadFn& read, uint32_t maxEntries = 0);
// The same over bytes in memory.
base::Result<Index> DecodeIndex(std::string_view bytes, uint32_t maxEntries = 0);

}  // namespace orvane::git
