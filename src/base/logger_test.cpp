/*
 * Checks Logger through writers that record each call, with a fixed or stepped clock wherever the
 * exact stamp matters. Expected lines are built from the same time values through Stamp, so they
 * hold in whatever time zone the machine uses. The cases cover the text of a line, escaping, a
 * writer that fails and several threads printing at once.
 */
#include "base/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/time.h"

namespace orvane::base {
namespace {

using std::chrono::system_clock;

// Records every Write call. Deliberately unsynchronised: the logger must not call it from two
// threads at once (ThreadSanitizer reports it otherwise).
class CallRecorder : public Writer {
 public:
  explicit CallRecorder(Error fail = {}) : fail_(std::move(fail)) {}
  // The call is recorded before the failure is returned, so a failing writer still shows how often
  // it was asked.
  Written Write(std::string_view bytes) override {
    calls.emplace_back(bytes);
    return {fail_ ? 0 : bytes.size(), fail_};
  }
  std::vector<std::string> calls;

 private:
  Error fail_;
};

system_clock::time_point At(int64_t sec) {
  return system_clock::time_point(std::chrono::seconds(sec));
}

std::string Stamp(system_clock::time_point t) {
  CivilTime c = LocalCivil(t);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

TEST(Logger, OneWritePerLineToBothWriters) {
  CallRecorder primary, second;
  int64_t now = 1234567890;
  // The clock reads now by reference, so adding 61 below moves the later stamps from 1234567890 to
  // 1234567951.
  Logger log(&primary, &second, [&] { return At(now); });
  log.Print("agent starting");
  now += 61;
  log.Printf("report failed: {} (retry in {})", "machine_report: timeout", "5s");
  log.Print("");
  log.Print("ends its own line\n");

  const std::vector<std::string> want = {
      Stamp(At(1234567890)) + " agent starting\n",
      Stamp(At(1234567951)) + " report failed: machine_report: timeout (retry in 5s)\n",
      Stamp(At(1234567951)) + " \n",
      Stamp(At(1234567951)) + " ends its own line\n",
  };
  EXPECT_EQ(primary.calls, want);
  EXPECT_EQ(second.calls, want);
  const std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} agent starting\n)");
  EXPECT_TRUE(std::regex_match(primary.calls[0], shape)) << primary.calls[0];
}

// A name or an error text from outside cannot forge a line of its own.
TEST(Logger, ControlCharactersAreWrittenEscaped) {
  // Only the last line feed of a message counts as the line's own end: of the two in "two at the
  // end\n\n" the first is written as an escape. Broken UTF-8 passes through byte for byte. The NUL
  // case needs its length of 10, because a string built from the bare literal would stop at the
  // NUL.
  struct Case {
    std::string message, written;
  } cases[] = {
      {"games: running: Dota\n2000/01/01 00:00:00 linked as \"x\"",
       R"(games: running: Dota\n2000/01/01 00:00:00 linked as "x")"},
      {"a\rb\tc\x1b[2Jd\x7f\x01", R"(a\rb\tc\x1b[2Jd\x7f\x01)"},
      {"next\xc2\x85line\xe2\x80\xa8sep\xe2\x80\xa9par", R"(next\u0085line\u2028sep\u2029par)"},
      {"Stär Forge Ω \xe2\x80\xa6 \xc2\xa0kept", "Stär Forge Ω \xe2\x80\xa6 \xc2\xa0kept"},
      {std::string("nul\0inside", 10), R"(nul\x00inside)"},
      {"ends its line\n", "ends its line"},
      {"two at the end\n\n", R"(two at the end\n)"},
      {"bad \xc2 byte \xe2\x80", "bad \xc2 byte \xe2\x80"},
  };
  for (const auto& c : cases) {
    CallRecorder out;
    Logger log(&out, nullptr, [] { return At(0); });
    log.Print(c.message);
    ASSERT_EQ(out.calls.size(), 1u);
    EXPECT_EQ(out.calls[0], Stamp(At(0)) + " " + c.written + "\n") << c.written;
  }
}

TEST(Logger, FailingWriterDoesNotStopTheOther) {
  CallRecorder broken(Error("disk full")), second;
  Logger log(&broken, &second, [] { return At(0); });
  log.Print("a");
  log.Print("b");
  // Both lines must reach the broken writer too: one failure does not make the logger drop it.
  EXPECT_EQ(broken.calls.size(), 2u);
  ASSERT_EQ(second.calls.size(), 2u);
  EXPECT_EQ(second.calls[1], Stamp(At(0)) + " b\n");

  CallRecorder only;
  // With no clock given the stamp cannot be known beforehand, so only its shape is matched.
  Logger single(&only);
  single.Print("real clock");
  ASSERT_EQ(only.calls.size(), 1u);
  EXPECT_TRUE(std::regex_match(only.calls[0],
                               std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} real clock\n)")));
}

TEST(Logger, ManyThreadsNeverInterleave) {
  CallRecorder primary, second;
  std::atomic<int64_t> tick{1700000000};
  // The counter is atomic, so the clock may be called from several threads at once. Dividing by
  // 100 lets many lines share a second.
  Logger log(&primary, &second, [&] { return At(tick.fetch_add(1) / 100); });
  constexpr int kThreads = 8, kLines = 300;
  {
    // The threads are joined when this vector is destroyed, so the recorders are read only after
    // the last write.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; t++)
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kLines; i++)
          log.Printf("thread {} line {} {}", t, i, std::string(t * 7 + 1, 'x'));
      });
  }
  ASSERT_EQ(primary.calls.size(), size_t{kThreads * kLines});
  EXPECT_EQ(primary.calls, second.calls);  // same lines in the same order

  const std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread (\d+) line (\d+) (x+)\n)");
  std::map<int, int> next;
  for (const std::string& line : primary.calls) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    const int t = std::stoi(m[1]), i = std::stoi(m[2]);
    EXPECT_EQ(m[3].length(), t * 7 + 1) << line;
    // An unseen thread starts at 0 in the map, so a lost, doubled or swapped line of a thread
    // shows here.
    EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
    next[t] = i + 1;
  }
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(next[t], kLines);
}

}  // namespace
}  // namespace orvane::base
