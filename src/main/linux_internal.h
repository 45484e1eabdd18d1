// The pieces of the Linux desktop, for its tests.
#pragma once

#include <string>

#include "base/error.h"
#include "main/linux.h"

namespace orvane::main {

// Starts xdg-open with the address as its one argument, without a shell. A failure to start
// it is an error; what the browser does afterwards is not waited for.
base::Error openURL(const std::string& url);

// Holds an exclusive lock on "agent.lock" in the state folder for the life of the process.
enum class lockResult { kTaken, kHeldElsewhere, kFailed };
lockResult singleInstance(const std::string& dir, base::Error& err);

// $XDG_CONFIG_HOME/autostart/orvane-agent.desktop, or under ~/.config; empty without a home.
std::string autostartFile();
// The desktop entry's text for exe.
std::string autostartEntry(const std::string& exe);

}  // namespace orvane::main
