// Counting the commits that have not reached the upstream.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "repos/commit.h"

namespace orvane::repos {

// A commit waiting in the queue (its index in paint's table) and its committer time.
struct queued {
  uint32_t node;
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

// One commit of a count: its flags (1 is reachable from HEAD, 2 from an upstream tip), how
// many queue entries wait for it (bookkeeping that keeps interesting() constant-time), its
// committer time, and where its parents come from: its position in the commit graph, or its
// index in paint's ids when the graph does not hold it (its parents then lie in paint's
// parentIds, read when it was marked).
struct flagged {
  int64_t at = 0;
  uint32_t ref = 0;
  uint32_t queued = 0;
  uint32_t parentsAt = 0;
  uint32_t parentCount = 0;
  uint8_t flags = 0;
  bool inGraph = false;
};

// Graph position -> index in paint's table: a plain table as long as the graph, in zeroed
// memory that the system hands out page by page, so that a short walk touches little of it;
// open addressing for a graph too large for that (or when the memory is not there).
class positions {
 public:
  positions() = default;
  positions(const positions&) = delete;
  positions& operator=(const positions&) = delete;
  ~positions();
  // Takes the plain table, once.
  void init(uint32_t graphCount);
  // The index for pos, or UINT32_MAX.
  uint32_t find(uint32_t pos) const;
  void put(uint32_t pos, uint32_t node);

 private:
  size_t slot(uint32_t pos) const;
  uint32_t* dense_ = nullptr;  // node + 1 by position; 0 is none
  size_t denseSize_ = 0;
  std::vector<uint64_t> slots_;  // (pos + 1) << 32 | node; 0 is empty
  size_t used_ = 0;
};

// Commit id -> index in paint's table, for the commits outside the graph: open addressing
// over ids the table does not copy (it keeps the first bytes of each id beside the index, so
// that a probe rarely looks at the id itself).
class idIndex {
 public:
  idIndex() = default;
  idIndex(const idIndex&) = delete;
  idIndex& operator=(const idIndex&) = delete;
  ~idIndex();
  // Room for n ids before it grows again.
  void reserve(size_t n);
  // The index of id, whose id idOf(index) gives, or UINT32_MAX.
  template <class IdOf>
  uint32_t find(const Hash& id, const IdOf& idOf) const {
    if (size_ == 0) return UINT32_MAX;
    const uint32_t tag = tagOf(id);
    for (size_t i = tag & (size_ - 1);; i = (i + 1) & (size_ - 1)) {
      uint64_t s = slots_[i];
      if (s == 0) return UINT32_MAX;
      if (static_cast<uint32_t>(s >> 32) == tag && idOf(static_cast<uint32_t>(s) - 1) == id)
        return static_cast<uint32_t>(s) - 1;
    }
  }
  // Adds an id that find did not hold; false when there is no memory for it.
  bool put(const Hash& id, uint32_t node);

 private:
  // Ids are uniform digests: their first bytes serve as the hash.
  static uint32_t tagOf(const Hash& id) {
    return uint32_t(id.b[0]) | uint32_t(id.b[1]) << 8 | uint32_t(id.b[2]) << 16 |
           uint32_t(id.b[3]) << 24;
  }
  bool grow(size_t size);
  uint64_t* slots_ = nullptr;  // tag << 32 | (node + 1); 0 is empty
  size_t size_ = 0;            // a power of two, or 0
  size_t used_ = 0;
};

// The state of one count.
struct paint {
  commits* cs;
  int64_t limit;
  git::CommitGraph* graph = nullptr;  // where commits it holds take their parents and times from
  int64_t loaded = 0;
  std::vector<flagged> nodes;
  std::vector<Hash> ids;        // of the commits outside the graph
  std::vector<Hash> parentIds;  // their parents, each commit's in one run
  idIndex byId;                 // commits outside the graph
  positions byPos;
  queue q;
  int64_t waiting = 0;       // queue entries whose commit lacks flag 2
  bool graphFailed = false;  // the graph could not answer: the count must be made without it
  // No upstream tip was marked: every commit reached counts, in whatever order, so commits
  // marked from now on are read without their times (which only order the queue).
  bool timeless = false;
  git::GraphCommit scratch, links;
  std::vector<Hash> scratchIds;

  // Room for the commits a count is likely to load; `whole` when it walks the whole history.
  void reserve(bool whole);
  bool mark(const Hash& id, uint8_t f);
  bool markPos(uint32_t pos, uint8_t f);
  bool interesting() const { return waiting > 0; }
  queued next();
  // Whether a tip is a commit that can be read: false for one that is absent or not a commit
  // (passed over), nullopt when it could not be read (the count gives up).
  std::optional<bool> readable(const Hash& id);
  // Marks the parents of a node taken off the queue.
  bool markParents(uint32_t node);

 private:
  bool add(uint32_t node, uint8_t f);
  bool graphTime(uint32_t pos, int64_t& at);
};

std::pair<int64_t, bool> countUnpushed(commits& cs, const std::vector<Hash>& tips, int64_t bound,
                                       const Hash& head);

}  // namespace orvane::repos
