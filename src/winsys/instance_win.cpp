#include <windows.h>

#include <thread>

#include "base/guard.h"
#include "base/scoped_handle.h"
#include "winsys/instance_internal.h"

namespace orvane::winsys {

namespace {
const wchar_t* const kInstanceMutex = L"Local\\OrvaneAgent-single-instance";
const wchar_t* const kQuitEvent = L"Local\\OrvaneAgent-quit";
}  // namespace

base::Result<bool> singleInstance(const std::wstring& mutexName) {
  base::ScopedHandle h(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
  DWORD code = GetLastError();
  if (h && code == ERROR_ALREADY_EXISTS) return false;
  if (!h) return base::OSError("creating the single-instance mutex", static_cast<long>(code));
  // Kept open on purpose: Windows releases it when the process ends, which is what tells a later
  // copy that this one is gone.
  (void)h.Release();
  return true;
}

base::Result<bool> SingleInstance() { return singleInstance(kInstanceMutex); }

struct QuitListener::Impl {
  base::ScopedHandle event;  // the named quit event
  base::ScopedHandle stop;   // ours: ends the wait without a quit
  std::jthread task;
  ~Impl() {
    if (task.joinable()) {
      SetEvent(stop.Get());
      task.join();
    }
  }
};

QuitListener::QuitListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
QuitListener::~QuitListener() { Stop(); }

void QuitListener::Stop() {
  if (impl_ && impl_->task.joinable()) {
    SetEvent(impl_->stop.Get());
    impl_->task.join();
  }
}

base::Result<std::unique_ptr<QuitListener>> waitForQuit(
    const std::wstring& eventName, std::function<void()> onQuit,
    std::function<void(const std::string&)> log) {
  auto p = std::make_unique<QuitListener::Impl>();
  // Auto-reset and not signalled; ERROR_ALREADY_EXISTS only means a newer copy opened it first.
  p->event.Reset(CreateEventW(nullptr, FALSE, FALSE, eventName.c_str()));
  if (!p->event) return base::LastOSError("creating the quit event");
  p->stop.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!p->stop) return base::LastOSError("creating the quit event");
  HANDLE objects[2] = {p->event.Get(), p->stop.Get()};
  p->task = std::jthread([objects, onQuit = std::move(onQuit), log = std::move(log)] {
    if (WaitForMultipleObjects(2, objects, FALSE, INFINITE) != WAIT_OBJECT_0 || !onQuit) return;
    // Whatever onQuit throws ends this task only, never the program.
    base::RunGuarded("handling the quit request", onQuit, log);
  });
  return std::unique_ptr<QuitListener>(new QuitListener(std::move(p)));
}

base::Result<std::unique_ptr<QuitListener>> WaitForQuit(
    std::function<void()> onQuit, std::function<void(const std::string&)> log) {
  return waitForQuit(kQuitEvent, std::move(onQuit), std::move(log));
}

}  // namespace orvane::winsys
