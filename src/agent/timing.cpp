#include "agent/timing_internal.h"

#include <algorithm>

namespace orvane::agent {

namespace {
// Seconds clamped before they become a duration, so a huge count cannot overflow.
Duration bounded(int64_t seconds, Duration lo, Duration hi) {
  int64_t s =
      std::clamp<int64_t>(seconds, std::chrono::duration_cast<std::chrono::seconds>(lo).count(),
                          std::chrono::duration_cast<std::chrono::seconds>(hi).count());
  return std::chrono::seconds(s);
}
}  // namespace

Duration reportInterval(int64_t seconds) {
  if (seconds <= 0) return kReportDefault;
  return bounded(seconds, kReportMin, kReportMax);
}

Duration reposInterval(int64_t seconds) {
  if (seconds <= 0) return kReposDefault;
  return bounded(seconds, kReposMin, kReposMax);
}

}  // namespace orvane::agent
