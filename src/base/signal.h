// A one-slot request flag: Raise never blocks, and a request raised while one is pending is dropped.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace orvane::base {

class Signal {
 public:
  void Raise() {
    {
      std::lock_guard lk(mu_);
      pending_ = true;
    }
    cv_.notify_all();
  }
  // Takes the pending request, if any.
  bool TryTake() {
    std::lock_guard lk(mu_);
    bool was = pending_;
    pending_ = false;
    return was;
  }
  // Waits for a request and takes it (true), or returns false once ctx has ended.
  bool Wait(const Context& ctx) {
    std::unique_lock lk(mu_);
    if (!WaitFor(ctx, lk, cv_, [&] { return pending_; })) return false;
    pending_ = false;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

}  // namespace orvane::base
