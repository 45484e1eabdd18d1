#include "git/packidx.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace orvane::git {

namespace {
constexpr uint64_t kHeader = 8, kFanout = 256 * 4;
constexpr uint64_t kTables = kHeader + kFanout;  // where the sorted ids begin
}  // namespace

base::Error MemorySource::ReadAt(void* dst, size_t n, uint64_t off) {
  if (off > data_.size() || n > data_.size() - off)
    return base::Error("pack index: read past the end");
  std::memcpy(dst, data_.data() + off, n);
  return {};
}

FileSource::~FileSource() = default;

base::Error FileSource::ReadAt(void* dst, size_t n, uint64_t off) {
  if (off > size_ || n > size_ - off) return base::Error("pack index: read past the end");
  auto got = f_->ReadAt(dst, n, static_cast<int64_t>(off));
  if (!got.ok()) return got.error();
  if (*got != n) return base::Error("pack index: file shrank");
  return {};
}

PromotingSource::~PromotingSource() {
  // Packs are closed and opened again as they are needed; what this one held is free again.
  if (inMemory_) *budget_ += mem_.size();
}

base::Error PromotingSource::ReadAt(void* dst, size_t n, uint64_t off) {
  if (off > size_ || n > size_ - off) return base::Error("pack index: read past the end");
  if (!inMemory_ && !tried_ && size_ <= *budget_) {
    tried_ = true;
    std::string all(static_cast<size_t>(size_), '\0');
    auto got = f_->ReadAt(all.data(), all.size(), 0);
    if (!got.ok()) return got.error();
    if (*got != all.size()) return base::Error("pack index: file shrank");
    *budget_ -= all.size();
    mem_ = std::move(all);
    inMemory_ = true;
    f_.reset();
  }
  if (inMemory_) {
    std::memcpy(dst, mem_.data() + off, n);
    return {};
  }
  auto got = f_->ReadAt(dst, n, static_cast<int64_t>(off));
  if (!got.ok()) return got.error();
  if (*got != n) return base::Error("pack index: file shrank");
  return {};
}

base::Result<PackIndex> PackIndex::Parse(std::unique_ptr<ByteSource> src, uint64_t packSize) {
  PackIndex x;
  uint64_t size = src->Size();
  if (size < kFanout + 40) return base::Error("pack index: too short");
  unsigned char head[kTables];
  if (auto err = src->ReadAt(head, std::min<uint64_t>(sizeof head, size), 0)) return err;
  // Version 1 has no header: the fan-out table comes first (its first count cannot be the
  // version 2 magic, which would mean billions of objects).
  x.v1_ = std::memcmp(head, "\377tOc", 4) != 0;
  if (!x.v1_ && base::LoadBE32(head + 4) != 2)
    return base::Error("pack index: unsupported version");
  if (!x.v1_ && size < kTables + 40) return base::Error("pack index: too short");
  const unsigned char* fan = x.v1_ ? head : head + kHeader;
  uint32_t prev = 0;
  for (int i = 0; i < 256; ++i) {
    uint32_t v = base::LoadBE32(fan + 4 * i);
    if (v < prev) return base::Error("pack index: fan-out table out of order");
    x.fanout_[i] = prev = v;
  }
  x.count_ = x.fanout_[255];
  if (x.v1_) {
    // Entries of a 4-byte offset and an id, then two checksums; nothing else.
    if (size != kFanout + uint64_t(x.count_) * 24 + 40) return base::Error("pack index: bad size");
    if (packSize < 32) return base::Error("pack: too short");
    x.packSize_ = packSize;
    x.src_ = std::move(src);
    return x;
  }
  // ids, CRCs and 32-bit offsets, then the 64-bit table, then two checksums.
  uint64_t fixed = kTables + uint64_t(x.count_) * (20 + 4 + 4) + 40;
  if (size < fixed) return base::Error("pack index: shorter than its object count");
  if ((size - fixed) % 8 != 0) return base::Error("pack index: bad size");
  x.large_ = (size - fixed) / 8;
  if (x.large_ > x.count_) return base::Error("pack index: bad size");
  // A pack holds its 12-byte header, the entries and a 20-byte checksum.
  if (packSize < 32) return base::Error("pack: too short");
  x.packSize_ = packSize;
  x.src_ = std::move(src);
  return x;
}

uint64_t PackIndex::idAt(uint32_t i) const {
  return v1_ ? kFanout + uint64_t(i) * 24 + 4 : kTables + uint64_t(i) * 20;
}

base::Result<Hash> PackIndex::IdAt(uint32_t i) {
  if (i >= count_) return base::Error("pack index: no such entry");
  unsigned char b[20];
  if (auto err = src_->ReadAt(b, 20, idAt(i))) return err;
  return Hash::FromBytes(b);
}

base::Result<uint64_t> PackIndex::OffsetAt(uint32_t i) {
  if (i >= count_) return base::Error("pack index: no such entry");
  uint64_t small = kTables + uint64_t(count_) * 24;
  const unsigned char* mem = src_->Data();
  unsigned char b[8];
  uint64_t at = v1_ ? kFanout + uint64_t(i) * 24 : small + uint64_t(i) * 4;
  if (mem) {
    std::memcpy(b, mem + at, 4);
  } else if (auto err = src_->ReadAt(b, 4, at)) {
    return err;
  }
  uint64_t off = base::LoadBE32(b);
  if (!v1_ && (off & 0x80000000u)) {
    uint64_t j = off & 0x7fffffffu;
    if (j >= large_) return base::Error("pack index: 64-bit offset out of range");
    if (auto err = src_->ReadAt(b, 8, small + uint64_t(count_) * 4 + j * 8)) return err;
    off = base::LoadBE64(b);
  }
  if (off < 12 || off >= packSize_ - 20) return base::Error("pack index: offset outside the pack");
  return off;
}

base::Result<std::optional<uint64_t>> PackIndex::Find(const Hash& id) {
  uint8_t first = id.b[0];
  uint32_t lo = first == 0 ? 0 : fanout_[first - 1];
  uint32_t hi = fanout_[first];
  if (lo >= hi) return std::optional<uint64_t>();
  const unsigned char* mem = src_->Data();
  unsigned char b[20];
  // -1, 0 or 1 as the i-th id sorts before, equal to or after id; kFailed and readErr when it
  // could not be read.
  constexpr int kFailed = 2;
  base::Error readErr;
  auto cmp = [&](uint32_t i) -> int {
    const unsigned char* p = b;
    if (mem) {
      p = mem + idAt(i);
    } else if (auto err = src_->ReadAt(b, 20, idAt(i))) {
      readErr = err;
      return kFailed;
    }
    // The first eight bytes nearly always differ: compared as one number, without a call.
    const uint64_t x = base::LoadBE64(p), y = base::LoadBE64(id.b.data());
    if (x != y) return x < y ? -1 : 1;
    int c = std::memcmp(p + 8, id.b.data() + 8, 12);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };
  auto found = [&](uint32_t i) -> base::Result<std::optional<uint64_t>> {
    auto off = OffsetAt(i);
    if (!off.ok()) return off.error();
    return std::optional<uint64_t>(*off);
  };
  // Ids are uniform digests, so the id's next bytes tell about where in its bucket it lies;
  // searching outwards from there touches a few neighbouring entries where halving the whole
  // bucket would touch a dozen far apart. A bucket sorted wrongly only costs more probes.
  if (hi - lo > 8) {
    uint32_t key = uint32_t(id.b[1]) << 8 | id.b[2];
    uint32_t at = lo + static_cast<uint32_t>((uint64_t(key) * (hi - lo)) >> 16);
    int c = cmp(at);
    if (c == kFailed) return readErr;
    if (c == 0) return found(at);
    if (c < 0) {
      lo = at + 1;
      for (uint32_t step = 1; lo + step - 1 < hi; step *= 2) {
        uint32_t probe = lo + step - 1;
        c = cmp(probe);
        if (c == kFailed) return readErr;
        if (c == 0) return found(probe);
        if (c > 0) {
          hi = probe;
          break;
        }
        lo = probe + 1;
      }
    } else {
      hi = at;
      for (uint32_t step = 1; hi - lo >= step; step *= 2) {
        uint32_t probe = hi - step;
        c = cmp(probe);
        if (c == kFailed) return readErr;
        if (c == 0) return found(probe);
        if (c < 0) {
          lo = probe + 1;
          break;
        }
        hi = probe;
      }
    }
  }
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    int c = cmp(mid);
    if (c == kFailed) return readErr;
    if (c == 0) return found(mid);
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return std::optional<uint64_t>();
}

}  // namespace orvane::git
