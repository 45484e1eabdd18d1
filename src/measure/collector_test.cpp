/*
 * Runs the collector on a scripted machine and scripted GPU tool output, then once on the real
 * system. Comparing whole JSON dumps also proves that absent readings leave no key behind, which
 * checks on single fields would miss. The network test depends on order: the scripted readings are
 * used up one per sample, and rates come from the real clock, so sleeps separate the samples and
 * the checks on moving traffic are bounds.
 */
#include "measure/collector.h"

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::measure {
namespace {

using namespace std::chrono_literals;
using base::json::Dump;

// A machine whose every reading the test sets; a reading left unset fails.
struct fakeMachine : Machine {
  std::string host, os, cpu, board;
  std::vector<GPUSpec> adapters;
  CPUCounts counts;
  std::optional<memStats> mem;
  std::optional<double> load;
  std::vector<std::optional<std::vector<ifCounters>>> net;  // one per call
  size_t netCalls = 0;
  std::vector<DiskUsage> disks;
  std::optional<uint64_t> up;

  std::string hostname() override { return host; }
  std::string osName() override { return os; }
  std::string cpuName() override { return cpu; }
  std::string motherboard() override { return board; }
  std::vector<GPUSpec> displayAdapters() override { return adapters; }
  CPUCounts processors() override { return counts; }
  std::optional<memStats> memory() override { return mem; }
  std::optional<double> cpuLoad() override { return load; }
  std::optional<std::vector<ifCounters>> netIO() override {
    // Once the script is used up, or was empty from the start, the counters read as failed.
    return netCalls < net.size() ? net[netCalls++] : std::nullopt;
  }
  std::vector<DiskUsage> fixedDisks(const base::Context&) override { return disks; }
  std::optional<uint64_t> uptime() override { return up; }
};

// Without an output the finder reports no tool, and the last function must then stay uncalled,
// because it dereferences that output.
std::unique_ptr<smiRunner> tool(std::optional<std::string> output) {
  return std::make_unique<smiRunner>(
      [] { return std::chrono::steady_clock::now(); },
      [] { return std::chrono::system_clock::now(); },
      [present = output.has_value()]() -> std::optional<std::string> {
        if (!present) return std::nullopt;
        return "nvidia-smi";
      },
      [output](const base::Context&, const std::string&) -> base::Result<std::string> {
        return *output;
      });
}

// Memory is given in MiB, so 1024 becomes 1073741824 bytes in the records; the [N/A] fan of the
// first card must end up as no fan key.
const std::string twoGPUs =
    "0, NVIDIA GeForce RTX 3080, 551.86, 12, 1024, 10240, 45, 35.50, [N/A]\n"
    "1, NVIDIA RTX A2000, 551.86, 3, 0, 6144, 38, 20, 30\n";

TEST(Collector, NothingReadableGivesEmptyRecords) {
  Collector c(std::make_unique<fakeMachine>(), tool(std::nullopt));
  auto ctx = base::Context::Background();
  EXPECT_EQ(Dump(ToJSON(c.Specs(ctx))), "{}");
  EXPECT_EQ(Dump(ToJSON(c.Sample(ctx))), "{}");
  EXPECT_EQ(Dump(ToJSON(c.Sample(ctx))), "{}");
}

TEST(Collector, SpecsFromTheToolOrElseTheAdapters) {
  auto m = std::make_unique<fakeMachine>();
  m->host = "desk";
  m->os = "Windows 11 Pro 23H2";
  m->cpu = "AMD Ryzen 9 5950X 16-Core Processor";
  m->counts = {16, 32};
  m->mem = memStats{34359738368ull, 1};
  m->board = "ASUS ROG";
  m->adapters = {{"Intel(R) UHD Graphics 630", 1073741824ull, ""}};
  m->disks = {{"C:", 100, 1000}, {"D:", 0, 2000}};
  // Copied before m is moved into the first collector; the two machines then differ in nothing but
  // the tool beside them.
  auto withAdapters = std::make_unique<fakeMachine>(*m);
  Collector c(std::move(m), tool(twoGPUs));
  auto ctx = base::Context::Background();
  EXPECT_EQ(
      Dump(ToJSON(c.Specs(ctx))),
      R"({"hostname":"desk","os":"Windows 11 Pro 23H2","cpu":"AMD Ryzen 9 5950X 16-Core Processor",)"
      R"("cores":16,"threads":32,"mem_total":34359738368,"board":"ASUS ROG",)"
      R"("gpus":[{"name":"NVIDIA GeForce RTX 3080","mem_total":10737418240,"driver":"551.86"},)"
      R"({"name":"NVIDIA RTX A2000","mem_total":6442450944,"driver":"551.86"}],)"
      R"("disks":[{"name":"C:","total":1000},{"name":"D:","total":2000}]})");

  Collector noTool(std::move(withAdapters), tool(std::nullopt));
  auto s = noTool.Specs(ctx);
  EXPECT_EQ(s.GPUs, (std::vector<GPUSpec>{{"Intel(R) UHD Graphics 630", 1073741824ull, ""}}));
  EXPECT_EQ(noTool.Sample(ctx).GPUs.size(), 0u) << "samples have no fallback to the adapters";
}

TEST(Collector, ZeroCountsAndMemoryAreLeftOut) {
  auto m = std::make_unique<fakeMachine>();
  m->counts = {0, 0};
  m->mem = memStats{0, 0};
  // An uptime of zero counts as unread too.
  m->up = 0;
  Collector c(std::move(m), tool(std::nullopt));
  auto ctx = base::Context::Background();
  EXPECT_EQ(Dump(ToJSON(c.Specs(ctx))), "{}");
  EXPECT_EQ(Dump(ToJSON(c.Sample(ctx))), "{}");
}

TEST(Collector, SampleFigures) {
  auto m = std::make_unique<fakeMachine>();
  // The collector takes ownership, but this pointer stays good as long as c lives and lets the
  // test change readings between samples.
  fakeMachine* f = m.get();
  // 37.25 is exact in binary, so its rounding to 37.3 shows that this half goes up.
  m->load = 37.25;
  m->mem = memStats{16000, 4000};
  m->disks = {{"C:", 100, 1000}};
  m->up = 3600;
  // One loopback has just the name, the other just the flag, so each rule is tested alone; eth0
  // sends half of what it receives.
  auto reading = [](uint64_t eth, uint64_t lo, uint64_t loop) {
    return std::vector<ifCounters>{{"eth0", eth, eth / 2, false},
                                   {"lo", lo, lo, false},
                                   {"Loopback Pseudo-Interface 1", loop, loop, true}};
  };
  // One entry per sample: start, failure, eth0 up by 1048576 bytes, eth0 back at zero. The third
  // is compared with the first.
  m->net = {reading(1000, 0, 0), std::nullopt, reading(1000 + (1 << 20), 1 << 30, 1 << 30),
            reading(0, 0, 0)};
  Collector c(std::move(m), tool(twoGPUs));
  auto ctx = base::Context::Background();

  auto first = c.Sample(ctx);
  EXPECT_EQ(
      Dump(ToJSON(first)),
      R"({"cpu":37.3,"mem_used":4000,"mem_total":16000,"gpus":[{"util":12,"mem_used":1073741824,)"
      R"("mem_total":10737418240,"temp":45,"power":35.5},{"util":3,"mem_used":0,"mem_total":6442450944,)"
      R"("temp":38,"power":20,"fan":30}],"disks":[{"name":"C:","used":100,"total":1000}],"uptime":3600})");

  std::this_thread::sleep_for(20ms);
  // Above 100, so the sample must clamp it.
  f->load = 100.7;
  // The counters cannot be read: no figures, and the meter keeps its first reading.
  auto second = c.Sample(ctx);
  EXPECT_EQ(second.CPU, 100);
  EXPECT_FALSE(second.NetDown);

  std::this_thread::sleep_for(20ms);
  auto third = c.Sample(ctx);
  ASSERT_TRUE(third.NetDown && third.NetUp);
  // Loopback traffic, by name or by flag, never counts; only eth0's MiB over some time does.
  EXPECT_GT(*third.NetDown, 0);
  // Two sleeps of 20 ms lie between the readings compared, so the rate is at most 1048576 / 0.04 =
  // 26214400, half the bound.
  EXPECT_LT(*third.NetDown, double(1 << 20) / 0.02);
  EXPECT_EQ(*third.NetDown, std::round(*third.NetDown));
  // The rates are rounded separately: halving the rounded one is off by up to 0.25 and the other
  // by up to 0.5, so 0.75 in all stays within 1.
  EXPECT_NEAR(*third.NetUp, *third.NetDown / 2, 1);

  // eth0 went back to zero: it adds nothing.
  auto fourth = c.Sample(ctx);
  ASSERT_TRUE(fourth.NetDown);
  EXPECT_EQ(*fourth.NetDown, 0);
}

// The real reader of this machine (under Wine: Wine's view of it).
TEST(Collector, ThisMachine) {
  auto c = NewCollector();
  auto ctx = base::Context::Background();
  Specs s = c->Specs(ctx);
  EXPECT_FALSE(s.Hostname.empty());
  EXPECT_FALSE(s.OS.empty());
  EXPECT_FALSE(s.CPU.empty());
  ASSERT_TRUE(s.Cores && s.Threads);
  EXPECT_GE(*s.Cores, 1);
  EXPECT_LE(*s.Cores, *s.Threads);
  ASSERT_TRUE(s.MemTotal);
  EXPECT_GT(*s.MemTotal, 64ull << 20);
  ASSERT_FALSE(s.Disks.empty());
  for (const auto& d : s.Disks) EXPECT_GT(d.Total, 0u) << d.Name;

  Sample first = c->Sample(ctx);
  EXPECT_FALSE(first.NetDown) << "the first sample only stores the counters";
  // Rates need time between two readings, and the load is absent unless the processor counters
  // have moved on.
  std::this_thread::sleep_for(50ms);
  Sample second = c->Sample(ctx);
  for (const Sample* x : {&first, &second}) {
    ASSERT_TRUE(x->MemUsed && x->MemTotal);
    EXPECT_LE(*x->MemUsed, *x->MemTotal);
    EXPECT_EQ(*x->MemTotal, *s.MemTotal);
    ASSERT_TRUE(x->Uptime);
    EXPECT_GT(*x->Uptime, 0u);
    ASSERT_FALSE(x->Disks.empty());
    for (const auto& d : x->Disks) EXPECT_LE(d.Used, d.Total) << d.Name;
  }
  // Checked on the second sample alone, since the first may come too soon after the program's
  // start to have a load.
  ASSERT_TRUE(second.CPU);
  EXPECT_GE(*second.CPU, 0);
  EXPECT_LE(*second.CPU, 100);
  ASSERT_TRUE(second.NetDown && second.NetUp);
  EXPECT_GE(*second.NetDown, 0);
  EXPECT_GE(*second.NetUp, 0);
}

}  // namespace
}  // namespace orvane::measure
