/*
 * Sets or removes a variable in the Win32 process environment, converting the strings to wide ones
 * first.
 */
#include <windows.h>

#include "base/win.h"
#include "store/testenv_test.h"

namespace orvane::store::testenv {
void SetEnv(const char* name, const char* value) {
  std::wstring n = base::WideLossy(name);
  if (value) {
    std::wstring v = base::WideLossy(value);
    SetEnvironmentVariableW(n.c_str(), v.c_str());
  } else {
    // A null value deletes the variable.
    SetEnvironmentVariableW(n.c_str(), nullptr);
  }
}
}  // namespace orvane::store::testenv
