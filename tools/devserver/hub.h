// The realtime service's channels: Phoenix protocol v1 (JSON object frames) over any transport
// that can send one text message and close. Runs on the server's one thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json.h"

namespace orvane::devserver {

// One realtime connection as the hub sees it.
class Peer {
 public:
  virtual ~Peer() = default;
  // Queues one text frame.
  virtual void Send(std::string frame) = 0;
  // Closes the connection once the queued frames are out; must not call back into the hub.
  virtual void Close() = 0;
};

class Hub {
 public:
  explicit Hub(std::string key) : key_(std::move(key)) {}

  // `urlKey` is the "apikey" of the connection's address; joins fail unless it is the key.
  void Attach(Peer* p, std::string urlKey);
  void Detach(Peer* p);
  void Receive(Peer* p, std::string_view text);

  // Sends a broadcast event to every member of `topic`; returns how many were reached.
  int Broadcast(const std::string& topic, const std::string& event, const Json& payload);
  // Ends every connection: "phx_close" on each joined channel, then the close. Returns how many.
  int DropAll();
  size_t Connections() const { return conns_.size(); }

 private:
  struct Member {
    Json joinRef;
    bool self = false;  // the sender's own broadcasts come back to it
    bool ack = false;   // the sender's broadcasts are answered with a reply
  };
  struct Conn {
    std::string urlKey;
    std::map<std::string, Member> topics;
  };

  void reply(Peer* p, const Json& frame, std::string_view status, Json response);
  void join(Peer* p, Conn& c, const Json& frame, const std::string& topic);
  int fanOut(const std::string& topic, const Json& payload, Peer* from);

  std::string key_;
  std::unordered_map<Peer*, Conn> conns_;
};

}  // namespace orvane::devserver
