// Linux: the count's folder listings come straight from getdents64, with one fstatat per
// entry relative to the open folder; sub-folders need no look-up at all, as their entry type
// says everything isRealDir asks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/scoped_handle.h"
#include "repos/dirty.h"
#include "repos/folder_linux.h"

namespace orvane::repos {


base::Error listForCount(const std::string& path, std::vector<listed>& out, std::string& names) {
  base::ScopedFD fd(openFolder(path));
  if (!fd) return base::LastOSError("open " + path);
  alignas(8) char buf[32 * 1024];
  base::Error err;
  for (;;) {
    ssize_t n = ::getdents64(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = base::LastOSError("readdir " + path);
      break;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      listed e;
      if (d->d_type == DT_DIR) {
        e.info.mode = git::ModeDir;
      } else {
        // Only what the count compares: asking for less spares the file system some work.
        struct statx sx;
        if (::statx(fd.Get(), name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME,
                    &sx) != 0)
          continue;
        e.info.size = static_cast<int64_t>(sx.stx_size);
        e.info.mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(sx.stx_mtime.tv_sec) + std::chrono::nanoseconds(sx.stx_mtime.tv_nsec)));
        e.info.mode = kindOf(sx.stx_mode) | (sx.stx_mode & 0777);
      }
      size_t len = std::strlen(name);
      e.nameAt = static_cast<uint32_t>(names.size());
      e.nameLen = static_cast<uint32_t>(len);
      names.append(name, len);
      out.push_back(std::move(e));
    }
  }
  fd.Reset();
  if (err) return err;
  std::string_view all = names;
  std::sort(out.begin(), out.end(), [all](const listed& a, const listed& b) {
    return all.substr(a.nameAt, a.nameLen) < all.substr(b.nameAt, b.nameLen);
  });
  return {};
}

}  // namespace orvane::repos
