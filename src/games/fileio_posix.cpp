#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "games/fileio.h"

namespace orvane::games {

namespace {

struct fd {
  int n = -1;
  ~fd() {
    if (n >= 0) ::close(n);
  }
};

}  // namespace

base::Result<std::string> readFile(std::string_view path, size_t limit) {
  std::string p(path);
  fd f{::open(p.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.n < 0) return base::LastOSError("open " + p);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.n, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::LastOSError("read " + p);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) return base::Error("read " + p + ": larger than " + std::to_string(limit) + " bytes");
  }
  return out;
}

base::Error writeReplacing(std::string_view path, std::string_view bytes) {
  std::string target(path);
  std::string tmp = target + ".tmp";
  fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (f.n < 0) return base::LastOSError("open " + tmp);
  // An older file of that name may carry wider permissions than the mode given at creation.
  if (::fchmod(f.n, 0600) != 0) return base::LastOSError("chmod " + tmp);
  while (!bytes.empty()) {
    ssize_t n = ::write(f.n, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::LastOSError("write " + tmp);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(f.n) != 0) return base::LastOSError("sync " + tmp);
  int c = ::close(f.n);
  f.n = -1;
  if (c != 0) return base::LastOSError("close " + tmp);
  if (std::rename(tmp.c_str(), target.c_str()) != 0) return base::LastOSError("rename " + tmp + " " + target);
  return {};
}

}  // namespace orvane::games
