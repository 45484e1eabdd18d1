#include "agent/agent.h"
#include "agent/loops.h"

namespace orvane::agent {

StopFunc Agent::startGames(const base::Context& ctx, const std::string& token) {
  return startLoop(ctx, cfg.Games != nullptr, [this, token](const base::Context& c) { gamesLoop(c, token); });
}

// The games loop. Until the watcher and the play-session tracker are wired in it only lives
// as long as the link's reporting does.
void Agent::gamesLoop(const base::Context& ctx, const std::string& /*token*/) { untilDone(ctx); }

}  // namespace orvane::agent
