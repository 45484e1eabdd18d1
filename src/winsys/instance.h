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
  struct impl;
  explicit QuitListener(std::unique_ptr<impl> p);
  std::unique_ptr<impl> p;
};

// Calls onQuit once, on a task of its own, when a newer copy signals the quit event. An exception
// escaping onQuit is caught there and its text handed to log (when given).
base::Result<std::unique_ptr<QuitListener>> WaitForQuit(
    std::function<void()> onQuit, std::function<void(const std::string&)> log = nullptr);

// The same on other object names, so that tests do not meet a running agent's objects.
base::Result<bool> singleInstance(const std::wstring& mutexName);
base::Result<std::unique_ptr<QuitListener>> waitForQuit(
    const std::wstring& eventName, std::function<void()> onQuit,
    std::function<void(const std::string&)> log = nullptr);

}  // namespace orvane::winsys
