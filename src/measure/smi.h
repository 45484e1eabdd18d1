// NVIDIA's GPU query tool: finding it, running it with a time limit, parsing its CSV, and
// backing off while it is missing or keeps failing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/time.h"

namespace orvane::measure {

// One GPU as the tool reports it.
struct smiGPU {
  int Index = 0;
  std::string Name;
  std::string Driver;
  std::optional<double> Util;
  std::optional<uint64_t> MemUsed;
  std::optional<uint64_t> MemTotal;
  std::optional<double> Temp;
  std::optional<double> Power;
  std::optional<double> Fan;
  friend bool operator==(const smiGPU&, const smiGPU&) = default;
};

inline constexpr const char* kSMIQueryArg =
    "--query-gpu=index,name,driver_version,utilization.gpu,memory.used,memory.total,temperature."
    "gpu,"
    "power.draw,fan.speed";
inline constexpr const char* kSMIFormatArg = "--format=csv,noheader,nounits";
inline constexpr std::chrono::seconds kSMITimeLimit{3};
inline constexpr int kSMIFailuresBeforeBackoff = 3;
inline constexpr std::chrono::minutes kSMIBackoff{10};

std::string smiText(std::string_view field);
std::optional<double> smiNumber(std::string_view field);
std::optional<uint64_t> smiMiB(std::string_view field);
std::optional<smiGPU> smiLine(std::string_view line);
base::Result<std::vector<smiGPU>> parseSMI(std::string_view output);

// The tool's path: on PATH (never the current folder), then the fixed install places.
std::optional<std::string> findSMI();
// Runs the tool hidden with the fixed query, killed after kSMITimeLimit; its standard output.
base::Result<std::string> runSMI(const base::Context& ctx, const std::string& path);

class smiRunner {
 public:
  // The back-off is timed on the steady clock; the wall clock only names its end in the error.
  using NowFunc = std::function<std::chrono::steady_clock::time_point()>;
  using WallFunc = std::function<base::SysTime()>;
  using lookupFunc = std::function<std::optional<std::string>()>;
  using runFunc =
      std::function<base::Result<std::string>(const base::Context&, const std::string&)>;

  smiRunner(NowFunc now, WallFunc wall, lookupFunc lookup, runFunc run)
      : now(std::move(now)),
        wall_(std::move(wall)),
        lookup(std::move(lookup)),
        run(std::move(run)) {}

  base::Result<std::vector<smiGPU>> query(const base::Context& ctx);

 private:
  std::mutex mu;
  NowFunc now;
  WallFunc wall_;
  lookupFunc lookup;
  runFunc run;
  std::string path;
  int failures = 0;
  std::chrono::steady_clock::time_point until{};
};

// With the steady and system clocks, findSMI and runSMI.
std::unique_ptr<smiRunner> newSMIRunner();

}  // namespace orvane::measure
