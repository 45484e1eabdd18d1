/*
 * Links this PC to the back end: it presents a device code with PairStart, shows the user code
 * from the answer, and polls with the same device code until the answer is "paired". An expired
 * code leads back to PairStart, a failed call is repeated after a growing wait, and one deadline
 * bounds the whole run. Progress goes out through setStatus; the outcome stays in state, which
 * save writes out.
 */
#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "base/text.h"

namespace orvane::agent {

// Ends in one of three ways: linked, given up with PhaseNotLinked, or cut short by ctx, which
// leaves the last status standing.
void Agent::pair(const base::Context& ctx) {
  (void)link.TryTake();  // this run answers a pending request

  if (state.DeviceCode.empty()) {
    auto code = newDeviceCode();
    if (!code) {
      logf("cannot link: {}", code.error().Message());
      setStatus({PhaseNotLinked, "", "", false});
      return;
    }
    // Saved before the back end first sees it, so a restart goes on with the same code.
    state = store::State{*code, false, ""};
    save();
  }
  const std::string deviceCode = state.DeviceCode;

  setStatus({PhaseLinking, "", "", true});
  logf("linking this PC");

  // Taken from the steady clock, so setting the PC's time neither shortens nor extends the run.
  const SteadyTime deadline = cfg.Steady() + kPairTimeout;
  const base::json::Value specs = measure::ToJSON(cfg.Measurer->Specs(ctx));
  std::string userCode;
  bool browserOpened = false;
  bool startNext = true;
  Duration wait{};
  backoff bo;

  for (;;) {
    if (wait > Duration::zero()) {
      if (cfg.Sleep(ctx, wait)) return;
    }
    if (ctx.Done()) return;
    if (!(cfg.Steady() < deadline)) break;

    base::Error failed;
    if (startNext) {
      auto ans = cfg.Server->PairStart(ctx, deviceCode, cfg.Hostname, specs, cfg.Version);
      if (!ans) {
        failed = ans.error();
      } else if (ans->Status != "pending" && ans->Status != "paired") {
        failed = base::Error("machine_pair_start: unexpected status " + base::Quote(ans->Status));
      } else {
        bo.reset();
        // Cleared only by an accepted start, so a failed PairStart is itself the call that is
        // repeated.
        startNext = false;
        if (ans->Status == "paired") {
          wait = Duration::zero();  // the poll that follows learns the name
          continue;
        }
        userCode = ans->UserCode;
        setStatus({PhaseWaitingForCode, "", userCode, true});
        if (!browserOpened) {
          if (auto e = cfg.OpenURL(linkPage(userCode)))
            logf("could not open the browser: {}", e.Message());
          browserOpened = true;
        }
        wait = kPairPollEvery;
        continue;
      }
    } else {
      auto ans = cfg.Server->PairPoll(ctx, deviceCode);
      if (!ans) {
        failed = ans.error();
      } else if (ans->Status == "paired") {
        state = store::State{deviceCode, true, ans->Name};
        save();
        logf("linked as {}", base::Quote(ans->Name));
        setStatus({PhaseLinked, ans->Name, "", false});
        return;
      } else if (ans->Status == "expired") {
        logf("the code expired; asking for a new one");
        startNext = true;
        // Not at once: a back end that answers "paired" to the start and "expired" to the poll
        // would otherwise be called in a tight loop.
        wait = kPairPollEvery;
        bo.reset();
        continue;
      } else if (ans->Status == "pending") {
        // A poll may leave the user code out; the one already shown then stays.
        if (!ans->UserCode.empty()) userCode = ans->UserCode;
        setStatus({PhaseWaitingForCode, "", userCode, true});
        wait = kPairPollEvery;
        bo.reset();
        continue;
      } else {
        failed = base::Error("machine_pair_poll: unexpected status " + base::Quote(ans->Status));
      }
    }

    // A call that failed because ctx ended must not be shown as a lost connection.
    if (ctx.Done()) return;
    Duration d = bo.wait();
    logf("linking: {}; trying again in {}", failed.Message(), base::FormatDuration(d));
    setStatus({PhaseNoConnection, "", userCode, true});
    wait = d;
  }

  logf("nobody typed the code within {}; stopped linking", base::FormatDuration(kPairTimeout));
  setStatus({PhaseNotLinked, "", "", false});
}

}  // namespace orvane::agent
