/*
 * Counts this process's threads in a Toolhelp snapshot, which holds the threads of the whole
 * system, so each entry is matched by its owning process.
 */
#include <windows.h>

#include <tlhelp32.h>

#include "base/scoped_handle.h"
#include "base/testing/threads_internal.h"

namespace orvane::test {

int threadCount() {
  base::ScopedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snap) return -1;
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  int n = 0;
  for (BOOL ok = Thread32First(snap.Get(), &e); ok; ok = Thread32Next(snap.Get(), &e))
    n += e.th32OwnerProcessID == GetCurrentProcessId();
  return n;
}

}  // namespace orvane::test
