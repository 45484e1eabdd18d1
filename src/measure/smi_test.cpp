/*
 * Checks the parsing of the tool's output and the retry rules of smiRunner, without starting a
 * process. The parsing tests go from single values through one line to a whole output. The runner
 * tests put a fakeTool behind smiRunner: it supplies the clocks, the lookup and the run, and
 * counts the last two, so a test can tell a query that was held back from one that ran. Time
 * stands still until a test moves it.
 */
#include "measure/smi.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace orvane::measure {
namespace {

using namespace std::chrono_literals;

TEST(SMI, NumbersAndMiB) {
  // The upper bound is 1e15 itself: that value passes and 1000000000000001 does not. A sign is
  // accepted only as a plus, and text after the number spoils it.
  struct {
    const char* in;
    std::optional<double> want;
  } numbers[] = {{"35.50", 35.5},
                 {"0", 0},
                 {"1e15", 1e15},
                 {"1000000000000001", std::nullopt},
                 {"-1", std::nullopt},
                 {"NaN", std::nullopt},
                 {"inf", std::nullopt},
                 {"[N/A]", std::nullopt},
                 {"12 W", std::nullopt},
                 {"", std::nullopt},
                 {"+7", 7}};
  for (const auto& c : numbers) EXPECT_EQ(smiNumber(c.in), c.want) << c.in;
  // One MiB is 1048576 bytes, so 1024 gives 1073741824 and 0.5 gives 524288. For 1e15 the product
  // is about 1.05e21, while 64 bits end near 1.8e19.
  EXPECT_EQ(smiMiB("1024"), 1073741824ull);
  EXPECT_EQ(smiMiB("0.5"), 524288ull);
  EXPECT_EQ(smiMiB("1.0000001"), 1048576ull);  // the fraction of a byte is dropped
  EXPECT_EQ(smiMiB("N/A"), std::nullopt);
  EXPECT_EQ(smiMiB("1e15"), std::nullopt);  // beyond 64 bits of bytes: no figure
  EXPECT_EQ(smiText("[Not Supported]"), "");
  EXPECT_EQ(smiText("n/a"), "");
  EXPECT_EQ(smiText("551.86"), "551.86");
}

TEST(SMI, Line) {
  auto g = smiLine("0, NVIDIA GeForce RTX 3080, 551.86, 12, 1024, 10240, 45, 35.50, 30");
  ASSERT_TRUE(g);
  // The two memory fields arrive in MiB and are kept in bytes: 10240 * 1048576 = 10737418240.
  EXPECT_EQ(*g, (smiGPU{0, "NVIDIA GeForce RTX 3080", "551.86", 12, 1073741824ull, 10737418240ull,
                        45, 35.5, 30}));

  for (const char* fan : {"[N/A]", "N/A", "[Not Supported]"}) {
    auto h = smiLine(fmt::format("1, RTX A2000, 551.86, 3, 1, 6144, 38, 20.1, {}", fan));
    ASSERT_TRUE(h) << fan;
    // A missing fan figure must not cost the line its other values, so the power beside it is
    // checked too.
    EXPECT_EQ(h->Fan, std::nullopt) << fan;
    EXPECT_EQ(h->Power, 20.1) << fan;
    EXPECT_EQ(h->Index, 1);
  }
  const char* rejected[] = {
      "0, RTX, 551.86, 12, 1024, 10240, 45, 35.50",               // 8 fields
      "0, RTX, 551.86, 12, 1024, 10240, 45, 35.50, 30, 1",        // 10 fields
      "0, RTX 3080, Ti, 551.86, 12, 1024, 10240, 45, 35.50, 30",  // a comma in the name
      "-1, RTX, 551.86, 12, 1024, 10240, 45, 35.50, 30",          // negative index
      "x, RTX, 551.86, 12, 1024, 10240, 45, 35.50, 30",           // non-numeric index
      "0, , 551.86, 12, 1024, 10240, 45, 35.50, 30",              // empty name
      "0, N/A, 551.86, 12, 1024, 10240, 45, 35.50, 30",           // N/A name
  };
  for (const char* l : rejected) EXPECT_FALSE(smiLine(l)) << l;
  // Only the index and name are required.
  auto bare = smiLine("2, GPU, [N/A], , N/A, [N/A], , , ");
  ASSERT_TRUE(bare);
  // The members left out here have their defaults, which is what blank and N/A fields must leave
  // behind.
  EXPECT_EQ(*bare, (smiGPU{2, "GPU", ""}));
}

TEST(SMI, Parse) {
  const std::string crlf =
      "0, NVIDIA GeForce RTX 3080, 551.86, 12, 1024, 10240, 45, 35.50, 30\r\n"
      "\r\n"
      "garbage line\r\n"
      "  1, NVIDIA RTX A2000, 551.86, 0, 0, 6144, 38, [N/A], [Not Supported]  \r\n";
  // Of the four lines two count: the blank one and the garbage are passed over without an error,
  // and the blanks around the last one are trimmed.
  auto gpus = parseSMI(crlf);
  ASSERT_TRUE(gpus.ok()) << gpus.error().Message();
  ASSERT_EQ(gpus->size(), 2u);
  EXPECT_EQ((*gpus)[1].Name, "NVIDIA RTX A2000");
  EXPECT_EQ((*gpus)[1].Fan, std::nullopt);
  std::string lf = crlf;
  // With every carriage return taken out, the same text must give the same list.
  for (size_t at; (at = lf.find('\r')) != std::string::npos;) lf.erase(at, 1);
  EXPECT_EQ(*parseSMI(lf), *gpus);

  // An output without one usable line is an error, not an empty list. The last case has the right
  // nine fields and fails on its empty name alone.
  for (const char* bad : {"", "\r\n\n", "No devices were found\n", "0, , a, 1, 1, 1, 1, 1, 1\n"}) {
    auto r = parseSMI(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Message(), "nvidia-smi gave no usable lines");
  }
}

// The runner on a fake clock, finder and runner.
struct fakeTool {
  using steady = std::chrono::steady_clock::time_point;
  // The steady time, which the back-off is measured on. It moves only when a test assigns it.
  steady now = steady(std::chrono::hours(1));
  std::chrono::nanoseconds wallStep{0};  // how far the wall clock was set since the start
  bool present = true;
  int lookups = 0, runs = 0;
  std::vector<base::Result<std::string>> script;  // one per run; the last repeats

  // The wall time at a steady time.
  base::SysTime Wall(steady t) const {
    // A fixed start plus the steady time plus wallStep, so changing wallStep moves the wall clock
    // while the steady one stays where it is.
    return base::SysTime(std::chrono::hours(24 * 365 * 50)) +
           std::chrono::duration_cast<base::SysTime::duration>(t.time_since_epoch() + wallStep);
  }

  // The lambdas hold this, so the fake must stay in place and outlive the runner. In return,
  // changes to its fields take effect on the next query.
  smiRunner runner() {
    return smiRunner(
        [this] { return now; }, [this] { return Wall(now); },
        [this]() -> std::optional<std::string> {
          lookups++;
          if (!present) return std::nullopt;
          return "C:\\fake\\nvidia-smi.exe";
        },
        [this](const base::Context&, const std::string& path) -> base::Result<std::string> {
          EXPECT_EQ(path, "C:\\fake\\nvidia-smi.exe");
          // The index stops at the last entry: with two entries the runs use 0, 1, 1 and so on.
          // The script needs at least one entry before a query gets as far as a run.
          size_t i = std::min<size_t>(size_t(runs++), script.size() - 1);
          return script[i];
        });
  }
};

// Goes through local time as the expected message does, so the tests hold in any time zone.
std::string notBefore(base::SysTime until) {
  base::CivilTime c = base::LocalCivil(until);
  return fmt::format("nvidia-smi: not trying again before {:02d}:{:02d}:{:02d}", c.hour, c.minute,
                     c.second);
}

const std::string goodLine = "0, RTX, 551.86, 12, 1024, 10240, 45, 35.50, 30\n";

TEST(SMIRunner, NotFoundBacksOffTenMinutes) {
  fakeTool t;
  t.present = false;
  auto r = t.runner();
  auto ctx = base::Context::Background();
  EXPECT_EQ(r.query(ctx).error().Message(), "nvidia-smi: not found");
  // The back-off counts from the failed lookup. One second before its end the query is still
  // refused without a new lookup; at the end itself the tool is looked for again.
  const auto until = t.now + 10min;
  t.now += 9min + 59s;
  EXPECT_EQ(r.query(ctx).error().Message(), notBefore(t.Wall(until)));
  EXPECT_EQ(t.lookups, 1);
  // Installed meanwhile: found on the first look after the back-off.
  t.now = until;
  t.present = true;
  t.script = {goodLine};
  auto gpus = r.query(ctx);
  ASSERT_TRUE(gpus.ok()) << gpus.error().Message();
  EXPECT_EQ(gpus->size(), 1u);
  EXPECT_EQ(t.lookups, 2);
  // Ready: later queries run the known path without looking again.
  ASSERT_TRUE(r.query(ctx).ok());
  EXPECT_EQ(t.lookups, 2);
  // Both runs come from the two good queries; the refused ones never got that far.
  EXPECT_EQ(t.runs, 2);
}

TEST(SMIRunner, TheBackOffIgnoresWallClockSteps) {
  for (auto step : {-24h, -1h, 1h, 24h}) {
    SCOPED_TRACE(step.count());
    fakeTool t;
    t.present = false;
    auto r = t.runner();
    auto ctx = base::Context::Background();
    EXPECT_EQ(r.query(ctx).error().Message(), "nvidia-smi: not found");
    const auto until = t.now + 10min;
    // The clock is set after the back-off has begun. Its length must stay ten steady minutes,
    // while the time named in the message follows the new wall clock.
    t.wallStep = step;
    t.now += 5min;
    // Named on the clock the user now sees.
    EXPECT_EQ(r.query(ctx).error().Message(), notBefore(t.Wall(until)));
    t.now = until;
    EXPECT_EQ(r.query(ctx).error().Message(), "nvidia-smi: not found");
    EXPECT_EQ(t.lookups, 2);
  }
}

TEST(SMIRunner, ThreeFailuresInARowBackOffAndClearThePath) {
  fakeTool t;
  t.script = {base::Error("running nvidia-smi: exit status 9")};
  auto r = t.runner();
  auto ctx = base::Context::Background();
  EXPECT_EQ(r.query(ctx).error().Message(), "running nvidia-smi: exit status 9");
  t.now += 1s;
  // Output that cannot be parsed counts as a failure just like a failed run. Setting runs to 0
  // makes the count below cover only the second and third failures.
  t.script = {std::string("no usable output\n")};
  t.runs = 0;
  EXPECT_EQ(r.query(ctx).error().Message(), "nvidia-smi gave no usable lines");
  t.now += 1s;
  EXPECT_FALSE(r.query(ctx).ok());
  // Up to the third failure the path found at first is kept.
  EXPECT_EQ(t.lookups, 1);
  // Third failure: backing off, nothing runs.
  const auto until = t.now + 10min;
  t.now += 5min;
  EXPECT_EQ(r.query(ctx).error().Message(), notBefore(t.Wall(until)));
  EXPECT_EQ(t.runs, 2);
  // After the back-off the tool is looked for again; one more failure backs off again.
  t.now = until;
  EXPECT_FALSE(r.query(ctx).ok());
  EXPECT_EQ(t.lookups, 2);
  EXPECT_EQ(t.runs, 3);
  t.now += 1s;
  // The failure at the end of the first back-off starts another full ten minutes from that moment,
  // without three new failures.
  EXPECT_EQ(r.query(ctx).error().Message(), notBefore(t.Wall(until + 10min)));
  // A success resets the count: the next failure does not back off.
  t.now = until + 10min;
  t.script = {goodLine};
  t.runs = 0;
  ASSERT_TRUE(r.query(ctx).ok());
  t.script = {base::Error("running nvidia-smi: context deadline exceeded")};
  // Counts afresh from the success: these are failures one and two, and only a third would hold
  // the next query back.
  t.runs = 0;
  EXPECT_FALSE(r.query(ctx).ok());
  EXPECT_FALSE(r.query(ctx).ok());
  EXPECT_EQ(t.runs, 2) << "two failures after a success still run the tool";
}

}  // namespace
}  // namespace orvane::measure
