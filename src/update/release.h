// A release record: what the release tool signs, the back end hands out and the agent checks
// before it runs anything it downloaded.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace orvane::update {

inline constexpr char kWindowsPlatform[] = "windows-x64";
inline constexpr char kLinuxPlatform[] = "linux-x64";
// Nothing larger is downloaded, signed or published.
inline constexpr int64_t kMaxSize = int64_t{64} << 20;

struct Release {
  std::string Platform;
  std::string Version;
  std::string URL;
  int64_t Size = 0;
  std::string SHA256;     // lower-case hex
  std::string Signature;  // Base64 of the DER ECDSA P-256 signature over SignedText
  friend bool operator==(const Release&, const Release&) = default;
};

// One to four dot-separated decimal numbers, then optionally "-" and a pre-release tag. A
// pre-release sorts below the same numbers without one; two tags compare as text.
struct Version {
  std::vector<uint32_t> Numbers;  // always four, missing ones zero
  std::string Tag;
  std::strong_ordering operator<=>(const Version& o) const;
  bool operator==(const Version& o) const = default;
};
std::optional<Version> ParseVersion(std::string_view text);

// The field grammar: platform [a-z0-9-], a release version (numbers only, no tag), an http(s)
// address, a size of 1 byte to kMaxSize, 64 hex digits, a Base64 signature. No field may hold
// a line break, so the signed text reads back one way only.
base::Error CheckFields(const Release& r);

// The exact bytes the signature covers (see tools/release/README.md).
std::string SignedText(const Release& r);

// `key`: the release key as a P-256 point or SubjectPublicKeyInfo (DER). An empty Error when
// the fields are well formed and the signature verifies over exactly them.
base::Error CheckSignature(std::string_view key, const Release& r);

// The record as JSON, its keys in the order of the struct.
base::json::Value ToJSON(const Release& r);
// Strict: every field present with its type; other keys ignored. Fields are not checked.
base::Result<Release> FromJSON(const base::json::Value& v);

}  // namespace orvane::update
