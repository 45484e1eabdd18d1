#include "agent/agent_internal.h"

#include <nlohmann/json.hpp>

namespace orvane::agent {

StopFunc Agent::startRemote(const base::Context& ctx, const std::string& token) {
  if (!cfg.Remote) return [] {};
  remoteFirst = true;
  {
    std::lock_guard lk(schedMu);
    remoteDue = cfg.Steady();
  }
  lookAtRemoteIfDue(ctx, token, false);
  // However the link ends, the controller is closed, which ends a live session.
  return [this] {
    if (remoteCancel) remoteCancel();
    if (remoteTask.joinable()) remoteTask.join();
    remoteCancel = nullptr;
    {
      std::lock_guard lk(schedMu);
      remoteDue.reset();
    }
    cfg.Remote->Close();
  };
}

void Agent::lookAtRemoteIfDue(const base::Context& ctx, const std::string& token, bool poked) {
  if (!cfg.Remote) return;
  // The due time is set only while the loop is not running, or by its task as it ends.
  {
    std::lock_guard lk(schedMu);
    if (!remoteDue || (!poked && cfg.Steady() < *remoteDue)) return;
    remoteDue.reset();
  }
  if (remoteTask.joinable()) remoteTask.join();  // it has set the due time: it is ending
  if (!remoteAllowed()) {
    std::lock_guard lk(schedMu);
    remoteDue = cfg.Steady() + kRemoteOffCheck;
    return;
  }
  auto [child, cancel] = base::WithCancel(ctx);
  remoteCancel = cancel;
  remoteRunning = true;
  remoteTask = std::jthread([this, token, child = child] {
    guarded(child, "remote: ", remoteSleep, [&] { remoteLoop(child, token); });
    if (!child.Done()) {
      std::lock_guard lk(schedMu);
      remoteDue = cfg.Steady() + kRemoteOffCheck;
    }
    remoteRunning = false;
    taskEnded.Raise();
  });
}

bool Agent::waitRemote(const base::Context& ctx, Duration d) {
  return interruptibleWait(ctx, d, remoteNow, remoteSleep);
}

bool Agent::remoteAllowed() {
  bool enabled = cfg.Remote->Enabled();
  if (remoteFirst) {
    // The dashboard learns the setting and the capabilities with the next report.
    specsStale = true;
    remoteWasOn = enabled;
    remoteFirst = false;
  } else if (enabled != remoteWasOn) {
    logf("remote: remote control from Orvane is now {}", enabled ? "allowed" : "off");
    specsStale = true;
    remoteWasOn = enabled;
  }
  return enabled;
}

// Asks for the queued commands until it finds remote control off.
void Agent::remoteLoop(const base::Context& ctx, const std::string& token) {
  bool quiet = false;
  backoff back;
  for (;;) {
    if (!remoteAllowed()) return;
    Duration wait;
    auto answer = cfg.Server->CommandsTake(ctx, token);
    if (ctx.Done()) return;
    if (!answer) {
      if (!quiet) logf("remote: asking Orvane for commands failed: {}", answer.error().Message());
      wait = back.wait();
      quiet = true;
    } else if (answer->Status == "ok") {
      for (const auto& c : answer->Commands) {
        runCommand(ctx, token, c.ID, c.Kind, c.Args);
        if (ctx.Done()) return;
      }
      wait = commandsInterval(answer->Interval);
      if (wait > kRemoteLive && cfg.Remote->SessionActive()) wait = kRemoteLive;
      quiet = false;
      back.reset();
    } else {
      wait = kRemoteUnexpected;
    }
    if (!waitRemote(ctx, wait)) return;
  }
}

void Agent::runCommand(const base::Context& ctx, const std::string& token, const std::string& id,
                       const std::string& kind, const std::string& args) {
  auto [cctx, cancel] = base::WithTimeout(ctx, kCommandLimit);
  struct ender {
    base::CancelFunc f;
    ~ender() { f(); }
  } end{cancel};

  auto handled = cfg.Remote->Handle(cctx, kind, args);
  base::json::Value result = base::json::Value::object();
  if (!handled) {
    remote::Failure f;
    if (const auto* known = handled.error().As<remote::Failure>()) {
      f = *known;
    } else {
      f = {remote::CodeFailed, handled.error().Message()};
    }
    logf("remote: {} not done: {}", kind, f.Message);
    result["error"] = f.Code;
    result["message"] = f.Message;
  } else {
    result = remote::ToJSON(*handled);
  }

  auto finished = cfg.Server->CommandsFinish(cctx, token, id, handled.ok(), result);
  bool unwanted = false;
  if (!finished) {
    logf("remote: could not tell Orvane how {} went: {}", kind, finished.error().Message());
  } else if (finished->Status != "ok") {
    logf("remote: Orvane no longer wanted the answer to {} ({})", kind, finished->Status);
    unwanted = true;
  }
  // The back end hears about a command before its follow-up (a restart, say) runs; one that
  // could not be told still gets it.
  if (handled && handled->After && !unwanted) handled->After();
}

}  // namespace orvane::agent
