#include "agent/agent.h"
#include "agent/loops.h"

namespace orvane::agent {

StopFunc Agent::startRepos(const base::Context& ctx, const std::string& token) {
  return startLoop(ctx, cfg.Repos != nullptr, [this, token](const base::Context& c) { reposLoop(c, token); });
}

// The projects loop. Until the scanner's reports are wired in it only holds reposOn for its
// lifetime, so that ScanNow is served exactly while the loop runs.
void Agent::reposLoop(const base::Context& ctx, const std::string& /*token*/) {
  setReposOn(true);
  struct off {
    Agent* a;
    ~off() { a->setReposOn(false); }
  } guard{this};
  (void)scanNow.TryTake();  // a request from before the loop ran is not remembered
  untilDone(ctx);
}

}  // namespace orvane::agent
