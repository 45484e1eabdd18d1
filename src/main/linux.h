// The Linux forms of the desktop pieces the entry needs: opening a page and one copy per user.
#pragma once

#include <string>

#include "base/error.h"

namespace orvane::main {

// Starts xdg-open with the address as its one argument, without a shell. A failure to start
// it is an error; what the browser does afterwards is not waited for.
base::Error openURL(const std::string& url);

// Holds an exclusive lock on "agent.lock" in the state folder for the life of the process.
enum class lockResult { taken, heldElsewhere, failed };
lockResult singleInstance(const std::string& dir, base::Error& err);

}  // namespace orvane::main
