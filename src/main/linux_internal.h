// The pieces of the Linux desktop, for its tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/signal.h"
#include "main/linux.h"

namespace orvane::main {

// Starts a program found on the PATH with these arguments (the first is its name), without a
// shell and without waiting for it; finished ones are reaped at the next start. 0, or the
// errno of the failed start.
int spawnDetached(std::vector<std::string> args);

// Starts xdg-open with the address as its one argument, without a shell. A failure to start
// it is an error; what the browser does afterwards is not waited for.
base::Error openURL(const std::string& url);

// Holds an exclusive lock on "agent.lock" in the state folder for the life of the process.
enum class lockResult { kTaken, kHeldElsewhere, kFailed };
lockResult singleInstance(const std::string& dir, base::Error& err);

// Starts notify-send with the text as a desktop notification, without a shell and without
// waiting; false when it cannot be started (not on the PATH).
bool notifySend(const std::string& text);

// What the person at a Linux PC is told without a tray: in the log, on standard error when it
// is not already the log's second writer, and as a desktop notification. Safe from any task.
extern const char* const kLinuxLiveNotice;
extern const char* const kLinuxLiveEnded;
class personNotices {
 public:
  personNotices(std::shared_ptr<base::Logger> log, base::Writer* err)
      : log_(std::move(log)), err_(err) {}
  void Tell(const std::string& text);
  // live: the open session's number, 0 when none; told once when one opens and once when it ends.
  void SessionChanged(uint64_t live);

 private:
  std::shared_ptr<base::Logger> log_;
  base::Writer* err_;
  std::mutex mu_;
  uint64_t told_ = 0;  // guarded by mu_
  bool open_ = false;  // guarded by mu_
};

// Returns on one of the stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT), which the caller has
// blocked in every thread, calling onChange on the calling task after each raise of changed.
void waitForStop(const std::shared_ptr<base::Signal>& changed,
                 const std::function<void()>& onChange);

// $XDG_CONFIG_HOME/autostart/orvane-agent.desktop, or under ~/.config; empty without a home.
std::string autostartFile();
// The desktop entry's text for exe.
std::string autostartEntry(const std::string& exe);

}  // namespace orvane::main
