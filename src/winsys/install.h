// Installation into the user's local application data, the hand-over to the installed copy, and
// start at sign-in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace orvane::winsys {

// Where progress lines go: one finished line per call.
using LogFunc = std::function<void(const std::string&)>;

// %LOCALAPPDATA%\OrvaneAgent\OrvaneAgent.exe.
base::Result<std::string> InstallPath();
bool RunningInstalled(const std::string& exe);

// A program file's version block: its four numbers and the product version it shows.
struct Version {
  uint64_t Number = 0;  // the file version, 16 bits a part, most significant first
  std::string Text;     // the product version, else the four numbers joined by dots
};
// Empty (no value) when the file has no readable version block.
std::optional<Version> ReadVersion(const std::string& exe);

// Asked before this older build replaces a newer installed copy, with both version texts; true
// to replace it.
using ConfirmOlder = std::function<bool(const std::string& installed, const std::string& mine)>;

struct Installed {
  std::string Path;
  bool First = false;      // no installed copy could be read before
  bool KeptNewer = false;  // the newer installed copy was kept; nothing was written
};
// Copies exe to the installed place; a running installed copy with other bytes is asked to quit
// first, and an older exe replaces a newer installed copy only when confirmOlder says so (never
// without it). Never leaves a half-written installed program: the bytes go to ".new" and are
// renamed. Installations by other processes of the user wait for each other.
base::Result<Installed> Install(const std::string& exe, const LogFunc& logf,
                                const ConfirmOlder& confirmOlder = nullptr);
// Removes ".old" and ".new" beside the installed program, ignoring every error.
void CleanupOld();

// Starts the program without arguments in its own folder, without waiting for it.
base::Error Start(const std::string& path);
// This process's executable.
base::Result<std::string> OwnPath();

bool AutostartEnabled();
base::Error SetAutostart(bool on, const std::string& exe);

}  // namespace orvane::winsys
