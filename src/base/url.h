// http:// and https:// addresses taken apart, for the HTTP clients and the live channel's
// WebSocket, which upgrades from one.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::base {

struct URLParts {
  bool secure = false;  // https
  std::string host;     // without brackets for IPv6 literals
  int port = 0;         // explicit or the scheme's default
  std::string target;   // path and query, at least "/"; no fragment
};

// Refuses other schemes, user info, an empty host, a port outside 1-65535, and spaces or
// control characters anywhere (they could change a request's framing).
Result<URLParts> ParseURL(std::string_view url);

}  // namespace orvane::base
