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
  const std::string token = state.DeviceCode;
  const std::string name = state.Name;

  StopFunc stops[] = {startRepos(ctx, token), startGames(ctx, token), startRemote(ctx, token),
                      startLoop(ctx, cfg.Updates != nullptr, [this, token](const base::Context& c) {
                        cfg.Updates->Run(c, token);
                      })};
  // Every way out stops them, updates first, projects last, each waiting for its loop.
  struct stopAll {
    StopFunc* s;
    ~stopAll() {
      for (int i = 3; i >= 0; i--) s[i]();
    }
  } guard{stops};

  if (Status().Phase != PhaseLinked) setStatus({PhaseLinked, name, "", false});

  (void)reportNow_.TryTake();  // the first report goes at once anyway
  std::optional<measure::Specs> specs;
  backoff bo;
  while (!ctx.Done()) {
    measure::Sample sample = cfg.Measurer->Sample(ctx);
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
      if (!interruptibleWait(ctx, d, reportNow_, cfg.Sleep)) return;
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
    if (!interruptibleWait(ctx, reportInterval(ans->Interval), reportNow_, cfg.Sleep)) return;
  }
}

}  // namespace orvane::agent
