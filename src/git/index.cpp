#include "git/index.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "base/bytes.h"
#include "base/crypto.h"

namespace orvane::git {

namespace {

constexpr size_t kBuffer = 64 * 1024;
constexpr size_t kMaxPath = 32 * 1024;  // longer names are treated as damage
constexpr uint32_t kExtended = 0x4000;
constexpr uint32_t kMaxLink = 16 << 20;          // a link extension's bytes
constexpr uint64_t kMaxBitPositions = 1u << 24;  // positions one bitmap may name

base::Error damaged(const std::string& what) { return base::Error("index: " + what); }

// One EWAH-compressed bitmap as git writes it: the bit count, the count of 64-bit words, the
// words (each a run-length word followed by its literal words), and the last run-length
// word's position. The positions of its set bits are appended to out.
base::Error readEWAH(std::string_view& in, std::vector<uint32_t>& out) {
  if (in.size() < 12) return damaged("bad bitmap");
  auto u = reinterpret_cast<const unsigned char*>(in.data());
  uint64_t words = base::LoadBE32(in.data() + 4);
  if (words > (in.size() - 12) / 8) return damaged("bad bitmap");
  const unsigned char* w = u + 8;
  uint64_t pos = 0;
  for (uint64_t i = 0; i < words;) {
    uint64_t rlw = base::LoadBE64(w + 8 * i++);
    uint64_t run = ((rlw >> 1) & 0xFFFFFFFFull) * 64;
    uint64_t literals = rlw >> 33;
    if (rlw & 1) {
      if (pos + run > kMaxBitPositions) return damaged("bitmap too large");
      for (uint64_t k = 0; k < run; ++k) out.push_back(static_cast<uint32_t>(pos + k));
    }
    pos += run;
    if (literals > words - i) return damaged("bad bitmap");
    for (uint64_t k = 0; k < literals; ++k) {
      uint64_t lit = base::LoadBE64(w + 8 * i++);
      for (int c = 0; c < 64; ++c) {
        if (!(lit >> c & 1)) continue;
        if (pos + c >= kMaxBitPositions) return damaged("bitmap too large");
        out.push_back(static_cast<uint32_t>(pos + c));
      }
      pos += 64;
    }
  }
  in.remove_prefix(12 + 8 * words);
  return {};
}

base::Result<SplitLink> parseLink(std::string_view body) {
  SplitLink link;
  link.Shared = Hash::FromBytes(body.data());
  body.remove_prefix(20);
  if (body.empty()) return link;
  if (auto err = readEWAH(body, link.Deleted)) return err;
  if (auto err = readEWAH(body, link.Replaced)) return err;
  if (!body.empty()) return damaged("bad link extension");
  return link;
}

// A read buffer that hashes every byte it hands out, so the trailing checksum can be verified
// without holding the file. Over bytes already in memory it hands out views into them and
// hashes them in one piece at the end.
class Stream {
 public:
  explicit Stream(const ReadFn& read) : read_(&read), buf_(kBuffer), data_(buf_.data()) {}
  explicit Stream(std::string_view bytes)
      : data_(bytes.data()), end_(bytes.size()), eof_(true), whole_(bytes) {}

  // Makes at least n bytes available unless the file ends first; false on a read error.
  base::Error fill(size_t n) {
    if (end_ - pos_ >= n || eof_) return {};
    if (pos_ > 0) {
      hash_.Update(std::string_view(data_, pos_));
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    while (end_ < n && !eof_) {
      auto got = (*read_)(buf_.data() + end_, buf_.size() - end_);
      if (!got) return got.error();
      if (*got == 0) eof_ = true;
      end_ += *got;
    }
    return {};
  }
  size_t available() const { return end_ - pos_; }
  const char* peek() const { return data_ + pos_; }
  void consume(size_t n) { pos_ += n; }
  // Consumes n bytes (n <= buffer size); null when the file ends first.
  base::Result<const char*> take(size_t n) {
    if (auto e = fill(n)) return e;
    if (available() < n) return damaged("unexpected end of file");
    const char* p = peek();
    consume(n);
    return p;
  }
  base::Error skip(uint64_t n) {
    while (n > 0) {
      if (auto e = fill(1)) return e;
      if (available() == 0) return damaged("unexpected end of file");
      size_t k = static_cast<size_t>(std::min<uint64_t>(n, available()));
      consume(k);
      n -= k;
    }
    return {};
  }
  // The hash of everything consumed.
  base::SHA1Digest digest() {
    if (read_) {
      hash_.Update(std::string_view(data_, pos_));
    } else {
      hash_.Update(whole_.substr(0, pos_));
    }
    return hash_.Final();
  }
  // Appends the bytes up to the next NUL to out, consuming the NUL too when asked.
  base::Error appendUntilNul(std::string& out, bool takeNul) {
    for (;;) {
      if (auto err = fill(1)) return err;
      if (available() == 0) return damaged("unexpected end of file");
      const char* q = peek();
      const void* nul = std::memchr(q, 0, available());
      size_t k = nul ? static_cast<size_t>(static_cast<const char*>(nul) - q) : available();
      out.append(q, k);
      if (out.size() > kMaxPath) return damaged("name too long");
      consume(nul && takeNul ? k + 1 : k);
      if (nul) return {};
    }
  }

 private:
  const ReadFn* read_ = nullptr;  // null over bytes in memory
  std::vector<char> buf_;
  const char* data_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  std::string_view whole_;
  base::SHA1Hasher hash_;
};

}  // namespace

namespace {
base::Result<Index> decode(Stream& s, uint32_t maxEntries) {
  auto hdr = s.take(12);
  if (!hdr) return hdr.error();
  if (std::memcmp(*hdr, "DIRC", 4) != 0) return damaged("bad signature");
  Index idx;
  idx.Version = base::LoadBE32(*hdr + 4);
  uint32_t count = base::LoadBE32(*hdr + 8);
  if (idx.Version < 2 || idx.Version > 4)
    return damaged("unsupported version " + std::to_string(idx.Version));
  if (maxEntries > 0 && count > maxEntries) return damaged("too many entries");
  // Each entry takes at least 62 bytes; never reserve more than the file can hold.
  idx.Entries.reserve(std::min<uint32_t>(count, 1u << 16));
  std::string prev;
  size_t unnamed = 0;
  for (uint32_t i = 0; i < count; ++i) {
    auto fixed = s.take(62);
    if (!fixed) return fixed.error();
    const char* p = *fixed;
    IndexEntry e;
    e.MTimeSeconds = base::LoadBE32(p + 8);
    e.MTimeNanos = base::LoadBE32(p + 12);
    e.Mode = base::LoadBE32(p + 24);
    e.Size = base::LoadBE32(p + 36);
    e.ID = Hash::FromBytes(p + 40);
    uint16_t flags = base::LoadBE16(p + 60);
    e.Stage = (flags >> 12) & 3;
    size_t entryLen = 62;
    if (flags & kExtended) {
      if (idx.Version < 3) return damaged("extended flags in a version 2 index");
      auto ext = s.take(2);
      if (!ext) return ext.error();
      uint16_t xf = base::LoadBE16(*ext);
      e.SkipWorktree = xf & 0x4000;
      e.IntentToAdd = xf & 0x2000;
      entryLen += 2;
    }
    if (idx.Version == 4) {
      // Prefix compression: a varint of bytes to drop from the previous name, then the rest.
      auto b = s.take(1);
      if (!b) return b.error();
      auto c = static_cast<unsigned char>(**b);
      uint64_t drop = c & 127;
      while (c & 128) {
        if (++drop >> 56) return damaged("bad name prefix");
        b = s.take(1);
        if (!b) return b.error();
        c = static_cast<unsigned char>(**b);
        drop = (drop << 7) + (c & 127);
      }
      if (drop > prev.size()) return damaged("bad name prefix");
      std::string name = prev.substr(0, prev.size() - static_cast<size_t>(drop));
      if (auto err = s.appendUntilNul(name, true)) return err;
      e.Path = std::move(name);
    } else {
      size_t nameLen = flags & 0xFFF;
      std::string name;
      if (nameLen < 0xFFF) {
        auto n = s.take(nameLen);
        if (!n) return n.error();
        name.assign(*n, nameLen);
      } else {
        // The NUL stays: it belongs to the padding below.
        if (auto err = s.appendUntilNul(name, false)) return err;
        nameLen = name.size();
      }
      if (name.find('\0') != std::string::npos) return damaged("bad name");
      // NUL padding to a multiple of eight bytes (at least one NUL).
      size_t total = entryLen + nameLen;
      size_t pad = 8 - (total % 8);
      auto padding = s.take(pad);
      if (!padding) return padding.error();
      for (size_t k = 0; k < pad; ++k) {
        if ((*padding)[k] != 0) return damaged("bad entry padding");
      }
      e.Path = std::move(name);
    }
    // An empty name is only right for an entry that replaces one of a shared index (checked
    // once the extensions are read).
    if (e.Path.empty()) ++unnamed;
    if (idx.Version == 4) prev = e.Path;
    idx.Entries.push_back(std::move(e));
  }
  // Extensions until only the checksum is left. Those whose signature begins with a capital
  // letter are optional and skipped by their size; any other must be understood, or the
  // entries do not say what the index holds.
  for (;;) {
    if (auto err = s.fill(21)) return err;
    if (s.available() < 20) return damaged("unexpected end of file");
    if (s.available() == 20) break;
    auto ext = s.take(8);
    if (!ext) return ext.error();
    std::string sig(*ext, 4);
    uint32_t size = base::LoadBE32(*ext + 4);
    if (sig == "link") {
      if (idx.Link) return damaged("two link extensions");
      if (size < 20 || size > kMaxLink) return damaged("bad link extension");
      std::string body;
      body.reserve(size);
      while (body.size() < size) {
        size_t k = std::min<size_t>(size - body.size(), kBuffer);
        auto part = s.take(k);
        if (!part) return part.error();
        body.append(*part, k);
      }
      auto link = parseLink(body);
      if (!link.ok()) return link.error();
      idx.Link = std::move(*link);
      continue;
    }
    if (sig[0] < 'A' || sig[0] > 'Z') return damaged("extension " + sig + " not understood");
    if (auto err = s.skip(size)) return err;
  }
  if (unnamed > 0 &&
      (!idx.Link || idx.Link->Shared.IsZero() || unnamed > idx.Link->Replaced.size()))
    return damaged("empty name");
  base::SHA1Digest want;
  std::memcpy(want.data(), s.peek(), 20);
  idx.Checksum = Hash::FromBytes(want.data());
  base::SHA1Digest got = s.digest();
  // index.skipHash writes a zero checksum on purpose.
  bool zero = std::all_of(want.begin(), want.end(), [](uint8_t b) { return b == 0; });
  if (!zero && want != got) return damaged("checksum mismatch");
  return idx;
}
}  // namespace

base::Result<Index> DecodeIndex(const ReadFn& read, uint32_t maxEntries) {
  Stream s(read);
  return decode(s, maxEntries);
}

base::Result<Index> MergeSplitIndex(Index split, Index shared) {
  if (!split.Link) return split;
  if (shared.Link) return damaged("a shared index that is split itself");
  const SplitLink& link = *split.Link;
  std::vector<IndexEntry>& base = shared.Entries;
  const size_t n = base.size();
  // As git merges them: replacements first (an entry of split with an empty name takes the
  // place, and keeps the name, of a shared entry), then deletions, then every other entry of
  // split added, replacing one of the same name and stage.
  size_t used = 0;
  for (uint32_t pos : link.Replaced) {
    if (pos >= n || used >= split.Entries.size()) return damaged("bad link extension");
    IndexEntry& src = split.Entries[used++];
    if (!src.Path.empty()) return damaged("bad link extension");
    src.Path = std::move(base[pos].Path);
    base[pos] = std::move(src);
  }
  std::vector<bool> gone(n, false);
  for (uint32_t pos : link.Deleted) {
    if (pos >= n) return damaged("bad link extension");
    gone[pos] = true;
  }
  std::map<std::pair<std::string, int>, IndexEntry> all;
  for (size_t i = 0; i < n; ++i) {
    if (!gone[i]) all[{base[i].Path, base[i].Stage}] = std::move(base[i]);
  }
  for (size_t i = used; i < split.Entries.size(); ++i) {
    IndexEntry& e = split.Entries[i];
    if (e.Path.empty()) return damaged("empty name");
    if (e.Stage == 0) {
      for (int st = 1; st <= 3; ++st) all.erase({e.Path, st});
    }
    std::pair<std::string, int> key{e.Path, e.Stage};
    all[std::move(key)] = std::move(e);
  }
  Index out;
  out.Version = split.Version;
  out.Checksum = split.Checksum;
  out.Entries.reserve(all.size());
  for (auto& [key, e] : all) out.Entries.push_back(std::move(e));
  return out;
}

base::Result<Index> DecodeIndex(std::string_view bytes, uint32_t maxEntries) {
  Stream s(bytes);
  return decode(s, maxEntries);
}

}  // namespace orvane::git
