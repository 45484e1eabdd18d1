/*
 * Rebuilds data from a base and a delta in one pass over the delta's bytes. ReadDeltaSizes decodes
 * the two leading lengths with varint and notes where the instructions start. ApplyDelta checks
 * those lengths, sizes the output once, then has each instruction fill the next stretch of it. A
 * failure part way returns an error and drops the partial output.
 */
#include "git/delta_internal.h"

#include <cstring>

namespace orvane::git {

namespace {
// Takes seven bits per byte, lowest group first, until a byte has its high bit clear: 0x90 0x03
// gives 16 + (3 << 7) = 400. After a failure pos may have moved.
bool varint(std::string_view d, size_t& pos, uint64_t& out) {
  out = 0;
  for (int shift = 0;; shift += 7) {
    if (pos >= d.size() || shift > 63) return false;
    auto c = static_cast<unsigned char>(d[pos++]);
    uint64_t part = uint64_t(c & 0x7f);
    // The tenth byte has room for bit 63 alone; higher bits would be lost in the shift.
    if (shift == 63 && part > 1) return false;
    out |= part << shift;
    if (!(c & 0x80)) return true;
  }
}
}  // namespace

base::Result<DeltaSizes> ReadDeltaSizes(std::string_view delta) {
  DeltaSizes s;
  size_t pos = 0;
  if (!varint(delta, pos, s.base) || !varint(delta, pos, s.result))
    return base::Error("delta: bad header");
  s.headerLen = pos;
  return s;
}

base::Result<std::string> ApplyDelta(std::string_view base, std::string_view delta,
                                     uint64_t maxSize) {
  auto sizes = ReadDeltaSizes(delta);
  if (!sizes.ok()) return sizes.error();
  if (sizes->base != base.size()) return base::Error("delta: base size does not match");
  // Must precede the resize, which allocates whatever size the delta declares.
  if (sizes->result > maxSize) return base::Error("delta: result too large");
  std::string out;
  out.resize(static_cast<size_t>(sizes->result));
  size_t o = 0, pos = sizes->headerLen;
  const size_t want = out.size();
  while (pos < delta.size()) {
    auto op = static_cast<unsigned char>(delta[pos++]);
    if (op & 0x80) {
      // Low bits of op tell which bytes follow, absent ones being zero: 0x91 has one offset byte
      // and one size byte.
      uint64_t off = 0, n = 0;
      for (int i = 0; i < 4; ++i) {
        if (op & (1 << i)) {
          if (pos >= delta.size()) return base::Error("delta: instruction cut short");
          off |= uint64_t(static_cast<unsigned char>(delta[pos++])) << (8 * i);
        }
      }
      for (int i = 0; i < 3; ++i) {
        if (op & (0x10 << i)) {
          if (pos >= delta.size()) return base::Error("delta: instruction cut short");
          n |= uint64_t(static_cast<unsigned char>(delta[pos++])) << (8 * i);
        }
      }
      if (n == 0) n = 0x10000;
      // off is tested first so that the subtraction cannot wrap.
      if (off > base.size() || n > base.size() - off)
        return base::Error("delta: copy outside the base");
      if (n > want - o) return base::Error("delta: result larger than declared");
      std::memcpy(out.data() + o, base.data() + off, static_cast<size_t>(n));
      o += static_cast<size_t>(n);
    } else if (op != 0) {
      size_t n = op;
      if (n > delta.size() - pos) return base::Error("delta: instruction cut short");
      if (n > want - o) return base::Error("delta: result larger than declared");
      std::memcpy(out.data() + o, delta.data() + pos, n);
      o += n;
      pos += n;
    } else {
      return base::Error("delta: reserved instruction");
    }
  }
  // resize zero-filled out, so a short delta would otherwise leave zeros at its end.
  if (o != want) return base::Error("delta: result smaller than declared");
  return out;
}

}  // namespace orvane::git
