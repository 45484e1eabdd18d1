// One running agent assembled out of its parts. Nothing runs until the entry calls Run.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "base/logger.h"
#include "base/result.h"
#include "games/watcher.h"
#include "main/entry.h"
#include "remote/remote.h"
#include "remote/settings.h"
#include "remote/system.h"
#include "repos/scanner.h"

namespace orvane::main {

// Where the remote controller tells the person at the PC what it does. The desktop connects it
// while its user interface runs; before and after, nothing is shown. Safe from any task.
class Notices {
 public:
  // notice must return at once; sessionChanged is called after a live session opened or ended.
  void Connect(std::function<void(const std::string&)> notice,
               std::function<void()> sessionChanged);
  void Disconnect() { Connect(nullptr, nullptr); }
  void Notice(const std::string& text);
  void SessionChanged();

 private:
  std::mutex mu_;
  std::function<void(const std::string&)> notice_;  // guarded by mu_
  std::function<void()> session_;                   // guarded by mu_
};

struct session {
  std::string dir;                    // the state folder
  std::shared_ptr<base::Logger> log;  // shared by every component
  std::function<void()> close;        // closes the log; the last thing before the program ends
  std::shared_ptr<agent::Agent> agent;
  std::shared_ptr<remote::File> remote;        // remote.json: read by the tray, changed by its menu
  std::shared_ptr<remote::Remote> controller;  // its live session, shown and ended by the tray
  std::shared_ptr<Notices> notices;
  std::string history;  // remote-history.log's path
  // The PC woke or its network came back (why says which, for the log): the agent reports and
  // asks for commands now, and the live channel joins again now. Safe from any task.
  std::function<void(const std::string& why)> wake;
  std::function<std::string()> updatingTo;  // the version being downloaded, or empty; any task
};

using PageOpener = std::function<base::Error(const std::string&)>;
using StatusCallback = std::function<void(const agent::Status&)>;

// Fails only when the state folder cannot be found or made, or the log cannot be opened.
base::Result<session> startSession(base::Writer* extraLog, PageOpener openURL,
                                   StatusCallback onStatus, std::string linkQuery);
// The same with given settings instead of the compiled-in ones, and, for tests, the folders the
// project scanner searches instead of the home folder and the drives, and the system actions
// instead of this platform's own.
base::Result<session> startSessionWith(const Settings& settings, base::Writer* extraLog,
                                       PageOpener openURL, StatusCallback onStatus,
                                       std::string linkQuery,
                                       std::optional<std::vector<repos::Root>> roots = std::nullopt,
                                       std::shared_ptr<remote::System> system = nullptr);

// The platform's host name, empty when it cannot be read.
std::string hostName();
// The computer's host name, read with readHostName; "PC" when it cannot be read or is empty.
std::string deviceName(const std::function<std::string()>& readHostName = hostName);

}  // namespace orvane::main
