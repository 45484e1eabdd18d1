/*
 * Gets the computer's DNS host name and narrows just the n characters Windows reports, or gives an
 * empty string on failure.
 */
#include <windows.h>

#include "base/win.h"
#include "main/session.h"

namespace orvane::main {

std::string hostName() {
  wchar_t buf[256];
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return "";
  return base::Narrow(std::wstring_view(buf, n));
}

}  // namespace orvane::main
