#include "base/scoped_handle.h"

#include <io.h>
#include <windows.h>

#include <type_traits>

namespace orvane::base::internal {

static_assert(std::is_same_v<HKEY, HKEY__*>);
static_assert(std::is_same_v<HANDLE, void*>);

// The C runtime's descriptors, for the few portable owners that hold one.
void FDTraits::Free(int v) { _close(v); }
void HandleTraits::Free(void* v) { CloseHandle(v); }
void FindHandleTraits::Free(void* v) { FindClose(v); }
void RegKeyTraits::Free(HKEY__* v) { RegCloseKey(v); }
void LocalMemTraits::Free(void* v) { LocalFree(v); }

}  // namespace orvane::base::internal
