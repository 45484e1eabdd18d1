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

// "--autostart on|off": writes or removes the XDG autostart entry that starts exe with
// "--background" at sign-in. The exit code when the switch was given, nullopt otherwise.
std::optional<int> autostartCommand(const std::vector<std::string>& args);

}  // namespace orvane::main
