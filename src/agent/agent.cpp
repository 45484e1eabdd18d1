/*
 * Drives the agent's life: Run loads the saved state, then in each round reports, pairs or waits
 * for a link request, choosing anew from state. Each round's work goes through survived, so an
 * exception costs a pause and not the task. state belongs to the Run task and needs no lock, while
 * what other tasks read, such as status, is guarded by mu. New fills in the defaults first, since
 * logf and survived call the logger and the sleep function unchecked.
 */
#include "agent/agent.h"

#include <exception>
#include <thread>

#include "agent/agent_internal.h"
#include "base/text.h"

namespace orvane::agent {

namespace {

// Accepts every write whole and keeps nothing.
class discardWriter : public base::Writer {
 public:
  Written Write(std::string_view bytes) override { return {bytes.size(), {}}; }
};

std::shared_ptr<base::Logger> discardLogger() {
  // Static because the logger is given only a pointer to the writer, which has to outlive it.
  static discardWriter discard;
  return std::make_shared<base::Logger>(&discard);
}

}  // namespace

base::Error sleepCtx(const base::Context& ctx, Duration d) { return base::SleepFor(ctx, d); }

std::shared_ptr<Agent> New(Config cfg) {
  if (!cfg.Log) cfg.Log = discardLogger();
  if (!cfg.OpenURL) cfg.OpenURL = [](const std::string&) { return base::Error(); };
  if (!cfg.Sleep) cfg.Sleep = sleepCtx;
  if (!cfg.Now) cfg.Now = [] { return std::chrono::system_clock::now(); };
  if (!cfg.Steady) cfg.Steady = [] { return std::chrono::steady_clock::now(); };
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<Agent>(new Agent(std::move(cfg)));
}

Agent::Agent(Config c) : cfg(std::move(c)) {
  reposSleep = cfg.Sleep;
  gamesSleep = cfg.Sleep;
  remoteSleep = cfg.Sleep;
  status.Phase = PhaseUnset;
}

base::Error Agent::Run(const base::Context& ctx, bool linkAtOnce) {
  {
    std::lock_guard lk(mu);
    if (started) return base::Error("agent already running");
    // Never reset, so a second call fails even after the first has returned.
    started = true;
  }
  // An exception from Load is turned into an error, so both kinds of failure start from an empty
  // state.
  auto loaded = [&]() -> base::Result<store::State> {
    try {
      return cfg.Store->Load();
    } catch (const std::exception& e) {
      return base::Error(e.what());
    } catch (...) {
      return base::Error("unknown exception");
    }
  }();
  if (loaded) {
    state = std::move(loaded.value());
  } else {
    logf("could not read the saved state, starting afresh: {}", loaded.error().Message());
    state = store::State{};
  }
  bool pairNow = linkAtOnce && !state.Linked();
  for (;;) {
    if (ctx.Done()) return {};
    if (state.Linked()) {
      (void)survived(ctx, "", cfg.Sleep, [&] { reportLoop(ctx); });
      continue;
    }
    if (pairNow) {
      (void)survived(ctx, "", cfg.Sleep, [&] { pair(ctx); });
      // One request buys one attempt: if pair leaves the agent unlinked, the next round waits for
      // a new request.
      pairNow = false;
      continue;
    }
    (void)survived(ctx, "", cfg.Sleep, [&] {
      setStatus({PhaseNotLinked, "", "", false});
      if (link.Wait(ctx)) pairNow = true;
    });
  }
}

agent::Status Agent::Status() const {
  std::lock_guard lk(mu);
  return status;
}

std::string Agent::LinkPage() const {
  agent::Status s = Status();
  if (s.UserCode.empty()) return "";
  return linkPage(s.UserCode);
}

void Agent::ScanNow() {
  bool on;
  {
    std::lock_guard lk(mu);
    on = reposOn;
  }
  if (on) scanNow.Raise();
}

base::SysTime Agent::LastReport() const {
  std::lock_guard lk(mu);
  return lastReport;
}

void Agent::setReposOn(bool on) {
  std::lock_guard lk(mu);
  reposOn = on;
}

void Agent::setStatus(const agent::Status& s) {
  {
    std::lock_guard lk(mu);
    bool same = status == s;
    status = s;
    // An unchanged status is neither logged nor announced. Both happen after mu is released, so
    // OnStatus may call Status or LinkPage without deadlocking.
    if (same) return;
  }
  logf("status: {}", s.Text());
  if (cfg.OnStatus) cfg.OnStatus(s);
}

void Agent::save() {
  if (auto e = cfg.Store->Save(state)) logf("could not save the state: {}", e.Message());
}

std::string Agent::linkPage(std::string_view code) const {
  std::string_view base = cfg.OrvaneURL;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/pc?code=" + FormatUserCode(code) + cfg.LinkQuery;
}

bool Agent::survived(const base::Context& ctx, std::string_view prefix, const SleepFunc& sleep,
                     const std::function<void()>& body) {
  std::string what;
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  // Once ctx has ended, the exception is dropped without a log line or a pause.
  if (ctx.Done()) return false;
  logf("{}unexpected error: {}; going on in {}", prefix, what, base::FormatDuration(kBackoffFirst));
  (void)sleep(ctx, kBackoffFirst);
  return false;
}

// Sleeps for d, or less if sig is raised or ctx ends. Both cut the sleep short through child, so
// the result is read from ctx alone: true after a full sleep or a raise, false once ctx has ended.
bool interruptibleWait(const base::Context& ctx, Duration d, base::Signal& sig,
                       const SleepFunc& sleep) {
  auto [child, cancel] = base::WithCancel(ctx);
  {
    base::Signal::Watch watch = sig.CancelOnRaise(cancel);
    // The sleep's error only says that it was cut short, which ctx below tells apart.
    (void)sleep(child, d);
  }
  bool goOn = !ctx.Done();
  cancel();
  return goOn;
}

StopFunc startLoop(const base::Context& ctx, bool present,
                   std::function<void(const base::Context&)> loop) {
  if (!present) return [] {};
  auto [child, cancel] = base::WithCancel(ctx);
  // The task owns its copies of loop and child, as it outlives this call. An exception that
  // escapes loop would end the process.
  auto task =
      std::make_shared<std::jthread>([loop = std::move(loop), child = child] { loop(child); });
  // Cancelling comes before joining, because loop watches its context and would otherwise keep
  // join waiting. A repeated call finds the task no longer joinable and does nothing more.
  return [cancel = cancel, task] {
    cancel();
    if (task->joinable()) task->join();
  };
}

}  // namespace orvane::agent
