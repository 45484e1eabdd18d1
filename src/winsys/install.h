// Installation into the user's local application data, the hand-over to the installed copy, and
// start at sign-in.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace orvane::winsys {

// Where progress lines go: one finished line per call.
using LogFunc = std::function<void(const std::string&)>;

// %LOCALAPPDATA%\OrvaneAgent\OrvaneAgent.exe.
base::Result<std::string> InstallPath();
bool RunningInstalled(const std::string& exe);

struct Installed {
  std::string Path;
  bool First = false;  // no installed copy could be read before
};
// Copies exe to the installed place; a running installed copy with other bytes is asked to quit
// first. Never leaves a half-written installed program: the bytes go to ".new" and are renamed.
base::Result<Installed> Install(const std::string& exe, const LogFunc& logf);
// Removes ".old" and ".new" beside the installed program, ignoring every error.
void CleanupOld();

// Starts the program without arguments in its own folder, without waiting for it.
base::Error Start(const std::string& path);
// This process's executable.
base::Result<std::string> OwnPath();

bool AutostartEnabled();
base::Error SetAutostart(bool on, const std::string& exe);

}  // namespace orvane::winsys
