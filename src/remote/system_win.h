// The Windows system actions with the system folder given, so that tests can put their own
// shutdown.exe in place of Windows' one.
#pragma once

#include <memory>
#include <string>

#include "remote/system.h"

namespace orvane::remote {

// An empty folder means the one GetSystemDirectoryW reports.
std::unique_ptr<System> newWinSystem(std::string system32);

}  // namespace orvane::remote
