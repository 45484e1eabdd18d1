// The log with another maximum, for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "store/logfile.h"

namespace orvane::store {

base::Result<std::unique_ptr<LogFile>> openLog(const std::string& path, int64_t max);

}  // namespace orvane::store
