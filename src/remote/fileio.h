// The few file operations the settings file needs. Kept apart so they can move onto a shared
// file layer without touching the settings logic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::remote {

struct fileStat {
  int64_t mtimeNanos = 0;  // since the Unix epoch
  int64_t size = 0;
};

// A missing file fails with kind NotFound.
base::Result<fileStat> statFile(const std::string& path);
// The whole file when it holds at most `limit` bytes; never reads past limit + 1 bytes. A longer
// file fails with tooLargeError.
base::Result<std::string> readFile(const std::string& path, size_t limit);
// Writes data to path + ".tmp" (owner only, replacing any such file), flushes it and renames it
// over path, making the folder (owner only) first. The ".tmp" file never outlives a failure.
base::Error writeReplacing(const std::string& path, std::string_view data);

// readFile's refusal of a file for its size, and the test for it.
base::Error tooLargeError(const std::string& path, size_t limit);
bool isTooLarge(const base::Error& e);

}  // namespace orvane::remote
