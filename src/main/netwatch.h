// Tells when the network comes back (an interface connects or gains an address), so that the
// agent need not wait for its timers to notice a connection that died meanwhile.
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"

namespace orvane::main {

class NetWatch {
 public:
  virtual ~NetWatch() = default;  // stops watching; no call of onBack runs after it returns
};

// Calls onBack, from a task of the watch's own, each time the network may have come back.
base::Result<std::unique_ptr<NetWatch>> WatchNetwork(std::function<void()> onBack);

}  // namespace orvane::main
