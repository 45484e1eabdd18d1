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

}  // namespace orvane::main
