#include "base/scoped_handle.h"

#include <winsock2.h>
// After the socket header.
#include <io.h>
#include <windows.h>
#include <winhttp.h>

#include <type_traits>

namespace orvane::base::internal {

static_assert(std::is_same_v<HKEY, HKEY__*>);
static_assert(std::is_same_v<HANDLE, void*>);
static_assert(std::is_same_v<HINTERNET, InternetTraits::Value>);
static_assert(std::is_same_v<SOCKET, SocketTraits::Value> && INVALID_SOCKET == SOCKET(-1));

// The C runtime's descriptors, for the few portable owners that hold one.
void FDTraits::Free(int v) { _close(v); }
void HandleTraits::Free(void* v) { CloseHandle(v); }
void FindHandleTraits::Free(void* v) { FindClose(v); }
void SocketTraits::Free(std::uintptr_t v) { closesocket(v); }
void RegKeyTraits::Free(HKEY__* v) { RegCloseKey(v); }
void InternetTraits::Free(void* v) { WinHttpCloseHandle(v); }
void LocalMemTraits::Free(void* v) { LocalFree(v); }

}  // namespace orvane::base::internal
