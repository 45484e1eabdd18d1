// orvane-release sign --key PRIVATE.pem --version V --url URL [--platform P] FILE
// orvane-release verify --key PUBLIC.pem RECORD.json FILE
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "update/release.h"

namespace {

using namespace orvane;

// Turns a command line into either a signed JSON release record on standard output or a check of
// such a record against a public key and a file. Both commands load their key through readKey and
// the file through readRelease, so the same curve and size limits hold on both sides, and both
// rely on update::CheckSignature with the key in DER form. Wherever the usage text is printed the
// exit code is 2; other failures go through fail and give 1.
constexpr const char* kUsage =
    "usage: orvane-release sign --key PRIVATE.pem --version V --url URL [--platform P] FILE\n"
    "       orvane-release verify --key PUBLIC.pem RECORD.json FILE\n";

int fail(const std::string& why) {
  std::fprintf(stderr, "orvane-release: %s\n", why.c_str());
  return 1;
}

// Owns the OpenSSL key and frees it on every return path; freeing null does nothing, so a failed
// read needs no special case. It is handed on by reference, since a copy would free the same
// pointer again.
struct Key {
  EVP_PKEY* k = nullptr;
  ~Key() { EVP_PKEY_free(k); }
};

// Reads a PEM key; `priv` picks a private key (skipping an "EC PARAMETERS" block before it).
base::Error readKey(const std::string& path, bool priv, Key& out) {
  auto text = base::ReadFile(path, 1 << 16);
  if (!text) return base::Wrap("reading " + path, text.error());
  // The BIO reads straight from text's buffer without copying it, so text has to outlive the BIO.
  BIO* bio = BIO_new_mem_buf(text->data(), static_cast<int>(text->size()));
  out.k = priv ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
               : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!out.k) return base::Error(path + " holds no PEM " + (priv ? "private" : "public") + " key");
  char group[64] = {};
  size_t len = 0;
  // prime256v1 is OpenSSL's name for P-256. A key with no group name, such as RSA, fails the call
  // itself and gets the same message as a key on another curve.
  if (EVP_PKEY_get_group_name(out.k, group, sizeof group, &len) != 1 ||
      std::string(group) != "prime256v1")
    return base::Error(path + " is not an ECDSA P-256 key");
  return {};
}

// The key's SubjectPublicKeyInfo in DER.
std::string spki(EVP_PKEY* k) {
  // With der null, i2d_PUBKEY allocates the buffer, which must go back through OPENSSL_free. A
  // failed encoding gives an empty string.
  unsigned char* der = nullptr;
  int n = i2d_PUBKEY(k, &der);
  std::string out = n > 0 ? std::string(reinterpret_cast<char*>(der), n) : std::string();
  OPENSSL_free(der);
  return out;
}

base::Result<std::string> readRelease(const std::string& path) {
  // One byte over the bound tells a too large file from one at the bound.
  auto data = base::ReadFile(path, static_cast<size_t>(update::kMaxSize) + 1);
  if (!data) return base::Wrap("reading " + path, data.error());
  if (data->size() > static_cast<size_t>(update::kMaxSize))
    return base::Error(path + " is larger than 64 MiB");
  return data;
}

// Options and the file may come in any order, and a repeated option keeps its last value. The
// record is printed only after its signature has been checked.
int sign(const std::vector<std::string>& args) {
  std::string keyPath, version, url, file, platform = update::kWindowsPlatform;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The slot points at the local variable that the next argument fills; null means the argument
    // is not a known option.
    std::string* slot = a == "--key"        ? &keyPath
                        : a == "--version"  ? &version
                        : a == "--url"      ? &url
                        : a == "--platform" ? &platform
                                            : nullptr;
    if (slot) {
      // Steps on to the value, which is taken as it stands even if it starts with a dash. With
      // "--key" as the last argument, i reaches args.size() and the command stops here.
      if (++i == args.size()) return fail(a + " needs a value");
      *slot = args[i];
    } else if (!a.empty() && a[0] == '-') {
      return fail("unknown option " + a);
    } else if (file.empty()) {
      file = a;
    } else {
      return fail("one file only");
    }
  }
  if (keyPath.empty() || version.empty() || url.empty() || file.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Key key;
  if (auto e = readKey(keyPath, true, key)) return fail(e.Message());
  auto data = readRelease(file);
  if (!data) return fail(data.error().Message());
  // The initialisers follow the order of Release's fields. The last one is replaced once the real
  // signature exists, so the signed text must not depend on it, or the check below would fail.
  update::Release r{platform,
                    version,
                    url,
                    static_cast<int64_t>(data->size()),
                    base::Hex(base::SHA256(*data)),
                    "c2lnbmF0dXJl"};
  if (auto e = update::CheckFields(r)) return fail(e.Message());
  const std::string text = update::SignedText(r);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  std::string sig;
  // The call with a null buffer only reports the largest possible signature length.
  if (ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.k) == 1 &&
      EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) == 1) {
    sig.resize(len);
    // An ECDSA signature in DER varies in length, so len is set again to the bytes really written
    // and the string is cut to that. Left uncut, it would carry trailing zero bytes into the
    // Base64 text.
    if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1)
      sig.resize(len);
    else
      sig.clear();
  }
  EVP_MD_CTX_free(ctx);
  if (sig.empty()) return fail("signing failed");
  r.Signature = base::Base64Encode(sig);
  // What the agents will check, checked once here with the key's own public half.
  if (auto e = update::CheckSignature(spki(key.k), r))
    return fail("the new signature does not verify: " + e.Message());
  std::printf("%s\n", base::json::Dump(update::ToJSON(r)).c_str());
  return 0;
}

// The arguments have fixed places: --key, the key, the record, the file. The signature is checked
// before the file is read, so the size and hash compared below are already known to be the signed
// ones.
int verify(const std::vector<std::string>& args) {
  if (args.size() != 4 || args[0] != "--key") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Key key;
  if (auto e = readKey(args[1], false, key)) return fail(e.Message());
  auto text = base::ReadFile(args[2], 1 << 16);
  if (!text) return fail("reading " + args[2] + ": " + text.error().Message());
  auto v = base::json::Parse(*text);
  if (!v) return fail(args[2] + ": " + v.error().Message());
  auto r = update::FromJSON(*v);
  if (!r) return fail(args[2] + ": " + r.error().Message());
  if (auto e = update::CheckSignature(spki(key.k), *r)) return fail(e.Message());
  auto data = readRelease(args[3]);
  if (!data) return fail(data.error().Message());
  // Comparing sizes first gives a cut-off file a clearer message than a hash mismatch would.
  if (static_cast<int64_t>(data->size()) != r->Size)
    return fail("the file has " + std::to_string(data->size()) + " bytes, the record " +
                std::to_string(r->Size));
  // This compares text, so the record's hash must use the same letter case as base::Hex.
  if (base::Hex(base::SHA256(*data)) != r->SHA256)
    return fail("the file's SHA-256 is not the record's");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string cmd = args[0];
  // Drops the command word, so the argument count that verify tests starts at --key.
  args.erase(args.begin());
  if (cmd == "sign") return sign(args);
  if (cmd == "verify") return verify(args);
  std::fputs(kUsage, stderr);
  return 2;
}
