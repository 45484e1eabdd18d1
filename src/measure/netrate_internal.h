// Network throughput from successive byte counters, and the rounding of sampled figures.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace orvane::measure {

// The byte counters of one network interface.
struct counters {
  uint64_t recv = 0;
  uint64_t sent = 0;
  friend bool operator==(const counters&, const counters&) = default;
};

using netReading = std::map<std::string, counters>;

struct netRate {
  bool ok = false;
  double down = 0;  // bytes per second
  double up = 0;
};

class netMeter {
 public:
  using clock = std::chrono::steady_clock;
  // Stores the reading as the new previous one, and gives the rates since the old one.
  netRate update(const netReading& reading, clock::time_point now);

 private:
  std::optional<netReading> last;
  clock::time_point at;
};

double clampPercent(double v);
// A load in percent as reported: clamped, one decimal, halves away from zero.
double roundPercent(double v);
// A throughput as reported: a whole number, halves away from zero.
double roundRate(double v);

}  // namespace orvane::measure
