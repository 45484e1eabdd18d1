// A clock that moves only when told to, and the sleep that moves it, for running loops exactly
// and at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace orvane::test {

// Both clocks move together with Advance; StepWall moves only the wall clock, as a user setting
// the time or a clock corrected at boot does.
class FakeClock {
 public:
  // Where every fake clock starts: 2023-11-14T22:13:20Z.
  static inline const base::SysTime kStart = base::SysTime(std::chrono::seconds(1700000000));

  base::SysTime Now() const {
    return kStart + std::chrono::duration_cast<base::SysTime::duration>(
                        Elapsed() + std::chrono::nanoseconds(wallStep_.load()));
  }
  // The same instant on the steady clock's scale, counted from its zero.
  std::chrono::steady_clock::time_point Steady() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(Elapsed()));
  }
  std::chrono::nanoseconds Elapsed() const { return std::chrono::nanoseconds(ns_.load()); }
  void Advance(std::chrono::nanoseconds d) { ns_ += d.count(); }
  // Back (negative) or forward; the steady clock and Elapsed do not notice.
  void StepWall(std::chrono::nanoseconds d) { wallStep_ += d.count(); }

 private:
  std::atomic<int64_t> ns_{0};
  std::atomic<int64_t> wallStep_{0};
};

// Sleeps of the thread that made it move the clock at once and are recorded; those of every
// other task wait until their context ends, so a loop on a task of its own never runs by itself.
class FakeSleep {
 public:
  explicit FakeSleep(FakeClock& clock) : clock_(clock), tester_(std::this_thread::get_id()) {}
  FakeSleep(const FakeSleep&) = delete;
  FakeSleep& operator=(const FakeSleep&) = delete;

  base::Error operator()(const base::Context& ctx, std::chrono::nanoseconds d);
  // The recorded sleeps, in order.
  std::vector<std::chrono::nanoseconds> Slept() const;
  // The thread whose sleeps move the clock.
  std::thread::id Tester() const { return tester_; }

 private:
  FakeClock& clock_;
  const std::thread::id tester_;
  mutable std::mutex mu_;
  std::vector<std::chrono::nanoseconds> slept_;
};

}  // namespace orvane::test
