#include <windows.h>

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

base::Result<base::ScopedHandle> quitEvent(const std::wstring& eventName) {
  // Auto-reset and not signalled; ERROR_ALREADY_EXISTS only means a newer copy opened it first.
  base::ScopedHandle h(CreateEventW(nullptr, FALSE, FALSE, eventName.c_str()));
  if (!h) return base::LastOSError("creating the quit event");
  return h;
}

base::Result<base::ScopedHandle> QuitEvent() { return quitEvent(kQuitEvent); }

}  // namespace orvane::winsys
