// The run's cancellation, with the semantics of a Go context.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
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
  // Stops when the context ends; a Background token can never stop.
  std::stop_token Token() const;
  // This context's deadline, or the nearest of its parents'.
  std::optional<Clock::time_point> Deadline() const;

  // Runs fn once when the context ends, on the thread that ends it; at once, on this thread,
  // when it has ended already. Destroying the registration unregisters it and waits for a
  // callback running on another thread to return. Blocking I/O uses this to abort itself.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration() = default;
    void Reset() { cb_.reset(); }

   private:
    friend class Context;
    std::unique_ptr<std::stop_callback<std::function<void()>>> cb_;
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
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout);

// Sleeps for d or until ctx ends; returns ctx.Err() when it ended first, else success.
Error SleepFor(const Context& ctx, Context::Clock::duration d);

}  // namespace orvane::base
