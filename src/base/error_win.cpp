/*
 * Turns Windows error codes into the texts and kinds that OSError builds its errors from.
 */
#include <windows.h>

#include "base/error.h"
#include "base/scoped_handle.h"
#include "base/win.h"

namespace orvane::base {

std::string SystemMessage(long code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, which the caller has to
  // free; owned takes it over before anything else can return.
  ScopedLocalMem owned(buf);
  std::string out;
  if (n && buf) {
    while (n && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
    out = Narrow(std::wstring_view(buf, n));
  }
  // For a code without a text. The unsigned cast prints -1 as 4294967295, the form of a DWORD.
  if (out.empty()) out = "error " + std::to_string(static_cast<unsigned long>(code));
  return out;
}

bool IsNotFoundCode(long code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH;
}

Error LastOSError(std::string_view what) {
  return OSError(what, static_cast<long>(GetLastError()));
}

}  // namespace orvane::base
