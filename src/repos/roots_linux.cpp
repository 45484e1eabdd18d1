// Linux: the home folder, then the root of every local disk file system that is mounted.
#include <cstdlib>
#include <string_view>

#include "repos/discover.h"
#include "repos/fs_internal.h"
#include "repos/scanner.h"

namespace orvane::repos {

namespace {
// File systems that hold a disk's files. Network, memory and kernel file systems are not
// searched, like the removable, network and RAM drives of Windows.
bool localDisk(std::string_view type) {
  static const char* const types[] = {"ext2",  "ext3",    "ext4",     "xfs",     "btrfs",
                                      "f2fs",  "jfs",     "reiserfs", "nilfs2",  "bcachefs",
                                      "zfs",   "vfat",    "msdos",    "exfat",   "ntfs",
                                      "ntfs3", "fuseblk", "hfs",      "hfsplus", "overlay"};
  for (const char* t : types) {
    if (type == t) return true;
  }
  return false;
}

// Mount points escape blanks, tabs, line breaks and backslashes as three octal digits.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(
          static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}
}  // namespace

namespace {
// Each mount of a /proc/self/mounts text: its mount point and whether it is a local disk.
template <class F>
void eachMount(std::string_view mounts, F f) {
  while (!mounts.empty()) {
    size_t nl = mounts.find('\n');
    std::string_view line = mounts.substr(0, nl);
    mounts = nl == std::string_view::npos ? std::string_view() : mounts.substr(nl + 1);
    // device, mount point, type, options, ...
    std::string_view fields[3];
    size_t n = 0;
    while (n < 3 && !line.empty()) {
      size_t sp = line.find(' ');
      fields[n++] = line.substr(0, sp);
      line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    }
    if (n < 3) continue;
    f(unescape(fields[1]), localDisk(fields[2]));
  }
}
}  // namespace

std::vector<Root> mountRoots(std::string_view mounts) {
  std::vector<Root> out;
  eachMount(mounts, [&](std::string point, bool local) {
    if (local) out.push_back(Root{std::move(point), 4});
  });
  return out;
}

std::unordered_set<std::string> foreignMountPoints(std::string_view mounts) {
  std::unordered_set<std::string> out;
  eachMount(mounts, [&](std::string point, bool local) {
    if (!local) out.insert(pathKey(point));
  });
  // A local disk mounted over a point that was foreign before is searched after all.
  eachMount(mounts, [&](std::string point, bool local) {
    if (local) out.erase(pathKey(point));
  });
  return out;
}

std::unordered_set<std::string> foreignMounts() {
  auto mounts = readLimited("/proc/self/mounts", 1 << 20);
  if (!mounts.ok()) return {};
  return foreignMountPoints(*mounts);
}

std::vector<Root> DefaultRoots() {
  std::vector<Root> roots;
  if (const char* home = std::getenv("HOME"); home && *home) roots.push_back(Root{home, 6});
  auto mounts = readLimited("/proc/self/mounts", 1 << 20);
  if (!mounts.ok()) return roots;
  for (Root& r : mountRoots(*mounts)) roots.push_back(std::move(r));
  return roots;
}

}  // namespace orvane::repos
