// The platform's side of the watcher, open to its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvane::games {

// The system's process list: the ids of all processes, and the executable of one process
// (empty when it cannot be opened or read with the rights of a process without elevation).
base::Result<std::vector<uint32_t>> processIDs();
std::string processPath(uint32_t pid);
// When the process started, in the system's own units; 0 when it cannot be read. An id can be
// reused once its process has ended, its start time tells the new process from the old.
uint64_t processStart(uint32_t pid);

}  // namespace orvane::games
