#include <windows.h>

#include <psapi.h>

#include <vector>

#include "base/scoped_handle.h"
#include "base/win.h"
#include "games/processes_internal.h"

namespace orvane::games {

base::Result<std::vector<uint32_t>> processIDs() {
  std::vector<DWORD> buf(1024);
  for (;;) {
    DWORD bytes = 0;
    if (!EnumProcesses(buf.data(), static_cast<DWORD>(buf.size() * sizeof(DWORD)), &bytes))
      return base::LastOSError("listing the processes");
    size_t n = bytes / sizeof(DWORD);
    // A full buffer may have cut the list short.
    if (n < buf.size() || buf.size() >= (1u << 20))
      return std::vector<uint32_t>(buf.begin(), buf.begin() + n);
    buf.resize(buf.size() * 2);
  }
}

// Limited query access is what a process without elevation gets for other processes of its user.
std::string processPath(uint32_t pid) {
  base::ScopedHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h) return {};
  std::vector<wchar_t> buf(32768);
  DWORD size = static_cast<DWORD>(buf.size());
  if (!QueryFullProcessImageNameW(h.Get(), 0, buf.data(), &size)) return {};
  return base::Narrow(std::wstring_view(buf.data(), size));
}

uint64_t processStart(uint32_t pid) {
  base::ScopedHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h) return 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(h.Get(), &created, &exited, &kernel, &user)) return 0;
  return (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace orvane::games
