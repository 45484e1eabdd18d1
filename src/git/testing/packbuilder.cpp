/*
 * Assembles git object data in memory. Each Add method appends an encoded entry to the body and
 * records its id and offset; Pack then wraps the body in a header and trailer, and Index turns the
 * records into a lookup table. The delta helpers produce instruction bytes that callers join and
 * pass to AddOfsDelta or AddRefDelta. Add bases first when a later entry refers to them by offset.
 */
#include "git/testing/packbuilder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace orvane::git::test {

namespace {
void be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
}
void be64(std::string& s, uint64_t v) {
  be32(s, static_cast<uint32_t>(v >> 32));
  be32(s, static_cast<uint32_t>(v));
}
// The first byte holds the type and the low 4 size bits, later bytes 7 bits each, and the high bit
// means more follow. Type 3 with size 300 gives bc 12.
std::string entryHeader(int type, uint64_t size) {
  std::string h;
  unsigned char c = static_cast<unsigned char>((type << 4) | (size & 15));
  size >>= 4;
  while (size) {
    h += static_cast<char>(c | 0x80);
    c = size & 0x7f;
    size >>= 7;
  }
  h += static_cast<char>(c);
  return h;
}
// Low 7 bits come first, so 300 becomes ac 02; zero still yields one byte.
std::string varint(uint64_t v) {
  std::string s;
  do {
    unsigned char c = v & 0x7f;
    v >>= 7;
    if (v) c |= 0x80;
    s += static_cast<char>(c);
  } while (v);
  return s;
}
}  // namespace

std::string Deflate(std::string_view data) {
  // n goes in as the buffer's capacity and comes back as the compressed length, hence the resize
  // below.
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 6);
  out.resize(n);
  return out;
}

std::string LooseObject(std::string_view type, std::string_view content) {
  std::string raw(type);
  raw += ' ';
  raw += std::to_string(content.size());
  raw += '\0';
  raw += content;
  return Deflate(raw);
}

Hash FakeId(uint8_t first, uint8_t fill) {
  Hash h;
  h.b.fill(fill);
  h.b[0] = first;
  return h;
}

std::string DeltaHeader(uint64_t baseSize, uint64_t resultSize) {
  return varint(baseSize) + varint(resultSize);
}

// Zero bytes of the offset and size are left out, and the opcode's low bits tell which were
// written. Offset 0x1200 with size 5 gives 92 12 05.
std::string DeltaCopy(uint64_t off, uint64_t n) {
  std::string s(1, '\0');
  unsigned char op = 0x80;
  for (int i = 0; i < 4; ++i) {
    if ((off >> (8 * i)) & 0xff) {
      op |= 1 << i;
      s += static_cast<char>(off >> (8 * i));
    }
  }
  // A size of 0x10000 is written as no size bytes at all, which the format reads as that value.
  if (n == 0x10000) n = 0;
  for (int i = 0; i < 3; ++i) {
    if ((n >> (8 * i)) & 0xff) {
      op |= 0x10 << i;
      s += static_cast<char>(n >> (8 * i));
    }
  }
  s[0] = static_cast<char>(op);
  return s;
}

// The length is itself the opcode, so bytes must be 1 to 127 long: a set high bit would mean a
// copy, and zero is reserved.
std::string DeltaInsert(std::string_view bytes) {
  std::string s(1, static_cast<char>(bytes.size()));
  s += bytes;
  return s;
}

PackBuilder::PackBuilder() = default;

uint64_t PackBuilder::Add(int type, const Hash& id, std::string_view data, int64_t declared) {
  // 12 is the length of the header Pack puts before the body; the offset is taken before anything
  // is appended.
  uint64_t off = 12 + body_.size();
  body_ += entryHeader(type, declared < 0 ? data.size() : static_cast<uint64_t>(declared));
  body_ += Deflate(data);
  entries.push_back({id, off});
  return off;
}

uint64_t PackBuilder::AddOfsDelta(const Hash& id, uint64_t baseOffset, std::string_view delta) {
  uint64_t off = 12 + body_.size();
  body_ += entryHeader(6, delta.size());
  // The distance back to the base, which must start earlier in the pack or the subtraction wraps.
  uint64_t rel = off - baseOffset;
  std::string enc(1, static_cast<char>(rel & 0x7f));
  while (rel >>= 7) {
    // Readers add one for each continued byte, so it is taken off here: 300 becomes 81 2c, highest
    // bits first.
    --rel;
    enc.insert(enc.begin(), static_cast<char>(0x80 | (rel & 0x7f)));
  }
  body_ += enc;
  body_ += Deflate(delta);
  entries.push_back({id, off});
  return off;
}

uint64_t PackBuilder::AddRefDelta(const Hash& id, const Hash& base, std::string_view delta) {
  uint64_t off = 12 + body_.size();
  body_ += entryHeader(7, delta.size());
  body_ += base.Bytes();
  body_ += Deflate(delta);
  entries.push_back({id, off});
  return off;
}

uint64_t PackBuilder::AddRaw(const Hash& id, std::string_view bytes) {
  uint64_t off = 12 + body_.size();
  body_ += bytes;
  entries.push_back({id, off});
  return off;
}

std::string PackBuilder::Pack(int countAdjust) const {
  std::string s = "PACK";
  be32(s, 2);
  // The adjustment changes just the announced count: three entries with -1 announce 2 while the
  // body still holds three.
  be32(s, static_cast<uint32_t>(static_cast<int>(entries.size()) + countAdjust));
  s += body_;
  s += std::string(20, '\0');  // the checksum is not verified by the reader
  return s;
}

std::string PackBuilder::Index(bool forceLarge) const {
  // Sorting a copy keeps entries in the order they were added.
  std::vector<Entry> sorted = entries;
  std::sort(sorted.begin(), sorted.end(),
            [](const Entry& a, const Entry& b) { return a.id < b.id; });
  std::string s = "\377tOc";
  be32(s, 2);
  // Running total, never reset: first bytes 01, 01, 05 give 0 in slot 0, 2 in slots 1 to 4 and 3
  // from slot 5 on.
  uint32_t count = 0;
  size_t k = 0;
  for (int b = 0; b < 256; ++b) {
    while (k < sorted.size() && sorted[k].id.b[0] == b) ++k, ++count;
    be32(s, count);
  }
  for (const auto& e : sorted) s += e.id.Bytes();
  for (size_t i = 0; i < sorted.size(); ++i) be32(s, 0);  // CRCs
  std::vector<uint64_t> large;
  for (const auto& e : sorted) {
    if (forceLarge || e.off >= 0x80000000u) {
      // The high bit marks the low 31 bits as a position in the 64-bit table, so the first large
      // offset is written as 0x80000000.
      be32(s, 0x80000000u | static_cast<uint32_t>(large.size()));
      large.push_back(e.off);
    } else {
      be32(s, static_cast<uint32_t>(e.off));
    }
  }
  for (uint64_t v : large) be64(s, v);
  s += std::string(40, '\0');
  return s;
}

}  // namespace orvane::git::test
