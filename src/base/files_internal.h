// What the platform files of base/files share.
#pragma once

#include <chrono>
#include <thread>

#include "base/files.h"

namespace orvane::base::internal {

inline void replaceWait(const ReplaceOptions& opt, std::chrono::milliseconds d) {
  if (opt.sleep)
    opt.sleep(d);
  else
    std::this_thread::sleep_for(d);
}

// The file's content up to cap bytes: all of a shorter file.
Result<std::string> readUpTo(const std::string& path, size_t cap);

// A decimal number for a temporary file's name.
std::string randomDigits();

}  // namespace orvane::base::internal
