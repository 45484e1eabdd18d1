// Test helpers for the Windows desktop: message boxes of this process, answered as a user would,
// and a browser that records addresses instead of opening them.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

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

// The message boxes on screen now, of this process or of the process with this id.
std::vector<Box> Boxes(unsigned long pid = 0);
// The first box on screen that matches (any, without a match), once there is one; nullopt after
// the limit.
std::optional<Box> WaitForBox(const std::function<bool(const Box&)>& match = nullptr,
                              unsigned long pid = 0,
                              std::chrono::milliseconds limit = std::chrono::seconds(60));
// Whether the box is still on screen; false once it has gone within the limit.
bool WaitGone(const Box& b, std::chrono::milliseconds limit = std::chrono::seconds(60));
// Chooses a button (IDOK = 1, IDCANCEL = 2) as a click would.
void Press(const Box& b, int id);

// Points Wine's browser at testdata/browser.sh, which appends each address it is given to
// C:\opened-addresses.txt instead of opening it; the same for every test, so tests running at
// once agree. Tests open addresses of their own to tell theirs apart.
void RecordBrowser();
// The addresses recorded so far, by every test of this prefix.
std::vector<std::string> OpenedAddresses();

}  // namespace orvane::test
