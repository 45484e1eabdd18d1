// The pieces of the Windows desktop, for its tests.
#pragma once

#include <string>

#include "main/session.h"
#include "main/win.h"

namespace orvane::main {

// Installs the running file and starts the installed copy: true when it was started and this
// process should end.
bool installAndHandOver(const session& s, const std::string& ownPath);

// The tray's icon: the ICO file carried in the program's resources; empty when missing.
std::string trayIcon();

}  // namespace orvane::main
