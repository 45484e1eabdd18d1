// The installation's pieces, and the same on other names and pauses for tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "winsys/install.h"

namespace orvane::winsys {

// Compares after cleaning both lexically (base::CleanPath), ignoring letter case as NTFS does.
bool samePath(const std::string& a, const std::string& b);

base::Error writeFile(const std::string& path, const std::string& bytes);
// Clears the read-only attribute, which keeps Windows from deleting or replacing a file.
void makeWritable(const std::string& path);
base::Error replace(const std::string& source, const std::string& target);

// Whether a copy holds the single-instance mutex.
bool instanceRunning();
// Signals the quit event and waits until no copy runs; false when one still runs at the end.
bool askRunningCopyToQuit(std::chrono::milliseconds timeout);

// Install, the quit request and the Run key with their fixed names and pauses replaced, so that
// tests meet neither a running agent nor the user's Run key, and wait no real time.
struct installNames {
  std::wstring mutex = L"Local\\OrvaneAgent-single-instance";
  std::wstring installLock = L"Local\\OrvaneAgent-install";
  std::wstring event = L"Local\\OrvaneAgent-quit";
  std::wstring runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  std::function<void(std::chrono::milliseconds)> sleep;        // absent: the real sleep
  std::function<std::chrono::steady_clock::time_point()> now;  // absent: the steady clock
};
const installNames& defaultNames();
base::Result<Installed> install(const std::string& exe, const LogFunc& logf,
                                const ConfirmOlder& confirmOlder, const installNames& n);
base::Error replaceWith(const std::string& source, const std::string& target,
                        const installNames& n);
void cleanupOld(const installNames& n);
bool instanceRunning(const installNames& n);
bool askRunningCopyToQuit(std::chrono::milliseconds timeout, const installNames& n);
bool autostartEnabled(const installNames& n);
base::Error setAutostart(bool on, const std::string& exe, const installNames& n);

}  // namespace orvane::winsys
