// The agent: owns the link to the dashboard, links, and while linked reports and runs the
// projects, games and remote commands loops.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "agent/interfaces.h"
#include "agent/status.h"
#include "agent/timing_internal.h"
#include "base/context.h"
#include "base/logger.h"
#include "base/signal.h"
#include "base/time.h"
#include "games/tracker.h"

namespace orvane::agent {

using SleepFunc = std::function<base::Error(const base::Context&, Duration)>;
using NowFunc = std::function<base::SysTime()>;
using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyFunc = std::function<SteadyTime()>;

struct Config {
  std::shared_ptr<agent::Server> Server;      // required
  std::shared_ptr<agent::Measurer> Measurer;  // required
  std::shared_ptr<agent::StateStore> Store;   // required
  std::shared_ptr<base::Logger> Log;          // absent: lines are dropped
  std::string Version;
  std::string OrvaneURL;  // the dashboard's base address
  std::string LinkQuery;  // appended verbatim to the link page
  std::string Hostname;
  std::function<base::Error(const std::string&)> OpenURL;  // absent: does nothing
  std::function<void(const agent::Status&)> OnStatus;      // called after each change
  std::shared_ptr<RepoScanner> Repos;                      // absent: no projects loop
  std::shared_ptr<GameWatcher> Games;                      // absent: no games loop
  std::shared_ptr<agent::GameStore> GameStore;  // absent: sessions are neither loaded nor saved
  std::shared_ptr<RemoteControl> Remote;        // absent: no remote commands, no remote description
  std::shared_ptr<agent::Updates> Updates;      // absent: no self-updates
  SleepFunc Sleep;                              // absent: sleepCtx
  NowFunc Now;        // absent: the system clock; only for times sent or stored
  SteadyFunc Steady;  // absent: the steady clock; every gap, deadline and look's length
};

// Stops a loop started by the report loop and waits until it has finished.
using StopFunc = std::function<void()>;

class Agent {
 public:
  // Runs until ctx ends (success), or fails at once with "agent already running" when called
  // a second time.
  base::Error Run(const base::Context& ctx, bool linkAtOnce);

  // Safe from any task.
  agent::Status Status() const;
  // The link page for the user code shown now; empty when none is shown.
  std::string LinkPage() const;
  void Link() { link.Raise(); }
  // Only while the projects loop runs; otherwise the request is dropped.
  void ScanNow();
  void PokeRemote() { pokeRemote(); }
  void RemoteChanged() { pokeRemote(); }
  // The PC woke from sleep or its network came back: the waits of the report loop and the
  // remote commands loop end at once; the paces they then go on with stay as they were.
  void Wake() {
    reportNow_.Raise();
    pokeRemote();
  }
  bool ReposEnabled() const { return cfg.Repos != nullptr; }
  base::SysTime LastReport() const;

 private:
  friend std::shared_ptr<Agent> New(Config cfg);
  friend struct testPeer;
  friend struct updatesPeer;
  explicit Agent(Config c);

  void setStatus(const agent::Status& s);
  void save();
  std::string linkPage(std::string_view code) const;
  void pokeRemote() { remoteNow.Raise(); }
  void setReposOn(bool on);

  void pair(const base::Context& ctx);
  void reportLoop(const base::Context& ctx);
  // The report loop's wait between reports. It also starts each update check when it is due
  // and, while the commands loop is stopped, looks at the remote setting. False once ctx ended.
  bool reportWait(const base::Context& ctx, Duration d, const std::string& token);
  void startUpdateIfDue(const base::Context& ctx, const std::string& token);
  void stopUpdates();
  base::json::Value withRemote(const measure::Specs& specs);

  StopFunc startRepos(const base::Context& ctx, const std::string& token);
  StopFunc startGames(const base::Context& ctx, const std::string& token);
  StopFunc startRemote(const base::Context& ctx, const std::string& token);
  void reposLoop(const base::Context& ctx, const std::string& token);
  void gamesLoop(const base::Context& ctx, const std::string& token);
  base::Error sendSessions(const base::Context& ctx, const std::string& token,
                           games::Tracker& tracker, const std::vector<games::Session>& pending);
  void remoteLoop(const base::Context& ctx, const std::string& token);
  // Whether remote control is allowed; a link's first look and each change mark the specs stale.
  bool remoteAllowed();
  // While the commands loop is not running: looks at the setting when due or poked, and starts
  // the loop when it is allowed.
  void lookAtRemoteIfDue(const base::Context& ctx, const std::string& token, bool poked);
  void runCommand(const base::Context& ctx, const std::string& token, const std::string& id,
                  const std::string& kind, const std::string& args);
  bool waitRemote(const base::Context& ctx, Duration d);

  // Runs body once on the calling task. An exception that escapes it is logged with the task's
  // prefix and followed by the first back-off pause; false then, true when body returned.
  bool survived(const base::Context& ctx, std::string_view prefix, const SleepFunc& sleep,
                const std::function<void()>& body);
  // A loop's body, started again after such a pause until it returns.
  void guarded(const base::Context& ctx, std::string_view prefix, const SleepFunc& sleep,
               const std::function<void()>& body) {
    while (!survived(ctx, prefix, sleep, body) && !ctx.Done()) {
    }
  }

  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... args) {
    cfg.Log->Printf(f, std::forward<A>(args)...);
  }

  Config cfg;
  base::Signal link;
  base::Signal scanNow;
  SleepFunc reposSleep, gamesSleep, remoteSleep;
  base::Signal remoteNow;
  base::Signal reportNow_;
  // The update schedule, kept by the report loop. A check runs on its own short-lived task,
  // which sets the next due time when it ends and raises taskEnded.
  std::mutex schedMu;
  std::optional<SteadyTime> updDue;     // guarded by schedMu; none while a check runs or when off
  std::jthread updTask;                 // only the report loop
  base::CancelFunc updCancel;           // only the report loop
  std::atomic<bool> updRunning{false};  // until the check's task has raised taskEnded
  base::Signal taskEnded;
  // The commands loop runs only while remote control is allowed; it ends when it finds it off,
  // and the report loop looks again every kRemoteOffCheck and at each poke.
  std::optional<SteadyTime> remoteDue;     // guarded by schedMu; set while the loop is not running
  std::jthread remoteTask;                 // only the report loop
  base::CancelFunc remoteCancel;           // only the report loop
  std::atomic<bool> remoteRunning{false};  // until its task has raised taskEnded
  // The loop's while it runs, the report loop's while it does not.
  bool remoteFirst = true, remoteWasOn = false;
  std::atomic<bool> specsStale{false};
  mutable std::mutex mu;
  agent::Status status;        // guarded by mu
  store::State state;          // only the Run task
  bool specsSent = false;      // only the report loop
  bool started = false;        // guarded by mu
  bool reposOn = false;        // guarded by mu
  base::SysTime lastReport{};  // guarded by mu
};

// Fills in the defaults; starts nothing.
std::shared_ptr<Agent> New(Config cfg);

// 32 random bytes in URL-safe Base64 without padding: 43 characters.
base::Result<std::string> newDeviceCode();

}  // namespace orvane::agent
