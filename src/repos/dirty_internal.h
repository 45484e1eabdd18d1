// The parts of the change count that its platform files and tests share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/scoped_handle.h"
#include "git/index.h"
#include "repos/fs_internal.h"
#include "repos/ignore_internal.h"
#include "repos/dirty.h"
#include "repos/scanner.h"

namespace orvane::repos {

inline constexpr uint32_t kModeSubmodule = 0xE000;

struct indexFile {
  git::Index index;
  int64_t mtime = 0;     // whole seconds; kZeroTime when there is no index file
  uint32_t mtimeNs = 0;  // the fraction, in nanoseconds; 0 where the file system keeps none
};

// The index at path: an empty one (with the zero time) when the file does not exist; absent
// when it cannot be read or decoded, or its header names more than `largest` entries (> 0).
std::optional<indexFile> readIndex(const std::string& path, int64_t largest);

// One entry of a folder listing for the count. Its information carries no name: the names
// of one listing are kept together, each ended by a zero byte, which spares an allocation per
// entry.
struct listed {
  uint32_t nameAt = 0;
  uint32_t nameLen = 0;
  // Whether info holds the size and time; otherwise only the kind bits and attributes (all
  // that isRealDir and an untracked name need), until countFolder::complete fills them in.
  bool full = false;
  FileInfo info;
};

// A folder open for the count. On Linux it keeps the folder's descriptor, so that entries are
// looked up and sub-folders opened relative to it rather than through their whole path again;
// on Windows the listing already carries every entry's information. Platform code.
class countFolder {
 public:
  countFolder() = default;
  countFolder(const countFolder&) = delete;
  countFolder& operator=(const countFolder&) = delete;

  // The folder at path (the top of the walk).
  base::Error open(const std::string& path);
  // The sub-folder `name` of an open folder; path is its whole path.
  base::Error open(const countFolder& parent, const char* name, const std::string& path);
  // The entries in the system's order, their names stored in `names`; entries whose kind
  // cannot be told are left out.
  base::Error list(std::vector<listed>& out, std::string& names) const;
  // Fills in the size and time of an entry listed without them; false when the entry can no
  // longer be looked up.
  bool complete(listed& e, const char* name) const;

 private:
  std::string path_;
  base::ScopedFD fd_;
};

struct tracked {
  const git::IndexEntry* e = nullptr;
  bool seen = false;
};

// The tracked entries by key. The walk meets files in the index's own order (a folder's
// listing is sorted as git sorts paths), so a look-up first moves on from the last one: memory
// is read in order and most look-ups cost a comparison or two. Keys in ascending order (as git
// writes them) need nothing more: a look-up out of order searches them by halves. Keys out of
// order (lower-cased ones, or a damaged index) are found through a hash table.
class trackedTable {
 public:
  // keys[i] is the key of index entry i; the views must outlive the table.
  void reset(std::vector<std::string_view> keys);
  bool sorted() const { return slots_.empty(); }
  // The first position whose key is not less than key; sorted keys only.
  size_t lowerBound(std::string_view key) const;
  std::string_view keyAt(size_t i) const { return keys_[i]; }
  size_t size() const { return keys_.size(); }
  // Entry i holds key i from now on (a later entry with the same key replaces an earlier one).
  void put(size_t i, const git::IndexEntry* e);
  void erase(std::string_view key);
  tracked* find(std::string_view key);
  template <class F>
  void each(F f) const {
    for (const tracked& t : byEntry_) {
      if (t.e) f(t);
    }
  }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;
  struct slot {
    uint32_t hash = 0;
    uint32_t entry = kEmpty;
  };
  slot& lookup(std::string_view key);
  std::vector<std::string_view> keys_;
  std::vector<tracked> byEntry_;  // e is null where no tracked entry holds the key
  std::vector<slot> slots_;
  size_t hint_ = 0;
};

// The state of one count.
class dirty {
 public:
  dirty(const base::Context& ctx, const Limits& limits, bool fold, bool sparse = false)
      : ctx_(ctx), limits_(limits), fold_(fold), sparse_(sparse) {}

  // Takes the entries of the index; they must outlive this object.
  void load(const indexFile& idx);
  // Counts what the folder at `path` (its parts relative to the work tree in `parts`) holds;
  // false when the count must give up.
  bool walk(const std::string& path, std::vector<std::string>& parts, bool ignored,
            const ignoreRules& rules);
  // The same for a folder already open.
  bool walk(const countFolder& dir, const std::string& path, std::vector<std::string>& parts,
            bool ignored, const ignoreRules& rules);
  // (changed, ok) for one tracked file; not ok when the read bound is passed.
  std::pair<bool, bool> compare(const git::IndexEntry& e, const std::string& path,
                                const FileInfo& info);
  // The table key of a relative path: lower-cased when folding.
  std::string key(std::string_view rel) const;
  // Conflicts, changes found by the walk and tracked entries never met.
  int64_t total() const;

  int64_t examined() const { return examined_; }
  int64_t reads() const { return reads_; }

 private:
  struct svHash {
    size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>()(s);
    }
  };
  const base::Context& ctx_;
  Limits limits_;
  bool fold_;
  bool sparse_;
  int64_t indexTime_ = 0;
  uint32_t indexNs_ = 0;
  bool indexKnown_ = false;
  // Keys point into the index's paths, or into keys_ when folding.
  std::vector<std::string> keys_;
  trackedTable tracked_;
  std::unordered_set<std::string_view, svHash> folders_;  // only when the keys are unsorted
  std::unordered_set<std::string_view, svHash> submodules_;
  std::unordered_set<std::string_view, svHash> conflicts_;
  std::unordered_set<std::string_view, svHash> skipped_;
  int64_t examined_ = 0;
  int64_t reads_ = 0;
  int64_t changes_ = 0;

  // Whether some entry other than a submodule lies inside the folder k.
  bool holdsEntries(std::string_view k);

  const std::vector<git::IndexEntry>* entries_ = nullptr;
  // The key being built for the folder being walked, and the lower-cased parts when folding.
  std::string keyBuf_;
  std::string prefixBuf_;
  std::vector<std::string> folded_;
};

}  // namespace orvane::repos
