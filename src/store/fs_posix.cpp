/*
 * Gives the store its file operations on top of POSIX calls, with failures returned as values that
 * name the operation and path. A whole-file save can be put together from CreateTemp, Protect,
 * Write, Sync, Close and Replace in that order, with Remove for a temporary file that is given up.
 * Handles are plain descriptors: CreateTemp and OpenWrite hand them to the caller, who must pass
 * each to Close.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "base/scoped_handle.h"
#include "store/fs.h"

namespace orvane::store::fs {

namespace {
base::Error pathError(const char* op, const std::string& path, int code) {
  return base::OSError(std::string(op) + " " + path, code);
}
}  // namespace

std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Trailing slashes go first, so "/a/b/" gives "/a" and not "/a/b". A bare name or an empty path
// gives ".", and "/" gives itself; MkdirAll stops climbing at both.
std::string Parent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto i = path.rfind('/');
  if (i == std::string_view::npos) return ".";
  if (i == 0) return "/";
  return std::string(path.substr(0, i));
}

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

base::Result<std::string> UserConfigDir() {
  std::string xdg = Getenv("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    if (xdg[0] != '/') return base::Error("path in $XDG_CONFIG_HOME is relative");
    return xdg;
  }
  std::string home = Getenv("HOME");
  if (home.empty()) return base::Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return Join(home, ".config");
}

base::Result<std::string> ReadAll(const std::string& path) {
  base::ScopedFD fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return pathError("open", path, errno);
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      // A signal may interrupt the read before any byte arrives; that is no failure, so it is
      // tried again.
      if (errno == EINTR) continue;
      return pathError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Climbs with Parent until a folder exists, then makes the missing ones on the way back, each
// 0700. Folders already there keep their mode.
base::Error MkdirAll(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir, ENOTDIR);
  }
  std::string parent = Parent(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto e = MkdirAll(parent)) return e;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    // Kept now because the stat below may overwrite errno.
    int code = errno;
    // Another process may have made it meanwhile.
    if (code == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir, code);
  }
  return {};
}

base::Result<Temp> CreateTemp(const std::string& dir, std::string_view prefix, std::string_view suffix) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 10000; attempt++) {
    std::string path = Join(dir, std::string(prefix) + std::to_string(rng()) + std::string(suffix));
    // O_EXCL makes a taken name fail with EEXIST, even a symbolic link, so an existing file is
    // never opened here; 0600 applies from the moment of creation.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return Temp{fd, path};
    if (errno != EEXIST) return pathError("open", path, errno);
  }
  return base::Error("open " + Join(dir, std::string(prefix) + "*" + std::string(suffix)) +
                     ": too many files with this name");
}

base::Error Protect(Handle h, const std::string& path) {
  if (::fchmod(static_cast<int>(h), 0600) != 0) {
    int code = errno;
    base::Error e = pathError("chmod", path, code);
    // A file system that does not support this gets its own error kind, so a caller can tell it
    // from other failures.
    if (code == ENOTSUP || code == EOPNOTSUPP) return base::Error(e.Message(), base::ErrorKind::Unavailable, code);
    return e;
  }
  return {};
}

// write may take fewer bytes than asked, so the loop goes on from w.n, which on failure still
// tells how much was written.
Wrote Write(Handle h, std::string_view data, const std::string& path) {
  Wrote w;
  while (w.n < data.size()) {
    ssize_t n = ::write(static_cast<int>(h), data.data() + w.n, data.size() - w.n);
    if (n < 0) {
      if (errno == EINTR) continue;
      w.err = pathError("write", path, errno);
      return w;
    }
    w.n += static_cast<size_t>(n);
  }
  return w;
}

base::Error Sync(Handle h, const std::string& path) {
  if (::fsync(static_cast<int>(h)) != 0) return pathError("sync", path, errno);
  return {};
}

// Closed by hand: a failed close of a file being written is an error the caller must see.
base::Error Close(Handle h, const std::string& path) {
  if (::close(static_cast<int>(h)) != 0) return pathError("close", path, errno);
  return {};
}

base::Error Replace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return base::OSError("rename " + from + " " + to, errno);
  return {};
}

void Remove(const std::string& path) { ::unlink(path.c_str()); }

base::Result<Handle> OpenWrite(const std::string& path, bool empty) {
  // O_APPEND moves each write to the current end, even when another process has added to the file.
  // The 0600 below counts only for a file made here.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND | (empty ? O_TRUNC : 0);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return pathError("open", path, errno);
  return Handle{fd};
}

base::Result<int64_t> Size(Handle h, const std::string& path) {
  struct stat st;
  if (::fstat(static_cast<int>(h), &st) != 0) return pathError("stat", path, errno);
  return static_cast<int64_t>(st.st_size);
}

}  // namespace orvane::store::fs
