#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "games/steam.h"

namespace orvane::games {

// Steam on Linux keeps its folder at ~/.steam/steam (usually a link) or ~/.local/share/Steam.
// The folder is resolved so that its key matches the paths of running programs, which the
// system reports resolved too.
std::vector<std::string> steamLibraries() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  for (const char* rel : {".steam/steam", ".local/share/Steam"}) {
    auto p = base::NativePath(home) / rel;
    std::error_code ec;
    if (!std::filesystem::is_directory(p, ec)) continue;
    auto real = std::filesystem::canonical(p, ec);
    return Libraries(base::PathUTF8(ec ? p : real));
  }
  return {};
}

// The Epic Games Launcher does not exist on Linux.
std::string epicManifestsDir() { return {}; }

}  // namespace orvane::games
