// Windows: paths compared by Windows' rules, listings with the information FindFirstFileW gives.
#include <windows.h>

#include "base/win.h"
#include "repos/discover.h"
#include "repos/path.h"

namespace orvane::repos {

std::string pathKey(std::string_view path) {
  std::string clean = cleanWindowsPath(path);
  std::wstring w = base::WideLossy(clean);
  if (!w.empty()) CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
  return base::Narrow(w);
}

// The process heap gives large freed blocks back by itself.
void returnFreedMemory() {}

base::Result<std::vector<FileInfo>> listForWalk(const std::string& path) { return listDir(path); }

}  // namespace orvane::repos
