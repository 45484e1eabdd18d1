// A one-slot request flag: Raise never blocks, and a request raised while one is pending is
// dropped. Safe from any task.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "base/context.h"

namespace orvane::base {

class Signal {
 public:
  // While it lives, requests go to a cancel function instead of waiting in the slot.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& o) noexcept : sig_(std::exchange(o.sig_, nullptr)), id_(o.id_) {}
    Watch& operator=(Watch&& o) noexcept {
      if (this != &o) {
        Reset();
        sig_ = std::exchange(o.sig_, nullptr);
        id_ = o.id_;
      }
      return *this;
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { Reset(); }
    void Reset() {
      if (!sig_) return;
      std::lock_guard lk(sig_->mu_);
      sig_->watchers_.erase(id_);
      sig_ = nullptr;
    }

   private:
    friend class Signal;
    Watch(Signal* s, uint64_t id) : sig_(s), id_(id) {}
    Signal* sig_ = nullptr;
    uint64_t id_ = 0;
  };

  void Raise() {
    std::vector<CancelFunc> take;
    {
      std::lock_guard lk(mu_);
      if (watchers_.empty()) {
        pending_ = true;
      } else {
        for (auto& [id, fn] : watchers_) take.push_back(fn);
      }
    }
    cv_.notify_all();
    for (auto& fn : take) fn();  // outside the lock: cancelling runs the context's callbacks
  }
  // Takes the pending request, if any.
  bool TryTake() {
    std::lock_guard lk(mu_);
    return std::exchange(pending_, false);
  }
  // Waits for a request and takes it (true), or returns false once ctx has ended.
  bool Wait(const Context& ctx) {
    std::unique_lock lk(mu_);
    if (!WaitFor(ctx, lk, cv_, [&] { return pending_; })) return false;
    pending_ = false;
    return true;
  }
  // Ends a context with the next request: a pending one is taken and cancel runs at once; while
  // the watch lives, each Raise takes its request and calls cancel (on the raising task). This
  // lets a wait be cut short without a task of its own waiting on the signal.
  [[nodiscard]] Watch CancelOnRaise(CancelFunc cancel) {
    std::unique_lock lk(mu_);
    if (std::exchange(pending_, false)) {
      lk.unlock();
      cancel();
      return Watch();
    }
    uint64_t id = ++nextID_;
    watchers_.emplace(id, std::move(cancel));
    return Watch(this, id);
  }
  // Passes every request to fn while the watch lives: a pending one at once, on this task, and
  // each later Raise on the raising task. For a task that is woken by the signal rather than
  // cut short by it once.
  [[nodiscard]] Watch OnEachRaise(CancelFunc fn) {
    std::unique_lock lk(mu_);
    const bool pending = std::exchange(pending_, false);
    uint64_t id = ++nextID_;
    watchers_.emplace(id, fn);
    lk.unlock();
    if (pending) fn();
    return Watch(this, id);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
  uint64_t nextID_ = 0;
  std::map<uint64_t, CancelFunc> watchers_;
};

}  // namespace orvane::base
