#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "games/processes_internal.h"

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
    // A copy of its own size: the watcher keeps one path per process, and the buffer's page
    // would stay with each.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
  }
  return {};
}

// The 22nd field of /proc/<pid>/stat, in clock ticks after boot. The name field before it is in
// parentheses and may hold anything, a line feed or a ')' included (PR_SET_NAME), so the whole
// file is read and counting starts after its last ')'.
uint64_t processStart(uint32_t pid) {
  // The name is at most 15 bytes and the 50-odd numbers after it fit easily.
  auto head = base::ReadFileHead("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!head) return 0;
  const std::string& text = *head;
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string f;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> f)) return 0;
  }
  uint64_t v = 0;
  for (char c : f) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + uint64_t(c - '0');
  }
  return v;
}

}  // namespace orvane::games
