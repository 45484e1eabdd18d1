// The names the stand-in answers to: a page of another site whose name was rebound to
// 127.0.0.1 must reach neither a route nor the realtime socket.
#include <gtest/gtest.h>

#include <string>

#include "addressing.h"
#include "fixture.h"

namespace orvane::devserver::test {
namespace {

// Runs the three address checks over tables of names, with no server started. The four SelfAddress
// values cover an unusual port, an extra host name and the default port of each scheme.
TEST(Addressing, HostAndOriginNameOnlyTheServerItself) {
  const SelfAddress plain{54321, false, ""};
  const SelfAddress named{54321, false, "devbox.lan"};
  const SelfAddress port80{80, false, ""};
  const SelfAddress tls{443, true, ""};
  struct Case {
    const char* host;
    const SelfAddress* self;
    bool ok;
  };
  const Case hosts[] = {
      {"127.0.0.1:54321", &plain, true},
      {"localhost:54321", &plain, true},
      {"LocalHost:54321", &plain, true},
      {"[::1]:54321", &plain, true},
      {"devbox.lan:54321", &named, true},
      {"DEVBOX.lan:54321", &named, true},
      {"127.0.0.1", &port80, true},  // a browser leaves the default port out
      {"localhost", &tls, true},
      {"devbox.lan:54321", &plain, false},
      {"rebound.example:54321", &plain, false},
      {"127.0.0.1.rebound.example:54321", &plain, false},
      {"localhost.:54321", &plain, false},
      {"127.0.0.1:54322", &plain, false},
      {"127.0.0.1:054321", &plain, false},
      {"127.0.0.1:", &plain, false},
      {"127.0.0.1", &plain, false},
      {"localhost:80", &tls, false},
      {"::1:54321", &plain, false},
      {"[::2]:54321", &plain, false},
      {"", &plain, false},
  };
  for (const Case& c : hosts) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(HostIsSelf(c.host, *c.self), c.ok);
  }
  const Case origins[] = {
      {"http://127.0.0.1:54321", &plain, true},
      {"http://localhost:54321", &plain, true},
      {"HTTP://[::1]:54321", &plain, true},
      {"http://devbox.lan:54321", &named, true},
      {"https://localhost", &tls, true},
      {"http://localhost:443", &tls, false},  // a page over plain HTTP is not this server's
      {"https://127.0.0.1:54321", &plain, false},
      {"http://rebound.example:54321", &plain, false},
      {"http://127.0.0.1:54321/", &plain, false},
      {"http://user@127.0.0.1:54321", &plain, false},
      {"null", &plain, false},
      {"http://", &plain, false},
      {"", &plain, false},
  };
  for (const Case& c : origins) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(OriginIsSelf(c.host, *c.self), c.ok);
  }
  // An IPv4 address passes as plain digits and dots. In the list below, "devbox:80" fails because
  // a colon is accepted only inside brackets.
  for (const char* name : {"devbox", "dev-box.lan", "10.0.0.5", "[fe80::1]"}) {
    EXPECT_TRUE(ValidHostName(name)) << name;
  }
  for (const char* name : {"", "dev box", "devbox:80", "a/b", "[fe80::1", "[zz]", "x@y"}) {
    EXPECT_FALSE(ValidHostName(name)) << name;
  }
}

// What a browser sends for a page of `site` (its scripts' fetch and WebSocket alike).
Headers browserHeaders(const std::string& host, const std::string& site) {
  // Sec-Fetch-Site stays "same-origin" even for a rebound name, because the browser compares the
  // page's name with the requested name and finds them equal. The server therefore cannot tell
  // such a page by this header.
  return {{"Host", host},
          {"Origin", site},
          {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36"},
          {"Accept", "*/*"},
          {"Sec-Fetch-Site", "same-origin"},
          {"Sec-Fetch-Mode", "cors"},
          {"Content-Type", "application/json"}};
}

// Host and Origin agree with each other here and both name another site, so comparing one with the
// other would show nothing wrong. The Host itself has to be refused, whatever route is asked for.
TEST(Addressing, ARequestForAnotherNameReachesNothing) {
  Stand s([](Options& o) { o.host = "DevBox.Test"; });
  const std::string port = std::to_string(s.Port());
  const std::string id = s.Link("device-rebind-01", "Mine");
  const std::string rebound = "rebound.example:" + port;
  const Headers attacker = browserHeaders(rebound, "http://" + rebound);

  struct Call {
    const char* method;
    const char* path;
    std::string body;
  };
  // The calls span dashboard reads, a command to be queued, the page and a procedure. Backend's
  // own routes give no 421, so that status shows the call was stopped before it reached them.
  const Call calls[] = {
      {"GET", "/admin/machines", ""},
      {"GET", "/admin/realtime", ""},
      {"POST", "/admin/commands", Dump(Json{{"machine_id", id}, {"kind", "apps_list"}})},
      {"GET", "/", ""},
      {"POST", "/rest/v1/rpc/machine_pair_poll", R"({"p_device_code":"device-rebind-01"})"},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.path);
    HttpResult r = HttpCall(s.Port(), c.method, c.path, c.body, attacker);
    EXPECT_EQ(r.status, 421) << r.body;
    EXPECT_EQ(r.json().value("code", ""), "misdirected_request");
  }
  // Nothing was queued by the refused call.
  Json taken = s.Call("machine_commands_take", {{"p_token", "device-rebind-01"}});
  EXPECT_EQ(taken["commands"], Json::array());

  // The server's own names, and the one given to it, are answered.
  for (const std::string& host : {"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port,
                                  "devbox.test:" + port, "DEVBOX.TEST:" + port}) {
    SCOPED_TRACE(host);
    HttpResult r =
        HttpCall(s.Port(), "GET", "/admin/machines", "", browserHeaders(host, "http://" + host));
    EXPECT_EQ(r.status, 200) << r.body;
  }
  // An empty Host is refused like a foreign one; it does not pass as a header that was left out.
  EXPECT_EQ(HttpCall(s.Port(), "GET", "/admin/machines", "", {{"Host", ""}}).status, 421);
}

// Opens sockets with chosen pairs of Host and Origin. A foreign Host gives 421 with or without an
// Origin, and an accepted Host with a foreign Origin gives 403.
TEST(Addressing, OnlyTheServersOwnPageOpensARealtimeSocket) {
  Stand s;
  const std::string port = std::to_string(s.Port());
  const std::string target = "/realtime/v1/websocket?apikey=" + std::string(kKey) + "&vsn=1.0.0";
  std::string err;
  struct Case {
    std::string host;
    std::string origin;   // empty: none sent, as by the agent
    const char* refusal;  // the HTTP status in the error; nullptr when the upgrade succeeds
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, "", nullptr},
      {"127.0.0.1:" + port, "http://127.0.0.1:" + port, nullptr},
      {"localhost:" + port, "http://localhost:" + port, nullptr},
      {"127.0.0.1:" + port, "http://rebound.example:" + port, "HTTP 403"},
      {"127.0.0.1:" + port, "https://127.0.0.1:" + port, "HTTP 403"},
      {"127.0.0.1:" + port, "null", "HTTP 403"},
      {"rebound.example:" + port, "http://rebound.example:" + port, "HTTP 421"},
      {"rebound.example:" + port, "", "HTTP 421"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.origin);
    Headers h = {{"Host", c.host}};
    if (!c.origin.empty()) h.push_back({"Origin", c.origin});
    auto ws = WsClient::Connect(s.Port(), target, &err, h);
    if (!c.refusal) {
      // The heartbeat shows that the accepted socket is really served and not merely upgraded.
      // ASSERT is needed because ws is dereferenced next.
      ASSERT_TRUE(ws) << err;
      ASSERT_TRUE(ws->Send(Json{{"topic", "phoenix"},
                                {"event", "heartbeat"},
                                {"payload", Json::object()},
                                {"ref", "1"}}));
      auto reply = ws->ReadJson();
      ASSERT_TRUE(reply);
      EXPECT_EQ((*reply)["event"], "phx_reply");
    } else {
      EXPECT_FALSE(ws);
      EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace orvane::devserver::test
