// The pieces of the Windows desktop, for its tests.
#pragma once

#include <functional>
#include <string>

#include "main/session.h"
#include "main/win.h"

namespace orvane::main {

// Installs the running file and starts the installed copy: true when it was started and this
// process should end. ask is the question before an older build replaces a newer one.
bool installAndHandOver(const session& s, const std::string& ownPath,
                        const std::function<bool(const std::string&)>& ask);
// That question's text.
std::string olderText(const std::string& installed, const std::string& mine);

// The tray's icon: the ICO file carried in the program's resources; empty when missing.
std::string trayIcon();

}  // namespace orvane::main
