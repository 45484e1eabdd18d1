// The update loop as the session wires it: the real procedure on the stand-in, a record signed by
// the real orvane-release with a key openssl makes now, and the download over loopback HTTP. Only
// the hand-over is replaced.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "agent/agent.h"
#include "base/crypto.h"
#include "base/testing/httpserver.h"
#include "base/testing/tempdir.h"
#include "fixture_test.h"
#include "main/updates_internal.h"

namespace orvane::integration {
namespace {

namespace json = base::json;

// Reads the whole file in binary, since the DER key passes through here as well as the JSON
// record. A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = FixtureBackend();
    ASSERT_TRUE(b.ok()) << b.error().Message();
    backend = *b;
    admin = std::make_unique<Admin>(backend.url);
    client = std::make_shared<api::Client>(api::New(backend.url, backend.key));
    // Makes two P-256 pairs. The public half of "k" becomes the updater's release key in config(),
    // while "other" only signs the record that must be refused.
    for (const char* k : {"k", "other"}) {
      const std::string pem = dir.Join(std::string(k) + ".pem");
      ASSERT_EQ(std::system(("openssl ecparam -name prime256v1 -genkey -out '" + pem +
                             "' 2>/dev/null && openssl ec -in '" + pem +
                             "' -pubout -outform DER -out '" + pem + ".der' 2>/dev/null")
                                .c_str()),
                0);
    }
    // The device code doubles as the token for the later checks, so the pairing is started and
    // confirmed here before a test uses it.
    auto code = agent::newDeviceCode();
    ASSERT_TRUE(code.ok());
    token = *code;
    auto started = client->PairStart(ctx, token, "PC", json::Value::object(), "1.1.0");
    ASSERT_TRUE(started.ok()) << started.error().Message();
    ASSERT_EQ(admin->Post("/admin/confirm", {{"user_code", started->UserCode}}).status, 200);
  }

  // Signs `file` as version 1.2.0 at `url` with the key named and publishes the record.
  void publish(const std::string& key, const std::string& file, const std::string& url) {
    const std::string path = dir.Join("OrvaneAgent.exe");
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before orvane-release reads it.
    std::ofstream(path, std::ios::binary) << file;
    const std::string out = dir.Join("record.json");
    ASSERT_EQ(std::system((std::string("'") + ORVANE_TEST_BIN_DIR +
                           "/orvane-release' sign --key '" + dir.Join(key + ".pem") +
                           "' --version 1.2.0 --url '" + url + "' '" + path + "' >'" + out + "'")
                              .c_str()),
              0);
    auto rec = json::Parse(slurp(out));
    ASSERT_TRUE(rec.ok());
    auto r = admin->Post("/admin/releases", *rec);
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // Takes the session's own configuration and changes only what the test needs. The result keeps
  // references to applied and w, so both must outlive the Updater built from it.
  update::Config config(std::vector<std::string>& applied, base::StringWriter& w) {
    main::Settings s;
    s.Version = "1.1.0";
    s.ReleaseKey = base::Base64Encode(slurp(dir.Join("k.pem.der")));
    update::Config c = main::updateConfig(s, client, std::make_shared<base::Logger>(&w), nullptr,
                                          dir.Str(), nullptr);
    c.Install = true;
    c.Platform = update::kWindowsPlatform;
    // Stands in for the installation: it records the bytes handed over and reports success, so an
    // empty list proves that nothing got as far as the hand-over.
    c.Apply = [&applied](const base::Context&, const update::Release&, const std::string& b) {
      applied.push_back(b);
      return base::Error();
    };
    return c;
  }

  test::TempDir dir;
  Backend backend;
  std::unique_ptr<Admin> admin;
  std::shared_ptr<api::Client> client;
  std::string token;
  base::Context ctx;
};

TEST_F(Update, TakesASignedReleaseAndRefusesWhatDoesNotHold) {
  // 2 + 300000 = 300002 bytes, the length named in the refusal expected for a file one byte
  // longer.
  const std::string exe = "MZ" + std::string(300000, '\x90');
  std::string served = exe;
  // Guards served, which the loop below changes and the server's handler reads.
  std::mutex mu;
  test::HTTPServer files([&](const test::HTTPServerRequest& r) {
    std::lock_guard lk(mu);
    test::HTTPServerResponse a;
    if (r.target == "/cut.exe") {
      a.body = served;
      a.behaviour = test::Behaviour::Cut;
      a.cutAfter = 1000;
    } else {
      a.body = served;
    }
    return a;
  });

  struct Case {
    std::string key, path, serve, line;  // line empty: taken
  } cases[] = {
      {"other", "/a.exe", exe, "update 1.2.0: the signature does not match; not installed"},
      {"k", "/a.exe", exe.substr(0, exe.size() - 1) + "\x91",
       "update 1.2.0: the download's SHA-256 does not match; not installed"},
      {"k", "/a.exe", exe + "x",
       "update 1.2.0: the download has 300003 bytes, the record 300002; "
       "not installed"},
      {"k", "/cut.exe", exe, "update 1.2.0: the download broke off"},
      {"k", "/a.exe", exe, ""},
  };
  // Each record describes and signs exe, while the server hands out c.serve. Replacing the last
  // byte keeps the length at 300002, so only the hash can differ; adding "x" makes it 300003, so
  // the length is reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    publish(c.key, exe, files.URL() + c.path);
    {
      // The lock ends with this block. Held through Check, it would block the handler and the
      // download could not finish.
      std::lock_guard lk(mu);
      served = c.serve;
    }
    std::vector<std::string> applied;
    base::StringWriter w;
    // A new Updater for each case, so a refused case leaves no waiting time behind for the next
    // one.
    update::Updater u(config(applied, w));
    const update::Duration wait = u.Check(ctx, token);
    if (c.line.empty()) {
      EXPECT_EQ(wait, update::kCheckEvery);
      ASSERT_EQ(applied.size(), 1u);
      EXPECT_EQ(applied[0], exe);
      EXPECT_NE(w.Text().find("update 1.2.0: verified; handing over"), std::string::npos)
          << w.Text();
    } else {
      // A refusal is expected to give the first retry delay, not the regular interval that follows
      // a release that was taken.
      EXPECT_EQ(wait, update::kRefusedFirst);
      EXPECT_TRUE(applied.empty());
      EXPECT_NE(w.Text().find(c.line), std::string::npos) << w.Text();
    }
  }
  // The running version asks for nothing above itself.
  auto none = client->ReleaseLatest(ctx, token, update::kWindowsPlatform, "1.2.0");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->Status, "none");
}

}  // namespace
}  // namespace orvane::integration
