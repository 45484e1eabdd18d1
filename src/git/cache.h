// A least-recently-used cache of resolved delta bases, bounded by the bytes it holds.
#pragma once

#include <cstdint>
#include <list>
#include <unordered_map>

#include "git/object.h"

namespace orvane::git {

class ObjectCache {
 public:
  explicit ObjectCache(size_t capacity) : capacity_(capacity) {}

  // pack: the pack's number in the store; off: the entry's offset in it.
  const Object* Get(uint32_t pack, uint64_t off);
  // Keeps a complete object; one larger than the whole cache is not kept.
  void Put(uint32_t pack, uint64_t off, const Object& obj);
  size_t Bytes() const { return bytes_; }
  void Clear();

 private:
  struct Key {
    uint32_t pack;
    uint64_t off;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      return std::hash<uint64_t>()(k.off * 31 + k.pack);
    }
  };
  struct Entry {
    Key key;
    Object obj;
  };
  size_t capacity_;
  size_t bytes_ = 0;
  std::list<Entry> order_;  // most recent first
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
};

}  // namespace orvane::git
