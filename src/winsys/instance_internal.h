// The single instance and the quit request on other object names, so that tests do not meet a
// running agent's objects.
#pragma once

#include <string>

#include "base/result.h"
#include "winsys/instance.h"

namespace orvane::winsys {

base::Result<bool> singleInstance(const std::wstring& mutexName);
base::Result<base::ScopedHandle> quitEvent(const std::wstring& eventName);

}  // namespace orvane::winsys
