/*
 * Sends the PC's measurements to the server at the pace it asks for, and runs the other loops for
 * as long as the PC is linked. Between two reports reportWait doubles as a scheduler: it starts
 * due update checks and looks at the remote setting, on the report loop's own thread. An update
 * check runs on its own thread and hands its next due time back through updDue, guarded by
 * schedMu, and taskEnded.
 */
#include <algorithm>
#include <atomic>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "agent/agent_internal.h"
#include "base/text.h"

namespace orvane::agent {

base::json::Value Agent::withRemote(const measure::Specs& specs) {
  base::json::Value v = measure::ToJSON(specs);
  if (!cfg.Remote) return v;
  auto [info, net] = cfg.Remote->Describe();
  v["remote"] = remote::ToJSON(info);
  if (net) v["net"] = remote::ToJSON(*net);
  return v;
}

void Agent::reportLoop(const base::Context& ctx) {
  // Copies, since the unknown branch clears state while the loops started with them still run.
  const std::string token = state.DeviceCode;
  const std::string name = state.Name;

  StopFunc stops[] = {startRepos(ctx, token), startGames(ctx, token), startRemote(ctx, token),
                      [this] { stopUpdates(); }};
  // Every way out stops them, updates first, projects last, each waiting for its loop.
  struct stopAll {
    StopFunc* s;
    ~stopAll() {
      for (int i = 3; i >= 0; i--) s[i]();
    }
  } guard{stops};
  if (cfg.Updates && cfg.Updates->Ready()) {
    {
      std::lock_guard lk(schedMu);
      updDue = cfg.Steady();
    }
    startUpdateIfDue(ctx, token);
  }

  if (Status().Phase != PhaseLinked) setStatus({PhaseLinked, name, "", false});

  (void)reportNow_.TryTake();  // the first report goes at once anyway
  std::optional<measure::Specs> specs;
  backoff bo;
  while (!ctx.Done()) {
    measure::Sample sample = cfg.Measurer->Sample(ctx);
    // Taken before the specs are read, so a mark set during this round stays for the next report.
    if (specsStale.exchange(false)) specsSent = false;

    std::optional<base::json::Value> sendSpecs;
    std::string version;
    if (!specsSent) {
      if (!specs) specs = cfg.Measurer->Specs(ctx);
      sendSpecs = withRemote(*specs);
      version = cfg.Version;
    }
    auto ans = cfg.Server->Report(ctx, token, measure::ToJSON(sample), sendSpecs, version);
    if (ctx.Done()) return;

    if (ans && ans->Status == "unknown") {
      logf("Orvane no longer knows this PC (removed in Orvane); forgetting the link");
      // Cleared and saved before the status goes out, because a listener may start linking again
      // from it at once.
      state = store::State{};
      save();
      setStatus({PhaseNotLinked, "", "", false});
      return;
    }
    base::Error failed;
    if (!ans) {
      failed = ans.error();
    } else if (ans->Status != "ok") {
      failed = base::Error("machine_report: unexpected status " + base::Quote(ans->Status));
    }
    if (failed) {
      Duration d = bo.wait();
      logf("report failed: {}; trying again in {}", failed.Message(), base::FormatDuration(d));
      setStatus({PhaseNoConnection, name, "", false});
      if (!reportWait(ctx, d, token)) return;
      continue;
    }
    specsSent = true;
    {
      base::SysTime now = cfg.Now();
      std::lock_guard lk(mu);
      lastReport = now;
    }
    setStatus({PhaseLinked, name, "", false});
    bo.reset();
    if (!reportWait(ctx, reportInterval(ans->Interval), token)) return;
  }
}

void Agent::startUpdateIfDue(const base::Context& ctx, const std::string& token) {
  {
    std::lock_guard lk(schedMu);
    if (!updDue || cfg.Steady() < *updDue) return;
    // Left empty while the check runs, which keeps a second one from starting.
    updDue.reset();
  }
  if (updTask.joinable()) updTask.join();  // it has set the due time: it is ending
  auto [child, cancel] = base::WithCancel(ctx);
  updCancel = cancel;
  updRunning = true;
  updTask = std::jthread([this, token, child = child] {
    Duration wait = kBackoffFirst;  // after an exception, which survived logs
    // The pause that survived takes after an exception is this schedule's to keep.
    (void)survived(
        child, "updates: ", [](const base::Context&, Duration) { return base::Error(); },
        [&] { wait = cfg.Updates->Check(child, token); });
    {
      std::lock_guard lk(schedMu);
      // Set before taskEnded is raised: the wait which that cuts short works out its next piece
      // from this time.
      updDue = cfg.Steady() + wait;
    }
    taskEnded.Raise();
    updRunning = false;
  });
}

// May run when no check was ever started. The join comes before the clearing, as an ending check
// still writes updDue and raises taskEnded; both are cleared afterwards so nothing carries over to
// the next linking.
void Agent::stopUpdates() {
  if (updCancel) updCancel();
  if (updTask.joinable()) updTask.join();
  updCancel = nullptr;
  (void)taskEnded.TryTake();
  std::lock_guard lk(schedMu);
  updDue.reset();
}

// Returns true when the next report is due and false when ctx ended. The end is fixed at the start
// and the wait is cut into pieces: with d = 30 s and an update due in 12 s, it sleeps 12 s, starts
// the check, then sleeps up to 18 s more.
bool Agent::reportWait(const base::Context& ctx, Duration d, const std::string& token) {
  const SteadyTime end = cfg.Steady() + d;
  std::atomic<bool> report{false}, poke{false};
  for (bool first = true;; first = false) {
    // What falls due at the report's own time starts before the report.
    startUpdateIfDue(ctx, token);
    lookAtRemoteIfDue(ctx, token, false);
    if (!first && (report || cfg.Steady() >= end)) return true;
    std::optional<SteadyTime> next;
    bool remoteOff;
    {
      std::lock_guard lk(schedMu);
      next = updDue;
      remoteOff = remoteDue.has_value();
      if (remoteDue && (!next || *remoteDue < *next)) next = remoteDue;
    }
    const SteadyTime now = cfg.Steady();
    const bool tasksRun = updRunning || remoteRunning;
    if (!tasksRun && !remoteOff && (!next || *next >= end))
      return interruptibleWait(ctx, end - now, reportNow_, cfg.Sleep);
    // Until the report's time or the next look, cut short by a task's end or, while the commands
    // loop is not running, by a poke meant for it.
    auto [child, cancel] = base::WithCancel(ctx);
    poke = false;
    {
      base::Signal::Watch wantReport = reportNow_.CancelOnRaise([&report, cancel = cancel] {
        // The flag goes up before the cancel, since the code after the sleep reads it as soon as
        // the context ends.
        report = true;
        cancel();
      });
      base::Signal::Watch ended = taskEnded.CancelOnRaise(cancel);
      base::Signal::Watch wantRemote;
      if (remoteOff)
        wantRemote = remoteNow.CancelOnRaise([&poke, cancel = cancel] {
          poke = true;
          cancel();
        });
      Duration piece = end - now;
      // A due time already past would give a negative piece; it becomes zero and the next round
      // starts what is due.
      if (next)
        piece = std::max<Duration>(Duration::zero(), std::min<Duration>(piece, *next - now));
      (void)cfg.Sleep(child, piece);
    }
    cancel();
    if (ctx.Done()) return false;
    if (poke) lookAtRemoteIfDue(ctx, token, true);
  }
}

}  // namespace orvane::agent
