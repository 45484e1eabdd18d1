// Shared pieces of the two HTTP client implementations.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/text.h"
#include "base/url.h"

namespace orvane::base::httpdetail {

// Rejects what would let a caller's text change the request's framing.
Error CheckRequest(const HTTPRequest& req);

// Go's form of a failed request: `Post "http://host/path": cause`.
Error RequestError(const HTTPRequest& req, const Error& cause);

// The error of the whole-request time-out.
Error TimeoutError(std::chrono::milliseconds timeout);

}  // namespace orvane::base::httpdetail
