// The client's own helpers, shared with its tests.
#pragma once

#include <string>
#include <string_view>

namespace orvane::api {

// The back end's explanation in a refusal's body: "<code> <message>" or "<message>" with the
// message cut to 200 bytes; empty unless the body is an object with a non-empty "message".
std::string errorMessage(std::string_view body);

}  // namespace orvane::api
