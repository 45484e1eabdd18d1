// Short-lived tasks of one owner: each runs on a std::jthread of its own, a finished one is
// joined when the next one starts, and the owner joins the rest before it goes. Safe from any
// task; Wait and the destructor never from one of the group's own tasks.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/context.h"

namespace orvane::base {

class TaskGroup {
 public:
  TaskGroup();
  // Cancels and joins every task.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn(const Context&), which may be move-only, on a task of its own, after joining those
  // that have finished. Its context ends when parent ends, when the group is cancelled or when
  // fn returns; once the group was cancelled, tasks still run but start with an ended context.
  template <class F>
  void Go(const Context& parent, F fn) {
    auto held = std::make_shared<F>(std::move(fn));
    start(parent, [held](const Context& ctx) { (*held)(ctx); });
  }
  template <class F>
  void Go(F fn) {
    Go(Context::Background(), std::move(fn));
  }

  // Ends every task's context, those of later tasks too.
  void Cancel();
  // Joins every task, also those started while it waits; it cancels nothing.
  void Wait();

  // Tasks started and not joined yet, and those of them still running.
  size_t Held();
  size_t Running();

 private:
  using Task = std::function<void(const Context&)>;
  struct task {
    std::jthread thread;
    std::shared_ptr<bool> finished;  // under mu_
  };
  void start(const Context& parent, Task fn);
  // Takes the finished tasks out; the caller joins them outside the lock.
  std::list<task> takeFinished();

  Context life_;
  CancelFunc cancel_;
  std::mutex mu_;
  std::list<task> tasks_;
};

}  // namespace orvane::base
