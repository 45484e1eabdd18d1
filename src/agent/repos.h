// The projects loop's report budget.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "repos/repo.h"

namespace orvane::agent {

// Bytes one machine_repos_report may carry, counted as the back end counts them.
inline constexpr size_t reposBudget = 262144;

// The leading projects that fit the budget (2 bytes for the brackets, and per project its JSON
// with a line feed plus 40), and how many were left out.
std::pair<std::vector<repos::Repo>, size_t> fitReport(const std::vector<repos::Repo>& projects);

}  // namespace orvane::agent
