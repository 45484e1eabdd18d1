// File access for the game tracker: bounded reads of the launchers' files and the replacing write
// of the agent's own sessions file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::games {

// Paths are UTF-8 inside the program; std::filesystem would read a narrow string in the ANSI
// code page on Windows.
std::filesystem::path toPath(std::string_view utf8);
std::string fromPath(const std::filesystem::path& p);

// The file's content when it holds at most `limit` bytes. A missing file is an error of kind
// NotFound; a longer one is an error too and is never read past limit + 1 bytes. Files are opened
// with full sharing so that a launcher writing them is never disturbed.
base::Result<std::string> readFile(std::string_view path, size_t limit);

// Writes `bytes` to path + ".tmp" (created or truncated, readable and writable by the owner
// only), flushes it and renames it over `path`.
base::Error writeReplacing(std::string_view path, std::string_view bytes);

// One entry of a folder listing.
struct dirEntry {
  std::string name;
  bool dir = false;
  bool sizeKnown = false;
  uintmax_t size = 0;
};

// The entries of a folder sorted by name (byte-wise); an error when it cannot be listed.
base::Result<std::vector<dirEntry>> listDir(std::string_view path);

}  // namespace orvane::games
