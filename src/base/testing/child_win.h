// Programs a Windows test starts, kept from holding the test runner's pipes and from outliving
// the test program.
#pragma once

#include <windows.h>

#include <string>

namespace orvane::test {

// CreateProcessW for a test's child: its standard handles are NUL (it inherits nothing, so no
// pipe of ctest's stays open through it), and it runs in a job that ends it, and whatever it
// starts, when the test program ends in any way. cmd is the whole command line; env, when not
// null, a Unicode environment block. Returns false with the error in GetLastError.
bool StartChild(const std::wstring& exe, std::wstring cmd, const wchar_t* env, DWORD flags,
                PROCESS_INFORMATION& pi);

}  // namespace orvane::test
