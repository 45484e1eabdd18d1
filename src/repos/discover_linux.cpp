// Linux: folder listings from the entry types readdir gives, so files cost no look-up.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/scoped_handle.h"
#include "repos/discover.h"
#include "repos/folder_linux.h"
#include "repos/path.h"

namespace orvane::repos {

std::string pathKey(std::string_view path) { return cleanSlashPath(path); }

void returnFreedMemory() { ::malloc_trim(0); }


base::Result<std::vector<FileInfo>> listForWalk(const std::string& path) {
  base::ScopedFD folder(openFolder(path));
  if (!folder) return base::LastOSError("open " + path);
  DIR* d = ::fdopendir(folder.Get());
  if (!d) return base::LastOSError("open " + path);
  const int dfd = folder.Release();  // closedir closes it
  std::vector<FileInfo> out;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        auto err = base::LastOSError("readdir " + path);
        ::closedir(d);
        return err;
      }
      break;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    FileInfo fi;
    fi.name = n;
    switch (e->d_type) {
      case DT_REG: break;
      case DT_DIR: fi.mode = git::ModeDir; break;
      case DT_LNK: fi.mode = git::ModeSymlink; break;
      default: {
        struct stat st;
        if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        fi.mode = kindOf(st.st_mode);
        fi.size = st.st_size;
        break;
      }
    }
    out.push_back(std::move(fi));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  return out;
}

}  // namespace orvane::repos
