// The object store of one ".git" folder, read through an FS view: objects by id, references.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "git/cache.h"
#include "git/commitgraph.h"
#include "git/fs.h"
#include "git/hash.h"
#include "git/object.h"
#include "git/pack.h"
#include "git/refs.h"

namespace orvane::git {

struct Options {
  size_t cacheBytes = 8 << 20;           // object data kept by the cache
  uint64_t maxObjectBytes = 64 << 20;    // larger objects (and deltas) are refused
  int maxDeltaChain = 1000;              // links of one delta chain
  uint64_t maxDeltaWork = 512ull << 20;  // bytes written while resolving one object
  size_t maxRefFile = 4096;              // one loose reference file
  size_t maxPackedRefs = 64 << 20;       // the packed-refs file
  size_t maxLooseRefs = 100000;          // loose references listed
  size_t maxIndexMemory = 64 << 20;      // pack index bytes taken into memory, all packs together
  size_t maxPacks = 256;                 // pack files held open (git repacks long before)
  size_t maxGraphMemory = 64 << 20;      // commit-graph bytes taken into memory
};

// An object that no pack and no loose file holds (as opposed to one that cannot be read).
const base::Error& ErrObjectNotFound();
// A reference that neither a loose file nor packed-refs holds.
const base::Error& ErrReferenceNotFound();

// One task at a time: the scanner opens a Storage per working copy and reads it on its task.
class Storage {
 public:
  Storage(std::shared_ptr<FS> fs, Options opts = {});
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // The object with this id; only its first `limit` bytes of content when it is larger.
  base::Result<Object> ReadObject(const Hash& id, size_t limit = SIZE_MAX);
  // One reference by full name: the loose file first, then packed-refs.
  base::Result<Ref> Reference(const std::string& name);
  // HEAD, then the loose references under refs/ (in name order), then the packed entries that
  // have no loose file. Fails as a whole when any part fails.
  base::Result<std::vector<Ref>> References();
  // The commit graph beside the objects, opened on first use; nullptr when there is none or
  // it cannot be used.
  CommitGraph* Graph();
  // Releases the pack files. The store can still be used; packs are opened again on demand.
  void Close();

  const ObjectCache& Cache() const { return cache_; }

 private:
  base::Error loadPacks();
  base::Result<Object> readObject(const Hash& id, size_t limit, ReadBudget& budget);
  base::Result<std::optional<Object>> readLoose(const Hash& id, size_t limit);
  base::Result<const std::vector<Ref>*> packedRefs();
  base::Error listLoose(const std::string& dir, int depth, std::vector<Ref>& out);

  std::shared_ptr<FS> fs_;
  Options opts_;
  ObjectCache cache_;
  Inflater z_;
  bool packsLoaded_ = false;
  base::Error packsErr_;  // why some pack could not be used
  std::vector<std::unique_ptr<Pack>> packs_;
  size_t indexBudget_ = 0;
  bool packedLoaded_ = false;
  base::Error packedErr_;
  std::vector<Ref> packed_;
  bool graphLoaded_ = false;
  std::unique_ptr<CommitGraph> graph_;
};

}  // namespace orvane::git
