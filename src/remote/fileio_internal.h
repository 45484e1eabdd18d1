// The one file operation the settings file needs beyond base/files.h: the change stamp's time
// to the nanosecond.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace orvane::remote {

struct fileStat {
  int64_t mtimeNanos = 0;  // since the Unix epoch
  int64_t size = 0;
};

// A missing file fails with kind NotFound.
base::Result<fileStat> statFile(const std::string& path);

}  // namespace orvane::remote
