// How the openers find the browsers and build their command lines, and the box they all use.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "winsys/open.h"

namespace orvane::winsys {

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
// The program's file name (base::BaseName); a path ending in a separator names a folder and
// has none.
std::string baseName(const std::string& path);
// A command line whose arguments read back exactly as given (CommandLineToArgvW's rules).
std::string commandLine(const std::string& exe, const std::vector<std::string>& args);

// A modal box with the program's caption, in front of other windows; returns the button chosen
// (IDOK = 1, IDCANCEL = 2), or 0 when the text cannot be shown or the program ended the box
// (SetBoxesClosed, or a quit message to the calling task).
int messageBox(const std::string& text, unsigned flags);

}  // namespace orvane::winsys
