/*
 * Finds this process's message boxes by walking the top-level windows, reads their parts into a
 * Box and answers them with a posted button command. AnyBox and WaitForBox share one search, and
 * Press works on the handle WaitForBox stored, so the box must still be open. Separately, a
 * registry value sends Wine's browser to a recording script whose output file is read back.
 */
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/win.h"
#include "winsys/boxes_test.h"

namespace orvane::winsys::testing {

namespace {
std::string windowText(HWND h) {
  wchar_t buf[4096];
  // Zero means no text or a failure, and both give an empty string. Text beyond 4095 characters is
  // cut.
  int n = GetWindowTextW(h, buf, 4096);
  return base::Narrow(std::wstring_view(buf, n > 0 ? n : 0));
}

BOOL CALLBACK findOwn(HWND h, LPARAM out) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t cls[16];
  // #32770 is the window class of standard dialogs, so another visible dialog of this process
  // would match too.
  if (pid != GetCurrentProcessId() || !IsWindowVisible(h) || !GetClassNameW(h, cls, 16) ||
      std::wstring_view(cls) != L"#32770")
    return TRUE;
  *reinterpret_cast<HWND*>(out) = h;
  // FALSE ends the enumeration at the first match.
  return FALSE;
}

HWND findBox() {
  HWND found = nullptr;
  EnumWindows(findOwn, reinterpret_cast<LPARAM>(&found));
  return found;
}
}  // namespace

bool HasDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

bool AnyBox() { return findBox() != nullptr; }

std::optional<Box> WaitForBox(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (HWND h = findBox()) {
      Box b;
      b.hwnd = h;
      b.caption = windowText(h);
      // 0xFFFF is the box's text control, 0x440 its icon.
      if (HWND t = GetDlgItem(h, 0xFFFF)) b.text = windowText(t);
      b.hasOK = GetDlgItem(h, IDOK) != nullptr;
      b.hasCancel = GetDlgItem(h, IDCANCEL) != nullptr;
      // The system's icons are shared, so the box shows the very handle LoadIcon gives.
      auto icon = reinterpret_cast<HICON>(SendMessageW(GetDlgItem(h, 0x440), STM_GETICON, 0, 0));
      if (!icon) b.icon = Box::noIcon;
      else if (icon == LoadIconW(nullptr, MAKEINTRESOURCEW(32515))) b.icon = Box::warning;      // IDI_WARNING
      else if (icon == LoadIconW(nullptr, MAKEINTRESOURCEW(32516))) b.icon = Box::information;  // IDI_INFORMATION
      else b.icon = Box::otherIcon;
      return b;
    }
    // Tested after the search, so even a limit of zero looks once.
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Press(const Box& b, int id) {
  // Posted and not sent, so this returns before the box has closed.
  PostMessageW(static_cast<HWND>(b.hwnd), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

void RecordBrowser() {
  HKEY k;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return;
  std::wstring prog = base::WideLossy(std::string(ORVANE_TEST_SOURCE_DIR) + "/src/winsys/testdata/browser.sh");
  // The size of a REG_SZ value is in bytes and includes the terminating null.
  RegSetValueExW(k, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(prog.c_str()),
                 static_cast<DWORD>((prog.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

std::vector<std::string> OpenedAddresses() {
  // Before the first recorded address there may be no file; the loop then reads nothing and the
  // list is empty.
  std::ifstream in("C:\\opened-addresses.txt");
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace orvane::winsys::testing
