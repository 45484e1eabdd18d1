// The object store of one ".git" folder, read through an FS view: objects by id (in its own
// objects folder and in those objects/info/alternates names), references.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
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
  size_t maxOpenPacks = 64;              // packs held open at once; the others open on demand
  size_t maxGraphMemory = 64 << 20;      // commit-graph bytes taken into memory
  int maxAlternateDepth = 5;             // nesting of objects/info/alternates, as git allows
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
  // Only the header of the object (a commit's or tag's lines up to the first empty one, or the
  // part of it asked for) into out, whose memory is reused; the rest of the object is not
  // inflated. Its type.
  base::Result<ObjectType> ReadHeader(const Hash& id, std::string& out,
                                      HeaderPart part = HeaderPart::Whole);
  // One reference by full name: the loose file first, then packed-refs.
  base::Result<Ref> Reference(const std::string& name);
  // HEAD, then the loose references under refs/ (in name order), then the packed entries that
  // have no loose file. A loose file that holds no reference is left out; any other failure
  // fails the listing as a whole.
  base::Result<std::vector<Ref>> References();
  // The commit graph beside the objects, opened on first use; nullptr when there is none or
  // it cannot be used.
  CommitGraph* Graph();
  // Releases the pack files. The store can still be used; packs are opened again on demand.
  void Close();

  const ObjectCache& Cache() const { return cache_; }

 private:
  // One pack file of an objects folder; opened when it is needed, closed again when too many
  // are open.
  struct PackSlot {
    std::string stem;  // "pack/pack-<id>", relative to the objects folder
    uint64_t idxSize = 0;
    uint32_t number = 0;  // the cache's name for the pack
    std::unique_ptr<Pack> pack;
    base::Error err;  // why it cannot be used
    uint64_t lastUse = 0;
    int inUse = 0;  // reads under way (a delta base read may open other packs meanwhile)
  };
  // An objects folder: the repository's own, or an alternate.
  struct ObjectDir {
    std::shared_ptr<FS> fs;
    std::string prefix;  // "objects/" for the repository's own folder, "" for an alternate
    int depth = 0;       // alternates followed to reach it
    bool listed = false;
    base::Error listErr;  // why the packs could not be listed
    std::vector<PackSlot> packs;
  };

  void listPacks(ObjectDir& d);
  base::Result<Pack*> openPack(ObjectDir& d, PackSlot& s);
  void loadAlternates(size_t from);
  base::Result<Object> readObject(const Hash& id, size_t limit, ReadBudget& budget);
  // Looks id up in every objects folder, its packs first; fromPack or fromLoose reads it once
  // found (fromLoose answers false when there is no such file). ErrObjectNotFound, or why it
  // could not be read, when neither did.
  base::Error locate(const Hash& id, const std::function<base::Error(Pack&, uint64_t)>& fromPack,
                     const std::function<base::Result<bool>(ObjectDir&)>& fromLoose);
  base::Result<std::optional<Object>> readLoose(ObjectDir& d, const Hash& id, size_t limit);
  base::Result<const std::vector<Ref>*> packedRefs();
  base::Error listLoose(const std::string& dir, int depth, std::vector<Ref>& out);

  std::shared_ptr<FS> fs_;
  Options opts_;
  ObjectCache cache_;
  Inflater z_;
  size_t indexBudget_ = 0;
  std::deque<ObjectDir> dirs_;  // the own folder first; empty until the first object read
  bool alternatesLoaded_ = false;
  base::Error alternatesErr_;  // why some alternate could not be used
  uint32_t nextPack_ = 0;
  size_t openPacks_ = 0;
  uint64_t useClock_ = 0;
  bool packedLoaded_ = false;
  base::Error packedErr_;
  std::vector<Ref> packed_;
  bool graphLoaded_ = false;
  std::unique_ptr<CommitGraph> graph_;
};

}  // namespace orvane::git
