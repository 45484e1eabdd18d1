// Object ids: 20-byte SHA-1 digests.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::git {

struct Hash {
  std::array<uint8_t, 20> b{};

  bool IsZero() const;
  // 40 lower-case hexadecimal digits.
  std::string Hex() const;
  // The raw 20 bytes.
  std::string_view Bytes() const { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
  static Hash FromBytes(const void* p) {
    Hash h;
    std::memcpy(h.b.data(), p, 20);
    return h;
  }

  friend bool operator==(const Hash&, const Hash&) = default;
  friend auto operator<=>(const Hash&, const Hash&) = default;
};

// Exactly 40 hexadecimal digits, either case; nothing else (no white space).
std::optional<Hash> ParseHex(std::string_view text);

struct HashHasher {
  size_t operator()(const Hash& h) const noexcept {
    // The id is already a uniform digest: its first bytes are as good as any hash of it.
    size_t v;
    std::memcpy(&v, h.b.data(), sizeof v);
    return v;
  }
};

}  // namespace orvane::git
