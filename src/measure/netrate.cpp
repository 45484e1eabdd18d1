/*
 * Derives throughput from the difference between two successive counter readings, and clamps and
 * rounds figures for reporting.
 */
#include "measure/netrate_internal.h"

#include <cmath>
#include <utility>

namespace orvane::measure {

netRate netMeter::update(const netReading& reading, clock::time_point now) {
  // The new reading is stored before any early return, so a call that yields no rate still becomes
  // the base for the next one.
  std::optional<netReading> prev = std::exchange(last, reading);
  clock::time_point prevAt = std::exchange(at, now);
  if (!prev) return {};
  double elapsed = std::chrono::duration<double>(now - prevAt).count();
  if (elapsed <= 0) return {};
  uint64_t down = 0, up = 0;
  for (const auto& [name, c] : reading) {
    auto it = prev->find(name);
    if (it == prev->end()) continue;
    // A counter that went back (reset or wrapped) adds nothing for this interval.
    if (c.recv >= it->second.recv) down += c.recv - it->second.recv;
    if (c.sent >= it->second.sent) up += c.sent - it->second.sent;
  }
  return {true, double(down) / elapsed, double(up) / elapsed};
}

double clampPercent(double v) {
  if (v < 0) return 0;
  if (v > 100) return 100;
  return v;
}

// 37.25 becomes 372.5, rounds to 373 and gives 37.3.
double roundPercent(double v) { return std::round(clampPercent(v) * 10) / 10; }

double roundRate(double v) { return std::round(v); }

}  // namespace orvane::measure
