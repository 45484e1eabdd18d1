// Insides of the WinHTTP client, for http_win.cpp, its tests and the live channel's WebSocket.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include "base/error.h"

namespace orvane::base::winhttp {

// The WinHTTP calls that set a session or a request up. Tests put failing ones in place to see
// that every failure is handled.
struct Calls {
  decltype(&WinHttpOpen) open = WinHttpOpen;
  decltype(&WinHttpSetOption) setOption = WinHttpSetOption;
  decltype(&WinHttpSetStatusCallback) setCallback = WinHttpSetStatusCallback;
  decltype(&WinHttpSetTimeouts) setTimeouts = WinHttpSetTimeouts;
};
Calls& calls();

// The events a request's status callback asks for.
constexpr DWORD kCallbackFlags = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                 WINHTTP_CALLBACK_FLAG_HANDLES |
                                 WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;

// Opens the asynchronous session. The proxy is Windows' own choice for the user (the per-user
// setting, a PAC script or auto-detection); before Windows 8.1, which does not know that access
// type, the machine-wide setting. Null with the last error set when both fail.
HINTERNET openSession(const Calls& c);

// The text for a WinHTTP or Winsock error code (Wine reports Winsock codes where Windows
// reports WinHTTP's own); null for a code without one.
const char* codeText(DWORD code);

// The error for the WINHTTP_CALLBACK_STATUS_FLAG_* bits of a TLS failure; empty when none is
// set. The most telling reason wins when several are.
Error secureFailure(DWORD flags);

}  // namespace orvane::base::winhttp
