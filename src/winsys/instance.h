// One agent per user session, and the quit request a newer copy sends to the running one.
#pragma once

#include "base/result.h"
#include "base/scoped_handle.h"

namespace orvane::winsys {

// True when this is the only copy; false when another copy in this user session holds the lock.
// The lock is held until the process ends.
base::Result<bool> SingleInstance();

// The event a newer copy signals to ask this one to quit. It resets itself: each wait that it
// ends takes one request. A request made before this copy opened it is kept for the first wait.
base::Result<base::ScopedHandle> QuitEvent();

}  // namespace orvane::winsys
