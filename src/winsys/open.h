// Showing the user things outside the program: web pages, the dashboard in a window of its own,
// a file in Notepad, and message boxes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvane::winsys {

// Opens an http or https address in the default browser; anything else is refused.
base::Error OpenURL(const std::string& address);
// Opens a web address in a window of its own with Edge's or Chrome's "--app=", else as OpenURL.
base::Error OpenApp(const std::string& address);
// Opens the file in Notepad.
base::Error EditFile(const std::string& path);

// OK with the warning icon; returns once it is closed.
void Warn(const std::string& text);
// OK and Cancel with the information icon; true when the user chose OK.
bool Ask(const std::string& text);
// While closed, the boxes on screen end as if cancelled and new ones return 0 at once: a
// program that is quitting does not wait for the user, and takes no box it ended as an answer.
void SetBoxesClosed(bool closed);

}  // namespace orvane::winsys
