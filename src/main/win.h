// The Windows desktop: the tray on the main thread, message boxes, and the installation and
// hand-over that make one installed copy run per user.
#pragma once

#include <memory>
#include <string>

#include "main/desktop.h"
#include "main/session.h"

namespace orvane::main {

std::unique_ptr<Desktop> NewWindowsDesktop();

// The linking code in an OK/Cancel box; OK opens the page in the browser.
void ShowCode(const std::string& userCode, const std::string& page);

// Installs the running file and starts the installed copy: true when it was started and this
// process should end.
bool installAndHandOver(const session& s, const std::string& ownPath);

// The tray's icon: the ICO file carried in the program's resources; empty when missing.
std::string trayIcon();

}  // namespace orvane::main
