#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace orvane::base {

namespace detail {

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::stop_source src;
  mutable std::mutex mu;
  Error err;
  std::optional<Context::Clock::time_point> deadline;  // own or inherited
  std::shared_ptr<ContextState> parent;
  std::mutex parentMu;  // guards parentLink's release by the cancel operation
  std::unique_ptr<std::stop_callback<std::function<void()>>> parentLink;

  void end(const Error& why) {
    {
      std::lock_guard lk(mu);
      if (err) return;
      err = why;
    }
    src.request_stop();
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
      if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token st) { loop(st); });
      queue_.emplace(when, std::move(s));
    }
    cv_.notify_all();
  }

 private:
  Deadlines() = default;
  ~Deadlines() {
    if (thread_.joinable()) {
      thread_.request_stop();
      cv_.notify_all();
      thread_.join();
    }
  }
  void loop(std::stop_token st) {
    std::unique_lock lk(mu_);
    while (!st.stop_requested()) {
      if (queue_.empty()) {
        cv_.wait(lk, st, [&] { return !queue_.empty(); });
        continue;
      }
      auto first = queue_.begin();
      auto when = first->first;
      if (Context::Clock::now() < when) {
        cv_.wait_until(lk, st, when, [&] { return !queue_.empty() && queue_.begin()->first < when; });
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
  std::condition_variable_any cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<ContextState>> queue_;
  std::jthread thread_;
};

}  // namespace detail

Context::Context() = default;

bool Context::Done() const { return s_ && static_cast<bool>(Err()); }

Error Context::Err() const {
  if (!s_) return Error();
  std::lock_guard lk(s_->mu);
  return s_->err;
}

std::stop_token Context::Token() const { return s_ ? s_->src.get_token() : std::stop_token(); }

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!s_) return std::nullopt;
  return s_->deadline;
}

Context::Registration Context::OnDone(std::function<void()> fn) const {
  Registration r;
  if (!s_) return r;
  r.cb_ = std::make_unique<std::stop_callback<std::function<void()>>>(s_->src.get_token(), std::move(fn));
  return r;
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = std::make_shared<detail::ContextState>();
  s->parent = parent.s_;
  if (parent.s_) {
    s->deadline = parent.s_->deadline;
    std::weak_ptr<detail::ContextState> weak = s;
    auto p = parent.s_;
    // Registered last: it runs at once when the parent has ended already.
    s->parentLink = std::make_unique<std::stop_callback<std::function<void()>>>(
        p->src.get_token(), std::function<void()>([weak, raw = p.get()] {
          if (auto child = weak.lock()) {
            Error why;
            {
              std::lock_guard lk(raw->mu);
              why = raw->err;
            }
            child->end(why ? why : Cancelled());
          }
        }));
  }
  std::weak_ptr<detail::ContextState> weak = s;
  CancelFunc cancel = [weak] {
    auto s = weak.lock();
    if (!s) return;
    s->end(Cancelled());
    std::unique_ptr<std::stop_callback<std::function<void()>>> link;
    {
      std::lock_guard lk(s->parentMu);
      link = std::move(s->parentLink);
    }
    link.reset();  // detaches from the parent so a long-lived parent does not collect children
  };
  return {Context(std::move(s)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  auto pd = parent.Deadline();
  auto [ctx, cancel] = WithCancel(parent);
  if (pd && *pd <= deadline) return {ctx, cancel};
  ctx.s_->deadline = deadline;
  if (Context::Clock::now() >= deadline) {
    ctx.s_->end(DeadlineExceeded());
  } else {
    detail::Deadlines::Get().Add(deadline, ctx.s_);
  }
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout) {
  return WithDeadline(parent, Context::Clock::now() + timeout);
}

Error SleepFor(const Context& ctx, Context::Clock::duration d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  cv.wait_for(lk, ctx.Token(), d, [] { return false; });
  return ctx.Err();
}

}  // namespace orvane::base
