// The realtime service's channels: the Phoenix protocol over any transport that can send one
// message and close, in both serializers clients speak: "1.0.0" (JSON object frames, what the
// agent and the page send) and "2.0.0" (JSON array frames, and binary frames for broadcasts,
// the official client's default). Runs on the server's one thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json.h"

namespace orvane::devserver {

enum class Vsn { V1, V2 };

// The serializer a `vsn` query value names: empty is "1.0.0"; false for one not spoken here.
bool ParseVsn(std::string_view text, Vsn& out);

// One realtime connection as the hub sees it.
class Peer {
 public:
  virtual ~Peer() = default;
  // Queues one frame: a text message, or a binary one.
  virtual void Send(std::string frame, bool binary = false) = 0;
  // Closes the connection once the queued frames are out; must not call back into the hub.
  virtual void Close() = 0;
};

class Hub {
 public:
  explicit Hub(std::string key) : key_(std::move(key)) {}

  // `urlKey` is the "apikey" of the connection's address; joins fail unless it is the key.
  void Attach(Peer* p, std::string urlKey, Vsn vsn = Vsn::V1);
  void Detach(Peer* p);
  void Receive(Peer* p, std::string_view text);
  // A binary message; only "2.0.0" has them (its broadcast push).
  void ReceiveBinary(Peer* p, std::string_view bytes);

  // Sends a broadcast event to every member of `topic`; returns how many were reached.
  int Broadcast(const std::string& topic, const std::string& event, const Json& payload);
  // Ends every connection: "phx_close" on each joined channel, then the close. Returns how many.
  int DropAll();
  size_t Connections() const { return conns_.size(); }

  // The frames as the serializers read and write them, for the message in between.
  struct Message {
    Json joinRef;  // null when absent
    Json ref;
    std::string topic;
    std::string event;
    Json payload;
  };

 private:
  struct Member {
    Json joinRef;
    bool self = false;  // the sender's own broadcasts come back to it
    bool ack = false;   // the sender's broadcasts are answered with a reply
  };
  struct Conn {
    std::string urlKey;
    Vsn vsn = Vsn::V1;
    std::map<std::string, Member> topics;
  };

  void handle(Peer* p, Conn& c, Message m);
  void send(Peer* p, const Conn& c, const Message& m);
  void reply(Peer* p, const Conn& c, const Message& in, std::string_view status, Json response);
  void join(Peer* p, Conn& c, const Message& in);
  // A user broadcast: `event` and its `payload`, or raw bytes when `binary` (2.0.0 only).
  int fanOut(const std::string& topic, const std::string& event, const Json& payload,
             const std::string* binary, Peer* from);

  std::string key_;
  std::unordered_map<Peer*, Conn> conns_;
};

}  // namespace orvane::devserver
