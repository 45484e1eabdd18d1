// The realtime endpoint: Phoenix v1 frames over a real loopback WebSocket.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fixture.h"

namespace orvane::devserver::test {
namespace {

// The key goes into the query as it is, with no escaping, so a caller may pass only text that is
// valid inside a URL. The `vsn` value picks the frame format of the connection: objects here,
// arrays and binary pushes with `endpointV2`.
std::string endpoint(const std::string& key = kKey) {
  return "/realtime/v1/websocket?apikey=" + key + "&vsn=1.0.0";
}

// The join frame exactly as the agent writes it.
Json joinFrame(const std::string& channel, const std::string& token = kKey, bool self = false,
               bool ack = false) {
  // The payload's `access_token` is separate from the key in the address, so a test can open a
  // socket with the right key and still be refused at the join. `ref` and `join_ref` are fixed at
  // "1"; `join` and the `phx_close` checks rely on that value.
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
  // The outer event stays "broadcast", which tells the service what kind of frame this is; the
  // caller's event name travels inside the payload, next to the caller's own payload.
  return {{"topic", "realtime:" + channel},
          {"event", "broadcast"},
          {"payload", {{"type", "broadcast"}, {"event", event}, {"payload", payload}}},
          {"ref", "3"},
          {"join_ref", "1"}};
}

Json heartbeat(const std::string& ref) {
  // The topic "phoenix" stands for the connection, not a channel, so the frame has no `join_ref`
  // and is answered whether or not the client has joined anything.
  return {{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", Json::object()}, {"ref", ref}};
}

std::unique_ptr<WsClient> connect(Stand& s, const std::string& target = endpoint()) {
  std::string err;
  auto c = WsClient::Connect(s.Port(), target, &err);
  // A failed connection is recorded here but still returned as null, so a caller must assert on
  // the pointer before using it.
  EXPECT_TRUE(c) << err;
  return c;
}

// Joins and returns the reply's status.
std::string join(WsClient& c, const Json& frame) {
  // Exactly one frame is read back, so nothing else may be waiting for this client when it joins;
  // an earlier broadcast would be taken for the reply.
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
  // Frames of one connection arrive in order, so anything queued earlier would be read in place of
  // this answer and fail the comparison. A fresh `ref` ties the answer to this heartbeat. The
  // assertions leave only this helper, not the calling test.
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
  // The refused join left the connection open, so a broadcast on the same topic can still be sent;
  // its "unmatched topic" error shows that the join had no effect.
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

  // The key is right here, so the unsupported serializer version alone accounts for the 400.
  EXPECT_FALSE(WsClient::Connect(
      s.Port(), "/realtime/v1/websocket?apikey=" + std::string(kKey) + "&vsn=3.0.0", &err));
  EXPECT_NE(err.find("HTTP 400"), std::string::npos) << err;
  EXPECT_FALSE(WsClient::Connect(s.Port(), "/somewhere/else", &err));
  // Right address and right key, but a plain GET with no WebSocket upgrade, hence 426 (Upgrade
  // Required).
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

  // "m" is a string that happens to hold JSON. It has to arrive as the same string, not as a
  // parsed array.
  const Json input = {{"c", 1}, {"m", "[[\"m\",5,0]]"}, {"h", "sig"}};
  ASSERT_TRUE(a->Send(broadcastFrame("room", "i", input)));
  // A delivered broadcast answers no request of its receiver, so `ref` is null, and the sender's
  // "3" and `join_ref` are not passed on.
  const Json delivered = {{"topic", "realtime:room"},
                          {"event", "broadcast"},
                          {"payload", {{"type", "broadcast"}, {"event", "i"}, {"payload", input}}},
                          {"ref", nullptr}};
  for (WsClient* c : {b.get(), echo.get()}) {
    auto got = c->ReadJson();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, delivered);
  }
  // `a` joined with neither `self` nor `ack`, so its own broadcast must leave nothing in its
  // queue, not even a reply.
  expectNothingPending(*a, "4");
  expectNothingPending(*other, "4");

  // A member that asked for its own broadcasts and for acknowledgements gets both.
  ASSERT_TRUE(echo->Send(broadcastFrame("room", "i", input)));
  // A set, because the test does not fix which of the two frames comes first. Two frames of the
  // same kind would collapse into one entry and fail the comparison.
  std::set<std::string> events;
  for (int i = 0; i < 2; ++i) {
    auto got = echo->ReadJson();
    ASSERT_TRUE(got);
    events.insert((*got)["event"].get<std::string>());
  }
  EXPECT_EQ(events, (std::set<std::string>{"broadcast", "phx_reply"}));
  // These reads take echo's broadcast off both queues; left there, it would be mistaken below for
  // the dashboard's, which has the same content.
  ASSERT_TRUE(a->ReadJson());
  ASSERT_TRUE(b->ReadJson());

  // The dashboard's broadcast reaches every member of the topic.
  Json r = s.AdminOK("POST", "/admin/broadcast",
                     {{"channel", "room"}, {"event", "i"}, {"payload", input}});
  // The three are `a`, `b` and `echo`. `a` counts although it joined without `self`, since the
  // dashboard's broadcast is not its own.
  EXPECT_EQ(r, Json({{"delivered", 3}}));
  for (WsClient* c : {a.get(), b.get(), echo.get()}) {
    auto got = c->ReadJson();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, delivered);
  }
  expectNothingPending(*other, "5");
  // A channel nobody has joined is not an error: the call succeeds and reports zero. The payload
  // may be left out as well.
  EXPECT_EQ(s.AdminOK("POST", "/admin/broadcast", {{"channel", "empty"}, {"event", "i"}}),
            Json({{"delivered", 0}}));

  // After leaving, a member hears nothing more.
  ASSERT_TRUE(b->Send(Json{{"topic", "realtime:room"},
                           {"event", "phx_leave"},
                           {"payload", Json::object()},
                           {"ref", "9"}}));
  // Leaving produces two frames in a fixed order: the reply to the request, then `phx_close` for
  // the channel.
  auto left = b->ReadJson();
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["payload"].value("status", ""), "ok");
  auto closed = b->ReadJson();
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["event"], "phx_close");
  EXPECT_EQ(s.AdminOK("POST", "/admin/broadcast", {{"channel", "room"}, {"event", "i"}}),
            Json({{"delivered", 2}}));
  // The answered heartbeat also shows that leaving a channel does not end the connection.
  expectNothingPending(*b, "10");
}

TEST(Realtime, DropClosesEveryChannelAndConnection) {
  Stand s;
  auto a = connect(s), b = connect(s);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(join(*a, joinFrame("one")), "ok");
  EXPECT_EQ(join(*a, joinFrame("two")), "ok");
  EXPECT_EQ(join(*b, joinFrame("one")), "ok");

  // The count is of connections, not channels: `a` holds two channels and `b` one, which gives 2
  // and not 3.
  EXPECT_EQ(s.AdminOK("POST", "/admin/realtime/drop"), Json({{"closed", 2}}));
  std::set<std::string> topics;
  for (int i = 0; i < 2; ++i) {
    auto f = a->ReadJson();
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)["event"], "phx_close");
    // The close carries the `ref` of the join that opened the channel. Both joins used "1", so the
    // topic is what tells the two closes apart.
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
  // The count of 1 shows that the drop also removed the old members: had `a` and `b` stayed in the
  // topic, it would be 3.
  EXPECT_EQ(s.AdminOK("POST", "/admin/broadcast", {{"channel", "one"}, {"event", "i"}}),
            Json({{"delivered", 1}}));
}

// ---- the official client's serializer, 2.0.0 ----------------------------------------------------

std::string endpointV2() {
  return "/realtime/v1/websocket?apikey=" + std::string(kKey) + "&vsn=2.0.0";
}

// A broadcast push as the official client writes it in binary: kind 3, the lengths of join_ref,
// ref, topic, event and metadata, the payload's encoding (1 JSON, 0 raw), then each of them.
std::string binaryPush(const std::string& joinRef, const std::string& ref, const std::string& topic,
                       const std::string& event, const std::string& payload, int encoding = 1) {
  // For "1", "3", "realtime:room", "i" and "{}" the header is the seven bytes 3, 1, 1, 13, 1, 0,
  // 1, followed by the texts with nothing between them. The payload has no length of its own and
  // runs to the end of the frame. Each length is a single byte, so a part may hold at most 255
  // bytes.
  std::string b;
  b += char(3);
  for (const std::string* part : {&joinRef, &ref, &topic, &event}) b += char(part->size());
  b += char(0);
  b += char(encoding);
  b += joinRef + ref + topic + event + payload;
  return b;
}

// A broadcast as the service sends it to a 2.0.0 member: kind 4, the lengths of topic, event
// and metadata, the payload's encoding, then each of them.
std::string binaryBroadcast(const std::string& topic, const std::string& event,
                            const std::string& payload, int encoding = 1) {
  // The header is five bytes, two fewer than a push, because `join_ref` and `ref` are not sent.
  // Topic "realtime:room" with event "i" and a JSON payload starts with 4, 13, 1, 0, 1.
  std::string b;
  b += char(4);
  b += char(topic.size());
  b += char(event.size());
  b += char(0);
  b += char(encoding);
  return b + topic + event + payload;
}

Json joinArray(const std::string& channel, bool self = false, bool ack = false) {
  Json j = joinFrame(channel, kKey, self, ack);
  // An array frame is positional: `join_ref`, `ref`, topic, event, payload. The payload is the one
  // the object form uses, so both serializers join with the same settings.
  return Json::array({"1", "1", j["topic"], "phx_join", j["payload"]});
}

TEST(Realtime, TheOfficialClientsSerializerSpeaksWithTheAgents) {
  Stand s;
  auto agent = connect(s);
  auto page = connect(s, endpointV2());
  auto watcher = connect(s, endpointV2());
  ASSERT_TRUE(agent && page && watcher);
  EXPECT_EQ(join(*agent, joinFrame("room")), "ok");

  // Array frames in, array frames out, refs kept.
  ASSERT_TRUE(page->Send(joinArray("room", /*self=*/false, /*ack=*/true)));
  EXPECT_EQ(page->ReadJson(),
            Json::array({"1",
                         "1",
                         "realtime:room",
                         "phx_reply",
                         {{"status", "ok"}, {"response", {{"postgres_changes", Json::array()}}}}}));
  ASSERT_TRUE(watcher->Send(joinArray("room")));
  // The join's reply has to be read off first, so that the next frame the watcher reads is the
  // broadcast.
  ASSERT_TRUE(watcher->ReadJson());
  ASSERT_TRUE(page->Send(Json::array({nullptr, "2", "phoenix", "heartbeat", Json::object()})));
  EXPECT_EQ(page->ReadJson(), Json::array({nullptr,
                                           "2",
                                           "phoenix",
                                           "phx_reply",
                                           {{"status", "ok"}, {"response", Json::object()}}}));

  // The client's binary broadcast push reaches the 1.0.0 member as its JSON frame, the other
  // 2.0.0 member as the service's binary broadcast, and is acknowledged to the sender.
  const Json input = {{"c", 1}, {"m", "[[\"m\",5,0]]"}, {"h", "sig"}};
  ASSERT_TRUE(page->SendBinary(binaryPush("1", "3", "realtime:room", "i", Dump(input))));
  EXPECT_EQ(agent->ReadJson(),
            Json({{"topic", "realtime:room"},
                  {"event", "broadcast"},
                  {"payload", {{"type", "broadcast"}, {"event", "i"}, {"payload", input}}},
                  {"ref", nullptr}}));
  auto got = watcher->Read();
  ASSERT_TRUE(got);
  // Checks the frame type as well as the bytes: the same content sent as a text frame would be
  // wrong for this member.
  EXPECT_TRUE(watcher->LastBinary());
  EXPECT_EQ(*got, binaryBroadcast("realtime:room", "i", Dump(input)));
  // `page` joined with `ack` but without `self`, so its next frame is the acknowledgement,
  // carrying the push's `ref` "3", and not a copy of its broadcast.
  EXPECT_EQ(page->ReadJson(), Json::array({"1",
                                           "3",
                                           "realtime:room",
                                           "phx_reply",
                                           {{"status", "ok"}, {"response", Json::object()}}}));

  // The agent's broadcast, and the dashboard's, reach both 2.0.0 members in their form.
  ASSERT_TRUE(agent->Send(broadcastFrame("room", "o", {{"x", 1}})));
  EXPECT_EQ(s.AdminOK("POST", "/admin/broadcast",
                      {{"channel", "room"}, {"event", "o"}, {"payload", {{"x", 1}}}}),
            Json({{"delivered", 3}}));
  // One read is enough: the agent joined without `self`, so of the two broadcasts it gets only the
  // dashboard's.
  ASSERT_TRUE(agent->ReadJson());
  for (WsClient* c : {page.get(), watcher.get()}) {
    // The two broadcasts have the same event and payload, so both frames must match the same
    // bytes, whichever came first.
    for (int i = 0; i < 2; ++i) {
      auto f = c->Read();
      ASSERT_TRUE(f);
      EXPECT_TRUE(c->LastBinary());
      EXPECT_EQ(*f, binaryBroadcast("realtime:room", "o", R"({"x":1})"));
    }
  }

  // Raw bytes go to 2.0.0 members only: a JSON frame cannot carry them.
  const std::string bytes("\x00\x01\xff", 3);
  // The payload has a zero byte and 0xff, which is not valid UTF-8, so it cannot stand in a JSON
  // text. Encoding 0 marks it as raw.
  ASSERT_TRUE(page->SendBinary(binaryPush("1", "4", "realtime:room", "b", bytes, 0)));
  auto raw = watcher->Read();
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, binaryBroadcast("realtime:room", "b", bytes, 0));
  ASSERT_TRUE(page->ReadJson());  // the acknowledgement
  expectNothingPending(*agent, "5");

  // Leaving, in arrays too.
  ASSERT_TRUE(page->Send(Json::array({"1", "6", "realtime:room", "phx_leave", Json::object()})));
  EXPECT_EQ(page->ReadJson(), Json::array({"1",
                                           "6",
                                           "realtime:room",
                                           "phx_reply",
                                           {{"status", "ok"}, {"response", Json::object()}}}));
  // The reply carried the leave's `ref` "6"; the close goes back to the join's "1".
  EXPECT_EQ(page->ReadJson(),
            Json::array({"1", "1", "realtime:room", "phx_close", Json::object()}));
}

TEST(Realtime, MalformedFramesOfEitherSerializerAreDropped) {
  Stand s;
  auto v2 = connect(s, endpointV2());
  auto v1 = connect(s);
  ASSERT_TRUE(v2 && v1);
  ASSERT_TRUE(v2->Send(joinArray("room")));
  ASSERT_TRUE(v2->ReadJson());
  EXPECT_EQ(join(*v1, joinFrame("room")), "ok");
  // The cuts below count from this frame: byte 0 is the kind, 1 to 4 the lengths, 5 the metadata
  // length, 6 the encoding, and the names start at 7. Ten bytes therefore keep both refs and only
  // the first letter of the topic.
  const std::string good = binaryPush("1", "3", "realtime:room", "i", "{}");
  std::string deep;
  // The brackets are never closed, so the text is both deeply nested and incomplete; parsing it
  // must fail without ending the connection.
  for (int i = 0; i < 600; ++i) deep += "[";
  const std::string binaries[] = {
      "",
      std::string(1, char(3)),
      good.substr(0, 7),                             // lengths, no names
      good.substr(0, 10),                            // cut inside the names
      std::string(1, char(4)) + good.substr(1),      // the service's kind, not a push
      good.substr(0, 6) + char(2) + good.substr(7),  // an unknown encoding
      binaryPush("1", "3", "realtime:room", "i", "{not json"),
      binaryPush("1", "3", "realtime:room", "i", deep),
  };
  for (const std::string& b : binaries) ASSERT_TRUE(v2->SendBinary(b));
  // Text frames in the other serializer's form, or not frames at all.
  for (const std::string& t : {Dump(broadcastFrame("room", "i", Json::object())),
                               std::string(R"(["1","3","realtime:room"])"),
                               std::string(R"([1,"3",7,"broadcast",{}])"), std::string("[")}) {
    ASSERT_TRUE(v2->Send(t));
  }
  ASSERT_TRUE(v1->Send(Dump(Json::array({"1", "3", "realtime:room", "broadcast", {}}))));
  // This push is well formed and would be delivered from a 2.0.0 connection; here it is dropped
  // because the sender's connection speaks 1.0.0.
  ASSERT_TRUE(v1->SendBinary(good));
  // Nothing reached the other member, and both connections still serve.
  expectNothingPending(*v1, "7");
  ASSERT_TRUE(v2->Send(Json::array({nullptr, "8", "phoenix", "heartbeat", Json::object()})));
  auto next = v2->ReadJson();
  ASSERT_TRUE(next);
  // Element 1 is the `ref`. Getting "8" first means that no error reply and no broadcast from `v1`
  // was queued ahead of it.
  EXPECT_EQ((*next)[1], "8");
}

// What the official client sends when its channel is not joined.
TEST(Realtime, TheRestBroadcastReachesEveryMemberWithTheKeyOnly) {
  Stand s;
  auto v1 = connect(s);
  auto v2 = connect(s, endpointV2());
  ASSERT_TRUE(v1 && v2);
  EXPECT_EQ(join(*v1, joinFrame("room")), "ok");
  ASSERT_TRUE(v2->Send(joinArray("room")));
  ASSERT_TRUE(v2->ReadJson());

  const std::string path = "/realtime/v1/api/broadcast";
  // Topics are given here without the "realtime:" prefix, which the delivered frames do carry. The
  // second message names a topic nobody joined, and the call is still accepted as a whole.
  const Json body = {
      {"messages",
       {{{"topic", "room"}, {"event", "i"}, {"payload", {{"c", 1}}}, {"private", false}},
        {{"topic", "elsewhere"}, {"event", "i"}, {"payload", {{"c", 2}}}}}}};
  const Headers good = {{"apikey", kKey},
                        {"Authorization", std::string("Bearer ") + kKey},
                        {"Content-Type", "application/json"}};
  struct Refused {
    Headers headers;
    std::string body;
    int status;
  };
  // The first three have a valid body, so the key alone decides, and a right `apikey` does not
  // make up for a wrong bearer token. The others have good headers, so the body alone decides.
  const Refused refused[] = {
      {{{"Content-Type", "application/json"}}, Dump(body), 401},
      {{{"apikey", "wrong"}}, Dump(body), 401},
      {{{"apikey", kKey}, {"Authorization", "Bearer wrong"}}, Dump(body), 401},
      {good, "", 400},
      {good, "[]", 400},
      {good, R"({"messages": []})", 400},
      {good, R"({"messages": [{"topic": "room"}]})", 400},
      // One bad message sends none of the others.
      {good, R"({"messages": [{"topic": "room", "event": "i"}, {"topic": 5, "event": "i"}]})", 400},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.body);
    EXPECT_EQ(HttpCall(s.Port(), "POST", path, r.body, r.headers).status, r.status);
  }
  EXPECT_EQ(HttpCall(s.Port(), "GET", path, "", good).status, 405);
  // Covers all the refused calls at once, including the valid first message for "room" in the last
  // of them.
  expectNothingPending(*v1, "2");

  HttpResult r = HttpCall(s.Port(), "POST", path, Dump(body), good);
  EXPECT_EQ(r.status, 202) << r.body;
  EXPECT_EQ(v1->ReadJson(),
            Json({{"topic", "realtime:room"},
                  {"event", "broadcast"},
                  {"payload", {{"type", "broadcast"}, {"event", "i"}, {"payload", {{"c", 1}}}}},
                  {"ref", nullptr}}));
  auto f = v2->Read();
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, binaryBroadcast("realtime:room", "i", R"({"c":1})"));
  // The message for "elsewhere" was accepted in the same call but must not reach a member of
  // "room".
  expectNothingPending(*v1, "3");
}

TEST(Realtime, StoppingTheServerEndsOpenConnections) {
  Stand s;
  auto a = connect(s);
  ASSERT_TRUE(a);
  EXPECT_EQ(join(*a, joinFrame("one")), "ok");
  s.Stop();
  // The client does not close its side; the end of the connection has to come from the stopped
  // server.
  EXPECT_TRUE(a->WaitClosed());
}

}  // namespace
}  // namespace orvane::devserver::test
