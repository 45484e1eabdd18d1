// The machine's description and live samples.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "measure/machine.h"
#include "measure/netrate.h"
#include "measure/records.h"
#include "measure/smi.h"

namespace orvane::measure {

class Reader {
 public:
  virtual ~Reader() = default;
  virtual measure::Sample Sample(const base::Context& ctx) = 0;
  virtual measure::Specs Specs(const base::Context& ctx) = 0;
};

// One measurement at a time; neither operation fails.
class Collector : public Reader {
 public:
  Collector(std::unique_ptr<machine> sys, std::unique_ptr<smiRunner> smi);

  measure::Sample Sample(const base::Context& ctx) override;
  measure::Specs Specs(const base::Context& ctx) override;

 private:
  // The counters of every interface but the loopback ones; absent when they cannot be read.
  std::optional<netReading> netCounters();

  std::mutex mu;
  std::unique_ptr<smiRunner> smi;
  netMeter net;
  std::unique_ptr<machine> sys;
};

std::unique_ptr<Collector> NewCollector();

}  // namespace orvane::measure
