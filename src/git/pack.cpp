/*
 * Turns an offset inside a pack into an object, or into just the leading header lines of a commit
 * or tag. Read collects delta entries until it meets a base in the cache, in this pack or through
 * the caller's look-up, then applies them in reverse; ReadHeader avoids most of that inflation
 * when the entry is no delta. File bytes pass through one window buffer, win_, which At refills,
 * so a view from At holds only until the next call of At. That buffer and prefix_ belong to the
 * Pack, so reads of one Pack must not overlap.
 */
#include "git/pack.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "git/delta_internal.h"

namespace orvane::git {

namespace {
constexpr size_t kWindow = 64 * 1024;
constexpr size_t kPrefixCap = 4096;   // header bytes decoded straight from the window
constexpr size_t kPrefixFirst = 512;  // compressed bytes a header read wants in the window first
// No entry can begin before byte 12, and 12 + 20 = 32 bytes is the least a pack can measure.
constexpr uint64_t kPackHeader = 12, kPackTrailer = 20;
}  // namespace

// The first byte holds the type in bits 4 to 6 and the low four bits of the size; while the top
// bit is set, another byte adds seven higher bits. The bytes 0x95 0x0a give type 1 and size 5 +
// (10 << 4) = 165.
base::Result<EntryHeader> ParseEntryHeader(std::string_view b, uint64_t entryOffset) {
  EntryHeader h;
  size_t pos = 0;
  auto next = [&](unsigned char& c) {
    if (pos >= b.size()) return false;
    c = static_cast<unsigned char>(b[pos++]);
    return true;
  };
  unsigned char c;
  if (!next(c)) return base::Error("pack: entry header cut short");
  h.type = static_cast<ObjectType>((c >> 4) & 7);
  uint64_t size = c & 15;
  int shift = 4;
  while (c & 0x80) {
    if (!next(c)) return base::Error("pack: entry header cut short");
    // At shift 60 only four bits of the 64 are left, so a larger digit or a further byte would
    // lose high bits without notice.
    if (shift > 60 || (shift == 60 && (c & 0x7f) > 15))
      return base::Error("pack: entry size overflows");
    size |= uint64_t(c & 0x7f) << shift;
    shift += 7;
  }
  h.size = size;
  switch (h.type) {
    case ObjectType::Commit:
    case ObjectType::Tree:
    case ObjectType::Blob:
    case ObjectType::Tag:
      break;
    case ObjectType::OfsDelta: {
      if (!next(c)) return base::Error("pack: entry header cut short");
      uint64_t rel = c & 0x7f;
      while (c & 0x80) {
        if (!next(c)) return base::Error("pack: entry header cut short");
        if (rel >= (UINT64_MAX >> 7) - 1) return base::Error("pack: delta base offset overflows");
        // Each continuation adds one before shifting, so no distance has two encodings: one byte
        // reaches 127, and 0x80 0x00 means ((0 + 1) << 7) | 0 = 128.
        rel = ((rel + 1) << 7) | (c & 0x7f);
      }
      // Testing rel > entryOffset first keeps the subtraction from wrapping. As rel is not 0, the
      // base lies strictly before its delta, so offset deltas alone cannot form a loop.
      if (rel == 0 || rel > entryOffset || entryOffset - rel < kPackHeader)
        return base::Error("pack: delta base offset outside the pack");
      h.baseOffset = entryOffset - rel;
      break;
    }
    case ObjectType::RefDelta:
      if (b.size() - pos < 20) return base::Error("pack: entry header cut short");
      h.baseId = Hash::FromBytes(b.data() + pos);
      pos += 20;
      break;
    default:
      return base::Error(fmt::format("pack: bad entry type {}", static_cast<int>(h.type)));
  }
  h.headerLen = pos;
  return h;
}

// Reads a pack sequentially through its window.
class PackInput : public Input {
 public:
  PackInput(Pack& p, uint64_t off) : p_(p), off_(off) {}
  base::Result<std::string_view> Next() override {
    // Asking for one byte yields all that the window holds from off_ on. From offset 70000 that is
    // up to 61072 bytes, and the next call starts at 131072, an aligned window.
    auto v = p_.At(off_, 1);
    if (!v.ok()) return v.error();
    off_ += v->size();
    return *v;
  }

 private:
  Pack& p_;
  uint64_t off_;
};

Pack::Pack(std::unique_ptr<ByteSource> data, std::unique_ptr<PackIndex> idx, uint32_t number)
    : data_(std::move(data)), idx_(std::move(idx)), number_(number) {}

// Sets count_, which stays 0 until this has run. The header's numbers are big-endian.
base::Error Pack::Check() {
  uint64_t size = data_->Size();
  if (size < kPackHeader + kPackTrailer) return base::Error("pack: too short");
  unsigned char h[12];
  if (auto err = data_->ReadAt(h, sizeof h, 0)) return err;
  if (std::memcmp(h, "PACK", 4) != 0) return base::Error("pack: bad signature");
  uint32_t version = uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7];
  if (version != 2 && version != 3) return base::Error("pack: unsupported version");
  count_ = uint32_t(h[8]) << 24 | uint32_t(h[9]) << 16 | uint32_t(h[10]) << 8 | h[11];
  if (idx_ && idx_->Count() != count_)
    return base::Error("pack: index and pack disagree on the object count");
  return {};
}

// Returns a view that may be longer than want, or shorter near the end of the pack; at or past the
// end it is empty and no error.
base::Result<std::string_view> Pack::At(uint64_t off, size_t want) {
  uint64_t size = data_->Size();
  if (off >= size) return std::string_view();
  if (off >= winOff_ && off - winOff_ < win_.size() && win_.size() - (off - winOff_) >= want) {
    return std::string_view(win_).substr(static_cast<size_t>(off - winOff_));
  }
  // Windows start at aligned offsets, so that walks in either direction through the pack
  // (history is newest first in packs git writes, oldest first in fast-import's) mostly stay
  // inside the window they already hold. An entry header straddling the boundary gets a
  // window of its own.
  uint64_t start = off - off % kWindow;
  // With off 65530 and want 32, the aligned window would end at 65536, six bytes on, so the window
  // starts at 65530 instead.
  if (off + want > start + kWindow) start = off;
  size_t n = static_cast<size_t>(size - start < kWindow ? size - start : kWindow);
  win_.resize(n);
  winOff_ = start;
  if (auto err = data_->ReadAt(win_.data(), n, start)) {
    // winOff_ and the size already describe the new window; left in place, they would let a later
    // call return bytes that were never read.
    win_.clear();
    return err;
  }
  return std::string_view(win_).substr(static_cast<size_t>(off - start));
}

base::Result<EntryHeader> Pack::Header(uint64_t off) {
  if (off < kPackHeader || off >= data_->Size())
    return base::Error("pack: entry offset outside the pack");
  // 32 bytes cover the longest header accepted: ten bytes of type and size, then a 20-byte base
  // id.
  auto v = At(off, 32);
  if (!v.ok()) return v.error();
  return ParseEntryHeader(v->substr(0, 32), off);
}

// Allocates by the declared size, so callers compare it with their limit first.
base::Result<std::string> Pack::inflateAt(uint64_t dataOff, uint64_t size, Inflater& z) {
  PackInput in(*this, dataOff);
  if (auto err = z.Reset(&in)) return err;
  auto out = z.ReadExact(static_cast<size_t>(size));
  if (!out.ok()) return base::Wrap(fmt::format("pack: entry at {}", dataOff), out.error());
  return out;
}

base::Result<std::string> Pack::inflatePrefix(uint64_t dataOff, size_t limit, Inflater& z) {
  PackInput in(*this, dataOff);
  if (auto err = z.Reset(&in)) return err;
  std::string out(limit, '\0');
  auto n = z.Read(out.data(), limit);
  if (!n.ok()) return base::Wrap(fmt::format("pack: entry at {}", dataOff), n.error());
  // The caller passes a limit below the declared size, so a stream that ends sooner contradicts
  // the entry's header.
  if (*n != limit) return base::Error("pack: entry shorter than its size");
  return out;
}

base::Result<ObjectType> Pack::ReadHeader(uint64_t off, std::string& out, Inflater& z,
                                          ObjectCache* cache, ReadBudget& budget,
                                          const ExternalBase& external, HeaderPart part) {
  // What the caller keeps of bytes that hold the whole header (or the whole object).
  auto keep = [part](std::string_view b) { return b.substr(0, HeaderPartEnd(b, part)); };
  auto h = Header(off);
  if (!h.ok()) return h.error();
  if (h->type == ObjectType::OfsDelta || h->type == ObjectType::RefDelta) {
    // A delta's own bytes are copy and insert instructions, not header text, so the object must be
    // rebuilt whole; SIZE_MAX rules out a cut.
    auto obj = Read(off, SIZE_MAX, z, cache, budget, external);
    if (!obj.ok()) return obj.error();
    out.assign(keep(*obj->data));
    return obj->type;
  }
  if (h->size > budget.maxSize)
    return base::Error(fmt::format("pack: entry of {} bytes is too large", h->size));
  // Most headers end within the first few hundred bytes and their compressed bytes lie in the
  // window: they are decoded from there; the rest, and whatever that decoder cannot finish,
  // take the streaming path.
  const uint64_t dataOff = off + h->headerLen;
  // An object of 300 bytes gets a cap of 300, so a full buffer then means the whole object. An
  // empty object has a cap of 0 and goes straight to the stream.
  size_t cap = static_cast<size_t>(std::min<uint64_t>(h->size, kPrefixCap));
  if (cap > 0) {
    // What the window holds first: asking for the whole 4 KiB would move the window for every
    // entry near its end, and a walk that goes backwards through the pack would then read
    // each part of it twice. Headers that run past the window are decoded again from one that
    // holds them.
    auto in = At(dataOff, kPrefixFirst);
    if (!in.ok()) return in.error();
    if (!prefix_) prefix_ = std::make_unique<char[]>(kPrefixCap);
    PrefixStop stop = HeaderStop(part);
    PrefixRead r = InflatePrefix(*in, prefix_.get(), cap, stop);
    // A second try helps only if the first had fewer than 4096 compressed bytes. It decodes from
    // the start again, since At may have replaced the window under the old view.
    if (r.status == PrefixRead::Starved && in->size() < kPrefixCap) {
      in = At(dataOff, kPrefixCap);
      if (!in.ok()) return in.error();
      r = InflatePrefix(*in, prefix_.get(), cap, stop);
    }
    bool whole = r.status == PrefixRead::Full && cap == h->size;
    if (r.status == PrefixRead::Ended && r.produced < h->size)
      return base::Error(fmt::format("pack: entry at {}: object shorter than its size", off));
    if (r.status == PrefixRead::Stopped) {
      out.assign(prefix_.get(), r.produced);  // the stop cut it where the part ends
      return h->type;
    }
    if (r.status == PrefixRead::Ended || whole) {
      out.assign(keep(std::string_view(prefix_.get(), r.produced)));
      return h->type;
    }
  }
  PackInput in(*this, dataOff);
  if (auto err = z.Reset(&in, false)) return err;
  // InflateHeader appends, so what the caller left in out must go first; clearing it keeps its
  // memory for reuse.
  out.clear();
  if (auto err = InflateHeader(z, h->size, out, part))
    return base::Wrap(fmt::format("pack: entry at {}", off), err);
  out.resize(keep(out).size());
  return h->type;
}

base::Result<uint64_t> Pack::EntryLength(uint64_t off, Inflater& z, uint64_t maxSize) {
  auto h = Header(off);
  if (!h.ok()) return h.error();
  if (h->size > maxSize) return base::Error("pack: entry too large");
  auto data = inflateAt(off + h->headerLen, h->size, z);
  if (!data.ok()) return data.error();
  // Consumed counts from the reset in inflateAt, so it has to be read before z takes another
  // stream.
  return h->headerLen + z.Consumed();
}

// If A is a delta on B and B one on the blob C, the loop leaves A and B in chain and C in base;
// then B's delta is applied, then A's. C and B go to the cache, A does not.
base::Result<Object> Pack::Read(uint64_t off, size_t limit, Inflater& z, ObjectCache* cache,
                                ReadBudget& budget, const ExternalBase& external) {
  struct Link {
    uint64_t off;
    EntryHeader h;
  };
  std::vector<Link> chain;
  Object base;
  uint64_t cur = off;
  for (;;) {
    if (cache) {
      // Looked up at every link, so a cached base ends the walk early and spares the links below
      // it.
      if (const Object* c = cache->Get(number_, cur)) {
        base = *c;
        break;
      }
    }
    auto h = Header(cur);
    if (!h.ok()) return h.error();
    if (h->size > budget.maxSize)
      return base::Error(fmt::format("pack: entry of {} bytes is too large", h->size));
    if (h->type == ObjectType::OfsDelta || h->type == ObjectType::RefDelta) {
      // Reference deltas can name each other in a circle; this count is what ends such a walk.
      if (budget.chainLeft <= 0) return base::Error("pack: delta chain too long");
      --budget.chainLeft;
      chain.push_back({cur, *h});
      if (h->type == ObjectType::OfsDelta) {
        cur = h->baseOffset;
        continue;
      }
      std::optional<uint64_t> at;
      if (idx_) {
        auto found = idx_->Find(h->baseId);
        if (!found.ok()) return found.error();
        at = *found;
      }
      if (at) {
        cur = *at;
        continue;
      }
      if (!external) return base::Error("pack: delta base " + h->baseId.Hex() + " is missing");
      // The look-up gets the same budget, so links and output it spends count against this read
      // too.
      auto ext = external(h->baseId, budget);
      if (!ext.ok()) {
        // The entry exists, so a missing base makes it unreadable, not absent.
        if (ext.error().Is(base::ErrorKind::NotFound))
          return base::Error("pack: delta base " + h->baseId.Hex() + " is missing");
        return base::Wrap("pack: delta base " + h->baseId.Hex(), ext.error());
      }
      base = std::move(*ext);
      if (!base.Complete()) return base::Error("pack: delta base incomplete");
      break;
    }
    uint64_t dataOff = cur + h->headerLen;
    // Only an entry that is no delta can be cut early, since a delta may copy from anywhere in its
    // base. The result keeps the full size, so Complete() is false for it, and it is never cached.
    if (chain.empty() && limit < h->size) {
      auto part = inflatePrefix(dataOff, limit, z);
      if (!part.ok()) return part.error();
      Object o{h->type, h->size, std::make_shared<const std::string>(std::move(*part))};
      return o;
    }
    auto data = inflateAt(dataOff, h->size, z);
    if (!data.ok()) return data.error();
    base = Object{h->type, h->size, std::make_shared<const std::string>(std::move(*data))};
    if (cache && !chain.empty()) cache->Put(number_, cur, base);
    break;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto delta = inflateAt(it->off + it->h.headerLen, it->h.size, z);
    if (!delta.ok()) return delta.error();
    auto sizes = ReadDeltaSizes(*delta);
    if (!sizes.ok()) return sizes.error();
    // Charged from the size the delta declares, before any output is built. The test also keeps
    // the unsigned subtraction from wrapping.
    if (sizes->result > budget.workLeft) return base::Error("pack: delta chain too costly");
    budget.workLeft -= sizes->result;
    auto out = ApplyDelta(*base.data, *delta, budget.maxSize);
    if (!out.ok()) return base::Wrap(fmt::format("pack: entry at {}", it->off), out.error());
    uint64_t n = out->size();
    // Deltas carry no object type of their own, so the type of the chain's base is passed up to
    // the result.
    base = Object{base.type, n, std::make_shared<const std::string>(std::move(*out))};
    // Only delta bases are kept: the object asked for is the caller's to keep.
    if (cache && it + 1 != chain.rend()) cache->Put(number_, it->off, base);
  }
  if (limit < base.size) {
    // Makes a new string, because the old one may be shared with the cache. size still tells the
    // whole length.
    base.data = std::make_shared<const std::string>(base.data->substr(0, limit));
  }
  return base;
}

}  // namespace orvane::git
