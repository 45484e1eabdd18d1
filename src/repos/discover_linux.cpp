// Linux: folder listings from the entry types readdir gives, so files cost no look-up.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>

#include "repos/discover.h"
#include "repos/folder_linux_internal.h"
#include "repos/path_internal.h"

namespace orvane::repos {

std::string pathKey(std::string_view path) { return cleanSlashPath(path); }

void returnFreedMemory() { ::malloc_trim(0); }

base::Result<std::vector<FileInfo>> listForWalk(const std::string& path) {
  std::vector<FileInfo> out;
  // The callback gets the open folder's descriptor, which lets the look-up below use the bare
  // name.
  base::Error err = eachEntry(path, [&](int dfd, const char* n, unsigned char type) {
    FileInfo fi;
    fi.name = n;
    switch (type) {
      case DT_REG:
        break;
      case DT_DIR:
        fi.mode = git::kModeDir;
        break;
      case DT_LNK:
        fi.mode = git::kModeSymlink;
        break;
      // Types other than file, folder and link land here, including DT_UNKNOWN from file systems
      // that report none. An entry whose look-up fails, such as one just deleted, is left out.
      default: {
        struct stat st;
        if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        fi.mode = kindOf(st.st_mode);
        fi.size = st.st_size;
        break;
      }
    }
    out.push_back(std::move(fi));
  });
  if (err) return err;
  // readdir promises no order; sorting makes the walk repeatable and decides which folders are
  // reached before the bound.
  std::sort(out.begin(), out.end(),
            [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  return out;
}

}  // namespace orvane::repos
