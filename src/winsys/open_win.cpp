#include <windows.h>
#include <shellapi.h>

#include "base/text.h"
#include "base/win.h"
#include "winsys/open.h"

namespace orvane::winsys {

namespace {
const wchar_t* const caption = L"Orvane Agent";

// ShellExecuteW's own failure codes; the low ones are Win32 codes already.
long shellError(INT_PTR r) {
  switch (r) {
    case 0: return ERROR_OUTOFMEMORY;
    case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC: return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
    default: return static_cast<long>(r);
  }
}

bool isWebAddress(const std::string& address) {
  return base::HasPrefix(address, "https://") || base::HasPrefix(address, "http://");
}
}  // namespace

base::Error OpenURL(const std::string& address) {
  // Only web addresses reach the shell: a path or another scheme would start whatever handles it.
  if (!isWebAddress(address)) return base::Error("refusing to open " + base::Quote(address) + ": not a web address");
  auto wide = base::Wide(address);
  if (!wide) return wide.error();
  // The shell may hand the address to an extension that needs COM on this thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SetLastError(0);
  auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  DWORD code = GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (r > 32) return {};
  return base::Wrap("opening the browser", base::OSError(code ? static_cast<long>(code) : shellError(r)));
}

int messageBox(const std::string& text, unsigned flags) {
  auto wide = base::Wide(text);
  if (!wide) return 0;
  return MessageBoxW(nullptr, wide->c_str(), caption, flags | MB_SETFOREGROUND | MB_TOPMOST);
}

void Warn(const std::string& text) { (void)messageBox(text, MB_OK | MB_ICONWARNING); }

bool Ask(const std::string& text) { return messageBox(text, MB_OKCANCEL | MB_ICONINFORMATION) == IDOK; }

}  // namespace orvane::winsys
