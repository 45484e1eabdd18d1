// The WebSocket the live channel runs on: a platform piece (Boost.Beast on Linux, WinHTTP in
// asynchronous mode on Windows), kept behind this small interface so that its heavy
// implementation is compiled once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace orvane::realtime::ws {

// One open connection. One Read and one Write may run at the same time, on two tasks; Close
// may come from any task, also while they wait.
class Conn {
 public:
  virtual ~Conn() = default;
  // One whole message, text or binary. Fails once ctx ends (its Err()), when the connection
  // breaks or is closed, and for a message above the limit given to Dial.
  virtual base::Result<std::string> Read(const base::Context& ctx) = 0;
  // One whole text message; fails once ctx ends (its Err(), a deadline included).
  virtual base::Error Write(const base::Context& ctx, const std::string& text) = 0;
  // Closes at once, without the closing handshake: a waiting Read or Write fails promptly.
  virtual void Close() = 0;
};

// Opens a ws:// or wss:// address (certificates verified), with no extra headers and no
// subprotocol; fails once ctx ends. Incoming messages may be at most `readLimit` bytes.
base::Result<std::unique_ptr<Conn>> Dial(const base::Context& ctx, const std::string& url,
                                         size_t readLimit);

}  // namespace orvane::realtime::ws
