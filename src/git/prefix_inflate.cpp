// A deflate decoder for the first bytes of small streams held in memory. zlib's streaming
// state machine costs more than the decoding itself on a commit's few hundred bytes, most of
// it in building the dynamic Huffman tables of every stream; this one builds a small direct
// table per code and decodes with no state to save.
#include <cstring>
#include <utility>

#include "git/inflate.h"

namespace orvane::git {

namespace {

constexpr unsigned kMaxBits = 15;
constexpr unsigned kFastBits = 9;  // codes this long or shorter decode with one look-up

// A canonical Huffman code: counts and symbols for any code, and a direct table for the
// short ones.
struct Code {
  uint16_t fast[1u << kFastBits];  // symbol << 4 | length; 0 for a longer code or none
  uint32_t mask;                   // of the bits that index fast: as long as the longest code
  uint16_t count[kMaxBits + 1];
  uint16_t symbol[288];
};

enum class Built { Complete, Incomplete, Bad };

// Huffman codes are sent from their first bit on, and bits are taken from the low end: table
// entries sit at the code's bits reversed.
struct Reversed {
  uint16_t bits[1u << kFastBits];
  constexpr Reversed() : bits() {
    for (unsigned i = 0; i < (1u << kFastBits); ++i) {
      unsigned r = 0;
      for (unsigned b = 0; b < kFastBits; ++b) r |= ((i >> b) & 1) << (kFastBits - 1 - b);
      bits[i] = static_cast<uint16_t>(r);
    }
  }
};
constexpr Reversed kReversed;

// The lengths of a code's symbols, as the decoder gathers them: how many codes of each length,
// and the symbols that have one, in order.
struct Lengths {
  uint16_t count[kMaxBits + 1] = {};
  uint16_t used[288];
  unsigned nused = 0;
  void add(unsigned symbol, unsigned len) {
    ++count[len];
    used[nused] = static_cast<uint16_t>(symbol);
    nused += len != 0;  // no branch: which symbols are used follows no pattern
  }
};

Built build(Code& c, const uint8_t* lens, const Lengths& l) {
  std::memcpy(c.count, l.count, sizeof c.count);
  c.count[0] = 0;
  int left = 1;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    left = (left << 1) - c.count[len];
    if (left < 0) return Built::Bad;  // more codes than the lengths allow
  }
  unsigned longest = kMaxBits;
  while (longest > 1 && c.count[longest] == 0) --longest;
  uint16_t offs[kMaxBits + 2];
  offs[1] = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + c.count[len];
  for (unsigned k = 0; k < l.nused; ++k) c.symbol[offs[lens[l.used[k]]]++] = l.used[k];
  // The table grows one bit at a time: doubling it repeats the shorter codes' entries in the
  // new half, where they belong (their unused high bits may be anything), and each code of the
  // new length then takes its one entry. It is no longer than the longest code needs.
  const unsigned bits = longest < kFastBits ? longest : kFastBits;
  c.mask = (1u << bits) - 1;
  c.fast[0] = c.fast[1] = 0;
  uint32_t code = 0;
  unsigned idx = 0;
  for (unsigned len = 1; len <= bits; ++len) {
    if (len > 1) {
      const unsigned half = 1u << (len - 1);
      for (unsigned i = 0; i < half; ++i) c.fast[half + i] = c.fast[i];
    }
    const unsigned shift = kFastBits - len;
    for (unsigned k = 0; k < c.count[len]; ++k, ++idx, ++code)
      c.fast[kReversed.bits[code] >> shift] = static_cast<uint16_t>(c.symbol[idx] << 4 | len);
    code <<= 1;
  }
  return left == 0 ? Built::Complete : Built::Incomplete;
}

Built build(Code& c, const uint8_t* lens, unsigned n) {
  Lengths l;
  for (unsigned s = 0; s < n; ++s) l.add(s, lens[s]);
  return build(c, lens, l);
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

// The symbol at the start of bb for a code longer than the direct table reaches, or one the
// code lacks: (symbol, length); symbol -1 when more than bc bits would be needed, -2 when the
// code has no such symbol.
std::pair<int, unsigned> slowDecode(const Code& c, uint64_t bb, unsigned bc) {
  int code = 0, first = 0, index = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    if (len > bc) return {-1, 0};
    code |= static_cast<int>((bb >> (len - 1)) & 1);
    int count = c.count[len];
    if (code - count < first) return {c.symbol[index + (code - first)], len};
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return {-2, 0};
}

// Bits are taken from the low end of each byte first. The hot loops keep a copy of this in
// locals: written through a char pointer, the output could alias anything in memory, and the
// compiler would reload the bit buffer after every byte.
struct BitReader {
  const uint8_t* p;
  const uint8_t* end;
  uint64_t bb = 0;
  unsigned bc = 0;

  bool need(unsigned n) {
    while (bc < n) {
      if (p == end) return false;
      bb |= uint64_t(*p++) << bc;
      bc += 8;
    }
    return true;
  }
  // Takes n bits that need() made sure of.
  unsigned take(unsigned n) {
    auto v = static_cast<unsigned>(bb & ((uint64_t(1) << n) - 1));
    bb >>= n;
    bc -= n;
    return v;
  }
  void fill() {
    if (end - p >= 8) {
      // Eight bytes at once; those that do not fit whole are read again next time, and OR-ing
      // the same bits in twice changes nothing.
      uint64_t w;
      std::memcpy(&w, p, 8);
      bb |= w << bc;
      p += (63 - bc) >> 3;
      bc |= 56;
      return;
    }
    while (bc <= 56 && p != end) {
      bb |= uint64_t(*p++) << bc;
      bc += 8;
    }
  }
  // The next symbol of c; -1 when the input ends first, -2 for a code c does not have.
  int decode(const Code& c) {
    // Refilled only when a code might not fit: the refill's load would otherwise lie on the
    // chain from one symbol to the next.
    if (bc < kMaxBits) fill();
    uint16_t e = c.fast[bb & c.mask];
    int sym = e >> 4;
    unsigned len = e & 15;
    if (!e) {
      auto [s, l] = slowDecode(c, bb, bc);
      if (s < 0) return s;
      sym = s;
      len = l;
    }
    if (len > bc) return -1;
    bb >>= len;
    bc -= len;
    return sym;
  }
};

class Decoder {
 public:
  Decoder(std::string_view in, char* out, size_t cap, PrefixStop stop)
      : out_(out), cap_(cap), stop_(stop) {
    in_.p = reinterpret_cast<const uint8_t*>(in.data());
    in_.end = in_.p + in.size();
  }

  PrefixRead Run() {
    if (in_.end - in_.p < 2) return {PrefixRead::Starved, 0};
    unsigned cmf = in_.p[0], flg = in_.p[1];
    in_.p += 2;
    // Deflate with a window of at most 32 KiB, a sound check, no preset dictionary.
    if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0 || (flg & 0x20))
      return {PrefixRead::Corrupt, 0};
    for (;;) {
      if (!in_.need(3)) return {PrefixRead::Starved, n_};
      unsigned last = in_.take(1), type = in_.take(2);
      Status st;
      if (type == 0)
        st = stored();
      else if (type == 1)
        st = codes(fixedCodes().lit, &fixedCodes().dist);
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
          return {PrefixRead::Starved, n_};
        case Status::Corrupt:
          return {PrefixRead::Corrupt, n_};
      }
    }
  }

 private:
  enum class Status { BlockEnd, Stopped, Full, Starved, Corrupt };

  // Whether the caller has what it wants, once a line feed at `at` was written or the output
  // reached the length it asked to be called at; n_ is then cut to what it wants.
  bool stopped(size_t at) {
    if (!stop_) return false;
    size_t end = stop_(std::string_view(out_, n_), lineStart_, at);
    if (out_[at] == '\n') lineStart_ = at + 1;
    checkAt_ = SIZE_MAX;
    if (end == std::string_view::npos) return false;
    if (end > n_) {
      checkAt_ = end;
      return false;
    }
    n_ = end;
    return true;
  }

  Status stored() {
    in_.take(in_.bc % 8);
    if (!in_.need(32)) return Status::Starved;
    unsigned len = in_.take(16), nlen = in_.take(16);
    if (len != (~nlen & 0xffff)) return Status::Corrupt;
    for (; len > 0; --len) {
      if (!in_.need(8)) return Status::Starved;
      if (n_ == cap_) return Status::Full;
      char b = static_cast<char>(in_.take(8));
      out_[n_++] = b;
      if ((b == '\n' || n_ >= checkAt_) && stopped(n_ - 1)) return Status::Stopped;
    }
    return Status::BlockEnd;
  }

  Status dynamic() {
    BitReader r = in_;
    Status st = readCodes(r);
    in_ = r;
    if (st != Status::BlockEnd) return st;
    return codes(lit_, nullptr);
  }

  // The code lengths of a dynamic block, into lit_ (and what the distance code is built from,
  // once a match needs it); BlockEnd when they are sound.
  Status readCodes(BitReader& r) {
    if (!r.need(14)) return Status::Starved;
    unsigned nlen = r.take(5) + 257, ndist = r.take(5) + 1, ncode = r.take(4) + 4;
    if (nlen > 286 || ndist > 30) return Status::Corrupt;
    // Every entry up to nlen + ndist is written in turn; runs of zeros are written eight at a
    // time, past their end (what lies there is written later), hence the room after them.
    uint8_t* const lens = lens_;
    std::memset(lens, 0, 19);
    for (unsigned i = 0; i < ncode; ++i) {
      if (!r.need(3)) return Status::Starved;
      lens[kLengthOrder[i]] = static_cast<uint8_t>(r.take(3));
    }
    Code& cl = lit_;  // the code-length code is done with before the literal code is built
    if (build(cl, lens, 19) != Built::Complete) return Status::Corrupt;
    // The literal and distance codes' lengths are counted as they are read.
    Lengths litLens;
    Lengths& distLens = distLens_;
    std::memset(distLens.count, 0, sizeof distLens.count);
    distLens.nused = 0;
    auto put = [&](unsigned i, uint8_t len) {
      lens[i] = len;
      if (i < nlen)
        litLens.add(i, len);
      else
        distLens.add(i - nlen, len);
    };
    for (unsigned i = 0; i < nlen + ndist;) {
      int sym = r.decode(cl);
      if (sym == -1) return Status::Starved;
      if (sym < 0) return Status::Corrupt;
      if (sym < 16) {
        put(i++, static_cast<uint8_t>(sym));
        continue;
      }
      uint8_t value = 0;
      unsigned rep;
      if (sym == 16) {
        if (i == 0) return Status::Corrupt;
        value = lens[i - 1];
        if (!r.need(2)) return Status::Starved;
        rep = 3 + r.take(2);
      } else if (sym == 17) {
        if (!r.need(3)) return Status::Starved;
        rep = 3 + r.take(3);
      } else {
        if (!r.need(7)) return Status::Starved;
        rep = 11 + r.take(7);
      }
      if (i + rep > nlen + ndist) return Status::Corrupt;
      if (value == 0) {
        // Zero lengths count for nothing but where the distance code's begin.
        static constexpr uint8_t kZeros[8] = {};
        for (unsigned k = 0; k < rep; k += 8) std::memcpy(lens + i + k, kZeros, 8);
        i += rep;
        continue;
      }
      for (unsigned k = 0; k < rep; ++k) put(i++, value);
    }
    if (lens[256] == 0) return Status::Corrupt;  // a block that cannot end
    // As zlib: an incomplete code is allowed only when it has a single code of one bit (or, for
    // distances, none at all).
    auto usable = [&](Built b, const Lengths& l) {
      if (b == Built::Complete) return true;
      if (b == Built::Bad) return false;
      unsigned longest = 0;
      for (unsigned len = 1; len <= kMaxBits; ++len) {
        if (l.count[len]) longest = len;
      }
      return longest <= 1 && l.nused <= 1;
    };
    if (!usable(build(lit_, lens, litLens), litLens)) return Status::Corrupt;
    // Only whether the distance code is sound, as zlib tells at once; its table waits.
    int left = 1;
    for (unsigned len = 1; len <= kMaxBits && left >= 0; ++len)
      left = (left << 1) - distLens.count[len];
    Built b = left < 0 ? Built::Bad : left == 0 ? Built::Complete : Built::Incomplete;
    if (!usable(b, distLens)) return Status::Corrupt;
    distAt_ = nlen;
    distReady_ = false;
    return Status::BlockEnd;
  }

  // The distance code of the current dynamic block, built when a match first needs it: most
  // commit headers are read no further than their parent lines, which rarely hold one.
  const Code& dynamicDist() {
    if (!distReady_) {
      build(dist_, lens_ + distAt_, distLens_);
      distReady_ = true;
    }
    return dist_;
  }

  // dist null: the current dynamic block's distance code.
  Status codes(const Code& lit, const Code* dist) {
    BitReader r = in_;
    char* const out = out_;
    const size_t cap = cap_;
    size_t n = n_;
    Status st;
    for (;;) {
      int sym = r.decode(lit);
      if (sym < 256) {
        if (sym < 0) {
          st = sym == -1 ? Status::Starved : Status::Corrupt;
          break;
        }
        if (n == cap) {
          st = Status::Full;
          break;
        }
        out[n++] = static_cast<char>(sym);
        if ((sym == '\n' || n >= checkAt_) && stop_) {
          n_ = n;
          if (stopped(n - 1)) {
            st = Status::Stopped;
            break;
          }
        }
        continue;
      }
      if (sym == 256) {
        st = Status::BlockEnd;
        break;
      }
      sym -= 257;
      if (sym >= 29) {
        st = Status::Corrupt;
        break;
      }
      if (!r.need(kLenExtra[sym])) {
        st = Status::Starved;
        break;
      }
      size_t len = kLenBase[sym] + r.take(kLenExtra[sym]);
      int ds = r.decode(dist ? *dist : dynamicDist());
      if (ds < 0 || ds >= 30) {
        st = ds == -1 ? Status::Starved : Status::Corrupt;
        break;
      }
      if (!r.need(kDistExtra[ds])) {
        st = Status::Starved;
        break;
      }
      size_t d = kDistBase[ds] + r.take(kDistExtra[ds]);
      if (d > n) {
        st = Status::Corrupt;  // before the stream's start
        break;
      }
      size_t room = cap - n, take = len < room ? len : room;
      size_t at = n;
      for (size_t k = 0; k < take; ++k, ++n) out[n] = out[n - d];
      if (stop_) {
        // A copy may hold several line feeds: each is asked about in turn.
        n_ = n;
        bool done = false;
        for (const char* p = out + at;;) {
          const void* nl = std::memchr(p, '\n', static_cast<size_t>(out + n - p));
          if (!nl) break;
          const size_t pos = static_cast<size_t>(static_cast<const char*>(nl) - out);
          if (stopped(pos)) {
            done = true;
            break;
          }
          p = out + pos + 1;
        }
        if (!done && n >= checkAt_) done = stopped(n - 1);
        if (done) {
          st = Status::Stopped;
          break;
        }
      }
      if (take < len) {
        st = Status::Full;
        break;
      }
    }
    in_ = r;
    if (st != Status::Stopped) n_ = n;
    return st;
  }

  BitReader in_;
  char* out_;
  size_t cap_;
  size_t n_ = 0;
  PrefixStop stop_;
  size_t checkAt_ = SIZE_MAX;  // an output length stop asked to be called at
  size_t lineStart_ = 0;       // of the line that the next line feed ends
  Code lit_, dist_;
  // The current dynamic block's code lengths (runs of zeros are written eight at a time, past
  // their end, hence the room after them), and where and which are the distance code's.
  uint8_t lens_[286 + 30 + 8];
  Lengths distLens_;
  unsigned distAt_ = 0;
  bool distReady_ = false;
};

}  // namespace

PrefixRead InflatePrefix(std::string_view in, char* out, size_t cap, PrefixStop stop) {
  Decoder d(in, out, cap, stop);
  return d.Run();
}

}  // namespace orvane::git
