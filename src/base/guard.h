// Work run on a task of its own, where an exception would end the program.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvane::base {

// Runs fn; what it throws goes no further and is logged as "<what> failed: <why>" when log is
// set. What log itself throws is dropped too: there is nobody left to tell.
void RunGuarded(std::string_view what, const std::function<void()>& fn,
                const std::function<void(const std::string&)>& log);

}  // namespace orvane::base
