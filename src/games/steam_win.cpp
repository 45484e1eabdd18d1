#include <windows.h>

#include <vector>

#include "base/scoped_handle.h"
#include "base/win.h"
#include "games/steam.h"

namespace orvane::games {

std::vector<std::string> steamLibraries() {
  base::ScopedRegKey k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", 0, KEY_QUERY_VALUE,
                    k.Receive()) != ERROR_SUCCESS)
    return {};
  // A path value never needs more than 32,767 characters; a longer one is not Steam's.
  std::vector<wchar_t> buf(32768);
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  LSTATUS rc = RegQueryValueExW(k.Get(), L"SteamPath", nullptr, &type,
                                reinterpret_cast<BYTE*>(buf.data()), &size);
  k.Reset();
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  std::wstring w(buf.data(), size / sizeof(wchar_t));
  while (!w.empty() && w.back() == L'\0') w.pop_back();
  // Written by hand or by a tool, the value may name the folder through %variables%.
  if (type == REG_EXPAND_SZ) {
    DWORD n = ExpandEnvironmentStringsW(w.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::vector<wchar_t> out(n);
    DWORD got = ExpandEnvironmentStringsW(w.c_str(), out.data(), n);
    if (got == 0 || got > n) return {};
    w.assign(out.data(), got - 1);
  }
  std::string path = base::Narrow(w);
  // Steam keeps the value with forward slashes.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return Libraries(path);
}

std::string epicManifestsDir() {
  std::vector<wchar_t> buf(32768);
  DWORD n = GetEnvironmentVariableW(L"ProgramData", buf.data(), static_cast<DWORD>(buf.size()));
  std::string programData =
      n > 0 && n < buf.size() ? base::Narrow(std::wstring_view(buf.data(), n)) : std::string();
  return epicManifestsDirFor(programData);
}

}  // namespace orvane::games
