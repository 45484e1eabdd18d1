/*
 * Reads and replaces whole files with plain POSIX calls. Each failure is returned with the step
 * and the file name.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/scoped_handle.h"
#include "games/fileio.h"

namespace orvane::games {

base::Result<std::string> readFile(std::string_view path, size_t limit) {
  std::string p(path);
  base::ScopedFD f(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return base::LastOSError("open " + p);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.Get(), buf, sizeof buf);
    if (n < 0) {
      // A signal that arrives before any data was read is no failure, so the read is repeated.
      if (errno == EINTR) continue;
      return base::LastOSError("read " + p);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Exactly `limit` bytes still pass: with a limit of 10, a file of 11 is refused.
    if (out.size() > limit) return base::Error("read " + p + ": larger than " + std::to_string(limit) + " bytes");
  }
  return out;
}

base::Error writeReplacing(std::string_view path, std::string_view bytes) {
  std::string target(path);
  std::string tmp = target + ".tmp";
  base::ScopedFD f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!f) return base::LastOSError("open " + tmp);
  // An older file of that name may carry wider permissions than the mode given at creation.
  if (::fchmod(f.Get(), 0600) != 0) return base::LastOSError("chmod " + tmp);
  while (!bytes.empty()) {
    ssize_t n = ::write(f.Get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::LastOSError("write " + tmp);
    }
    // write may take fewer bytes than offered; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (::fsync(f.Get()) != 0) return base::LastOSError("sync " + tmp);
  // Closed by hand: a failed close of the file being written must fail the save.
  if (::close(f.Release()) != 0) return base::LastOSError("close " + tmp);
  // rename swaps the name in one step, so a reader sees the old file or the new one.
  if (std::rename(tmp.c_str(), target.c_str()) != 0) return base::LastOSError("rename " + tmp + " " + target);
  return {};
}

}  // namespace orvane::games
