// The agent's pace: fixed waits, the failure back-off and the bounds on the back end's intervals.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvane::agent {

using Duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

inline constexpr Duration pairTimeout = 30min;
inline constexpr Duration pairPollEvery = 3s;
inline constexpr Duration backoffFirst = 5s;
inline constexpr Duration backoffMax = 60s;
inline constexpr Duration reportDefault = 10s;
inline constexpr Duration reportMin = 1s;
inline constexpr Duration reportMax = 60s;
inline constexpr Duration reposDefault = 10min;
inline constexpr Duration reposMin = 60s;
inline constexpr Duration reposMax = 3600s;
inline constexpr Duration remoteOffCheck = 10s;    // while remote control is off
inline constexpr Duration remoteUnexpected = 60s;  // after an answer with an unknown status
inline constexpr Duration remoteLive = 2s;         // at most, while a live session is open
inline constexpr Duration commandLimit = 30s;      // one command, its answer included

// 5, 10, 20, 40, 60, 60 ... seconds after a reset.
class backoff {
 public:
  Duration wait() {
    if (next == Duration::zero()) next = backoffFirst;
    Duration d = next;
    next = std::min(next * 2, backoffMax);
    return d;
  }
  void reset() { next = Duration::zero(); }

 private:
  Duration next{};
};

// Seconds from the back end, bounded; 0 or less means the default.
Duration reportInterval(int64_t seconds);
Duration reposInterval(int64_t seconds);
// The commands are asked for at the reports' pace: 1 to 60 seconds, 10 by default.
inline Duration commandsInterval(int64_t seconds) { return reportInterval(seconds); }

}  // namespace orvane::agent
