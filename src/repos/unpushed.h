// Counting the commits that have not reached the upstream.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "repos/commit.h"

namespace orvane::repos {

struct queued {
  Hash h;
  int64_t at;
};

// A binary heap, newest commit first.
class queue {
 public:
  size_t Len() const { return items_.size(); }
  bool Less(size_t i, size_t j) const { return items_[i].at > items_[j].at; }
  void push(queued q);
  queued pop();

 private:
  std::vector<queued> items_;
};

// Flags of one commit: 1 is reachable from HEAD, 2 from an upstream tip; and how many queue
// entries wait for it (bookkeeping that keeps interesting() constant-time).
struct flagged {
  uint8_t flags = 0;
  uint32_t queued = 0;
};

// The state of one count.
struct paint {
  commits* cs;
  int64_t limit;
  int64_t loaded = 0;
  std::unordered_map<Hash, flagged, git::HashHasher> flags;
  queue q;
  int64_t waiting = 0;  // queue entries whose commit lacks flag 2

  bool mark(const Hash& id, uint8_t f);
  bool interesting() const { return waiting > 0; }
  queued next();
};

std::pair<int64_t, bool> countUnpushed(commits& cs, const std::vector<Hash>& tips, int64_t bound, const Hash& head);

}  // namespace orvane::repos
