// What the agent's loops share with each other and with their tests.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "base/context.h"
#include "base/signal.h"
#include "games/tracker.h"
#include "repos/repo.h"

namespace orvane::agent {

// Waits d or until ctx ends; ctx's error when it ended first.
base::Error sleepCtx(const base::Context& ctx, Duration d);

// Sleeps d with `sleep`, cut short by a request on `sig` (which it takes). False once ctx has
// ended. A request raised while nobody waits cuts the next wait short at once.
bool interruptibleWait(const base::Context& ctx, Duration d, base::Signal& sig,
                       const SleepFunc& sleep);

// Without the collaborator (present false) nothing starts and stopping does nothing. Otherwise
// the loop runs on a task of its own under a child of ctx; stopping ends the child and waits.
StopFunc startLoop(const base::Context& ctx, bool present,
                   std::function<void(const base::Context&)> loop);

// The sessions of the list that are no longer open.
size_t countClosed(const std::vector<games::Session>& sessions);

// Bytes one machine_repos_report may carry, counted as the back end counts them.
inline constexpr size_t kReposBudget = 262144;

// The leading projects that fit the budget (2 bytes for the brackets, and per project its JSON
// with a line feed plus 40), and how many were left out.
std::pair<std::vector<repos::Repo>, size_t> fitReport(const std::vector<repos::Repo>& projects);

}  // namespace orvane::agent
