// runSMI for real, with the fake query tools of tools/testbin.
#include <gtest/gtest.h>

#include <thread>

#include "base/text.h"
#include "measure/smi.h"

namespace orvane::measure {

// The fake tool's path on this platform (smi_run_*_test.cpp).
std::string FakeTool(const std::string& name);
// Sets or (with nullptr) removes a variable of this process's environment, which the tool gets.
void setToolEnv(const char* name, const char* value);

namespace {

TEST(RunSMI, CapturesTheOutputOfTheFixedQuery) {
  auto out = runSMI(base::Context::Background(), FakeTool("fake-smi-ok"));
  ASSERT_TRUE(out.ok()) << out.error().Message();
  auto gpus = parseSMI(*out);
  ASSERT_TRUE(gpus.ok()) << *out;
  ASSERT_EQ(gpus->size(), 2u);
  EXPECT_EQ((*gpus)[0], (smiGPU{0, "NVIDIA GeForce RTX 3080", "551.86", 12, 1073741824ull,
                                10737418240ull, 45, 35.5, 30}));
  EXPECT_EQ((*gpus)[1].Name, "NVIDIA RTX A2000");
  EXPECT_EQ((*gpus)[1].Power, std::nullopt);
  EXPECT_EQ((*gpus)[1].Fan, std::nullopt);
}

TEST(RunSMI, FailuresAreErrors) {
  auto ctx = base::Context::Background();
  auto r = runSMI(ctx, FakeTool("fake-smi-fail"));
  ASSERT_FALSE(r.ok()) << "output of a failed run must not count: " << *r;
  EXPECT_EQ(r.error().Message(), "running nvidia-smi: exit status 9");

  r = runSMI(ctx, FakeTool("no-such-tool"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::HasPrefix(r.error().Message(), "running nvidia-smi: starting "))
      << r.error().Message();
}

TEST(RunSMI, AToolThatHangsIsKilledAtTheTimeLimit) {
  auto r = runSMI(base::Context::Background(), FakeTool("fake-smi-hang"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(base::ErrorKind::DeadlineExceeded)) << r.error().Message();
  EXPECT_EQ(r.error().Message(), "running nvidia-smi: context deadline exceeded");
}

// Not a measurement: a tool well inside the limit finishes and one well past it does not, which
// holds the limit between the two.
TEST(RunSMI, TheTimeLimitLiesBetweenASlowToolAndAStuckOne) {
  struct Case {
    const char* sleepMs;
    bool finishes;
  } cases[] = {{"1000", true}, {"5000", false}};
  for (const auto& c : cases) {
    setToolEnv("ORVANE_FAKE_SMI_SLEEP_MS", c.sleepMs);
    auto r = runSMI(base::Context::Background(), FakeTool("fake-smi-hang"));
    setToolEnv("ORVANE_FAKE_SMI_SLEEP_MS", nullptr);
    if (c.finishes) {
      ASSERT_TRUE(r.ok()) << c.sleepMs << ": " << r.error().Message();
      EXPECT_TRUE(parseSMI(*r).ok()) << *r;
    } else {
      ASSERT_FALSE(r.ok()) << c.sleepMs;
      EXPECT_TRUE(r.error().Is(base::ErrorKind::DeadlineExceeded)) << r.error().Message();
    }
  }
}

TEST(RunSMI, EndsWithTheRunsCancellation) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  auto r = runSMI(ctx, FakeTool("fake-smi-hang"));
  ASSERT_FALSE(r.ok());
  // Cancelled, not the 3-second limit.
  EXPECT_TRUE(r.error().Is(base::ErrorKind::Cancelled)) << r.error().Message();
}

}  // namespace
}  // namespace orvane::measure
