/*
 * Cancellation spreads through shared states: deriving a context registers a callback on its
 * parent's state, and ending a state records the reason and runs its callbacks on the thread that
 * ends it, which ends the children in turn. Deadlines take the same path from one background
 * thread that holds the states weakly. No callback runs with its state's mutex held, so callbacks
 * can query the context or take locks of their own.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace orvane::base {

// The callbacks are our own rather than std::stop_callback: under MinGW's libstdc++ a
// stop_callback destroyed while it runs on another thread can wait forever.
namespace detail {

struct ContextState {
  std::mutex mu;
  std::condition_variable fired;  // a callback finished
  Error err;
  std::optional<Context::Clock::time_point> deadline;  // own or inherited
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t nextID = 1;
  uint64_t running = 0;  // the callback being run, 0 for none
  std::thread::id runner;
  std::shared_ptr<ContextState> parent;  // keeps the parent's state alive
  std::mutex linkMu;                     // guards parentLink against two cancels at once
  Context::Registration parentLink;

  void end(const Error& why) {
    std::unique_lock lk(mu);
    // The first reason stays: a cancel after the deadline leaves DeadlineExceeded in place and
    // runs no callback again.
    if (err) return;
    err = why;
    while (!callbacks.empty()) {
      auto it = callbacks.begin();
      // Marked as running under the same lock that removes it from the map, so Reset finds the id
      // waiting, running or finished, with no gap between.
      running = it->first;
      runner = std::this_thread::get_id();
      auto fn = std::move(it->second);
      callbacks.erase(it);
      // The callback may call Err() on this context, as the parent link does, and mu is not
      // recursive. The loop still ends, since OnDone adds nothing to the map once err is set.
      lk.unlock();
      fn();
      lk.lock();
      running = 0;
      fired.notify_all();
    }
  }
};

// One thread serves every deadline of the process.
class Deadlines {
 public:
  static Deadlines& Get() {
    static Deadlines d;
    return d;
  }
  void Add(Context::Clock::time_point when, std::weak_ptr<ContextState> s) {
    {
      std::lock_guard lk(mu_);
      if (!thread_.joinable()) thread_ = std::jthread([this] { loop(); });
      queue_.emplace(when, std::move(s));
    }
    cv_.notify_all();
  }

 private:
  Deadlines() = default;
  ~Deadlines() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void loop() {
    std::unique_lock lk(mu_);
    while (!stopping_) {
      if (queue_.empty()) {
        cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
        continue;
      }
      auto first = queue_.begin();
      auto when = first->first;
      if (Context::Clock::now() < when) {
        // An earlier deadline queued meanwhile ends this wait: with an hour to go, adding one due
        // in 10 ms makes the loop pick the new first entry.
        cv_.wait_until(lk, when, [&] {
          return stopping_ || (!queue_.empty() && queue_.begin()->first < when);
        });
        continue;
      }
      auto weak = std::move(first->second);
      queue_.erase(first);
      lk.unlock();
      if (auto s = weak.lock()) s->end(DeadlineExceeded());
      lk.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::multimap<Context::Clock::time_point, std::weak_ptr<ContextState>> queue_;
  std::jthread thread_;
};

}  // namespace detail

void Context::Registration::Reset() {
  auto s = state_.lock();
  state_.reset();
  uint64_t id = id_;
  id_ = 0;
  if (!s || id == 0) return;
  std::unique_lock lk(s->mu);
  if (s->callbacks.erase(id)) return;
  // Running now on another task: wait until it has returned, so what it uses stays alive.
  if (s->running == id && s->runner != std::this_thread::get_id()) {
    // A callback that resets its own registration skips this wait, which could otherwise never
    // finish.
    s->fired.wait(lk, [&] { return s->running != id; });
  }
}

Context::Context() = default;

bool Context::Done() const { return s_ && static_cast<bool>(Err()); }

Error Context::Err() const {
  if (!s_) return Error();
  std::lock_guard lk(s_->mu);
  return s_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!s_) return std::nullopt;
  return s_->deadline;
}

Context::Registration Context::OnDone(std::function<void()> fn) const {
  Registration r;
  if (!s_) return r;
  {
    std::lock_guard lk(s_->mu);
    // Checked and registered under one lock: either end() finds the callback in the map, or it
    // runs below.
    if (!s_->err) {
      r.id_ = s_->nextID++;
      r.state_ = s_;
      s_->callbacks.emplace(r.id_, std::move(fn));
      return r;
    }
  }
  fn();  // ended already: at once, on this task
  return r;
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = std::make_shared<detail::ContextState>();
  s->parent = parent.s_;
  if (parent.s_) {
    s->deadline = parent.s_->deadline;
    std::weak_ptr<detail::ContextState> weak = s;
    auto link = parent.OnDone([weak, p = parent] {
      if (auto child = weak.lock()) {
        Error why = p.Err();
        child->end(why ? why : Cancelled());
      }
    });
    std::lock_guard lk(s->linkMu);
    s->parentLink = std::move(link);
  }
  std::weak_ptr<detail::ContextState> weak = s;
  CancelFunc cancel = [weak] {
    auto s = weak.lock();
    if (!s) return;
    s->end(Cancelled());
    Context::Registration link;
    {
      std::lock_guard lk(s->linkMu);
      // Taken out under linkMu but reset after it is released, as Reset may wait for a parent
      // callback on another thread. A second cancel finds an empty link.
      link = std::move(s->parentLink);
    }
    link.Reset();  // detaches from the parent so a long-lived parent does not collect children
  };
  return {Context(std::move(s)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline) {
  auto pd = parent.Deadline();
  auto [ctx, cancel] = WithCancel(parent);
  // The inherited deadline is at least as near, so no timer is queued: with the parent due in 20
  // ms and 1 h asked here, the parent's end arrives through the link.
  if (pd && *pd <= deadline) return {ctx, cancel};
  {
    std::lock_guard lk(ctx.s_->mu);
    ctx.s_->deadline = deadline;
  }
  if (Context::Clock::now() >= deadline) {
    ctx.s_->end(DeadlineExceeded());
  } else {
    detail::Deadlines::Get().Add(deadline, ctx.s_);
  }
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           Context::Clock::duration timeout) {
  return WithDeadline(parent, Context::Clock::now() + timeout);
}

Error SleepFor(const Context& ctx, Context::Clock::duration d) {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  // Registered before m is locked: on an ended context the callback runs right here and locks m
  // itself.
  auto reg = ctx.OnDone([&] {
    std::lock_guard g(m);
    ended = true;
    cv.notify_all();
  });
  {
    std::unique_lock lk(m);
    cv.wait_for(lk, d, [&] { return ended; });
  }
  // Must come before m, cv and ended go out of scope, and with m unlocked, since a running
  // callback needs all three.
  reg.Reset();
  return ctx.Err();
}

}  // namespace orvane::base
