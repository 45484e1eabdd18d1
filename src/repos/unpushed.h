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

// The state of one count: flag 1 is reachable from HEAD, flag 2 from an upstream tip.
struct paint {
  commits* cs;
  int64_t limit;
  int64_t loaded = 0;
  std::unordered_map<Hash, uint8_t, git::HashHasher> flags;
  queue q;

  bool mark(const Hash& id, uint8_t f);
  bool interesting() const { return waiting > 0; }

  // Bookkeeping that keeps interesting() constant-time: queue entries per commit, and the
  // entries whose commit lacks flag 2.
  std::unordered_map<Hash, uint32_t, git::HashHasher> inQueue;
  int64_t waiting = 0;
  void pushed(const Hash& id);
  void popped(const Hash& id);
};

std::pair<int64_t, bool> countUnpushed(commits& cs, const std::vector<Hash>& tips, int64_t bound, const Hash& head);

}  // namespace orvane::repos
