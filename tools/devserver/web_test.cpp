// The page's files as a browser receives them, and the JSON-only rule of the state-changing
// dashboard routes.
#include <gtest/gtest.h>

#include "fixture.h"
#include "web.h"

namespace orvane::devserver::testing {
namespace {

// Checks each file's headers and a telling piece of its body over real HTTP, then the paths and
// methods that must be refused. The /pc case carries a query, which must not keep the page from
// being found.
TEST(Web, FilesComeWithTheirTypeNoCacheAndAStrictPolicy) {
  Stand s;
  struct Case {
    std::string target, type, contains;
  } cases[] = {
      {"/", "text/html; charset=utf-8", "<script type=\"module\" src=\"/web/app.js\">"},
      {"/pc?code=ABCD-EFGH", "text/html; charset=utf-8", "id=\"link-code\""},
      {"/web/app.js", "text/javascript; charset=utf-8", "import "},
      {"/web/sign.js", "text/javascript; charset=utf-8", "HMAC"},
      {"/web/style.css", "text/css; charset=utf-8", "body"},
  };
  for (const Case& c : cases) {
    HttpResult r = HttpCall(s.Port(), "GET", c.target, "", {});
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.contentType, c.type) << c.target;
    EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.target;
    EXPECT_EQ(r.cacheControl, "no-store") << c.target;
    // rfind from position 0 matches only at the start, so the default rule has to come first.
    EXPECT_EQ(r.securityPolicy.rfind("default-src 'self'; ", 0), 0u) << r.securityPolicy;
    // The space after the port ends the number; without it, port 808 would also match a policy
    // that names 8080.
    EXPECT_NE(r.securityPolicy.find(
                  "connect-src 'self' ws://127.0.0.1:" + std::to_string(s.Port()) + " "),
              std::string::npos)
        << r.securityPolicy;
  }
  EXPECT_EQ(HttpCall(s.Port(), "GET", "/web/nothing.js", "", {}).status, 404);
  // WebFile compares names with its table and never resolves "..", so "../backend.cpp" is just a
  // name that no entry has.
  EXPECT_EQ(HttpCall(s.Port(), "GET", "/web/../backend.cpp", "", {}).status, 404);
  EXPECT_EQ(HttpCall(s.Port(), "POST", "/", "user_code=ABCD-EFGH",
                     {{"Content-Type", "application/x-www-form-urlencoded"}})
                .status,
            405);
}

// One pairing runs through the whole test: the refused requests must leave it pending, and the
// accepted one must complete it.
TEST(Web, RoutesThatChangeStateTakeOnlyJSON) {
  Stand s;
  Json start = s.Call("machine_pair_start", Stand::PairStart("typed"));
  // The same valid body goes with each type, so a refusal can come only from the header.
  const std::string body = Dump(Json{{"user_code", start.value("user_code", "")}, {"name", "Den"}});
  // What a cross-site form or simple request can send, and no type at all, are refused.
  for (const char* type : {"", "text/plain", "application/x-www-form-urlencoded",
                           "multipart/form-data", "application/jsonx", "text/json"}) {
    Headers h;
    // An empty type stands for sending no Content-Type header at all.
    if (*type) h.emplace_back("Content-Type", type);
    HttpResult r = HttpCall(s.Port(), "POST", "/admin/confirm", body, h);
    EXPECT_EQ(r.status, 415) << type;
    EXPECT_EQ(r.json().value("code", ""), "unsupported_media_type") << type;
  }
  // A 415 alone would not show that nothing happened; the poll shows that none of the refused
  // requests linked the machine.
  EXPECT_EQ(s.Call("machine_pair_poll", {{"p_device_code", "typed"}}).value("status", ""),
            "pending");
  // The rule holds for a route called with an empty body too.
  EXPECT_EQ(HttpCall(s.Port(), "POST", "/admin/realtime/drop", "", {}).status, 415);
  // Reading needs no type; JSON with parameters, in any letter case, is accepted.
  EXPECT_EQ(HttpCall(s.Port(), "GET", "/admin/machines", "", {}).status, 200);
  // The body refused above now succeeds, with mixed case, a space before the ';' and a parameter.
  HttpResult linked = HttpCall(s.Port(), "POST", "/admin/confirm", body,
                               {{"Content-Type", "Application/JSON ; charset=utf-8"}});
  EXPECT_EQ(linked.status, 200) << linked.body;
  EXPECT_EQ(s.Call("machine_pair_poll", {{"p_device_code", "typed"}}).value("status", ""),
            "paired");
}

// A missing field reads as an empty string through value(), so it fails the comparison instead of
// throwing.
TEST(Web, ThePageLearnsTheRealtimeKey) {
  Stand s;
  Json a = s.AdminOK("GET", "/admin/realtime");
  EXPECT_EQ(a.value("apikey", ""), kKey);
  EXPECT_EQ(a.value("path", ""), "/realtime/v1/websocket");
}

}  // namespace
}  // namespace orvane::devserver::testing
