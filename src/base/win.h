// Win32 boundary helpers; only for *_win.cpp files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::base {

// UTF-8 to a wide string for a Win32 call; a NUL inside the text is an error there.
Result<std::wstring> Wide(std::string_view s);
// The same without the NUL check, for texts that cannot hold one.
std::wstring WideLossy(std::string_view s);
// A wide string from Win32 to UTF-8.
std::string Narrow(std::wstring_view s);
// The Win32 error code for a failed ShellExecuteW's answer (its own low codes mapped).
long ShellExecuteError(intptr_t r);

}  // namespace orvane::base
