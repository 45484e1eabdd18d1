// The realtime endpoint: Phoenix v1 frames over a real loopback WebSocket.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fixture.h"

namespace orvane::devserver::testing {
namespace {

std::string endpoint(const std::string& key = kKey) {
  return "/realtime/v1/websocket?apikey=" + key + "&vsn=1.0.0";
}

// The join frame exactly as the agent writes it.
Json joinFrame(const std::string& channel, const std::string& token = kKey, bool self = false,
               bool ack = false) {
  return {{"topic", "realtime:" + channel},
          {"event", "phx_join"},
          {"payload",
           {{"access_token", token},
            {"config",
             {{"broadcast", {{"ack", ack}, {"self", self}}},
              {"postgres_changes", Json::array()},
              {"presence", {{"key", ""}}},
              {"private", false}}}}},
          {"ref", "1"},
          {"join_ref", "1"}};
}

Json broadcastFrame(const std::string& channel, const std::string& event, const Json& payload) {
  return {{"topic", "realtime:" + channel},
          {"event", "broadcast"},
          {"payload", {{"type", "broadcast"}, {"event", event}, {"payload", payload}}},
          {"ref", "3"},
          {"join_ref", "1"}};
}

Json heartbeat(const std::string& ref) {
  return {{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", Json::object()}, {"ref", ref}};
}

std::unique_ptr<WsClient> connect(Stand& s, const std::string& target = endpoint()) {
  std::string err;
  auto c = WsClient::Connect(s.Port(), target, &err);
  EXPECT_TRUE(c) << err;
  return c;
}

// Joins and returns the reply's status.
std::string join(WsClient& c, const Json& frame) {
  EXPECT_TRUE(c.Send(frame));
  auto reply = c.ReadJson();
  if (!reply) return "no reply";
  EXPECT_EQ((*reply)["topic"], frame["topic"]);
  EXPECT_EQ((*reply)["event"], "phx_reply");
  EXPECT_EQ((*reply)["ref"], "1");
  return (*reply)["payload"].value("status", "");
}

// The next frame is the answer to a fresh heartbeat: nothing else was waiting for this client.
void expectNothingPending(WsClient& c, const std::string& ref) {
  ASSERT_TRUE(c.Send(heartbeat(ref)));
  auto next = c.ReadJson();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, Json({{"topic", "phoenix"},
                         {"event", "phx_reply"},
                         {"payload", {{"status", "ok"}, {"response", Json::object()}}},
                         {"ref", ref}}));
}

TEST(Realtime, JoinAndHeartbeatAreAnsweredWithTheirRefs) {
  Stand s;
  auto c = connect(s);
  ASSERT_TRUE(c);
  EXPECT_EQ(join(*c, joinFrame("orvane-remote-0123")), "ok");
  expectNothingPending(*c, "2");
  expectNothingPending(*c, "3");

  // A bad key in the join refuses the channel, and nothing joined.
  auto bad = connect(s);
  ASSERT_TRUE(bad);
  EXPECT_EQ(join(*bad, joinFrame("room", "wrong")), "error");
  ASSERT_TRUE(bad->Send(broadcastFrame("room", "i", Json::object())));
  auto refused = bad->ReadJson();
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["payload"].value("status", ""), "error");
  EXPECT_EQ((*refused)["payload"]["response"].value("reason", ""), "unmatched topic");

  // A bad or missing key in the address gets no socket at all.
  std::string err;
  for (const std::string& target :
       {endpoint("wrong"), std::string("/realtime/v1/websocket?vsn=1.0.0")}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(WsClient::Connect(s.Port(), target, &err));
    EXPECT_NE(err.find("HTTP 401"), std::string::npos) << err;
  }

  EXPECT_FALSE(WsClient::Connect(s.Port(), "/realtime/v1/websocket?apikey=x&vsn=2.0.0", &err));
  EXPECT_FALSE(WsClient::Connect(s.Port(), "/somewhere/else", &err));
  EXPECT_EQ(HttpCall(s.Port(), "GET", endpoint(), "", {}).status, 426);
}

TEST(Realtime, BroadcastsReachTheOtherMembersOfTheTopicOnly) {
  Stand s;
  auto a = connect(s), b = connect(s), other = connect(s), echo = connect(s);
  ASSERT_TRUE(a && b && other && echo);
  EXPECT_EQ(join(*a, joinFrame("room")), "ok");
  EXPECT_EQ(join(*b, joinFrame("room")), "ok");
  EXPECT_EQ(join(*other, joinFrame("elsewhere")), "ok");
  EXPECT_EQ(join(*echo, joinFrame("room", kKey, /*self=*/true, /*ack=*/true)), "ok");

  const Json input = {{"c", 1}, {"m", "[[\"m\",5,0]]"}, {"h", "sig"}};
  ASSERT_TRUE(a->Send(broadcastFrame("room", "i", input)));
  const Json delivered = {{"topic", "realtime:room"},
                          {"event", "broadcast"},
                          {"payload", {{"type", "broadcast"}, {"event", "i"}, {"payload", input}}},
                          {"ref", nullptr}};
  for (WsClient* c : {b.get(), echo.get()}) {
    auto got = c->ReadJson();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, delivered);
  }
  expectNothingPending(*a, "4");
  expectNothingPending(*other, "4");

  // A member that asked for its own broadcasts and for acknowledgements gets both.
  ASSERT_TRUE(echo->Send(broadcastFrame("room", "i", input)));
  std::set<std::string> events;
  for (int i = 0; i < 2; ++i) {
    auto got = echo->ReadJson();
    ASSERT_TRUE(got);
    events.insert((*got)["event"].get<std::string>());
  }
  EXPECT_EQ(events, (std::set<std::string>{"broadcast", "phx_reply"}));
  ASSERT_TRUE(a->ReadJson());
  ASSERT_TRUE(b->ReadJson());

  // The dashboard's broadcast reaches every member of the topic.
  Json r = s.AdminOK("POST", "/admin/broadcast",
                     {{"channel", "room"}, {"event", "i"}, {"payload", input}});
  EXPECT_EQ(r, Json({{"delivered", 3}}));
  for (WsClient* c : {a.get(), b.get(), echo.get()}) {
    auto got = c->ReadJson();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, delivered);
  }
  expectNothingPending(*other, "5");
  EXPECT_EQ(s.AdminOK("POST", "/admin/broadcast", {{"channel", "empty"}, {"event", "i"}}),
            Json({{"delivered", 0}}));

  // After leaving, a member hears nothing more.
  ASSERT_TRUE(b->Send(Json{{"topic", "realtime:room"},
                           {"event", "phx_leave"},
                           {"payload", Json::object()},
                           {"ref", "9"}}));
  auto left = b->ReadJson();
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["payload"].value("status", ""), "ok");
  auto closed = b->ReadJson();
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["event"], "phx_close");
  EXPECT_EQ(s.AdminOK("POST", "/admin/broadcast", {{"channel", "room"}, {"event", "i"}}),
            Json({{"delivered", 2}}));
  expectNothingPending(*b, "10");
}

TEST(Realtime, DropClosesEveryChannelAndConnection) {
  Stand s;
  auto a = connect(s), b = connect(s);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(join(*a, joinFrame("one")), "ok");
  EXPECT_EQ(join(*a, joinFrame("two")), "ok");
  EXPECT_EQ(join(*b, joinFrame("one")), "ok");

  EXPECT_EQ(s.AdminOK("POST", "/admin/realtime/drop"), Json({{"closed", 2}}));
  std::set<std::string> topics;
  for (int i = 0; i < 2; ++i) {
    auto f = a->ReadJson();
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)["event"], "phx_close");
    EXPECT_EQ((*f)["ref"], "1");
    topics.insert((*f)["topic"].get<std::string>());
  }
  EXPECT_EQ(topics, (std::set<std::string>{"realtime:one", "realtime:two"}));
  auto f = b->ReadJson();
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["event"], "phx_close");
  EXPECT_TRUE(a->WaitClosed());
  EXPECT_TRUE(b->WaitClosed());

  // The service is still there for the next join.
  auto again = connect(s);
  ASSERT_TRUE(again);
  EXPECT_EQ(join(*again, joinFrame("one")), "ok");
  EXPECT_EQ(s.AdminOK("POST", "/admin/broadcast", {{"channel", "one"}, {"event", "i"}}),
            Json({{"delivered", 1}}));
}

TEST(Realtime, StoppingTheServerEndsOpenConnections) {
  Stand s;
  auto a = connect(s);
  ASSERT_TRUE(a);
  EXPECT_EQ(join(*a, joinFrame("one")), "ok");
  s.Stop();
  EXPECT_TRUE(a->WaitClosed());
}

}  // namespace
}  // namespace orvane::devserver::testing
