#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "games/watcher.h"

namespace orvane::games {

base::Result<std::vector<uint32_t>> processIDs() {
  DIR* d = ::opendir("/proc");
  if (!d) return base::LastOSError("listing the processes");
  std::vector<uint32_t> ids;
  while (dirent* e = ::readdir(d)) {
    const char* s = e->d_name;
    if (!*s) continue;
    uint64_t v = 0;
    bool digits = true;
    for (const char* c = s; *c && digits; ++c) {
      digits = *c >= '0' && *c <= '9';
      v = v * 10 + uint64_t(*c - '0');
      if (v > UINT32_MAX) digits = false;
    }
    if (digits) ids.push_back(static_cast<uint32_t>(v));
  }
  ::closedir(d);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Another user's process cannot be read without privileges: it stays unrecognised.
std::string processPath(uint32_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  for (size_t size = 4096; size <= 65536; size *= 2) {
    std::string buf(size, '\0');
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
  }
  return {};
}

}  // namespace orvane::games
