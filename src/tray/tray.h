// The tray: the notification-area icon, its tooltip and its menu, kept in step with the agent's
// status, and the user's clicks turned into calls on the agent and on the entry's operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/status.h"
#include "base/error.h"
#include "base/signal.h"
#include "tray/platform.h"

namespace orvane::tray {

// What the tray asks of the agent; every operation is safe from any task.
class Agent {
 public:
  virtual ~Agent() = default;
  virtual agent::Status Status() = 0;
  virtual bool ReposEnabled() = 0;
  virtual void Link() = 0;
  virtual std::string LinkPage() = 0;
  virtual void ScanNow() = 0;
  virtual void RemoteChanged() = 0;
};

struct Options {
  std::string Icon;  // the bytes of an ICO file
  std::string OrvaneURL;
  std::shared_ptr<tray::Agent> Agent;
  std::shared_ptr<base::Signal> Changed;  // raised after every change of the agent's status
  std::function<base::Error(const std::string&)> OpenApp;
  std::function<base::Error(const std::string&)> OpenURL;
  std::function<bool()> AutostartEnabled;
  std::function<base::Error(bool on)> SetAutostart;
  std::function<bool()> RemoteEnabled;
  std::function<base::Error(bool on)> SetRemote;
  std::function<base::Error()> EditRemoteApps;
  std::function<bool(const std::string&)> Ask;
  std::function<void(const std::string& code, const std::string& page)> ShowCode;
  std::function<void(const std::string&)> Warn;
  std::function<void()> OnExit;  // optional
  // Optional: both give the "Install updates automatically" check box.
  std::function<bool()> AutoUpdateEnabled;
  std::function<base::Error(bool on)> SetAutoUpdate;
  // Optional: the version being downloaded, empty when none; the status line shows it.
  std::function<std::string()> UpdatingTo;
  // Optional, the live mouse and keyboard session: the open one's number (0 when none), and
  // ending it. Changed is raised after a session opens or ends.
  std::function<uint64_t()> LiveSession;
  std::function<void()> EndLiveSession;
  // The icon while a session is open; empty: Icon with MarkICO's mark.
  std::string LiveIcon;
  // Optional: opens the remote-control history.
  std::function<base::Error()> OpenHistory;
  // Optional: where a task of the tray reports an exception it caught; the tray goes on.
  std::function<void(const std::string&)> Log;
};

// The texts the menu shows in boxes.
extern const char* const kConfirmRemote;
extern const char* const kAutostartFailed;
extern const char* const kRemoteFailed;
extern const char* const kAppsFailed;
extern const char* const kAutoUpdateFailed;
extern const char* const kHistoryFailed;
// What the status line and the tooltip say while a live session is open, and the notification
// shown once when it opens.
extern const char* const kLiveText;
extern const char* const kLiveNotice;

// The ICO file with a mark (a red dot in a white ring, lower right) drawn into each of its images,
// for the icon while Orvane drives the PC. Images it cannot draw on (PNG, fewer than 32 bits per
// pixel) are left out; empty when none is left or the bytes are no ICO.
std::string MarkICO(const std::string& ico);

class Tray {
 public:
  explicit Tray(std::shared_ptr<Platform> platform);
  // Waits for the tasks the tray started (boxes it shows, clicks on the icon).
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Runs the icon and menu on the calling task until a quit; OnExit is called before it returns.
  void Run(Options o);
  // The same as choosing "Quit", from any task; only the first call does anything.
  void Stop();
  // A notification from the icon with the title "Orvane Agent", from any task while Run runs;
  // it returns at once.
  void Notify(const std::string& text);

 private:
  enum Item {
    kStatus,
    kEndLive,
    kOpenApp,
    kOpenBrowser,
    kScan,
    kLink,
    kShowCode,
    kAutostart,
    kAutoUpdate,
    kRemote,
    kRemoteApps,
    kHistory,
    kQuit,
    kCount
  };

  void ready();
  void refresh();
  bool offer(Platform::ItemID id);
  void handle(int item);
  void toggleRemote(bool on);
  // Runs fn on a task of its own; what it throws is logged under the name of what it did.
  void go(const char* what, std::function<void()> fn);
  // Runs fn here, logging instead of passing on what it throws.
  void guard(const char* what, const std::function<void()>& fn);

  std::shared_ptr<Platform> platform_;
  Options o_;
  Platform::ItemID ids_[kCount] = {};
  bool hasAutoUpdate_ = false;  // set in ready, before any click is taken
  std::atomic<bool> stopped_{false};
  std::mutex refreshMu_;  // refresh runs on the platform's task and on a click's
  std::string liveIcon_;
  bool showingLive_ = false;  // the live icon is set; guarded by refreshMu_
  uint64_t told_ = 0;  // the last session the notification was shown for; guarded by refreshMu_

  std::mutex mu_;
  bool busy_ = false;    // a click is being handled; guarded by mu_
  bool closed_ = false;  // guarded by mu_

  // Set while a refresh is posted and not yet begun; shared with the watch on Changed, whose
  // function a raising task may still run after the tray is gone.
  const std::shared_ptr<std::atomic<bool>> posted_ = std::make_shared<std::atomic<bool>>(false);
  base::Signal::Watch watch_;  // posts a refresh for each change while Run runs; only Run's task
  struct task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex tasksMu_;
  std::vector<task> tasks_;  // guarded by tasksMu_
};

}  // namespace orvane::tray
