// The Linux desktop: no tray and no boxes. The program runs until a stop signal, shows the user
// code on standard error while linking, and can be started at sign-in through XDG autostart.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "main/desktop.h"

namespace orvane::main {

// Blocks the stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) for the whole process, so it must
// be made before any other thread starts.
std::unique_ptr<Desktop> NewLinuxDesktop();

// Starts xdg-open with the address as its one argument, without a shell. A failure to start
// it is an error; what the browser does afterwards is not waited for.
base::Error openURL(const std::string& url);

// Holds an exclusive lock on "agent.lock" in the state folder for the life of the process.
enum class lockResult { taken, heldElsewhere, failed };
lockResult singleInstance(const std::string& dir, base::Error& err);

// "--autostart on|off": writes or removes the XDG autostart entry that starts exe with
// "--background" at sign-in. The exit code when the switch was given, nullopt otherwise.
std::optional<int> autostartCommand(const std::vector<std::string>& args);
// $XDG_CONFIG_HOME/autostart/orvane-agent.desktop, or under ~/.config; empty without a home.
std::string autostartFile();
// The desktop entry's text for exe.
std::string autostartEntry(const std::string& exe);

}  // namespace orvane::main
