// A live input session: a fresh channel and key, signed messages with growing counters, and the
// limits that end an idle or a long session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/result.h"

namespace orvane::remote {

// Sessions are timed on the steady clock: setting the PC's clock neither ends nor extends one.
using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kMaxSession{1800};
inline constexpr std::chrono::seconds kMaxIdle{300};
inline constexpr std::chrono::seconds kJoinWait{10};
inline constexpr std::chrono::seconds kWatchInterval{5};
inline constexpr size_t kMaxPayload = 16384;
inline constexpr size_t kMaxBatch = 8192;
inline constexpr size_t kMaxCommands = 64;
inline constexpr size_t kMaxTyped = 400;
inline constexpr double kMaxMove = 4000;
inline constexpr double kMaxScroll = 4800;
inline constexpr std::chrono::seconds kRefusedLogInterval{60};

inline constexpr char kChannelPrefix[] = "orvane-remote-";

class Session {
 public:
  // "orvane-remote-" and 32 lower-case hex digits.
  const std::string Channel;

  // The key in standard Base64 with padding (44 characters).
  std::string Key() const { return base::Base64Encode(key); }
  bool Expired(SteadyTime now) const;
  // Accepts the message (moving the counter and the idle clock) or says why not. The caller
  // holds the lock that guards the session.
  base::Error Verify(SteadyTime now, uint64_t c, std::string_view m, std::string_view h);

  Session(std::string channel, std::string key, SteadyTime now)
      : Channel(std::move(channel)), key(std::move(key)), started(now), used(now) {}

 private:
  const std::string key;  // 32 bytes
  const SteadyTime started;
  SteadyTime used;
  uint64_t counter = 0;
};

base::Result<std::shared_ptr<Session>> NewSession(SteadyTime now);

// HMAC-SHA256 over channel, "\n", c in decimal, "\n", m.
base::SHA256Digest Sign(std::string_view key, std::string_view channel, uint64_t c,
                        std::string_view m);

// Whether a and b are equal, looking at every byte whatever it finds.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace orvane::remote
