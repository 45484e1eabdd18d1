/*
 * Checks the exact JSON text of specs and samples, then reads it back and compares the records.
 * Comparing text rather than parsed values also fixes the key order and the form of the numbers.
 */
#include "measure/records.h"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace orvane::measure {
namespace {

using base::json::Dump;

TEST(Records, SpecsLeaveOutEmptyButKeepPresentZeros) {
  EXPECT_EQ(Dump(ToJSON(Specs{})), "{}");
  Specs s;
  // Set to zero, not unset, so the key must appear.
  s.Cores = 0;
  EXPECT_EQ(Dump(ToJSON(s)), R"({"cores":0})");
  Specs full{"pc",
             "Windows 11 Pro 23H2",
             "CPU",
             8,
             16,
             34359738368ull,
             "ASUS X",
             {{"RTX", 8589934592ull, "551.23"}, {"Intel", std::nullopt, ""}},
             {{"C:", 0}, {"D:", 2000}}};
  EXPECT_EQ(
      Dump(ToJSON(full)),
      R"({"hostname":"pc","os":"Windows 11 Pro 23H2","cpu":"CPU","cores":8,"threads":16,)"
      R"("mem_total":34359738368,"board":"ASUS X","gpus":[{"name":"RTX","mem_total":8589934592,)"
      R"("driver":"551.23"},{"name":"Intel"}],"disks":[{"name":"C:","total":0},{"name":"D:","total":2000}]})");
  Specs back;
  ASSERT_TRUE(FromJSON(ToJSON(full), back).ok());
  EXPECT_EQ(back, full);
}

TEST(Records, SampleNumbersInShortestForm) {
  Sample s;
  // A whole double is dumped without a fraction: 12, not 12.0. Reading it back must still give an
  // equal double.
  s.CPU = 12.0;
  s.MemUsed = 0;
  s.MemTotal = 16;
  s.NetDown = 0;
  s.NetUp = 1536;
  // The empty second GPU must come out as {} and not vanish from the list.
  s.GPUs = {GPUSample{37.5, 1024, 2048, 61, 120.25, 0}, GPUSample{}};
  s.Disks = {{"C:", 0, 0}};
  s.Uptime = 0;
  EXPECT_EQ(
      Dump(ToJSON(s)),
      R"({"cpu":12,"mem_used":0,"mem_total":16,"gpus":[{"util":37.5,"mem_used":1024,"mem_total":2048,)"
      R"("temp":61,"power":120.25,"fan":0},{}],"net_down":0,"net_up":1536,)"
      R"("disks":[{"name":"C:","used":0,"total":0}],"uptime":0})");
  EXPECT_EQ(Dump(ToJSON(Sample{})), "{}");
  Sample back;
  ASSERT_TRUE(FromJSON(ToJSON(s), back).ok());
  EXPECT_EQ(back, s);
}

TEST(Records, NaNAndInfinityAreLeftOut) {
  const double nan = std::numeric_limits<double>::quiet_NaN(),
               inf = std::numeric_limits<double>::infinity();
  Sample s;
  s.CPU = nan;
  s.NetDown = inf;
  s.NetUp = -inf;
  // The two finite memory figures show that only the bad readings go, not the whole GPU. The
  // top-level cpu, net_down and net_up lose their keys altogether.
  s.GPUs = {GPUSample{nan, 1, 2, inf, -inf, nan}};
  EXPECT_EQ(Dump(ToJSON(s)), R"({"gpus":[{"mem_used":1,"mem_total":2}]})");
}

}  // namespace
}  // namespace orvane::measure
