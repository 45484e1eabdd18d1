// Commit objects: reading them by id (with a cache and the shallow boundary) and parsing them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.h"
#include "git/commitgraph.h"
#include "git/hash.h"
#include "git/storage.h"

namespace orvane::repos {

using Hash = git::Hash;
using HashSet = std::unordered_set<Hash, git::HashHasher>;

// Times are Unix seconds, UTC. The zero time (no usable time) is the first instant of year 1,
// which sorts before every real commit.
inline constexpr int64_t kZeroTime = -62135596800;
inline bool isZeroTime(int64_t t) { return t == kZeroTime; }

struct commit {
  std::vector<Hash> parents;
  std::string authorName;
  int64_t committed = kZeroTime;
  std::string message;
};

// Bytes of one commit object that are read; the rest of a larger one is not.
inline constexpr size_t kCommitReadLimit = 1 << 20;

// The commit reader of one opened working copy.
class commits {
 public:
  commits(git::Storage* st, std::optional<HashSet> shallow)
      : st_(st), shallow_(std::move(shallow)) {}

  // The parsed commit; stays valid as long as this reader.
  base::Result<const commit*> get(const Hash& id);
  // What a walk needs of a commit, from the lines before its message alone (the rest is never
  // inflated): its parents, appended to `parents`, and, when `timed`, its committer time (the
  // zero time otherwise: reading stops after the parents). Nothing is kept: the walk keeps what
  // it needs. A commit read in full by get is answered from there.
  base::Result<int64_t> links(const Hash& id, std::vector<Hash>& parents, bool timed = true);
  size_t cached() const { return cache_.size(); }

  // The commit graph a walk may take parents and times from, or nullptr. A shallow clone has
  // none: the graph knows nothing of its boundary (git ignores it there too).
  git::CommitGraph* graph();
  // After the graph failed a walk: the rest of this reader's walks read objects.
  void dropGraph() { graphOff_ = true; }

 private:
  git::Storage* st_;
  std::optional<HashSet> shallow_;
  bool graphOff_ = false;
  std::unordered_map<Hash, commit, git::HashHasher> cache_;
  std::string buf_;  // the last header read; its memory serves the next
};

const base::Error& errNotACommit();

commit parseCommit(std::string_view bytes);
// Only the parents and the committer time of a commit's header (as parseCommit reads them).
commit parseCommitHeader(std::string_view bytes);
// The same, the parents appended to `parents`; the committer time.
int64_t parseLinks(std::string_view bytes, std::vector<Hash>& parents);
// (name, time) from "name <e-mail> seconds zone".
std::pair<std::string, int64_t> parseSignature(std::string_view text);
std::optional<Hash> parseHash(std::string_view text);
// The first non-empty line of a message, valid UTF-8, at most 200 characters.
std::string firstLine(std::string_view message);

}  // namespace orvane::repos
