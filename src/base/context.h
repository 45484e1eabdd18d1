// The run's cancellation, with the semantics of a Go context.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/error.h"

namespace orvane::base {

namespace detail {
struct ContextState;
}

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends (Background()).
  Context();
  static Context Background() { return Context(); }

  // True once the context was cancelled or its deadline passed.
  bool Done() const;
  // Cancelled() or DeadlineExceeded() once done; empty while running.
  Error Err() const;
  // This context's deadline, or the nearest of its parents'.
  std::optional<Clock::time_point> Deadline() const;

  // Runs fn once when the context ends, on the thread that ends it; at once, on this thread,
  // when it has ended already. Destroying the registration unregisters it and waits for a
  // callback running on another thread to return. Blocking I/O uses this to abort itself.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }
    Registration& operator=(Registration&& o) noexcept {
      if (this != &o) {
        Reset();
        state_ = std::move(o.state_);
        id_ = o.id_;
        o.id_ = 0;
      }
      return *this;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { Reset(); }
    void Reset();

   private:
    friend class Context;
    std::weak_ptr<detail::ContextState> state_;
    uint64_t id_ = 0;
  };
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

 private:
  friend std::pair<Context, std::function<void()>> WithCancel(const Context&);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context&, Clock::time_point);
  explicit Context(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> s_;  // null for Background
};

// A cancel operation: ends the context and its children with Cancelled(); later calls do nothing.
using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A deadline later than the parent's gives a context that simply ends with the parent.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout);

// Sleeps for d or until ctx ends; returns ctx.Err() when it ended first, else success.
Error SleepFor(const Context& ctx, Context::Clock::duration d);

// Waits on cv (with lk held on entry and exit) until pred holds or ctx ends; false when ctx
// ended first. The end of ctx takes lk's mutex to wake the waiter, so no lost wake-up.
template <class Pred>
bool WaitFor(const Context& ctx, std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
             Pred pred) {
  if (pred()) return true;
  bool ended = false;
  std::mutex* m = lk.mutex();
  lk.unlock();
  auto reg = ctx.OnDone([&] {
    std::lock_guard g(*m);
    ended = true;
    cv.notify_all();
  });
  lk.lock();
  cv.wait(lk, [&] { return ended || pred(); });
  bool ok = pred();
  lk.unlock();
  reg.Reset();  // outside the lock: a running callback needs it
  lk.lock();
  return ok;
}

}  // namespace orvane::base
