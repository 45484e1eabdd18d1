// Shared by the projects, games and remote commands loops.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace orvane::agent {

// Blocks until ctx ends.
inline void untilDone(const base::Context& ctx) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lk(m);
  base::WaitFor(ctx, lk, cv, [] { return false; });
}

}  // namespace orvane::agent
