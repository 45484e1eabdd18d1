/*
 * Finds, describes and answers message boxes from outside, through window handles and messages,
 * and sets up the recording browser. Boxes enumerates the top-level windows, collect keeps the
 * process' visible dialogs, and describe copies texts, buttons and icon into a Box, a snapshot
 * that does not follow later changes. WaitForBox and WaitGone poll against the steady clock, and
 * Press works on the handle kept in the Box.
 */
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <vector>
#include <thread>

#include "base/scoped_handle.h"
#include "base/testing/boxes_win.h"
#include "base/win.h"

namespace orvane::test {

namespace {
std::string windowText(HWND h) {
  wchar_t buf[4096];
  int n = GetWindowTextW(h, buf, 4096);
  return base::Narrow(std::wstring_view(buf, n > 0 ? n : 0));
}

struct search {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND h, LPARAM arg) {
  auto* s = reinterpret_cast<search*>(arg);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t cls[16];
  // #32770 is the system's window class for dialogs, which message boxes use. A longer class name
  // is cut to 15 characters by the buffer and so cannot match.
  if (pid == s->pid && IsWindowVisible(h) && GetClassNameW(h, cls, 16) &&
      std::wstring_view(cls) == L"#32770")
    s->found.push_back(h);
  return TRUE;
}

Box describe(HWND h) {
  Box b;
  b.hwnd = h;
  b.caption = windowText(h);
  // 0xFFFF is the box's text control, 0x440 its icon.
  if (HWND t = GetDlgItem(h, 0xFFFF)) b.text = windowText(t);
  b.hasOK = GetDlgItem(h, IDOK) != nullptr;
  b.hasCancel = GetDlgItem(h, IDCANCEL) != nullptr;
  // The system's icons are shared, so the box shows the very handle LoadIcon gives.
  auto icon = reinterpret_cast<HICON>(SendMessageW(GetDlgItem(h, 0x440), STM_GETICON, 0, 0));
  if (!icon)
    b.icon = Box::noIcon;
  else if (icon == LoadIconW(nullptr, MAKEINTRESOURCEW(32515)))
    b.icon = Box::warning;  // IDI_WARNING
  else if (icon == LoadIconW(nullptr, MAKEINTRESOURCEW(32516)))
    b.icon = Box::information;  // IDI_INFORMATION
  else
    b.icon = Box::otherIcon;
  return b;
}
}  // namespace

bool HasDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

std::vector<Box> Boxes(unsigned long pid) {
  search s{pid ? static_cast<DWORD>(pid) : GetCurrentProcessId(), {}};
  EnumWindows(collect, reinterpret_cast<LPARAM>(&s));
  std::vector<Box> out;
  for (HWND h : s.found) out.push_back(describe(h));
  return out;
}

std::optional<Box> WaitForBox(const std::function<bool(const Box&)>& match, unsigned long pid,
                              std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The scan comes before the time check, so even a limit of zero looks once.
    for (const Box& b : Boxes(pid))
      if (!match || match(b)) return b;
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// True once the window is destroyed or hidden, false if it is still shown when the limit has
// passed.
bool WaitGone(const Box& b, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (IsWindow(static_cast<HWND>(b.hwnd)) && IsWindowVisible(static_cast<HWND>(b.hwnd))) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void Press(const Box& b, int id) {
  // Posted rather than sent, so this returns before the box has handled it; use WaitGone to see it
  // close.
  PostMessageW(static_cast<HWND>(b.hwnd), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

void RecordBrowser() {
  base::ScopedRegKey k;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0,
                      KEY_SET_VALUE, nullptr, k.Receive(), nullptr) != ERROR_SUCCESS)
    return;
  std::wstring prog =
      base::WideLossy(std::string(ORVANE_TEST_SOURCE_DIR) + "/src/winsys/testdata/browser.sh");
  // The size is in bytes and counts the terminating null: a path of 10 characters gives (10 + 1) *
  // 2 = 22.
  RegSetValueExW(k.Get(), L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(prog.c_str()),
                 static_cast<DWORD>((prog.size() + 1) * sizeof(wchar_t)));
}

std::vector<std::string> OpenedAddresses() {
  // If the file does not exist yet, the first getline fails and the result is empty.
  std::ifstream in("C:\\opened-addresses.txt");
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace orvane::test
