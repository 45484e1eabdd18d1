// Linux: the count's folder listings come straight from getdents64 and keep the folder open,
// so that sub-folders are opened and tracked files looked up relative to it: the kernel then
// resolves one name, not the whole path again. Entry types come from the listing; only a
// tracked file, or an entry of a file system that gives no type, costs a statx.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/scoped_handle.h"
#include "repos/dirty_internal.h"
#include "repos/folder_linux_internal.h"

namespace orvane::repos {

namespace {
// What compare needs (size and time) and what tells a folder, a link or a file apart.
constexpr unsigned kCompareMask = STATX_TYPE | STATX_SIZE | STATX_MTIME;

bool statEntry(int dfd, const char* name, FileInfo& info) {
  struct statx sx;
  if (::statx(dfd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kCompareMask, &sx) != 0)
    return false;
  info.size = static_cast<int64_t>(sx.stx_size);
  info.mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(sx.stx_mtime.tv_sec) +
          std::chrono::nanoseconds(sx.stx_mtime.tv_nsec)));
  info.mode = kindOf(sx.stx_mode) | (sx.stx_mode & 0777);
  return true;
}

// O_NOFOLLOW: an entry listed as a folder and swapped for a link since is not followed.
int openSub(int parent, const char* name) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent, name, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::openat(parent, name, flags);  // O_NOATIME needs ownership
  return fd;
}
}  // namespace

base::Error countFolder::open(const std::string& path) {
  path_ = path;
  fd_.Reset(openFolder(path));
  if (!fd_) return base::LastOSError("open " + path);
  return {};
}

base::Error countFolder::open(const countFolder& parent, const char* name,
                              const std::string& path) {
  path_ = path;
  fd_.Reset(openSub(parent.fd_.Get(), name));
  if (!fd_) return base::LastOSError("open " + path);
  return {};
}

base::Error countFolder::list(std::vector<listed>& out, std::string& names) const {
  alignas(8) char buf[32 * 1024];
  for (;;) {
    ssize_t n = ::getdents64(fd_.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::LastOSError("readdir " + path_);
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      listed e;
      if (d->d_type == DT_UNKNOWN) {
        if (!statEntry(fd_.Get(), name, e.info)) continue;
        e.full = true;
      } else {
        e.info.mode = kindOf(DTTOIF(d->d_type));
      }
      size_t len = std::strlen(name);
      e.nameAt = static_cast<uint32_t>(names.size());
      e.nameLen = static_cast<uint32_t>(len);
      names.append(name, len + 1);
      out.push_back(std::move(e));
    }
  }
  return {};
}

bool countFolder::complete(listed& e, const char* name) const {
  if (!statEntry(fd_.Get(), name, e.info)) return false;
  e.full = true;
  return true;
}

}  // namespace orvane::repos
