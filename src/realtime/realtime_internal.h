// The Phoenix frames and payloads the client reads and writes, open to its tests and fuzzer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::realtime {

// One frame. Payload holds raw JSON, passed on unchanged.
struct message {
  std::string Topic;
  std::string Event;
  std::string Payload;
  std::optional<std::string> Ref;      // written as null when absent
  std::optional<std::string> JoinRef;  // left out when absent
  friend bool operator==(const message&, const message&) = default;
};

// "topic", "event", "payload", "ref", "join_ref", in this order. An empty Payload is written
// as null.
std::string encodeFrame(const message& m);
// A JSON object whose "topic" and "event" are texts (or missing) and whose "ref" and
// "join_ref" are texts, null or missing; other keys are ignored, and the last of duplicate keys
// counts. Anything else: "unreadable frame: ...".
base::Error decodeFrame(std::string_view text, message& out);

// A broadcast's payload: its "event" (a text) and its "payload" (raw JSON, empty when missing).
// False when it cannot be read.
bool readBroadcast(std::string_view payload, std::string& event, std::string& inner);
// A join reply's "status"; empty when it is missing or the payload cannot be read.
std::string replyStatus(std::string_view payload);

// "realtime:" and the channel name.
std::string topicOf(std::string_view channel);

}  // namespace orvane::realtime
