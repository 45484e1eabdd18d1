// Windows: paths compared by Windows' rules, listings with the information FindFirstFileW gives.
#include <windows.h>

#include "base/win.h"
#include "repos/discover.h"
#include "repos/path_internal.h"

namespace orvane::repos {

// Upper case by the file system's rules, the same whatever the user's language, as NTFS compares
// names: a Turkish user's "I" and "i" stay one letter, and "İ" and "I" stay two.
std::string pathKey(std::string_view path) {
  std::string clean = cleanWindowsPath(path);
  std::wstring w = base::WideLossy(clean);
  if (w.empty()) return {};
  std::wstring up(w.size(), L'\0');
  int n =
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(), static_cast<int>(w.size()),
                    up.data(), static_cast<int>(up.size()), nullptr, nullptr, 0);
  if (n <= 0) return base::Narrow(w);
  up.resize(static_cast<size_t>(n));
  return base::Narrow(up);
}

// The process heap gives large freed blocks back by itself.
void returnFreedMemory() {}

base::Result<std::vector<FileInfo>> listForWalk(const std::string& path) { return listDir(path); }

}  // namespace orvane::repos
