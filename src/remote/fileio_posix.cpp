/*
 * Reads a file's size and last change time through stat, joining seconds and nanoseconds into one
 * count since the Unix epoch.
 */
#include <sys/stat.h>

#include <cerrno>

#include "remote/fileio_internal.h"

namespace orvane::remote {

base::Result<fileStat> statFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::OSError("stat " + path, errno);
  return fileStat{int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                  int64_t(st.st_size)};
}

}  // namespace orvane::remote
