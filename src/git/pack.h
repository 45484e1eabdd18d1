// Pack files: entry headers, inflation of entries, and the resolution of delta chains.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "git/cache.h"
#include "git/hash.h"
#include "git/object.h"
#include "git/packidx.h"

namespace orvane::git {

struct EntryHeader {
  ObjectType type = ObjectType::Invalid;
  uint64_t size = 0;        // inflated size of the entry's data (the delta itself for deltas)
  size_t headerLen = 0;     // bytes before the compressed data
  uint64_t baseOffset = 0;  // OfsDelta: the base entry's offset
  Hash baseId;              // RefDelta: the base object's id
};

// Decodes the header of the entry at entryOffset from its first bytes.
base::Result<EntryHeader> ParseEntryHeader(std::string_view bytes, uint64_t entryOffset);

// What a read of a pack entry may spend, shared by every link of one delta chain.
struct ReadBudget {
  uint64_t maxSize = 0;   // largest object or delta
  int chainLeft = 0;      // delta links still allowed
  uint64_t workLeft = 0;  // bytes of delta output still allowed
};

class Pack;
// Looks up a delta base that this pack does not hold.
using ExternalBase = std::function<base::Result<Object>(const Hash&, ReadBudget&)>;

class Pack {
 public:
  // idx may be absent (a pack read without its index; reference deltas then need `external`).
  Pack(std::unique_ptr<ByteSource> data, std::unique_ptr<PackIndex> idx, uint32_t number);

  // Checks the pack's header (and, with an index, that both count the same objects).
  base::Error Check();
  uint32_t Count() const { return count_; }
  PackIndex* Index() { return idx_.get(); }

  base::Result<EntryHeader> Header(uint64_t off);
  // Resolves the entry at off: the object with every delta applied; only its first `limit`
  // bytes when the object is larger (then it is not checked to its end).
  base::Result<Object> Read(uint64_t off, size_t limit, Inflater& z, ObjectCache* cache,
                            ReadBudget& budget, const ExternalBase& external);
  // The header of the object at off (a commit's or tag's lines up to the first empty one, see
  // InflateHeader, or only the part asked for) into out, reusing its memory; the rest is never
  // inflated. A delta is resolved in full first. The object's type.
  base::Result<ObjectType> ReadHeader(uint64_t off, std::string& out, Inflater& z,
                                      ObjectCache* cache, ReadBudget& budget,
                                      const ExternalBase& external,
                                      HeaderPart part = HeaderPart::Whole);
  // The compressed length of the entry at off, found by inflating it (for sequential walks).
  base::Result<uint64_t> EntryLength(uint64_t off, Inflater& z, uint64_t maxSize);

 private:
  friend class PackInput;
  base::Result<std::string_view> At(uint64_t off, size_t want);
  base::Result<std::string> inflateAt(uint64_t dataOff, uint64_t size, Inflater& z);
  base::Result<std::string> inflatePrefix(uint64_t dataOff, size_t limit, Inflater& z);

  std::unique_ptr<ByteSource> data_;
  std::unique_ptr<PackIndex> idx_;
  uint32_t number_;
  uint32_t count_ = 0;
  std::string win_;
  uint64_t winOff_ = 0;
  std::unique_ptr<char[]> prefix_;  // what header reads decode into
};

}  // namespace orvane::git
