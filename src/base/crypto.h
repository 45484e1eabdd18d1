// Secure random bytes, hashes and Base64 (BCrypt on Windows, OpenSSL on Linux).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::base {

using SHA1Digest = std::array<uint8_t, 20>;
using SHA256Digest = std::array<uint8_t, 32>;

// n bytes from the system's secure random source.
Result<std::string> RandomBytes(size_t n);

SHA1Digest SHA1(std::string_view data);
SHA256Digest SHA256(std::string_view data);
SHA256Digest HMACSHA256(std::string_view key, std::string_view data);

// Incremental SHA-1 (git objects are hashed as header + content).
class SHA1Hasher {
 public:
  SHA1Hasher();
  ~SHA1Hasher();
  SHA1Hasher(const SHA1Hasher&) = delete;
  SHA1Hasher& operator=(const SHA1Hasher&) = delete;
  void Update(std::string_view data);
  // The digest of everything given since construction or the last Final; starts over after.
  SHA1Digest Final();

 private:
  struct Impl;
  Impl* impl_;
};

// Standard Base64 with padding, and URL-safe Base64 without padding.
std::string Base64Encode(std::string_view data);
std::string Base64URLEncode(std::string_view data);
// Strict: wrong alphabet, wrong padding, white space or non-zero trailing bits are errors.
Result<std::string> Base64Decode(std::string_view text);
Result<std::string> Base64URLDecode(std::string_view text);

// ECDSA over P-256 with SHA-256. A public key is the 65-byte uncompressed X9.62 point.
// Accepts the point itself or a DER SubjectPublicKeyInfo of a P-256 key holding one; anything
// else (another curve, a compressed point) is an error.
Result<std::string> P256PublicKey(std::string_view der);
// Strict DER (what `openssl dgst -sign` writes) to the 64-byte r || s form; a non-minimal or
// trailing-byte encoding is an error, so one signature has exactly one accepted encoding.
Result<std::string> ECDSASignatureRS(std::string_view der);
// An empty Error only when `der` is a valid signature of SHA-256(message) under `point`.
Error VerifyECDSAP256(std::string_view point, std::string_view message, std::string_view der);

// Lower-case hexadecimal.
std::string Hex(std::string_view bytes);
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& d) {
  return Hex(std::string_view(reinterpret_cast<const char*>(d.data()), N));
}

}  // namespace orvane::base
