#include "agent/agent_internal.h"

namespace orvane::agent {

StopFunc Agent::startRemote(const base::Context& ctx, const std::string& token) {
  return startLoop(ctx, cfg.Remote != nullptr, [this, token](const base::Context& c) {
    guarded(c, "remote: ", remoteSleep, [&] { remoteLoop(c, token); });
  });
}

bool Agent::waitRemote(const base::Context& ctx, Duration d) {
  return interruptibleWait(ctx, d, remoteNow, remoteSleep);
}

// Asks for the queued commands only while the user allows remote control; however it ends, it
// closes the controller, which ends a live session.
void Agent::remoteLoop(const base::Context& ctx, const std::string& token) {
  struct closer {
    RemoteControl* r;
    ~closer() { r->Close(); }
  } guard{cfg.Remote.get()};

  bool first = true;
  bool wasEnabled = false;
  bool quiet = false;
  backoff back;
  for (;;) {
    bool enabled = cfg.Remote->Enabled();
    if (first) {
      // The dashboard learns the setting and the capabilities with the next report.
      specsStale = true;
      wasEnabled = enabled;
      first = false;
    } else if (enabled != wasEnabled) {
      logf("remote: remote control from Orvane is now {}", enabled ? "allowed" : "off");
      specsStale = true;
      wasEnabled = enabled;
    }

    Duration wait = kRemoteOffCheck;
    if (enabled) {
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
