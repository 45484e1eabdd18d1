#include "agent/agent.h"
#include "agent/loops.h"

namespace orvane::agent {

StopFunc Agent::startRemote(const base::Context& ctx, const std::string& token) {
  return startLoop(ctx, cfg.Remote != nullptr, [this, token](const base::Context& c) {
    guarded(c, "remote: ", remoteSleep, [&] { remoteLoop(c, token); });
  });
}

// The remote commands loop. Until command handling is wired in it only lives as long as the
// link's reporting does, and closes the controller when it ends (which ends a live session).
void Agent::remoteLoop(const base::Context& ctx, const std::string& /*token*/) {
  struct closer {
    RemoteControl* r;
    ~closer() { r->Close(); }
  } guard{cfg.Remote.get()};
  untilDone(ctx);
}

}  // namespace orvane::agent
