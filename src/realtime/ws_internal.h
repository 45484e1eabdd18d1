// What both WebSocket implementations share.
#pragma once

#include <string>

#include "base/url.h"
#include "base/result.h"

namespace orvane::realtime::ws {

// A ws:// or wss:// address read as the http:// or https:// address it upgrades from.
base::Result<base::URLParts> parseAddress(const std::string& url);

}  // namespace orvane::realtime::ws
