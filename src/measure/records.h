// The machine's description and its periodic samples, as sent to the back end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace orvane::measure {

// Equality compares every field, and an unset MemTotal differs from one of 0.
struct GPUSpec {
  std::string Name;
  std::optional<uint64_t> MemTotal;  // dedicated memory, bytes
  std::string Driver;                // only the GPU query tool supplies it
  friend bool operator==(const GPUSpec&, const GPUSpec&) = default;
};

struct DiskSpec {
  std::string Name;  // "C:"
  uint64_t Total = 0;
  friend bool operator==(const DiskSpec&, const DiskSpec&) = default;
};

struct DiskUsage {
  std::string Name;
  uint64_t Used = 0;
  uint64_t Total = 0;
  friend bool operator==(const DiskUsage&, const DiskUsage&) = default;
};

// An empty string or list and an unset optional stand for "not known" and get no key in the JSON.
// A zero in an optional is a value and is written.
struct Specs {
  std::string Hostname;
  std::string OS;
  std::string CPU;
  std::optional<int64_t> Cores;
  std::optional<int64_t> Threads;
  std::optional<uint64_t> MemTotal;
  std::string Board;
  std::vector<GPUSpec> GPUs;
  std::vector<DiskSpec> Disks;
  friend bool operator==(const Specs&, const Specs&) = default;
};

// Each reading may be missing by itself. Since NaN is unequal to itself, a sample holding one does
// not even equal its own copy.
struct GPUSample {
  std::optional<double> Util;
  std::optional<uint64_t> MemUsed;
  std::optional<uint64_t> MemTotal;
  std::optional<double> Temp;
  std::optional<double> Power;
  std::optional<double> Fan;
  friend bool operator==(const GPUSample&, const GPUSample&) = default;
};

struct Sample {
  std::optional<double> CPU;  // percent, one decimal
  std::optional<uint64_t> MemUsed;
  std::optional<uint64_t> MemTotal;
  // Elements without any reading are kept and written as {}, so positions in the list survive the
  // round trip.
  std::vector<GPUSample> GPUs;
  std::optional<double> NetDown;  // bytes per second, whole
  std::optional<double> NetUp;
  std::vector<DiskUsage> Disks;
  std::optional<uint64_t> Uptime;  // seconds
  friend bool operator==(const Sample&, const Sample&) = default;
};

// ToJSON cannot fail: a double that is NaN or infinite is dropped instead of being reported.
base::json::Value ToJSON(const GPUSpec& g);
base::json::Value ToJSON(const DiskSpec& d);
base::json::Value ToJSON(const DiskUsage& d);
base::json::Value ToJSON(const Specs& s);
base::json::Value ToJSON(const GPUSample& g);
base::json::Value ToJSON(const Sample& s);

// On an error, out keeps what it held before; on success it is replaced as a whole.
base::Error FromJSON(const base::json::Value& v, Specs& out);
base::Error FromJSON(const base::json::Value& v, Sample& out);

}  // namespace orvane::measure
