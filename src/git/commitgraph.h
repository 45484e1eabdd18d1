// The commit-graph files git writes beside the objects (objects/info/commit-graph, or a chain of
// layers in objects/info/commit-graphs): every commit's parents and committer time, so that a
// walk through history inflates no objects. Every offset, count and position is checked; a
// graph that does not hold together is refused and the caller reads the objects instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "git/fs.h"
#include "git/hash.h"

namespace orvane::git {

struct GraphOptions {
  size_t memoryBudget = 64 << 20;  // graph bytes taken into memory, all layers together
  size_t maxLayers = 64;           // layers of a chain used (git merges them long before)
};

// Positions are numbered across all layers, lowest layer first; the file format keeps the
// values from 0x70000000 up for its markers.
inline constexpr uint32_t kGraphMaxCommits = 0x70000000;
// A commit object of at most 1 MiB (what the commit reader reads) holds no more parent lines.
inline constexpr size_t kGraphMaxParents = (1 << 20) / 48;

struct GraphCommit {
  int64_t time = 0;               // the committer time, Unix seconds (34 bits in the file)
  std::vector<uint32_t> parents;  // positions, in the commit's order
};

class CommitGraph {
 public:
  ~CommitGraph();
  CommitGraph(const CommitGraph&) = delete;
  CommitGraph& operator=(const CommitGraph&) = delete;

  // The graph of the object store that fs views (a ".git" folder): the single file, else the
  // chain. nullptr when there is neither; an error when one is there but unusable. Of a
  // chain, the layers up to the first one that is missing or does not fit are used, as git
  // does.
  static base::Result<std::unique_ptr<CommitGraph>> Open(FS& fs, const GraphOptions& opts = {});

  uint32_t Count() const { return count_; }
  size_t Layers() const { return layers_.size(); }
  // The position of a commit; std::nullopt when the graph does not hold it.
  base::Result<std::optional<uint32_t>> Find(const Hash& id);
  base::Result<Hash> IdAt(uint32_t pos);
  // The commit's parents and committer time. Fills out (its vector is reused).
  base::Error Read(uint32_t pos, GraphCommit& out);

  struct Layer;

 private:
  CommitGraph() = default;
  Layer* layerOf(uint32_t pos);

  std::vector<std::unique_ptr<Layer>> layers_;  // lowest first
  uint32_t count_ = 0;
  size_t budget_ = 0;  // bytes that may still be taken into memory
};

}  // namespace orvane::git
