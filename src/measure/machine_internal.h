// What the platform readers behind machine.h share.
#pragma once

#include <cstdint>
#include <optional>

namespace orvane::measure {

// Processor time since boot in the platform's unit: the part spent busy and the whole.
struct CPUTimes {
  uint64_t busy = 0;
  uint64_t total = 0;
};

// The system-wide processor times; absent when they cannot be read. One per platform.
std::optional<CPUTimes> systemCPUTimes();

// The load in percent since the previous call (the first covers the time since the program
// started); absent when a reading is missing or no time has passed.
std::optional<double> cpuLoadSincePrevious();

}  // namespace orvane::measure
