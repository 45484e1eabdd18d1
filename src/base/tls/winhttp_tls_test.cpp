// The WinHTTP client over HTTPS against real TLS servers on loopback (cmake/tls-serve.sh starts
// them with certificates made for the run). The client has no switch for trust: a test root is
// put in the current user's Root store for as long as a test needs it, as a user would.
#include <windows.h>
// After windows.h, whose types it uses.
#include <wincrypt.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/http.h"

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The certificate in the current user's Root store until the end of the scope.
class TrustedRoot {
 public:
  explicit TrustedRoot(const std::string& derFile) {
    std::ifstream in(derFile, std::ios::binary);
    std::vector<BYTE> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store_ || der.empty()) return;
    if (!CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, &cert_)) {
      return;
    }
    // Written to the registry now, where the verifier's own view of the store reads it.
    if (!CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr)) {
      CertDeleteCertificateFromStore(cert_);
      cert_ = nullptr;
    }
  }
  ~TrustedRoot() {
    if (cert_) CertDeleteCertificateFromStore(cert_);  // frees the context too
    if (store_) CertCloseStore(store_, 0);
  }
  bool ok() const { return cert_ != nullptr; }

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT cert_ = nullptr;
};

HTTPRequest get(const std::string& url) {
  HTTPRequest r;
  r.method = "GET";
  r.url = url;
  return r;
}

class WinHTTPS : public ::testing::Test {
 protected:
  void SetUp() override {
    trustedURL_ = env("ORVANE_TEST_TLS_TRUSTED_URL");
    untrustedURL_ = env("ORVANE_TEST_TLS_UNTRUSTED_URL");
    trustedCert_ = env("ORVANE_TEST_TLS_TRUSTED_CERT");
    ASSERT_FALSE(trustedURL_.empty() || untrustedURL_.empty() || trustedCert_.empty())
        << "run through cmake/tls-serve.sh (the CTest test base_tls_test)";
  }
  std::string trustedURL_, untrustedURL_, trustedCert_;
};

TEST_F(WinHTTPS, TrustedRootIsAnsweredOverFreshConnections) {
  TrustedRoot root(trustedCert_);
  ASSERT_TRUE(root.ok()) << GetLastError();
  HTTPClient client(20s);
  for (int i = 0; i < 3; ++i) {
    auto r = client.Do(Context::Background(), get(trustedURL_), 1 << 16);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello over tls\n");
    EXPECT_TRUE(r->readErr.ok()) << r->readErr.Message();
  }
}

TEST_F(WinHTTPS, UnknownAuthorityIsRefused) {
  HTTPClient client(20s);
  HTTPRequest req = get(untrustedURL_);
  auto r = client.Do(Context::Background(), req, 1 << 16);
  ASSERT_FALSE(r.ok()) << r->status;
  // Windows names the reason; Wine 8 fails the handshake with 12157 and names none.
  const std::string prefix = "Get \"" + req.url + "\": sending request: ";
  EXPECT_THAT(r.error().Message(),
              ::testing::AnyOf(prefix + "tls certificate signed by unknown authority",
                               prefix + "tls handshake failed"));
}

TEST_F(WinHTTPS, ACAFileIsNoWayAroundTheStore) {
  HTTPClient client(20s, {.caFile = trustedCert_});
  auto r = client.Do(Context::Background(), get(trustedURL_), 1 << 16);
  ASSERT_FALSE(r.ok()) << r->status;
  EXPECT_NE(r.error().Message().find("a CA file is not supported here"), std::string::npos)
      << r.error().Message();
}

}  // namespace
}  // namespace orvane::base
