// What the platform files of base/files share.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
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

// Writes all of data to File's native handle (a descriptor or a HANDLE), counting what got out.
Error writeNative(intptr_t h, std::string_view data, const std::string& path, size_t& done);

}  // namespace orvane::base::internal
