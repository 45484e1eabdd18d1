// The agent's pace: fixed waits, the failure back-off and the bounds on the back end's intervals.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvane::agent {

using Duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

inline constexpr Duration kPairTimeout = 30min;
inline constexpr Duration kPairPollEvery = 3s;
inline constexpr Duration kBackoffFirst = 5s;
inline constexpr Duration kBackoffMax = 60s;
inline constexpr Duration kReportDefault = 10s;
inline constexpr Duration kReportMin = 1s;
inline constexpr Duration kReportMax = 60s;
inline constexpr Duration kReposDefault = 10min;
inline constexpr Duration kReposMin = 60s;
inline constexpr Duration kReposMax = 3600s;
inline constexpr Duration kRemoteOffCheck = 10s;    // while remote control is off
inline constexpr Duration kRemoteUnexpected = 60s;  // after an answer with an unknown status
inline constexpr Duration kRemoteLive = 2s;         // at most, while a live session is open
inline constexpr Duration kCommandLimit = 30s;      // one command, its answer included

// 5, 10, 20, 40, 60, 60 ... seconds after a reset.
class backoff {
 public:
  Duration wait() {
    if (next_ == Duration::zero()) next_ = kBackoffFirst;
    Duration d = next_;
    next_ = std::min(next_ * 2, kBackoffMax);
    return d;
  }
  void reset() { next_ = Duration::zero(); }

 private:
  Duration next_{};
};

// Seconds from the back end, bounded; 0 or less means the default.
Duration reportInterval(int64_t seconds);
Duration reposInterval(int64_t seconds);
// The commands are asked for at the reports' pace: 1 to 60 seconds, 10 by default.
inline Duration commandsInterval(int64_t seconds) { return reportInterval(seconds); }

}  // namespace orvane::agent
