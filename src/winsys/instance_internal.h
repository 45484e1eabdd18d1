// The single instance and the quit request on other object names, so that tests do not meet a
// running agent's objects.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "winsys/instance.h"

namespace orvane::winsys {

base::Result<bool> singleInstance(const std::wstring& mutexName);
base::Result<std::unique_ptr<QuitListener>> waitForQuit(
    const std::wstring& eventName, std::function<void()> onQuit,
    std::function<void(const std::string&)> log = nullptr);

}  // namespace orvane::winsys
