// The machine's description and live samples.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "measure/machine.h"
#include "measure/netrate_internal.h"
#include "measure/records.h"
#include "measure/smi.h"

namespace orvane::measure {

// One measurement at a time; neither operation fails.
class Collector {
 public:
  Collector(std::unique_ptr<Machine> sys, std::unique_ptr<smiRunner> smi);

  measure::Sample Sample(const base::Context& ctx);
  measure::Specs Specs(const base::Context& ctx);

 private:
  // The counters of every interface but the loopback ones; absent when they cannot be read.
  std::optional<netReading> netCounters();

  std::mutex mu;
  std::unique_ptr<smiRunner> smi;
  netMeter net;
  std::unique_ptr<Machine> sys_;
};

std::unique_ptr<Collector> NewCollector();

}  // namespace orvane::measure
