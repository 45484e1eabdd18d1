#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "remote/fileio.h"

namespace orvane::remote {

base::Result<fileStat> statFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::OSError("stat " + path, errno);
  return fileStat{int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, int64_t(st.st_size)};
}

base::Result<std::string> readFile(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::OSError("open " + path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return base::OSError("read " + path, code);
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
    if (out.size() > limit) {
      ::close(fd);
      return tooLargeError(path, limit);
    }
  }
  ::close(fd);
  return out;
}

}  // namespace orvane::remote
