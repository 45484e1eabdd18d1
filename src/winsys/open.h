// Showing the user things outside the program: web pages and message boxes.
#pragma once

#include <string>

#include "base/error.h"

namespace orvane::winsys {

// Opens an http or https address in the default browser; anything else is refused.
base::Error OpenURL(const std::string& address);

// A modal box with the program's caption, in front of other windows; returns the button chosen
// (IDOK = 1, IDCANCEL = 2), or 0 when the text cannot be shown.
int messageBox(const std::string& text, unsigned flags);
// OK with the warning icon; returns once it is closed.
void Warn(const std::string& text);
// OK and Cancel with the information icon; true when the user chose OK.
bool Ask(const std::string& text);

}  // namespace orvane::winsys
