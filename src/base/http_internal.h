// Shared pieces of the two HTTP client implementations.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/http.h"

namespace orvane::base::httpdetail {

struct URLParts {
  bool secure = false;  // https
  std::string host;     // without brackets for IPv6 literals
  int port = 0;         // explicit or the scheme's default
  std::string target;   // path and query, at least "/"; no fragment
};

Result<URLParts> ParseURL(std::string_view url);

// Rejects what would let a caller's text change the request's framing.
Error CheckRequest(const HTTPRequest& req);

// Go's form of a failed request: `Post "http://host/path": cause`.
Error RequestError(const HTTPRequest& req, const Error& cause);

// The error of the whole-request time-out.
Error TimeoutError(std::chrono::milliseconds timeout);

// The text with its first letter in lower case, and trailing white space or dots removed.
std::string LowerFirst(std::string_view s);

}  // namespace orvane::base::httpdetail
