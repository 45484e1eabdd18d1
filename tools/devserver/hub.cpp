#include "hub.h"

#include <vector>

namespace orvane::devserver {
namespace {

Json frame(const std::string& topic, std::string_view event, Json payload, Json ref) {
  Json f;
  f["topic"] = topic;
  f["event"] = event;
  f["payload"] = std::move(payload);
  f["ref"] = std::move(ref);
  return f;
}

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool flag(const Json& obj, const char* a, const char* b) {
  const Json* x = member(obj, a);
  const Json* y = x ? member(*x, b) : nullptr;
  return y && y->is_boolean() && y->get<bool>();
}

}  // namespace

void Hub::Attach(Peer* p, std::string urlKey) { conns_[p].urlKey = std::move(urlKey); }

void Hub::Detach(Peer* p) { conns_.erase(p); }

void Hub::reply(Peer* p, const Json& in, std::string_view status, Json response) {
  Json payload;
  payload["status"] = status;
  payload["response"] = std::move(response);
  Json ref = in.contains("ref") ? in["ref"] : Json();
  Json f = frame(in["topic"].get<std::string>(), "phx_reply", std::move(payload), std::move(ref));
  if (const Json* jr = member(in, "join_ref"); jr && !jr->is_null()) f["join_ref"] = *jr;
  p->Send(Dump(f));
}

void Hub::join(Peer* p, Conn& c, const Json& in, const std::string& topic) {
  const Json& payload = in.contains("payload") ? in["payload"] : Json();
  const Json* token = member(payload, "access_token");
  if (c.urlKey != key_) {
    reply(p, in, "error", {{"reason", "Invalid API key"}});
    return;
  }
  // The join's token, when it names one, must be a key this back end issued.
  if (token && !token->is_null() && (!token->is_string() || token->get<std::string>() != key_)) {
    reply(p, in, "error", {{"reason", "Invalid access token"}});
    return;
  }
  const Json* config = member(payload, "config");
  Member m;
  const Json* jr = member(in, "join_ref");
  m.joinRef = jr && !jr->is_null() ? *jr : (in.contains("ref") ? in["ref"] : Json());
  if (config) {
    m.self = flag(*config, "broadcast", "self");
    m.ack = flag(*config, "broadcast", "ack");
  }
  c.topics[topic] = std::move(m);
  reply(p, in, "ok", {{"postgres_changes", Json::array()}});
}

void Hub::Receive(Peer* p, std::string_view text) {
  auto it = conns_.find(p);
  if (it == conns_.end()) return;
  Conn& c = it->second;
  Json in = Parse(text);
  // A frame without a topic and an event cannot be answered, nor one nested too deeply to read
  // safely; it is dropped.
  if (!in.is_object() || !in.contains("topic") || !in["topic"].is_string() ||
      !in.contains("event") || !in["event"].is_string()) {
    return;
  }
  const std::string topic = in["topic"].get<std::string>();
  const std::string event = in["event"].get<std::string>();

  if (topic == "phoenix") {
    if (event == "heartbeat") reply(p, in, "ok", Json::object());
    return;
  }
  if (event == "phx_join") {
    join(p, c, in, topic);
    return;
  }
  auto joined = c.topics.find(topic);
  if (joined == c.topics.end()) {
    reply(p, in, "error", {{"reason", "unmatched topic"}});
    return;
  }
  if (event == "phx_leave") {
    Json ref = joined->second.joinRef;
    c.topics.erase(joined);
    reply(p, in, "ok", Json::object());
    Json close = frame(topic, "phx_close", Json::object(), ref);
    close["join_ref"] = ref;
    p->Send(Dump(close));
    return;
  }
  if (event == "broadcast") {
    const Json& payload = in.contains("payload") ? in["payload"] : Json();
    const Json* name = member(payload, "event");
    if (!name || !name->is_string()) {
      reply(p, in, "error", {{"reason", "a broadcast needs an event"}});
      return;
    }
    bool ack = joined->second.ack;
    fanOut(topic, payload, joined->second.self ? nullptr : p);
    if (ack) reply(p, in, "ok", Json::object());
  }
  // Other events (presence, access_token refreshes) have no meaning here.
}

int Hub::fanOut(const std::string& topic, const Json& payload, Peer* from) {
  const std::string text = Dump(frame(topic, "broadcast", payload, Json()));
  int n = 0;
  for (auto& [peer, conn] : conns_) {
    if (peer == from || !conn.topics.count(topic)) continue;
    peer->Send(text);
    ++n;
  }
  return n;
}

int Hub::Broadcast(const std::string& topic, const std::string& event, const Json& payload) {
  Json p;
  p["type"] = "broadcast";
  p["event"] = event;
  p["payload"] = payload;
  return fanOut(topic, p, nullptr);
}

int Hub::DropAll() {
  std::unordered_map<Peer*, Conn> all;
  all.swap(conns_);
  for (auto& [peer, conn] : all) {
    for (auto& [topic, m] : conn.topics) {
      Json close = frame(topic, "phx_close", Json::object(), m.joinRef);
      close["join_ref"] = m.joinRef;
      peer->Send(Dump(close));
    }
    peer->Close();
  }
  return static_cast<int>(all.size());
}

}  // namespace orvane::devserver
