// Prints the cost of one Collector::Sample on this machine, without the GPU query tool.
// and the cost of each reading it makes.
// Usage: bench_sample [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "measure/collector.h"

int main(int argc, char** argv) {
  using namespace orvane;
  using Clock = std::chrono::steady_clock;
  int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (runs < 1) runs = 1;
  // A query tool that is never found: the runner backs off, as on a PC without one.
  auto none = std::make_unique<measure::smiRunner>(
      [] { return std::chrono::steady_clock::now(); },
      [] { return std::chrono::system_clock::now(); },
      []() -> std::optional<std::string> { return std::nullopt; },
      [](const base::Context&, const std::string&) -> base::Result<std::string> {
        return std::string();
      });
  measure::Collector c(measure::NewMachine(), std::move(none));
  auto ctx = base::Context::Background();
  (void)c.Sample(ctx);
  std::vector<double> us;
  us.reserve(size_t(runs));
  size_t disks = 0;
  for (int i = 0; i < runs; i++) {
    auto t0 = Clock::now();
    measure::Sample s = c.Sample(ctx);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    disks = s.Disks.size();
  }
  std::sort(us.begin(), us.end());
  std::printf(
      "Sample without the GPU tool: %d runs, median %.1f us, min %.1f us, p90 %.1f us (%zu "
      "disks)\n",
      runs, us[us.size() / 2], us.front(), us[us.size() * 9 / 10], disks);

  auto sys = measure::NewMachine();
  auto median = [&](const char* what, auto&& fn) {
    std::vector<double> t;
    for (int i = 0; i < std::min(runs, 500); i++) {
      auto t0 = Clock::now();
      fn();
      t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    std::printf("  %-12s median %8.1f us\n", what, t[t.size() / 2]);
  };
  median("cpu load", [&] { (void)sys->cpuLoad(); });
  median("memory", [&] { (void)sys->memory(); });
  median("net counters", [&] { (void)sys->netIO(); });
  median("fixed disks", [&] { (void)sys->fixedDisks(ctx); });
  median("uptime", [&] { (void)sys->uptime(); });
  return 0;
}
