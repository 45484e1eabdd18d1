#include <mutex>
#include <utility>

#include "measure/machine_internal.h"

namespace orvane::measure {

namespace {

// The processor load is measured against the previous reading, which is the program's own:
// the first one is taken when the program starts.
struct CPUBaseline {
  std::mutex mu;
  std::optional<CPUTimes> prev;
};

CPUBaseline& baseline() {
  static CPUBaseline b;
  return b;
}

const bool primed = [] {
  auto& b = baseline();
  std::lock_guard lock(b.mu);
  b.prev = systemCPUTimes();
  return true;
}();

}  // namespace

std::optional<double> cpuLoadSincePrevious() {
  auto now = systemCPUTimes();
  if (!now) return std::nullopt;
  auto& b = baseline();
  std::lock_guard lock(b.mu);
  std::optional<CPUTimes> prev = std::exchange(b.prev, now);
  if (!prev || now->total <= prev->total) return std::nullopt;
  uint64_t busy = now->busy > prev->busy ? now->busy - prev->busy : 0;
  return 100.0 * double(busy) / double(now->total - prev->total);
}

}  // namespace orvane::measure
