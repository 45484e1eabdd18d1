/*
 * Pairs a recency list with a hash index of iterators into it, and keeps the byte total in step
 * with both.
 */
#include "git/cache.h"

namespace orvane::git {

const Object* ObjectCache::Get(uint32_t pack, uint64_t off) {
  auto it = index_.find(Key{pack, off});
  if (it == index_.end()) return nullptr;
  // Splicing moves the node without invalidating its iterator, so the index needs no update.
  order_.splice(order_.begin(), order_, it->second);
  return &it->second->obj;
}

void ObjectCache::Put(uint32_t pack, uint64_t off, const Object& obj) {
  if (!obj.Complete()) return;
  size_t n = obj.data->size();
  if (n > capacity_) return;
  Key k{pack, off};
  if (auto it = index_.find(k); it != index_.end()) {
    bytes_ -= it->second->obj.data->size();
    order_.erase(it->second);
    index_.erase(it);
  }
  while (bytes_ + n > capacity_ && !order_.empty()) {
    Entry& last = order_.back();
    bytes_ -= last.obj.data->size();
    // Must precede pop_back, because last.key lives in the node that it destroys.
    index_.erase(last.key);
    order_.pop_back();
  }
  order_.push_front(Entry{k, obj});
  index_.emplace(k, order_.begin());
  bytes_ += n;
}

void ObjectCache::Clear() {
  order_.clear();
  index_.clear();
  bytes_ = 0;
}

}  // namespace orvane::git
