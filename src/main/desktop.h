// The desktop the program runs on: what the entry asks of Windows with its tray, or of a Linux
// session without one. The entry itself, RunEntry, is the same on both.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "base/result.h"
#include "base/signal.h"
#include "main/entry.h"
#include "main/session.h"

namespace orvane::main {

// What the user interface is given to show and to act on.
struct UI {
  std::string OrvaneURL;
  std::shared_ptr<agent::Agent> Agent;
  std::shared_ptr<base::Signal> Changed;       // raised after every change of the agent's status
  std::shared_ptr<remote::File> Remote;        // remote.json
  std::shared_ptr<base::Logger> Log;           // for failures nobody else sees
  std::function<void()> OnExit;                // ends the run
  std::shared_ptr<remote::Remote> Controller;  // the live session
  std::shared_ptr<main::Notices> Notices;      // for the person at the PC
  std::string History;                         // remote-history.log
  std::function<void(const std::string& why)> Wake;  // the session's wake
  std::string StateDir;                              // holds updates.json
  std::function<std::string()> UpdatingTo;           // the version being downloaded, or empty
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // A second writer for every log line (a terminal, say), or none. Asked once, before the
  // session starts.
  virtual base::Writer* LogEcho(const std::vector<std::string>& args) {
    (void)args;
    return nullptr;
  }
  // Opens a web page in the browser.
  virtual base::Error OpenURL(const std::string& address) = 0;
  // Shows the linking code and offers to open its page.
  virtual void ShowCode(const std::string& userCode, const std::string& page) = 0;
  // A warning the user acknowledges; returns once it has been seen.
  virtual void Warn(const std::string& text) = 0;

  // Makes sure the program runs from its installed place: true when an installed copy was
  // started instead and this process should end.
  virtual bool HandOver(const session& s) = 0;
  // True when this is the only copy for the user.
  virtual base::Result<bool> SingleInstance(const session& s) = 0;
  // Calls onQuit once, from any task (on Windows the tray's, once it runs), when a newer copy
  // asks this one to quit; what onQuit throws is logged, not passed on.
  virtual base::Error WaitForQuit(const session& s, std::function<void()> onQuit) = 0;

  // Runs the user interface on the calling task until the user quits or Stop is called; calls
  // ui.OnExit before it returns.
  virtual void Run(const UI& ui) = 0;
  // From any task; only the first call does anything.
  virtual void Stop() = 0;
  // Ends the process with the code without waiting for tasks still running. It may return in
  // tests, which then wait for those tasks.
  virtual void Exit(int code) = 0;
};

// The program from the settings check to the exit code.
int RunEntry(const Settings& settings, const std::vector<std::string>& args, Desktop& d);

}  // namespace orvane::main
