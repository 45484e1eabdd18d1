/*
 * Implements hashing, random bytes and P-256 verification on the Windows BCrypt API. A hash goes
 * through createHash, hashData and finish, and finish destroys the handle, so the incremental
 * hasher has to make a new one after each digest. Failures while hashing abort the process, while
 * random and signature failures come back as errors. Algorithm handles stay open for the life of
 * the process. windows.h comes before bcrypt.h, which relies on its types.
 */
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/crypto.h"

namespace orvane::base {
namespace {

// NTSTATUS is signed: warnings and errors have the top bit set and so are negative.
bool ok(NTSTATUS s) { return s >= 0; }

// Algorithm handles are costly to open and safe to share between threads: open each once.
struct Providers {
  BCRYPT_ALG_HANDLE sha1 = nullptr;
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  // Opened apart from sha256 because the HMAC flag is given when the provider is opened.
  BCRYPT_ALG_HANDLE hmacSHA256 = nullptr;
  Providers() {
    if (!ok(BCryptOpenAlgorithmProvider(&sha1, BCRYPT_SHA1_ALGORITHM, nullptr, 0)) ||
        !ok(BCryptOpenAlgorithmProvider(&sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !ok(BCryptOpenAlgorithmProvider(&hmacSHA256, BCRYPT_SHA256_ALGORITHM, nullptr,
                                        BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
      // Without these the system itself is broken; a wrong hash must never pass as a result.
      std::abort();
    }
  }
};

const Providers& providers() {
  static const Providers p;
  return p;
}

// `key` is used only for the HMAC provider.
BCRYPT_HASH_HANDLE createHash(BCRYPT_ALG_HANDLE alg, std::string_view key = {}) {
  static UCHAR empty = 0;  // an empty HMAC key still wants a pointer
  bool keyed = alg == providers().hmacSHA256;
  UCHAR* secret = key.empty() ? &empty : reinterpret_cast<UCHAR*>(const_cast<char*>(key.data()));
  BCRYPT_HASH_HANDLE h = nullptr;
  // The system sizes the hash object itself when none is given.
  if (key.size() > ULONG_MAX ||
      !ok(BCryptCreateHash(alg, &h, nullptr, 0, keyed ? secret : nullptr,
                           keyed ? static_cast<ULONG>(key.size()) : 0, 0))) {
    std::abort();
  }
  return h;
}

void hashData(BCRYPT_HASH_HANDLE h, std::string_view data) {
  while (!data.empty()) {
    // ULONG has 32 bits, so larger input goes in pieces: 5 GiB is hashed as 4294967295 bytes, then
    // 1073741825.
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(data.size(), ULONG_MAX));
    auto* p = reinterpret_cast<UCHAR*>(const_cast<char*>(data.data()));
    if (!ok(BCryptHashData(h, p, chunk, 0))) std::abort();
    data.remove_prefix(chunk);
  }
}

template <class Digest>
Digest finish(BCRYPT_HASH_HANDLE h) {
  Digest out{};
  // The output size must equal the algorithm's digest length, so a Digest type that does not match
  // the handle's algorithm aborts here.
  if (!ok(BCryptFinishHash(h, out.data(), static_cast<ULONG>(out.size()), 0))) std::abort();
  BCryptDestroyHash(h);
  return out;
}

template <class Digest>
Digest oneShot(BCRYPT_ALG_HANDLE alg, std::string_view key, std::string_view data) {
  BCRYPT_HASH_HANDLE h = createHash(alg, key);
  hashData(h, data);
  return finish<Digest>(h);
}

}  // namespace

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  for (size_t done = 0; done < n;) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(n - done, ULONG_MAX));
    // This flag requires the null algorithm handle, so no provider has to be opened.
    NTSTATUS s = BCryptGenRandom(nullptr, reinterpret_cast<UCHAR*>(out.data() + done), chunk,
                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!ok(s)) {
      char status[16];
      std::snprintf(status, sizeof status, "0x%08lx", static_cast<unsigned long>(s));
      return Error(std::string("reading secure random bytes failed: status ") + status);
    }
    done += chunk;
  }
  return out;
}

SHA1Digest SHA1(std::string_view data) { return oneShot<SHA1Digest>(providers().sha1, {}, data); }

SHA256Digest SHA256(std::string_view data) {
  return oneShot<SHA256Digest>(providers().sha256, {}, data);
}

SHA256Digest HMACSHA256(std::string_view key, std::string_view data) {
  return oneShot<SHA256Digest>(providers().hmacSHA256, key, data);
}

struct SHA1Hasher::Impl {
  BCRYPT_HASH_HANDLE h;
};

SHA1Hasher::SHA1Hasher() : impl_(new Impl{createHash(providers().sha1)}) {}

SHA1Hasher::~SHA1Hasher() {
  BCryptDestroyHash(impl_->h);
  delete impl_;
}

void SHA1Hasher::Update(std::string_view data) { hashData(impl_->h, data); }

SHA1Digest SHA1Hasher::Final() {
  // finish destroys the old handle, so the replacement must follow before Update or the destructor
  // touches impl_->h.
  SHA1Digest out = finish<SHA1Digest>(impl_->h);
  impl_->h = createHash(providers().sha1);  // ready for the next object
  return out;
}

Error VerifyECDSAP256(std::string_view point, std::string_view message, std::string_view der) {
  auto p = P256PublicKey(point);
  if (!p) return p.error();
  // BCrypt takes the signature as 64 bytes of r and s, not as DER, so the converted form is what
  // gets verified below.
  auto rs = ECDSASignatureRS(der);
  if (!rs) return rs.error();
  // Opened on the first call and kept. A failure is kept too, as null, so later calls return the
  // error without trying again.
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  if (!alg) return Error("the system offers no ECDSA P-256");
  // BCRYPT_ECCKEY_BLOB, then X and Y.
  std::string blob(sizeof(BCRYPT_ECCKEY_BLOB), '\0');
  BCRYPT_ECCKEY_BLOB head{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &head, sizeof head);
  // Drops the leading 0x04 of the point: 8 header bytes and 64 coordinate bytes give a 72-byte
  // blob.
  blob.append(p->substr(1));
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!ok(BCryptImportKeyPair(alg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key,
                              reinterpret_cast<PUCHAR>(blob.data()),
                              static_cast<ULONG>(blob.size()), 0)))
    return Error("the key is not a point on P-256");
  SHA256Digest d = SHA256(message);
  NTSTATUS s = BCryptVerifySignature(key, nullptr, d.data(), static_cast<ULONG>(d.size()),
                                     reinterpret_cast<PUCHAR>(rs->data()),
                                     static_cast<ULONG>(rs->size()), 0);
  // Released before the status is examined, so both returns below leave no key behind.
  BCryptDestroyKey(key);
  if (ok(s)) return {};
  return Error("the signature does not match");
}

}  // namespace orvane::base
