#include <windows.h>
#include <shellapi.h>

#include "base/win.h"

#include "base/text.h"

namespace orvane::base {

// Conversions go through ToUTF16/FromUTF16 rather than MultiByteToWideChar so that invalid
// bytes are replaced the same way on every platform.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring WideLossy(std::string_view s) {
  const std::u16string u = ToUTF16(s);
  return std::wstring(u.begin(), u.end());
}

Result<std::wstring> Wide(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return Error("text holds a NUL character");
  return WideLossy(s);
}

std::string Narrow(std::wstring_view s) {
  return FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

// ShellExecuteW's own failure codes; the low ones are Win32 codes already.
long ShellExecuteError(intptr_t r) {
  switch (r) {
    case 0:
      return ERROR_OUTOFMEMORY;
    case SE_ERR_SHARE:
      return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
      return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND:
      return ERROR_DLL_NOT_FOUND;
    default:
      return static_cast<long>(r);
  }
}

}  // namespace orvane::base
