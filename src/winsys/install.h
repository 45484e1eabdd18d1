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
// Compares after cleaning both lexically, ignoring letter case as NTFS does.
bool samePath(const std::string& a, const std::string& b);
std::string cleanPath(const std::string& p);

struct Installed {
  std::string Path;
  bool First = false;  // no installed copy could be read before
};
// Copies exe to the installed place; a running installed copy with other bytes is asked to quit
// first. Never leaves a half-written installed program: the bytes go to ".new" and are renamed.
base::Result<Installed> Install(const std::string& exe, const LogFunc& logf);
base::Error writeFile(const std::string& path, const std::string& bytes);
base::Error replace(const std::string& source, const std::string& target);
// Removes ".old" and ".new" beside the installed program, ignoring every error.
void CleanupOld();

// Starts the program without arguments in its own folder, without waiting for it.
base::Error Start(const std::string& path);
// This process's executable.
base::Result<std::string> OwnPath();

// Whether a copy holds the single-instance mutex.
bool instanceRunning();
// Signals the quit event and waits until no copy runs; false when one still runs at the end.
bool askRunningCopyToQuit(std::chrono::milliseconds timeout);

bool AutostartEnabled();
base::Error SetAutostart(bool on, const std::string& exe);

// The pieces above with their fixed names and pauses replaced, so that tests meet neither a
// running agent nor the user's Run key, and wait no real time.
struct installNames {
  std::wstring mutex = L"Local\\OrvaneAgent-single-instance";
  std::wstring event = L"Local\\OrvaneAgent-quit";
  std::wstring runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  std::function<void(std::chrono::milliseconds)> sleep;        // absent: the real sleep
  std::function<std::chrono::steady_clock::time_point()> now;  // absent: the steady clock
};
const installNames& defaultNames();
base::Result<Installed> install(const std::string& exe, const LogFunc& logf, const installNames& n);
base::Error replaceWith(const std::string& source, const std::string& target,
                        const installNames& n);
bool instanceRunning(const installNames& n);
bool askRunningCopyToQuit(std::chrono::milliseconds timeout, const installNames& n);
bool autostartEnabled(const installNames& n);
base::Error setAutostart(bool on, const std::string& exe, const installNames& n);

}  // namespace orvane::winsys
