// The system-metrics reader and the machine's description, one implementation per platform.
// Whatever cannot be read comes back empty or absent; nothing here fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "measure/records.h"

namespace orvane::measure {

struct memStats {
  uint64_t total = 0;
  uint64_t used = 0;
};

struct CPUCounts {
  std::optional<int64_t> cores;    // physical cores
  std::optional<int64_t> threads;  // logical processors
};

// One network interface's byte counters, with the loopback flag of the interface list.
struct ifCounters {
  std::string name;
  uint64_t recv = 0;
  uint64_t sent = 0;
  bool loopback = false;
};

class Machine {
 public:
  virtual ~Machine() = default;
  virtual std::string hostname() = 0;
  virtual std::string osName() = 0;
  virtual std::string cpuName() = 0;
  virtual std::string motherboard() = 0;
  // The display adapters the system knows of, for when the GPU query tool is unavailable.
  virtual std::vector<GPUSpec> displayAdapters() = 0;
  virtual CPUCounts processors() = 0;
  virtual std::optional<memStats> memory() = 0;
  // Overall processor load in percent since the previous call (the first covers the time
  // since the program started); absent when it cannot be read or no time has passed.
  virtual std::optional<double> cpuLoad() = 0;
  virtual std::optional<std::vector<ifCounters>> netIO() = 0;
  virtual std::vector<DiskUsage> fixedDisks(const base::Context& ctx) = 0;
  virtual std::optional<uint64_t> uptime() = 0;
};

std::unique_ptr<Machine> NewMachine();

}  // namespace orvane::measure
