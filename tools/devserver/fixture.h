// An in-process stand-in on a free port with its own data folder, for the tests.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "server.h"
#include "testclient.h"

namespace orvane::devserver::test {

inline constexpr const char kKey[] = "test-anon-key";

// mkdtemp writes the chosen name over the six X's in place, so it needs the writable buffer of
// `base`. An empty result means failure; otherwise the caller has to remove the folder.
inline std::string MakeTempDir() {
  std::string base = (std::filesystem::temp_directory_path() / "devserver-test-XXXXXX").string();
  if (!mkdtemp(base.data())) return {};
  return base;
}

// A self-signed certificate made with the openssl command for the names in `san` (such as
// "IP:127.0.0.1"): DIR/NAME.pem and DIR/NAME.key.
inline bool MakeTestCert(const std::string& dir, const std::string& name, const std::string& san) {
  // The shell sees `san` unquoted, so it must be free of spaces and shell characters. `dir` and
  // `name` sit inside single quotes and must not contain one.
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=orvane-test -addext subjectAltName=" +
      san + " -keyout '" + dir + "/" + name + ".key' -out '" + dir + "/" + name +
      ".pem' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Owns one server, the thread that runs it and the data folder. The folder lasts as long as the
// object, so what the server stores survives Stop and Start.
class Stand {
 public:
  // `adjust` may change the server's options before each start.
  explicit Stand(std::function<void(Options&)> adjust = {})
      : dir_(MakeTempDir()), adjust_(std::move(adjust)) {
    Start();
  }
  ~Stand() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void Start() {
    Options o;
    // Port 0 lets the system pick a free port. It can differ after each start, so callers must
    // read Port() again after Restart().
    o.port = 0;
    o.dataDir = dir_;
    o.key = kKey;
    o.testClock = true;
    // Runs after the defaults are set, so `adjust_` can override each of them.
    if (adjust_) adjust_(o);
    auto s = Server::Start(o);
    // A failed assertion only leaves Start(); the constructor still finishes, with `server_` null.
    // Tests that go on to call Get() would then dereference null.
    ASSERT_TRUE(s.ok()) << s.error().Message();
    server_ = std::move(*s);
    port_ = server_->Port();
    thread_ = std::thread([this] { server_->Run(); });
  }
  void Stop() {
    // Makes a second Stop() harmless, which the destructor relies on when a test has already
    // stopped the server.
    if (!server_) return;
    server_->Stop();
    // The server may be destroyed only once Run() has returned, so the join must come between
    // Stop() and reset().
    thread_.join();
    server_.reset();
  }
  void Restart() {
    Stop();
    Start();
  }

  uint16_t Port() const { return port_; }
  Server& Get() { return *server_; }
  const std::string& Dir() const { return dir_; }

  HttpResult Rpc(const std::string& name, const Json& params, const std::string& key = kKey) {
    return HttpCall(port_, "POST", "/rest/v1/rpc/" + name, Dump(params),
                    {{"apikey", key},
                     {"Authorization", "Bearer " + key},
                     {"Content-Type", "application/json"}});
  }
  // The answer of a procedure that must succeed with HTTP 200.
  Json Call(const std::string& name, const Json& params) {
    HttpResult r = Rpc(name, params);
    EXPECT_EQ(r.status, 200) << name << ": " << r.error << r.body;
    return r.json();
  }
  HttpResult Admin(const std::string& method, const std::string& path, const Json& body = Json()) {
    // A null `body` is sent as an empty string, not as the JSON text "null".
    return HttpCall(port_, method, path, body.is_null() ? std::string() : Dump(body),
                    {{"Content-Type", "application/json"}});
  }
  Json AdminOK(const std::string& method, const std::string& path, const Json& body = Json()) {
    HttpResult r = Admin(method, path, body);
    EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.error << r.body;
    return r.json();
  }
  void Advance(int64_t ms) { AdminOK("POST", "/admin/clock", {{"advance_ms", ms}}); }

  // A device code linked under `name`; returns the machine's id.
  std::string Link(const std::string& device, const std::string& name) {
    Json a = Call("machine_pair_start", PairStart(device));
    EXPECT_EQ(a.value("status", ""), "pending");
    Json c = AdminOK("POST", "/admin/confirm",
                     {{"user_code", a.value("user_code", "")}, {"name", name}});
    return c.value("machine_id", "");
  }
  static Json PairStart(const std::string& device) {
    return {{"p_agent_version", "0.1.0-test"},
            {"p_device_code", device},
            {"p_name", "HOST-" + device.substr(0, 4)},
            {"p_specs", {{"hostname", "host"}, {"cores", 8}}}};
  }

 private:
  std::string dir_;
  std::function<void(Options&)> adjust_;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace orvane::devserver::test
