// The session's own helpers, shared with its tests.
#pragma once

#include <string>

#include "games/watcher.h"
#include "main/session.h"

namespace orvane::main {

// The first "games: " line: what the launchers have installed.
std::string installedLine(const games::Description& d);

}  // namespace orvane::main
