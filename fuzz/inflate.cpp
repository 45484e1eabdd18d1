// The header decoder against zlib: whatever both decode must be the same bytes, a stream the
// decoder calls complete must be one zlib decodes to the same length, and a read stopped for a
// part of a commit's header ends where that part ends in zlib's output.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "git/inflate.h"
#include "git/object.h"

namespace {
size_t never(std::string_view, size_t, size_t) { return std::string_view::npos; }

struct Zlib {
  size_t produced = 0;
  bool ended = false;  // the deflate data ended; the checksum after it is not looked at
};

// zlib as the reference: the two-byte header checked as zlib checks it, then the deflate data
// raw, so that a missing or wrong checksum does not count (the header decoder ignores it).
Zlib zlibInflate(std::string_view in, char* out, size_t cap) {
  Zlib r;
  if (in.size() < 2) return r;
  auto cmf = static_cast<unsigned char>(in[0]), flg = static_cast<unsigned char>(in[1]);
  if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20)) return r;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return r;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + 2));
  z.avail_in = static_cast<uInt>(in.size() - 2);
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = static_cast<uInt>(cap);
  int rc = inflate(&z, Z_FINISH);
  r.produced = cap - z.avail_out;
  r.ended = rc == Z_STREAM_END;
  inflateEnd(&z);
  return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::git;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  constexpr size_t kCap = 1 << 16;
  static char ours[kCap], theirs[kCap];
  PrefixRead r = InflatePrefix(in, ours, kCap, never);
  if (r.produced > kCap) __builtin_trap();
  Zlib z = zlibInflate(in, theirs, kCap);
  if (r.status != PrefixRead::Corrupt) {
    size_t common = r.produced < z.produced ? r.produced : z.produced;
    if (std::memcmp(ours, theirs, common) != 0) __builtin_trap();
    if (r.status == PrefixRead::Ended && (!z.ended || z.produced != r.produced)) __builtin_trap();
  }
  // Each header stop ends the read where the same part ends in what zlib decoded, whenever
  // zlib decoded that far.
  for (HeaderPart part : {HeaderPart::Whole, HeaderPart::Parents, HeaderPart::Committer}) {
    PrefixRead p = InflatePrefix(in, ours, kCap, HeaderStop(part));
    if (p.produced > kCap) __builtin_trap();
    if (p.status == PrefixRead::Corrupt || p.produced > z.produced) continue;
    size_t want = HeaderPartEnd(std::string_view(theirs, z.produced), part);
    if (p.status == PrefixRead::Stopped && want != std::string_view::npos && p.produced != want)
      __builtin_trap();
    if (p.status == PrefixRead::Ended && want != std::string_view::npos) __builtin_trap();
  }
  std::string out;
  (void)DecodeLooseHeaderPrefix(in, 1 << 20, out);
  return 0;
}
