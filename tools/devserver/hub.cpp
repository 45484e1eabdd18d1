/*
 * Decodes channel frames from attached peers, keeps track of which topics each has joined, and
 * passes broadcasts on to the members. Text and most binary frames become a Message that handle()
 * checks against the sender's Conn; answers are encoded in that connection's own serializer.
 * Client broadcasts and those started by the server meet in fanOut(). All of this works on
 * `conns_`, which holds plain Peer pointers and takes no lock: a peer must be attached before its
 * frames count, and detached before it is destroyed.
 */
#include "hub.h"

#include <vector>

namespace orvane::devserver {
namespace {

// 2.0.0's binary kinds: a client's broadcast push, and a broadcast as the service sends it.
constexpr unsigned char kUserBroadcastPush = 3;
constexpr unsigned char kUserBroadcast = 4;
constexpr unsigned char kRawEncoding = 0;
constexpr unsigned char kJsonEncoding = 1;

// Gives null both for a missing key and for a value that is not an object, so lookups can be
// chained without type checks. The pointer leads into `obj` and is valid only while that lives
// unchanged.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Only a JSON true counts; 1, "true" or a missing level all read as false.
bool flag(const Json& obj, const char* a, const char* b) {
  const Json* x = member(obj, a);
  const Json* y = x ? member(*x, b) : nullptr;
  return y && y->is_boolean() && y->get<bool>();
}

Json refValue(const Json* v) { return v ? *v : Json(); }

// A frame without a topic and an event cannot be answered, nor one nested too deeply to read
// safely: absent, and the frame is dropped.
std::optional<Hub::Message> decodeText(Vsn vsn, std::string_view text) {
  // A refused text comes back as a discarded value, which is neither object nor array, so the type
  // checks below reject it in both versions.
  Json in = Parse(text);
  Hub::Message m;
  if (vsn == Vsn::V1) {
    if (!in.is_object()) return std::nullopt;
    const Json* topic = member(in, "topic");
    const Json* event = member(in, "event");
    if (!topic || !topic->is_string() || !event || !event->is_string()) return std::nullopt;
    m.topic = topic->get<std::string>();
    m.event = event->get<std::string>();
    m.joinRef = refValue(member(in, "join_ref"));
    m.ref = refValue(member(in, "ref"));
    if (const Json* p = member(in, "payload")) m.payload = *p;
    return m;
  }
  if (!in.is_array() || in.size() != 5 || !in[2].is_string() || !in[3].is_string()) {
    return std::nullopt;
  }
  m.joinRef = in[0];
  m.ref = in[1];
  m.topic = in[2].get<std::string>();
  m.event = in[3].get<std::string>();
  m.payload = in[4];
  return m;
}

std::string encodeText(Vsn vsn, const Hub::Message& m) {
  if (vsn == Vsn::V2) return Dump(Json::array({m.joinRef, m.ref, m.topic, m.event, m.payload}));
  Json f;
  f["topic"] = m.topic;
  f["event"] = m.event;
  f["payload"] = m.payload;
  f["ref"] = m.ref;
  if (!m.joinRef.is_null()) f["join_ref"] = m.joinRef;
  return Dump(f);
}

// 2.0.0's broadcast frame; absent when a name is too long for its one-byte lengths.
std::optional<std::string> encodeUserBroadcast(const std::string& topic, const std::string& event,
                                               unsigned char encoding, std::string_view payload) {
  if (topic.size() > 255 || event.size() > 255) return std::nullopt;
  std::string out;
  // Five header bytes come first. Topic "realtime:room", event "e" and payload "{}" make 5 + 13 +
  // 1 + 2 = 21 bytes, starting 4, 13, 1, 0 and then the encoding.
  out.reserve(5 + topic.size() + event.size() + payload.size());
  out += static_cast<char>(kUserBroadcast);
  out += static_cast<char>(topic.size());
  out += static_cast<char>(event.size());
  out += static_cast<char>(0);  // no metadata
  out += static_cast<char>(encoding);
  out += topic;
  out += event;
  out += payload;
  return out;
}

}  // namespace

bool ParseVsn(std::string_view text, Vsn& out) {
  if (text.empty() || text == "1.0.0") {
    out = Vsn::V1;
    return true;
  }
  if (text == "2.0.0") {
    out = Vsn::V2;
    return true;
  }
  return false;
}

void Hub::Attach(Peer* p, std::string urlKey, Vsn vsn) {
  // Attaching a peer that is already known updates its key and version but keeps its joined
  // topics.
  Conn& c = conns_[p];
  c.urlKey = std::move(urlKey);
  c.vsn = vsn;
}

void Hub::Detach(Peer* p) { conns_.erase(p); }

void Hub::send(Peer* p, const Conn& c, const Message& m) { p->Send(encodeText(c.vsn, m)); }

void Hub::reply(Peer* p, const Conn& c, const Message& in, std::string_view status, Json response) {
  Message out;
  out.joinRef = in.joinRef;
  out.ref = in.ref;
  out.topic = in.topic;
  out.event = "phx_reply";
  out.payload["status"] = status;
  out.payload["response"] = std::move(response);
  send(p, c, out);
}

void Hub::join(Peer* p, Conn& c, const Message& in) {
  const Json* token = member(in.payload, "access_token");
  // The address key is checked at the join, not in Attach(), so a connection with a wrong key
  // stays attached and still gets heartbeat replies.
  if (c.urlKey != key_) {
    reply(p, c, in, "error", {{"reason", "Invalid API key"}});
    return;
  }
  // The join's token, when it names one, must be a key this back end issued.
  if (token && !token->is_null() && (!token->is_string() || token->get<std::string>() != key_)) {
    reply(p, c, in, "error", {{"reason", "Invalid access token"}});
    return;
  }
  Member m;
  // Kept for the later "phx_close", which must carry the reference of the join it ends. A client
  // that sends no join_ref is known by the join's ref instead.
  m.joinRef = !in.joinRef.is_null() ? in.joinRef : in.ref;
  if (const Json* config = member(in.payload, "config")) {
    m.self = flag(*config, "broadcast", "self");
    m.ack = flag(*config, "broadcast", "ack");
  }
  // Joining a topic again replaces the earlier membership, flags and reference included.
  c.topics[in.topic] = std::move(m);
  reply(p, c, in, "ok", {{"postgres_changes", Json::array()}});
}

void Hub::Receive(Peer* p, std::string_view text) {
  auto it = conns_.find(p);
  if (it == conns_.end()) return;
  auto m = decodeText(it->second.vsn, text);
  if (m) handle(p, it->second, std::move(*m));
}

void Hub::ReceiveBinary(Peer* p, std::string_view b) {
  auto it = conns_.find(p);
  if (it == conns_.end() || it->second.vsn != Vsn::V2) return;
  // kind, the lengths of join_ref, ref, topic, event and metadata, the payload's encoding.
  constexpr size_t kHeader = 7;
  if (b.size() < kHeader || static_cast<unsigned char>(b[0]) != kUserBroadcastPush) return;
  size_t lens[5];
  size_t need = kHeader;
  // The cast keeps lengths from 128 up from turning negative where char is signed. Lengths 1, 1,
  // 13, 1 and 0 make `need` 7 + 16 = 23; the largest possible is 7 + 5 * 255 = 1282, so the sum
  // cannot overflow.
  for (int i = 0; i < 5; ++i) need += lens[i] = static_cast<unsigned char>(b[1 + i]);
  const auto encoding = static_cast<unsigned char>(b[6]);
  if (b.size() < need || (encoding != kRawEncoding && encoding != kJsonEncoding)) return;
  std::string_view parts[5];
  size_t at = kHeader;
  for (int i = 0; i < 5; ++i) {
    parts[i] = b.substr(at, lens[i]);
    at += lens[i];
  }
  // Whatever follows the five named parts is the payload, which has no length of its own and may
  // be empty. The metadata in parts[4] is only stepped over.
  const std::string_view body = b.substr(at);
  Message m;
  // An empty reference stays null instead of becoming "", so replies echo it as absent.
  if (!parts[0].empty()) m.joinRef = std::string(parts[0]);
  if (!parts[1].empty()) m.ref = std::string(parts[1]);
  m.topic = std::string(parts[2]);
  m.event = "broadcast";
  const std::string userEvent(parts[3]);
  // Raw bytes have no Json form, so they cannot go through handle(); the membership check and the
  // ack are done here instead.
  if (encoding == kRawEncoding) {
    Conn& c = it->second;
    auto joined = c.topics.find(m.topic);
    if (joined == c.topics.end()) return reply(p, c, m, "error", {{"reason", "unmatched topic"}});
    const bool ack = joined->second.ack;
    const std::string bytes(body);
    fanOut(m.topic, userEvent, Json(), &bytes, joined->second.self ? nullptr : p);
    if (ack) reply(p, c, m, "ok", Json::object());
    return;
  }
  Json payload = Parse(body);
  if (payload.is_discarded()) return;
  // Gives the payload the shape a text broadcast has, so handle() can treat both alike.
  m.payload = {{"type", "broadcast"}, {"event", userEvent}, {"payload", std::move(payload)}};
  handle(p, it->second, std::move(m));
}

void Hub::handle(Peer* p, Conn& c, Message in) {
  // This topic is never joined, so it must be dealt with before the membership check, which would
  // answer its heartbeats with an error.
  if (in.topic == "phoenix") {
    if (in.event == "heartbeat") reply(p, c, in, "ok", Json::object());
    return;
  }
  if (in.event == "phx_join") {
    join(p, c, in);
    return;
  }
  auto joined = c.topics.find(in.topic);
  if (joined == c.topics.end()) {
    reply(p, c, in, "error", {{"reason", "unmatched topic"}});
    return;
  }
  if (in.event == "phx_leave") {
    Message close;
    // Has to be copied before the erase below, which invalidates `joined`.
    close.joinRef = close.ref = joined->second.joinRef;
    close.topic = in.topic;
    close.event = "phx_close";
    close.payload = Json::object();
    c.topics.erase(joined);
    reply(p, c, in, "ok", Json::object());
    send(p, c, close);
    return;
  }
  if (in.event == "broadcast") {
    const Json* name = member(in.payload, "event");
    if (!name || !name->is_string()) {
      reply(p, c, in, "error", {{"reason", "a broadcast needs an event"}});
      return;
    }
    const bool ack = joined->second.ack;
    // A null sender means nobody is skipped, which is how a member with `self` hears its own
    // broadcast.
    fanOut(in.topic, name->get<std::string>(), in.payload, nullptr,
           joined->second.self ? nullptr : p);
    if (ack) reply(p, c, in, "ok", Json::object());
  }
  // Other events (presence, access_token refreshes) have no meaning here.
}

int Hub::fanOut(const std::string& topic, const std::string& event, const Json& payload,
                const std::string* binary, Peer* from) {
  // Each form is made once, for the first member that needs it.
  std::optional<std::string> v1, v2;
  // Settled by the first v2Frame() call, so it may be read only after one.
  bool v2Binary = true;
  auto v2Frame = [&]() -> const std::string& {
    if (v2) return *v2;
    if (binary) {
      v2 = encodeUserBroadcast(topic, event, kRawEncoding, *binary);
    } else {
      const Json* inner = member(payload, "payload");
      v2 = encodeUserBroadcast(topic, event, kJsonEncoding, Dump(inner ? *inner : Json::object()));
    }
    // A name over 255 bytes does not fit the binary header. A JSON broadcast then goes out as a
    // text array; for raw bytes that text lacks the data, and the loop below skips the member.
    if (!v2) {
      v2Binary = false;
      v2 = encodeText(Vsn::V2, Message{Json(), Json(), topic, "broadcast", payload});
    }
    return *v2;
  };
  int n = 0;
  for (auto& [peer, conn] : conns_) {
    if (peer == from || !conn.topics.count(topic)) continue;
    if (conn.vsn == Vsn::V2) {
      const std::string& f = v2Frame();
      // Raw bytes too long to frame cannot go out as text.
      if (binary && !v2Binary) continue;
      peer->Send(f, v2Binary);
    } else {
      // 1.0.0 frames are JSON text only and cannot carry raw bytes.
      if (binary) continue;
      if (!v1) v1 = encodeText(Vsn::V1, Message{Json(), Json(), topic, "broadcast", payload});
      peer->Send(*v1);
    }
    // Counts frames handed to Send(), which only queues them, so it does not prove that a client
    // has read anything.
    ++n;
  }
  return n;
}

int Hub::Broadcast(const std::string& topic, const std::string& event, const Json& payload) {
  Json p;
  p["type"] = "broadcast";
  p["event"] = event;
  p["payload"] = payload;
  return fanOut(topic, event, p, nullptr, nullptr);
}

int Hub::DropAll() {
  std::unordered_map<Peer*, Conn> all;
  // Emptying `conns_` first means the loop walks a map that nothing else can reach, so a Detach()
  // in the meantime cannot upset it.
  all.swap(conns_);
  for (auto& [peer, conn] : all) {
    for (auto& [topic, m] : conn.topics) {
      Message close;
      close.joinRef = close.ref = m.joinRef;
      close.topic = topic;
      close.event = "phx_close";
      close.payload = Json::object();
      send(peer, conn, close);
    }
    peer->Close();
  }
  return static_cast<int>(all.size());
}

}  // namespace orvane::devserver
