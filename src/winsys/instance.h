// One agent per user session, and the quit request a newer copy sends to the running one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace orvane::winsys {

// True when this is the only copy; false when another copy in this user session holds the lock.
// The lock is held until the process ends.
base::Result<bool> SingleInstance();

// The task that waits for a quit request.
class QuitListener {
 public:
  ~QuitListener();  // Stop()
  QuitListener(const QuitListener&) = delete;
  QuitListener& operator=(const QuitListener&) = delete;
  // Ends the wait without calling onQuit and waits for the task; not to be called from onQuit.
  void Stop();

 private:
  friend base::Result<std::unique_ptr<QuitListener>> waitForQuit(
      const std::wstring&, std::function<void()>, std::function<void(const std::string&)>);
  struct Impl;
  explicit QuitListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Calls onQuit once, on a task of its own, when a newer copy signals the quit event. An exception
// escaping onQuit is caught there and its text handed to log (when given).
base::Result<std::unique_ptr<QuitListener>> WaitForQuit(
    std::function<void()> onQuit, std::function<void(const std::string&)> log = nullptr);

}  // namespace orvane::winsys
