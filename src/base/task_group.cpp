#include "base/task_group.h"

#include <algorithm>
#include <utility>

namespace orvane::base {

TaskGroup::TaskGroup() { std::tie(life_, cancel_) = WithCancel(Context::Background()); }

TaskGroup::~TaskGroup() {
  Cancel();
  Wait();
}

std::list<TaskGroup::task> TaskGroup::takeFinished() {
  std::list<task> done;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (*it->finished) done.splice(done.end(), tasks_, it);
    it = next;
  }
  return done;
}

void TaskGroup::start(const Context& parent, Task fn) {
  auto [ctx, cancel] = WithCancel(parent);
  // The group's end reaches a task whose parent is not the group's own context.
  auto reg = std::make_shared<Context::Registration>(life_.OnDone(cancel));
  auto finished = std::make_shared<bool>(false);
  std::list<task> done;
  {
    std::lock_guard lk(mu_);
    done = takeFinished();
    tasks_.push_back({std::jthread([this, ctx = ctx, cancel = cancel, reg, finished,
                                    fn = std::move(fn)]() mutable {
                        fn(ctx);
                        fn = nullptr;  // what it holds goes before the task counts as finished
                        cancel();
                        reg->Reset();
                        std::lock_guard lk(mu_);
                        *finished = true;
                      }),
                      finished});
  }
  done.clear();  // joins, outside the lock: a finishing task takes it
}

void TaskGroup::Cancel() { cancel_(); }

void TaskGroup::Wait() {
  for (;;) {
    std::list<task> all;
    {
      std::lock_guard lk(mu_);
      if (tasks_.empty()) return;
      all.swap(tasks_);
    }
    all.clear();
  }
}

size_t TaskGroup::Held() {
  std::lock_guard lk(mu_);
  return tasks_.size();
}

size_t TaskGroup::Running() {
  std::lock_guard lk(mu_);
  return size_t(
      std::count_if(tasks_.begin(), tasks_.end(), [](const task& t) { return !*t.finished; }));
}

}  // namespace orvane::base
