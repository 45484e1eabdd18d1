#include <windows.h>

#include <thread>

#include "winsys/instance.h"

namespace orvane::winsys {

namespace {
const wchar_t* const instanceMutex = L"Local\\OrvaneAgent-single-instance";
const wchar_t* const quitEvent = L"Local\\OrvaneAgent-quit";
}  // namespace

base::Result<bool> singleInstance(const std::wstring& mutexName) {
  HANDLE h = CreateMutexW(nullptr, FALSE, mutexName.c_str());
  DWORD code = GetLastError();
  if (h && code == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return false;
  }
  if (!h) return base::OSError("creating the single-instance mutex", static_cast<long>(code));
  // Kept open on purpose: Windows releases it when the process ends, which is what tells a later
  // copy that this one is gone.
  return true;
}

base::Result<bool> SingleInstance() { return singleInstance(instanceMutex); }

struct QuitListener::impl {
  HANDLE event = nullptr;  // the named quit event
  HANDLE stop = nullptr;   // ours: ends the wait without a quit
  std::jthread task;
  ~impl() {
    if (task.joinable()) {
      SetEvent(stop);
      task.join();
    }
    if (stop) CloseHandle(stop);
    if (event) CloseHandle(event);
  }
};

QuitListener::QuitListener(std::unique_ptr<impl> p) : p(std::move(p)) {}
QuitListener::~QuitListener() { Stop(); }

void QuitListener::Stop() {
  if (p && p->task.joinable()) {
    SetEvent(p->stop);
    p->task.join();
  }
}

base::Result<std::unique_ptr<QuitListener>> waitForQuit(const std::wstring& eventName, std::function<void()> onQuit) {
  auto p = std::make_unique<QuitListener::impl>();
  // Auto-reset and not signalled; ERROR_ALREADY_EXISTS only means a newer copy opened it first.
  p->event = CreateEventW(nullptr, FALSE, FALSE, eventName.c_str());
  if (!p->event) return base::LastOSError("creating the quit event");
  p->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!p->stop) return base::LastOSError("creating the quit event");
  HANDLE objects[2] = {p->event, p->stop};
  p->task = std::jthread([objects, onQuit = std::move(onQuit)] {
    if (WaitForMultipleObjects(2, objects, FALSE, INFINITE) == WAIT_OBJECT_0 && onQuit) onQuit();
  });
  return std::unique_ptr<QuitListener>(new QuitListener(std::move(p)));
}

base::Result<std::unique_ptr<QuitListener>> WaitForQuit(std::function<void()> onQuit) {
  return waitForQuit(quitEvent, std::move(onQuit));
}

}  // namespace orvane::winsys
