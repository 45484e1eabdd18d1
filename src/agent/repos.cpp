/*
 * Scans for projects over and over and sends the list to the server, cut to a size budget.
 * startRepos sets reposLoop going; each round waits, scans, lets fitReport shorten the list, sends
 * it and takes the next wait from an accepted answer. The loop marks itself as on for as long as
 * it runs, and raising scanNow cuts the wait between rounds short.
 */
#include "agent/agent_internal.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "base/json.h"
#include "base/text.h"
#include "repos/discover.h"

namespace orvane::agent {

namespace {
constexpr Duration kReposFirst = 15s;
constexpr Duration kReposGap = 20s;
}  // namespace

// Keeps the leading projects that fit and returns how many were left out. Each adds its dumped
// length plus 41 to a total that starts at 2: three of 100 characters give 143, 284 and 425, so a
// budget of 300 would keep two and leave out one. The cut is at the first that does not fit, even
// if a later one is smaller.
std::pair<std::vector<repos::Repo>, size_t> fitReport(const std::vector<repos::Repo>& projects) {
  size_t total = 2;
  for (size_t i = 0; i < projects.size(); ++i) {
    total += base::json::Dump(repos::ToJSON(projects[i])).size() + 1 + 40;
    if (total > kReposBudget) {
      return {std::vector<repos::Repo>(projects.begin(),
                                       projects.begin() + static_cast<std::ptrdiff_t>(i)),
              projects.size() - i};
    }
  }
  return {projects, 0};
}

StopFunc Agent::startRepos(const base::Context& ctx, const std::string& token) {
  return startLoop(ctx, cfg.Repos != nullptr, [this, token](const base::Context& c) {
    guarded(c, "projects: ", reposSleep, [&] { reposLoop(c, token); });
  });
}

void Agent::reposLoop(const base::Context& ctx, const std::string& token) {
  setReposOn(true);
  struct TurnOff {
    Agent* a;
    ~TurnOff() { a->setReposOn(false); }
  } guard{this};
  (void)scanNow.TryTake();  // a request from before the loop ran is not remembered

  Duration wait = kReposFirst;
  std::optional<SteadyTime> lastSent;
  while (interruptibleWait(ctx, wait, scanNow, reposSleep)) {
    // Last to go: the round's list, report and answer are freed by then, and the loop idles.
    struct trim {
      ~trim() { repos::returnFreedMemory(); }
    } trimAfter;
    SteadyTime start = cfg.Steady();
    auto found = cfg.Repos->Scan(ctx);
    // Stands for every outcome except an accepted report, which replaces it below.
    wait = kReposDefault;
    if (ctx.Done()) return;
    std::string took =
        base::FormatDuration(std::chrono::round<std::chrono::milliseconds>(cfg.Steady() - start));
    if (!found) {
      logf("projects: looking failed after {}: {}; next look in {}", took, found.error().Message(),
           base::FormatDuration(wait));
      continue;
    }
    auto [list, leftOut] = fitReport(*found);
    if (lastSent) {
      auto since = cfg.Steady() - *lastSent;
      // A scan that ends 5 s after the last send is held back 15 s more; a new request does not
      // shorten this pause.
      if (since < kReposGap) {
        (void)reposSleep(ctx, kReposGap - since);
        if (ctx.Done()) return;
      }
    }
    base::json::Value payload = base::json::Value::array();
    for (const auto& r : list) payload.push_back(repos::ToJSON(r));
    auto answer = cfg.Server->ReposReport(ctx, token, payload);
    if (ctx.Done()) return;
    SteadyTime sent = cfg.Steady();

    base::Error err;
    if (!answer) {
      err = answer.error();
    } else if (answer->Status != "ok" && answer->Status != "unknown") {
      err = base::Error("machine_repos_report: unexpected status " + base::Quote(answer->Status));
    }
    std::string suffix =
        leftOut > 0 ? fmt::format(" ({} left out to fit Orvane's size limit)", leftOut) : "";
    if (err) {
      logf("projects: {} found in {}{}; sending failed: {}; next look in {}", found->size(), took,
           suffix, err.Message(), base::FormatDuration(wait));
    } else if (answer->Status == "unknown") {
      logf("projects: {} found in {}{}; Orvane no longer knows this PC", found->size(), took,
           suffix);
    } else {
      wait = reposInterval(answer->Interval);
      logf("projects: {} found in {}{}; sent; next look in {}", found->size(), took, suffix,
           base::FormatDuration(wait));
    }
    // Failed sends count too, so they are spaced by kReposGap as well.
    lastSent = sent;
  }
}

}  // namespace orvane::agent
