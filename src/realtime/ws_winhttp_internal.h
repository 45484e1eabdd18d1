// How the Windows WebSocket turns WinHTTP's completed receives into messages; apart so that a
// test can hand it every buffer type WinHTTP has.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstddef>
#include <string>

#include "base/error.h"

namespace orvane::realtime::ws {

enum class readStep {
  More,    // a fragment: receive again
  Done,    // the message is whole
  Failed,  // `err` says why; the connection cannot go on
};

// Adds one completed receive of `n` bytes of `type` to `message`, which may grow to `limit`.
readStep takeBuffer(std::string& message, size_t limit, WINHTTP_WEB_SOCKET_BUFFER_TYPE type,
                    const char* data, size_t n, base::Error& err);

}  // namespace orvane::realtime::ws
