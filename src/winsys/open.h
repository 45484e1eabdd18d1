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

// The known places of Edge and Chrome, from the environment (a getter returning "" when unset).
struct browserCandidates {
  std::vector<std::string> Edge, Chrome;
};
browserCandidates browserPaths(const std::function<std::string(const char*)>& getenv);
// The default value of the program's App Paths key under HKEY_LOCAL_MACHINE (machine) or
// HKEY_CURRENT_USER; "" on any failure. keyBase is the App Paths key ending in a backslash.
std::string registeredPath(bool machine, const std::string& exe, const std::wstring& keyBase);
// Edge's path and Chrome's, each when found: registered paths first, then the known places.
std::vector<std::string> installedBrowsers();
std::vector<std::string> installedBrowsersWith(
    const std::function<std::string(const char*)>& getenv, const std::wstring& keyBase);
struct appCommand {
  std::string Executable;
  std::vector<std::string> Args;
  bool Ok = false;
};
appCommand appWindowCommand(const std::vector<std::string>& browsers, const std::string& address);
// The part after the last backslash or slash.
std::string baseName(const std::string& path);
// A command line whose arguments read back exactly as given (CommandLineToArgvW's rules).
std::string commandLine(const std::string& exe, const std::vector<std::string>& args);

// A modal box with the program's caption, in front of other windows; returns the button chosen
// (IDOK = 1, IDCANCEL = 2), or 0 when the text cannot be shown.
int messageBox(const std::string& text, unsigned flags);
// OK with the warning icon; returns once it is closed.
void Warn(const std::string& text);
// OK and Cancel with the information icon; true when the user chose OK.
bool Ask(const std::string& text);
// While closed, the boxes on screen end as if cancelled and new ones return 0 at once: a
// program that is quitting does not wait for the user.
void SetBoxesClosed(bool closed);

}  // namespace orvane::winsys
