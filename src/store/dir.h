// Where the agent keeps its files.
#pragma once

#include <string>

#include "base/result.h"

namespace orvane::store {

// The state folder: "ORVANE_AGENT_HOME" as given, else "LOCALAPPDATA" joined with
// "OrvaneAgent", else the per-user configuration folder joined with "OrvaneAgent". Does not
// create it.
base::Result<std::string> Dir();

}  // namespace orvane::store
