#include "fixture_test.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace orvane::integration {

base::Result<Backend> FixtureBackend() {
  const std::string path = ORVANE_DEVSERVER_ENV;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return base::Error("no stand-in running: " + path +
                       " is missing (run these tests through ctest, whose fixture starts a native "
                       "orvane-devserver; see the output of the test devserver.start)");
  }
  Backend b;
  std::string line;
  while (std::getline(in, line)) {
    // The file is opened in binary mode, so a CRLF ending leaves its '\r' here, where it would
    // become part of the address or key.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("url=", 0) == 0) b.url = line.substr(4);
    if (line.rfind("key=", 0) == 0) b.key = line.substr(4);
  }
  if (b.url.empty() || b.key.empty()) return base::Error(path + " lacks url= or key=");
  return b;
}

Admin::Admin(std::string url)
    : url_(std::move(url)), http_(std::make_shared<base::HTTPClient>(10s)) {}

AdminReply Admin::Call(const std::string& method, const std::string& path,
                       const std::string& body) {
  base::HTTPRequest req;
  req.method = method;
  req.url = url_ + path;
  req.body = body;
  if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
  AdminReply r;
  auto resp = http_->Do(base::Context(), req, 1 << 22);
  if (!resp) {
    ADD_FAILURE() << method << " " << path << ": " << resp.error().Message();
    return r;
  }
  r.status = resp->status;
  r.body = resp->body;
  if (auto parsed = base::json::Parse(r.body)) r.json = std::move(*parsed);
  return r;
}

base::json::Value Admin::Machine(const std::string& machineID) {
  base::json::Value all = Machines();
  // Also the way out after a failed request, whose reply holds null.
  if (!all.is_array()) return nullptr;
  for (auto& m : all) {
    if (m.is_object() && m.value("machine_id", "") == machineID) return m;
  }
  return nullptr;
}

bool Eventually(const std::function<bool()>& cond, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last look, so a condition that came true during the final sleep still counts.
  return cond();
}

std::string Typed(const std::string& userCode) {
  std::string out;
  for (size_t i = 0; i < userCode.size(); i++) {
    // "ABCD2345" becomes "abcd-2345"; four characters or fewer get no hyphen.
    if (i == 4) out.push_back('-');
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(userCode[i]))));
  }
  return out;
}

}  // namespace orvane::integration
