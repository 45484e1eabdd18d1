// What the integration tests share: the address and key of the stand-in that CTest started for
// them (cmake/devserver-fixture.sh), and its dashboard side over the program's own HTTP client.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/http.h"
#include "base/json.h"

namespace orvane::integration {

using namespace std::chrono_literals;

struct Backend {
  std::string url;  // "http://127.0.0.1:<port>"
  std::string key;  // the key the stand-in was started with
};

// Reads the fixture's file; the error says what to run when there is none.
base::Result<Backend> FixtureBackend();

struct AdminReply {
  int status = 0;
  std::string body;
  base::json::Value json;  // null when the body is not JSON
};

// The dashboard's side of the stand-in ("/admin/..."), as a person or a script would use it.
class Admin {
 public:
  explicit Admin(std::string url);
  // A transport failure is a test failure and gives status 0.
  AdminReply Call(const std::string& method, const std::string& path, const std::string& body = "");
  AdminReply Post(const std::string& path, const base::json::Value& body) {
    return Call("POST", path, base::json::Dump(body));
  }
  base::json::Value Machines() { return Call("GET", "/admin/machines").json; }
  // The machine with this id from /admin/machines; null when it is not listed.
  base::json::Value Machine(const std::string& machineID);

 private:
  std::string url_;
  std::shared_ptr<base::HTTPClient> http_;
};

// Polls until cond holds; a guard against hanging, not a measurement.
bool Eventually(const std::function<bool()>& cond, std::chrono::seconds limit = 60s);

// The user code as a person might type it: lower case, hyphen after the fourth character.
std::string Typed(const std::string& userCode);

}  // namespace orvane::integration
