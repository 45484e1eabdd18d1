#include "base/crypto.h"

// SHA-1 only checks git's own files. OpenSSL's low-level SHA-1 runs the same assembly as a
// fetched digest, but needs no providers and no configuration loaded first: for a short-lived
// process (orvane-probe) that loading costs more than the hashing.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/sha.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace orvane::base {
namespace {

template <class Digest>
Digest digest(const EVP_MD* md, std::string_view data) {
  Digest out{};
  unsigned int len = 0;
  // Fails only when the library cannot allocate; a wrong hash must never pass as a result.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 ||
      len != out.size()) {
    std::abort();
  }
  return out;
}

}  // namespace

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  for (size_t done = 0; done < n;) {
    int chunk = static_cast<int>(std::min<size_t>(n - done, INT_MAX));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), chunk) != 1) {
      return Error("reading secure random bytes failed");
    }
    done += static_cast<size_t>(chunk);
  }
  return out;
}

// The low-level calls, as SHA1Hasher: OpenSSL 3's one-call SHA1() sets up its provider machinery
// on first use, about a millisecond of a short program's start.
SHA1Digest SHA1(std::string_view data) {
  SHA_CTX ctx;
  SHA1Digest out{};
  if (SHA1_Init(&ctx) != 1 || SHA1_Update(&ctx, data.data(), data.size()) != 1 ||
      SHA1_Final(out.data(), &ctx) != 1)
    std::abort();
  return out;
}

SHA256Digest SHA256(std::string_view data) { return digest<SHA256Digest>(EVP_sha256(), data); }

SHA256Digest HMACSHA256(std::string_view key, std::string_view data) {
  SHA256Digest out{};
  unsigned int len = 0;
  static const unsigned char kEmpty = 0;  // HMAC() wants a non-null key even when it is empty
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (key.size() > INT_MAX ||
      HMAC(EVP_sha256(), k, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
           &len) == nullptr ||
      len != out.size()) {
    std::abort();
  }
  return out;
}

struct SHA1Hasher::Impl {
  SHA_CTX ctx;
};

SHA1Hasher::SHA1Hasher() : impl_(new Impl) {
  if (SHA1_Init(&impl_->ctx) != 1) std::abort();
}

SHA1Hasher::~SHA1Hasher() { delete impl_; }

void SHA1Hasher::Update(std::string_view data) {
  if (SHA1_Update(&impl_->ctx, data.data(), data.size()) != 1) std::abort();
}

SHA1Digest SHA1Hasher::Final() {
  SHA1Digest out{};
  if (SHA1_Final(out.data(), &impl_->ctx) != 1) std::abort();
  // Ready for the next object.
  if (SHA1_Init(&impl_->ctx) != 1) std::abort();
  return out;
}

Error VerifyECDSAP256(std::string_view point, std::string_view message, std::string_view der) {
  auto p = P256PublicKey(point);
  if (!p) return p.error();
  // The same strict reading as on Windows, so both accept exactly the same signatures.
  if (auto rs = ECDSASignatureRS(der); !rs) return rs.error();
  static constexpr unsigned char kHead[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                            0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                            0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  std::string spki(reinterpret_cast<const char*>(kHead), sizeof kHead);
  spki += *p;
  const auto* in = reinterpret_cast<const unsigned char*>(spki.data());
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &in, static_cast<long>(spki.size()));
  if (!key) return Error("the key is not a point on P-256");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  int r = -1;
  if (ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1) {
    r = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size());
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (r == 1) return {};
  return Error("the signature does not match");
}

}  // namespace orvane::base
