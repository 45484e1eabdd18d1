#include "measure/netrate_internal.h"

#include <gtest/gtest.h>

namespace orvane::measure {
namespace {

using namespace std::chrono_literals;

TEST(NetMeter, RatesOverTheTimeSinceThePreviousReading) {
  netMeter m;
  const auto t0 = netMeter::clock::time_point(100s);
  netRate r = m.update({{"eth0", {1000, 500}}}, t0);
  EXPECT_FALSE(r.ok) << "the first reading only stores itself";

  // eth0 moves normally; wlan0 appears and adds nothing yet.
  r = m.update({{"eth0", {3000, 1500}}, {"wlan0", {1 << 20, 1 << 20}}}, t0 + 2s);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.down, 1000);
  EXPECT_EQ(r.up, 500);

  // wlan0's receive counter was reset: it adds nothing for this interval, its sent side does,
  // and eth0 still counts; an interface that vanished is simply gone.
  r = m.update({{"wlan0", {10, (1 << 20) + 4000}}, {"eth1", {7, 7}}}, t0 + 4s);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.down, 0);
  EXPECT_EQ(r.up, 2000);

  r = m.update({{"wlan0", {4010, (1 << 20) + 4000}}, {"eth1", {1007, 7}}}, t0 + 4500ms);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.down, (4000 + 1000) / 0.5);
  EXPECT_EQ(r.up, 0);
}

TEST(NetMeter, NoRateWithoutElapsedTimeButTheReadingIsKept) {
  netMeter m;
  const auto t = netMeter::clock::time_point(5s);
  (void)m.update({{"eth0", {0, 0}}}, t);
  EXPECT_FALSE(m.update({{"eth0", {100, 100}}}, t).ok);
  EXPECT_FALSE(m.update({{"eth0", {200, 200}}}, t - 1s).ok);
  // Against the last stored reading (200 at t-1s), not the first.
  netRate r = m.update({{"eth0", {600, 400}}}, t + 1s);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.down, 200);
  EXPECT_EQ(r.up, 100);
}

TEST(Rounding, PercentAndRate) {
  struct {
    double in, want;
  } percent[] = {{-0.4, 0},   {100.7, 100}, {37.25, 37.3}, {37.24, 37.2},
                 {0.05, 0.1}, {12, 12},     {99.96, 100}};
  for (const auto& c : percent) EXPECT_EQ(roundPercent(c.in), c.want) << c.in;
  EXPECT_EQ(clampPercent(-3), 0);
  EXPECT_EQ(clampPercent(250), 100);
  EXPECT_EQ(clampPercent(42.42), 42.42);
  struct {
    double in, want;
  } rate[] = {{1234.5, 1235}, {1234.4, 1234}, {0.5, 1}, {0.49, 0}, {0, 0}};
  for (const auto& c : rate) EXPECT_EQ(roundRate(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace orvane::measure
