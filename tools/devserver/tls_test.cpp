// HTTPS: the stand-in serving TLS, and the agent's HTTP client verifying it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "base/http.h"
#include "fixture.h"

namespace orvane::devserver::test {
namespace {

using namespace std::chrono_literals;

// Runs one TLS server on its own thread for as long as the object lives, over a temporary data
// folder. A constructor cannot use ASSERT, so a failed start is recorded with ADD_FAILURE; server_
// then stays null, no thread starts, and the destructor only deletes the folder.
class TLSStand {
 public:
  explicit TLSStand(const std::string& cert) : dir_(MakeTempDir()) {
    Options o;
    // Port 0 lets the system pick a free port, so tests read the real one back from Port() or
    // Address().
    o.port = 0;
    o.dataDir = dir_;
    o.key = kKey;
    // The argument is a path without its extension: "<dir>/local" gives local.pem and local.key.
    o.tlsCert = cert + ".pem";
    o.tlsKey = cert + ".key";
    auto s = Server::Start(o);
    if (!s.ok()) {
      ADD_FAILURE() << s.error().Message();
      return;
    }
    server_ = std::move(*s);
    thread_ = std::thread([this] { server_->Run(); });
  }
  ~TLSStand() {
    if (server_) {
      // Stop comes first so that Run can return. The join must then finish before the members go,
      // as destroying a joinable thread ends the program, and before the data folder is deleted.
      server_->Stop();
      thread_.join();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Server& server() { return *server_; }

 private:
  std::string dir_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

class TLS : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    ASSERT_TRUE(MakeTestCert(dir_, "local", "IP:127.0.0.1,DNS:localhost"));
    ASSERT_TRUE(MakeTestCert(dir_, "elsewhere", "DNS:elsewhere.test"));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string cert(const std::string& name) const { return dir_ + "/" + name; }

  // Builds a call with the key in both headers. No method is set; the error text expected further
  // down, which opens with "Post", shows that these go out as POST.
  static base::HTTPRequest rpc(const std::string& base, const std::string& name,
                               const std::string& body) {
    base::HTTPRequest r;
    r.url = base + "/rest/v1/rpc/" + name;
    r.body = body;
    r.headers = {{"apikey", kKey},
                 {"Authorization", std::string("Bearer ") + kKey},
                 {"Content-Type", "application/json"}};
    return r;
  }

  std::string dir_;
};

TEST_F(TLS, TrustedClientCallsTheBackEndOverFreshConnections) {
  TLSStand s(cert("local"));
  const std::string base = s.server().Address();
  ASSERT_EQ(base, "https://127.0.0.1:" + std::to_string(s.server().Port()));
  // The certificate is self-signed, so naming it as the CA file is enough for the client to accept
  // it.
  base::HTTPClient client(20s, {.caFile = cert("local.pem")});
  // The pairing has to exist first: the polls below ask for this same device code and expect
  // "pending".
  Json start = Stand::PairStart("d7c1f0a2-tls");
  auto r =
      client.Do(base::Context::Background(), rpc(base, "machine_pair_start", Dump(start)), 1 << 20);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json::parse(r->body, nullptr, false).value("status", ""), "pending") << r->body;
  // Later calls resume the session on connections of their own, from several threads at once.
  std::vector<std::thread> threads;
  // Atomic because four threads add to it; 4 threads with 3 polls each make the 12 expected after
  // the joins.
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        auto p = client.Do(base::Context::Background(),
                           rpc(base, "machine_pair_poll", R"({"p_device_code":"d7c1f0a2-tls"})"),
                           1 << 20);
        if (p.ok() && p->status == 200 &&
            Json::parse(p->body, nullptr, false).value("status", "") == "pending") {
          ++ok;
        } else {
          ADD_FAILURE() << (p.ok() ? p->body : p.error().Message());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 12);
  // The port speaks TLS only.
  HttpResult plain = HttpCall(s.server().Port(), "POST", "/rest/v1/rpc/machine_pair_poll", "{}",
                              {{"apikey", kKey}}, 5s);
  // Status 0 means no HTTP answer came at all, so even an error page sent in plain text would fail
  // here.
  EXPECT_EQ(plain.status, 0) << plain.body;
}

TEST_F(TLS, ClientRefusesCertificatesItCannotTrust) {
  struct Case {
    const char* served;
    const char* ca;  // the client's CA file in the folder; none: the system's
    const char* cause;
  } cases[] = {
      {"local", nullptr, "SSL certificate problem: self-signed certificate"},
      {"elsewhere", "elsewhere.pem",
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      // Unreadable, it trusts nothing rather than everything.
      {"local", "missing.pem", "error setting certificate file: $ca"},
  };
  // The first case fails on trust alone, as its name matches. The second trusts the served
  // certificate, which leaves only the host name to fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ca ? c.ca : c.served);
    TLSStand s(cert(c.served));
    base::HTTPClientTestOptions opts;
    // With no ca, caFile keeps its default and the system's authorities are used.
    if (c.ca) opts.caFile = cert(c.ca);
    base::HTTPClient client(20s, opts);
    base::HTTPRequest req =
        rpc(s.server().Address(), "machine_pair_poll", R"({"p_device_code":"d"})");
    std::string cause = c.cause;
    // The folder is known only at run time, so "$ca" in the expected text becomes the full path,
    // such as "<dir>/missing.pem".
    if (size_t at = cause.find("$ca"); at != std::string::npos) cause.replace(at, 3, opts.caFile);
    auto r = client.Do(base::Context::Background(), req, 1 << 20);
    ASSERT_FALSE(r.ok()) << r->status;
    EXPECT_EQ(r.error().Message(), "Post \"" + req.url + "\": " + cause);
  }
}

// Both starts share one Options: first with no key, then with the key of the other certificate.
TEST_F(TLS, ServerRefusesAMissingOrMismatchedKey) {
  Options o;
  o.port = 0;
  o.dataDir = dir_ + "/data";
  o.key = kKey;
  o.tlsCert = cert("local") + ".pem";
  auto s = Server::Start(o);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "TLS needs both a certificate and its key");
  o.tlsKey = cert("elsewhere") + ".key";
  s = Server::Start(o);
  ASSERT_FALSE(s.ok());
  // Only the start of the message is compared; the reason after the colon is left open.
  EXPECT_EQ(s.error().Message().rfind("reading the TLS key " + o.tlsKey + ": ", 0), 0u)
      << s.error().Message();
}

}  // namespace
}  // namespace orvane::devserver::test
