// Test helpers for the Windows desktop: message boxes of this process, answered as a user would,
// and a browser that records addresses instead of opening them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvane::winsys::testing {

// Message boxes need a desktop; under Wine that means an X display (xvfb-run).
bool HasDisplay();

struct Box {
  void* hwnd = nullptr;
  std::string caption;
  std::string text;
  bool hasOK = false;
  bool hasCancel = false;
  enum { noIcon, warning, information, otherIcon } icon = noIcon;
};

// The first message box of this process that is on screen, once one is; nullopt after the limit.
std::optional<Box> WaitForBox(std::chrono::milliseconds limit = std::chrono::seconds(30));
// Whether this process shows a message box now.
bool AnyBox();
// Chooses a button (IDOK = 1, IDCANCEL = 2) as a click would.
void Press(const Box& b, int id);

// Points Wine's browser at testdata/browser.sh, which appends each address it is given to
// C:\opened-addresses.txt instead of opening it; the same for every test, so tests running at
// once agree. Tests open addresses of their own to tell theirs apart.
void RecordBrowser();
// The addresses recorded so far, by every test of this prefix.
std::vector<std::string> OpenedAddresses();

}  // namespace orvane::winsys::testing
