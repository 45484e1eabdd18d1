// The Linux reader's parsers of the kernel's text files, open to tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/machine.h"
#include "measure/machine_internal.h"

namespace orvane::measure::linuxsys {

// The first ("cpu") line of /proc/stat.
std::optional<CPUTimes> parseStat(std::string_view text);
// MemTotal and MemAvailable of /proc/meminfo, in bytes.
std::optional<memStats> parseMeminfo(std::string_view text);
// The interfaces of /proc/net/dev (loopback flags not filled in).
std::optional<std::vector<ifCounters>> parseNetDev(std::string_view text);

struct mountEntry {
  std::string source, point, type;
};
// The entries of /proc/self/mounts, with the octal escapes of the fields decoded.
std::vector<mountEntry> parseMounts(std::string_view text);
// Whether a mount is a local disk (not a pseudo, network or read-only image file system).
bool localDisk(const mountEntry& m);

// The PRETTY_NAME of an os-release file, unquoted.
std::string prettyName(std::string_view osRelease);
// The first "model name" of /proc/cpuinfo.
std::string modelName(std::string_view cpuinfo);

// Display adapters under <sys>/class/drm; <sys> is "/sys" in the program.
std::vector<GPUSpec> drmAdapters(const std::string& sys);
// Physical cores and logical processors under <sys>/devices/system/cpu.
CPUCounts topology(const std::string& sys);

}  // namespace orvane::measure::linuxsys
