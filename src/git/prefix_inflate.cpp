// A deflate decoder for the first bytes of small streams held in memory. zlib's streaming
// state machine costs more than the decoding itself on a commit's few hundred bytes, most of
// it in building the dynamic Huffman tables of every stream; this one builds a small direct
// table per code and decodes with no state to save.
#include <cstring>

#include "git/inflate.h"

namespace orvane::git {

namespace {

constexpr unsigned kMaxBits = 15;
constexpr unsigned kFastBits = 9;  // codes this long or shorter decode with one look-up

// A canonical Huffman code: counts and symbols for any code, and a direct table for the
// short ones.
struct Code {
  uint16_t fast[1u << kFastBits];  // symbol << 4 | length; 0 for a longer code or none
  uint16_t count[kMaxBits + 1];
  uint16_t symbol[288];
};

enum class Built { Complete, Incomplete, Bad };

constexpr uint8_t kReverse[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

uint32_t reverseBits(uint32_t code, unsigned len) {
  uint32_t r = 0;
  for (unsigned i = 0; i < len; i += 4, code >>= 4) r = r << 4 | kReverse[code & 15];
  return r >> ((4 - len % 4) % 4);
}

Built build(Code& c, const uint8_t* lens, unsigned n) {
  // Four sets of counts, summed at the end: counting into one set makes every increment wait
  // for the one before, as most symbols share a few lengths.
  uint16_t counts[4][kMaxBits + 1] = {};
  unsigned s = 0;
  for (; s + 4 <= n; s += 4) {
    ++counts[0][lens[s]];
    ++counts[1][lens[s + 1]];
    ++counts[2][lens[s + 2]];
    ++counts[3][lens[s + 3]];
  }
  for (; s < n; ++s) ++counts[0][lens[s]];
  for (unsigned len = 0; len <= kMaxBits; ++len)
    c.count[len] =
        static_cast<uint16_t>(counts[0][len] + counts[1][len] + counts[2][len] + counts[3][len]);
  c.count[0] = 0;
  int left = 1;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    left = (left << 1) - c.count[len];
    if (left < 0) return Built::Bad;  // more codes than the lengths allow
  }
  uint16_t offs[kMaxBits + 2];
  offs[1] = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + c.count[len];
  for (s = 0; s < n; ++s) {
    if (lens[s]) c.symbol[offs[lens[s]]++] = static_cast<uint16_t>(s);
  }
  // The table grows one bit at a time: doubling it repeats the shorter codes' entries in the
  // new half, where they belong (their unused high bits may be anything), and each code of the
  // new length then takes its one entry.
  c.fast[0] = c.fast[1] = 0;
  uint32_t code = 0;
  unsigned idx = 0;
  for (unsigned len = 1; len <= kFastBits; ++len) {
    if (len > 1) {
      const unsigned half = 1u << (len - 1);
      for (unsigned i = 0; i < half; ++i) c.fast[half + i] = c.fast[i];
    }
    for (unsigned k = 0; k < c.count[len]; ++k, ++idx, ++code)
      c.fast[reverseBits(code, len)] = static_cast<uint16_t>(c.symbol[idx] << 4 | len);
    code <<= 1;
  }
  return left == 0 ? Built::Complete : Built::Incomplete;
}

const uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Fixed {
  Code lit, dist;
  Fixed() {
    uint8_t lens[288];
    std::memset(lens, 8, 144);
    std::memset(lens + 144, 9, 112);
    std::memset(lens + 256, 7, 24);
    std::memset(lens + 280, 8, 8);
    build(lit, lens, 288);
    std::memset(lens, 5, 30);
    build(dist, lens, 30);
  }
};

const Fixed& fixedCodes() {
  static const Fixed f;
  return f;
}

class Decoder {
 public:
  Decoder(std::string_view in, char* out, size_t cap, PrefixStop stop)
      : p_(reinterpret_cast<const uint8_t*>(in.data())),
        end_(p_ + in.size()),
        out_(out),
        cap_(cap),
        stop_(stop) {}

  PrefixRead Run() {
    if (end_ - p_ < 2) return {PrefixRead::Starved, 0};
    unsigned cmf = p_[0], flg = p_[1];
    p_ += 2;
    // Deflate with a window of at most 32 KiB, a sound check, no preset dictionary.
    if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0 || (flg & 0x20))
      return {PrefixRead::Corrupt, 0};
    for (;;) {
      if (!need(3)) return starved();
      unsigned last = bits(1), type = bits(2);
      Status st;
      if (type == 0)
        st = stored();
      else if (type == 1)
        st = codes(fixedCodes().lit, fixedCodes().dist);
      else if (type == 2)
        st = dynamic();
      else
        st = Status::Corrupt;
      switch (st) {
        case Status::BlockEnd:
          if (last) return {PrefixRead::Ended, n_};
          continue;
        case Status::Stopped:
          return {PrefixRead::Stopped, n_};
        case Status::Full:
          return {PrefixRead::Full, n_};
        case Status::Starved:
          return starved();
        case Status::Corrupt:
          return {PrefixRead::Corrupt, n_};
      }
    }
  }

 private:
  enum class Status { BlockEnd, Stopped, Full, Starved, Corrupt };

  PrefixRead starved() const { return {PrefixRead::Starved, n_}; }

  bool need(unsigned n) {
    while (bc_ < n) {
      if (p_ == end_) return false;
      bb_ |= uint64_t(*p_++) << bc_;
      bc_ += 8;
    }
    return true;
  }
  // Takes n bits that need() made sure of.
  unsigned bits(unsigned n) {
    auto v = static_cast<unsigned>(bb_ & ((uint64_t(1) << n) - 1));
    bb_ >>= n;
    bc_ -= n;
    return v;
  }
  void fill() {
    if (end_ - p_ >= 8) {
      // Eight bytes at once; those that do not fit whole are read again next time, and OR-ing
      // the same bits in twice changes nothing.
      uint64_t w;
      std::memcpy(&w, p_, 8);
      bb_ |= w << bc_;
      p_ += (63 - bc_) >> 3;
      bc_ |= 56;
      return;
    }
    while (bc_ <= 56 && p_ != end_) {
      bb_ |= uint64_t(*p_++) << bc_;
      bc_ += 8;
    }
  }

  // The next symbol of c; -1 when the input ends first, -2 for a code c does not have.
  int decode(const Code& c) {
    fill();
    uint16_t e = c.fast[bb_ & ((1u << kFastBits) - 1)];
    if (e) {
      unsigned len = e & 15;
      if (len > bc_) return -1;
      bb_ >>= len;
      bc_ -= len;
      return e >> 4;
    }
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      if (len > bc_) return -1;
      code |= static_cast<int>((bb_ >> (len - 1)) & 1);
      int count = c.count[len];
      if (code - count < first) {
        bb_ >>= len;
        bc_ -= len;
        return c.symbol[index + (code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -2;
  }

  // Whether the caller has what it wants, once a line feed at `at` was written.
  bool stopped(size_t at) {
    if (!stop_) return false;
    size_t end = stop_(std::string_view(out_, n_), at);
    if (end == std::string_view::npos) return false;
    n_ = end;
    return true;
  }

  Status stored() {
    bits(bc_ % 8);
    if (!need(32)) return Status::Starved;
    unsigned len = bits(16), nlen = bits(16);
    if (len != (~nlen & 0xffff)) return Status::Corrupt;
    for (; len > 0; --len) {
      if (!need(8)) return Status::Starved;
      if (n_ == cap_) return Status::Full;
      char b = static_cast<char>(bits(8));
      out_[n_++] = b;
      if (b == '\n' && stopped(n_ - 1)) return Status::Stopped;
    }
    return Status::BlockEnd;
  }

  Status dynamic() {
    if (!need(14)) return Status::Starved;
    unsigned nlen = bits(5) + 257, ndist = bits(5) + 1, ncode = bits(4) + 4;
    if (nlen > 286 || ndist > 30) return Status::Corrupt;
    // Every entry is written below: only the code-length code's must start at zero.
    uint8_t lens[286 + 30];
    std::memset(lens, 0, 19);
    for (unsigned i = 0; i < ncode; ++i) {
      if (!need(3)) return Status::Starved;
      lens[kLengthOrder[i]] = static_cast<uint8_t>(bits(3));
    }
    Code& cl = lit_;  // the code-length code is done with before the literal code is built
    if (build(cl, lens, 19) != Built::Complete) return Status::Corrupt;
    std::memset(lens, 0, 19);
    for (unsigned i = 0; i < nlen + ndist;) {
      int sym = decode(cl);
      if (sym == -1) return Status::Starved;
      if (sym < 0) return Status::Corrupt;
      if (sym < 16) {
        lens[i++] = static_cast<uint8_t>(sym);
        continue;
      }
      uint8_t value = 0;
      unsigned rep;
      if (sym == 16) {
        if (i == 0) return Status::Corrupt;
        value = lens[i - 1];
        if (!need(2)) return Status::Starved;
        rep = 3 + bits(2);
      } else if (sym == 17) {
        if (!need(3)) return Status::Starved;
        rep = 3 + bits(3);
      } else {
        if (!need(7)) return Status::Starved;
        rep = 11 + bits(7);
      }
      if (i + rep > nlen + ndist) return Status::Corrupt;
      std::memset(lens + i, value, rep);
      i += rep;
    }
    if (lens[256] == 0) return Status::Corrupt;  // a block that cannot end
    // As zlib: an incomplete code is allowed only when it has a single code of one bit (or, for
    // distances, none at all).
    auto usable = [&](Built b, const uint8_t* l, unsigned n) {
      if (b == Built::Complete) return true;
      if (b == Built::Bad) return false;
      unsigned used = 0, longest = 0;
      for (unsigned s = 0; s < n; ++s) {
        if (l[s]) ++used, longest = l[s] > longest ? l[s] : longest;
      }
      return longest <= 1 && used <= 1;
    };
    if (!usable(build(lit_, lens, nlen), lens, nlen)) return Status::Corrupt;
    if (!usable(build(dist_, lens + nlen, ndist), lens + nlen, ndist)) return Status::Corrupt;
    return codes(lit_, dist_);
  }

  Status codes(const Code& lit, const Code& dist) {
    for (;;) {
      int sym = decode(lit);
      if (sym == -1) return Status::Starved;
      if (sym < 0) return Status::Corrupt;
      if (sym < 256) {
        if (n_ == cap_) return Status::Full;
        out_[n_++] = static_cast<char>(sym);
        if (sym == '\n' && stopped(n_ - 1)) return Status::Stopped;
        continue;
      }
      if (sym == 256) return Status::BlockEnd;
      sym -= 257;
      if (sym >= 29) return Status::Corrupt;
      if (!need(kLenExtra[sym])) return Status::Starved;
      size_t len = kLenBase[sym] + bits(kLenExtra[sym]);
      int ds = decode(dist);
      if (ds == -1) return Status::Starved;
      if (ds < 0 || ds >= 30) return Status::Corrupt;
      if (!need(kDistExtra[ds])) return Status::Starved;
      size_t d = kDistBase[ds] + bits(kDistExtra[ds]);
      if (d > n_) return Status::Corrupt;  // before the stream's start
      size_t room = cap_ - n_, take = len < room ? len : room;
      size_t at = n_;
      for (size_t k = 0; k < take; ++k, ++n_) out_[n_] = out_[n_ - d];
      if (const void* nl = std::memchr(out_ + at, '\n', take)) {
        if (stopped(static_cast<size_t>(static_cast<const char*>(nl) - out_)))
          return Status::Stopped;
      }
      if (take < len) return Status::Full;
    }
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t bb_ = 0;
  unsigned bc_ = 0;
  char* out_;
  size_t cap_;
  size_t n_ = 0;
  PrefixStop stop_;
  Code lit_, dist_;
};

}  // namespace

PrefixRead InflatePrefix(std::string_view in, char* out, size_t cap, PrefixStop stop) {
  Decoder d(in, out, cap, stop);
  return d.Run();
}

}  // namespace orvane::git
