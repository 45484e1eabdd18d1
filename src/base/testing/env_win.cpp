/*
 * Changes the environment through the Win32 API and recognises Wine by a function that its
 * ntdll.dll exports.
 */
#include <windows.h>

#include "base/testing/env.h"
#include "base/win.h"

namespace orvane::test {

void SetEnv(const char* name, const char* value) {
  std::wstring n = base::WideLossy(name);
  SetEnvironmentVariableW(n.c_str(), value ? base::WideLossy(value).c_str() : nullptr);
}

bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

}  // namespace orvane::test
