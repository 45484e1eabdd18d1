// Small byte-level helpers for binary formats and ASCII text.
#pragma once

#include <cstdint>

namespace orvane::base {

// Big-endian integers at p, which need not be aligned.
inline uint16_t LoadBE16(const void* p) {
  auto u = static_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(u[0] << 8 | u[1]);
}
inline uint32_t LoadBE32(const void* p) {
  auto u = static_cast<const unsigned char*>(p);
  return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}
inline uint64_t LoadBE64(const void* p) {
  auto u = static_cast<const unsigned char*>(p);
  return uint64_t(LoadBE32(u)) << 32 | LoadBE32(u + 4);
}

// The C locale's white space: space, tab, line feed, vertical tab, form feed, carriage return.
// Bytes only: unlike IsSpace in text.h, a byte of a UTF-8 sequence is never white space.
constexpr bool IsASCIISpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace orvane::base
