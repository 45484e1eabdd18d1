#include <cstdint>
#include <string>

#include "base/crypto.h"

namespace orvane::base {
namespace {

constexpr size_t kPointSize = 65;

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (no unused bits) ... }: the
// fixed head of every P-256 SubjectPublicKeyInfo with an uncompressed point.
constexpr unsigned char kSPKIHead[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                       0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                       0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

bool isPoint(std::string_view p) {
  return p.size() == kPointSize && static_cast<unsigned char>(p[0]) == 0x04;
}

// One DER INTEGER at `at`: positive, minimally encoded, at most 32 value bytes once a sign
// byte is dropped. Appends it left-padded to 32 bytes.
Error readInteger(std::string_view der, size_t& at, std::string& out) {
  if (at + 2 > der.size() || der[at] != 0x02) return Error("the signature is not two integers");
  const size_t len = static_cast<unsigned char>(der[at + 1]);
  at += 2;
  if (len == 0 || len > 33 || at + len > der.size())
    return Error("the signature's integer has a wrong length");
  std::string_view v = der.substr(at, len);
  at += len;
  const auto b0 = static_cast<unsigned char>(v[0]);
  if (b0 & 0x80) return Error("the signature's integer is negative");
  if (b0 == 0 && (len == 1 || !(static_cast<unsigned char>(v[1]) & 0x80)))
    return Error("the signature's integer is not minimally encoded");
  if (b0 == 0) v.remove_prefix(1);
  if (v.size() > 32) return Error("the signature's integer is too large");
  out.append(32 - v.size(), '\0');
  out.append(v);
  return {};
}

}  // namespace

Result<std::string> P256PublicKey(std::string_view der) {
  if (isPoint(der)) return std::string(der);
  const std::string_view head(reinterpret_cast<const char*>(kSPKIHead), sizeof kSPKIHead);
  if (der.size() == head.size() + kPointSize && der.substr(0, head.size()) == head &&
      isPoint(der.substr(head.size())))
    return std::string(der.substr(head.size()));
  return Error("the key is neither a P-256 point nor a P-256 SubjectPublicKeyInfo");
}

Result<std::string> ECDSASignatureRS(std::string_view der) {
  // Short-form lengths only: a P-256 signature is at most 72 bytes.
  if (der.size() < 8 || der[0] != 0x30 || static_cast<unsigned char>(der[1]) != der.size() - 2)
    return Error("the signature is not one DER sequence");
  std::string rs;
  size_t at = 2;
  if (Error e = readInteger(der, at, rs)) return e;
  if (Error e = readInteger(der, at, rs)) return e;
  if (at != der.size()) return Error("the signature has bytes after its integers");
  if (rs.find_first_not_of('\0', 0) >= 32 || rs.find_first_not_of('\0', 32) == std::string::npos)
    return Error("the signature's integer is zero");
  return rs;
}

}  // namespace orvane::base
