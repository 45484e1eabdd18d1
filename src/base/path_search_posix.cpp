/*
 * Tries the folders of PATH from left to right and returns the first match.
 */
#include "base/path_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace orvane::base {

std::optional<std::string> FindOnPath(std::string_view name) {
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "";
  while (true) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    if (!dir.empty() && dir[0] == '/') {
      std::string file = std::string(dir) + (dir.back() == '/' ? "" : "/") + std::string(name);
      struct stat st;
      // stat follows links, so a link to a program counts; S_ISREG keeps out folders, which can
      // pass the X_OK test too.
      if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
        return file;
    }
    // No colon is left, so the entry just tried was the last.
    if (colon == std::string_view::npos) return std::nullopt;
    path.remove_prefix(colon + 1);
  }
}

}  // namespace orvane::base
