// The platform half of Dir.
#pragma once

#include <string>

#include "base/result.h"

namespace orvane::store {

// The per-user configuration folder: APPDATA on Windows, XDG_CONFIG_HOME or ~/.config here.
base::Result<std::string> userConfigDir();

}  // namespace orvane::store
