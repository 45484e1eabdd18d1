/*
 * Converts object ids between raw bytes and hexadecimal text, using a lookup table built at
 * compile time for the reading direction.
 */
#include "git/hash.h"

namespace orvane::git {

namespace {
struct hexTable {
  int8_t v[256];
  constexpr hexTable() : v() {
    // -1 marks a byte that is no digit, which ParseHex detects as a negative value.
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) v['a' + i] = v['A' + i] = static_cast<int8_t>(10 + i);
  }
};
constexpr hexTable kHex;
// The cast keeps bytes above 127 from becoming negative indexes where char is signed.
int hexValue(char c) { return kHex.v[static_cast<unsigned char>(c)]; }
}  // namespace

bool Hash::IsZero() const {
  for (uint8_t x : b) {
    if (x) return false;
  }
  return true;
}

std::string Hash::Hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(40, '0');
  for (size_t i = 0; i < 20; ++i) {
    s[2 * i] = kDigits[b[i] >> 4];
    s[2 * i + 1] = kDigits[b[i] & 15];
  }
  return s;
}

std::optional<Hash> ParseHex(std::string_view text) {
  if (text.size() != 40) return std::nullopt;
  Hash h;
  for (size_t i = 0; i < 20; ++i) {
    int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "a5" gives 10 << 4 | 5 = 165.
    h.b[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return h;
}

}  // namespace orvane::git
