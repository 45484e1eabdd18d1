// Windows: the home folder, then the root of every fixed drive.
#include <windows.h>

#include "base/win.h"
#include "repos/discover.h"
#include "repos/scanner.h"

namespace orvane::repos {

// A volume mounted in a folder is a mount-point reparse point, which the walk never enters, and
// network shares are reached only through drive letters or UNC roots: nothing to add here.
std::unordered_set<std::string> foreignMounts() { return {}; }

std::vector<Root> DefaultRoots() {
  std::vector<Root> roots;
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(L"USERPROFILE", buf, sizeof buf / sizeof buf[0]);
  if (n > 0 && n < sizeof buf / sizeof buf[0])
    roots.push_back(Root{base::Narrow(std::wstring_view(buf, n)), 6});
  DWORD drives = GetLogicalDrives();
  if (drives == 0) return roots;
  for (int bit = 0; bit < 26; ++bit) {
    if (!(drives & (1u << bit))) continue;
    std::string root = std::string(1, static_cast<char>('A' + bit)) + ":\\";
    auto w = base::Wide(root);
    if (!w.ok()) continue;
    if (GetDriveTypeW(w->c_str()) == DRIVE_FIXED) roots.push_back(Root{root, 4});
  }
  return roots;
}

}  // namespace orvane::repos
