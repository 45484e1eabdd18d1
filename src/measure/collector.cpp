/*
 * Turns raw machine readings into two records, a lasting description and a live sample. Both
 * operations hold the same mutex from start to end, so the network meter sees its readings one
 * after another. A reading that fails, or a memory total of zero, leaves its fields unset and the
 * rest is still filled in.
 */
#include "measure/collector.h"

#include <set>

namespace orvane::measure {

Collector::Collector(std::unique_ptr<Machine> sys, std::unique_ptr<smiRunner> smi)
    : smi(std::move(smi)), sys_(std::move(sys)) {}

std::unique_ptr<Collector> NewCollector() {
  return std::make_unique<Collector>(NewMachine(), newSMIRunner());
}

measure::Specs Collector::Specs(const base::Context& ctx) {
  std::lock_guard lock(mu);
  measure::Specs s;
  s.Hostname = sys_->hostname();
  s.OS = sys_->osName();
  s.CPU = sys_->cpuName();
  CPUCounts n = sys_->processors();
  if (n.cores && *n.cores > 0) s.Cores = n.cores;
  if (n.threads && *n.threads > 0) s.Threads = n.threads;
  if (auto m = sys_->memory(); m && m->total > 0) s.MemTotal = m->total;
  s.Board = sys_->motherboard();
  // A GPU tool that fails is replaced here by the system's adapter list; samples have no such
  // source and stay without GPUs.
  if (auto gpus = smi->query(ctx); gpus.ok()) {
    for (const auto& g : *gpus) s.GPUs.push_back(GPUSpec{g.Name, g.MemTotal, g.Driver});
  } else {
    s.GPUs = sys_->displayAdapters();
  }
  for (const auto& d : sys_->fixedDisks(ctx)) s.Disks.push_back(DiskSpec{d.Name, d.Total});
  return s;
}

std::optional<netReading> Collector::netCounters() {
  auto io = sys_->netIO();
  if (!io) return std::nullopt;
  // Names are gathered first and applied in a second pass, so one flagged entry drops its name
  // throughout the list; lo is dropped even without the flag.
  std::set<std::string> skip{"lo"};
  for (const auto& i : *io) {
    if (i.loopback) skip.insert(i.name);
  }
  netReading r;
  for (const auto& i : *io) {
    if (!skip.count(i.name)) r[i.name] = counters{i.recv, i.sent};
  }
  return r;
}

measure::Sample Collector::Sample(const base::Context& ctx) {
  std::lock_guard lock(mu);
  measure::Sample s;
  if (auto load = sys_->cpuLoad()) s.CPU = roundPercent(*load);
  if (auto m = sys_->memory(); m && m->total > 0) {
    s.MemUsed = m->used;
    s.MemTotal = m->total;
  }
  if (auto gpus = smi->query(ctx); gpus.ok()) {
    for (const auto& g : *gpus)
      s.GPUs.push_back(GPUSample{g.Util, g.MemUsed, g.MemTotal, g.Temp, g.Power, g.Fan});
  }
  // A failed reading leaves the meter untouched, so the next good one is measured from the last
  // good one.
  if (auto reading = netCounters()) {
    if (netRate r = net.update(*reading, netMeter::clock::now()); r.ok) {
      s.NetDown = roundRate(r.down);
      s.NetUp = roundRate(r.up);
    }
  }
  s.Disks = sys_->fixedDisks(ctx);
  if (auto up = sys_->uptime(); up && *up > 0) s.Uptime = *up;
  return s;
}

}  // namespace orvane::measure
