// What both desktops share with the entry.
#pragma once

#include <functional>
#include <string>

#include "main/desktop.h"
#include "main/netwatch.h"
#include "main/session.h"

namespace orvane::main {

// The linking code's text, with OK and Cancel: on OK the page opens, unless it is empty. An error
// of the opener is ignored.
std::string codeText(const std::string& userCode);
void showCode(const std::string& userCode, const std::string& page,
              const std::function<bool(const std::string&)>& ask, const PageOpener& open);

// Passes each return of the network to ui.Wake until the watch goes; none without ui.Wake, or
// when the system will not tell (which is logged).
std::unique_ptr<NetWatch> watchNetwork(const UI& ui);

}  // namespace orvane::main
