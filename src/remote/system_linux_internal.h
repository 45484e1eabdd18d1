// The Linux system actions with the pause before a borrowed key code is given back made
// replaceable, so that a test can read the typed keys while the borrowed mapping still holds.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "remote/system.h"

namespace orvane::remote {

std::unique_ptr<System> newLinuxSystem(std::function<void()> settle,
                                       std::function<void(std::string_view)> log = {});

}  // namespace orvane::remote
