// Linux: no reparse points and no cloud placeholders; symbolic links are "other" like
// Windows' name-surrogate reparse points.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/scoped_handle.h"
#include "repos/folder_linux_internal.h"
#include "repos/fs_internal.h"
#include "repos/path_internal.h"

namespace orvane::repos {

uint32_t kindOf(mode_t m) {
  switch (m & S_IFMT) {
    case S_IFREG:
      return 0;
    case S_IFDIR:
      return git::kModeDir;
    case S_IFLNK:
      return git::kModeSymlink;
    case S_IFIFO:
      return git::kModeNamedPipe;
    case S_IFSOCK:
      return git::kModeSocket;
    case S_IFCHR:
      return git::kModeDevice | git::kModeCharDevice;
    default:
      return git::kModeDevice;
  }
}

int openFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOATIME);
  // Only EPERM leads to the second open; another error, such as ENOENT, stays in errno for the
  // caller.
  if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

namespace {
FileInfo fromStat(const std::string& name, const struct stat& st) {
  FileInfo fi;
  fi.name = name;
  fi.size = st.st_size;
  fi.mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // Only the nine permission bits are kept; set-user-ID and sticky bits do not reach FileInfo.
  fi.mode = (st.st_mode & 0777) | kindOf(st.st_mode);
  return fi;
}

class posixFile : public git::File {
 public:
  posixFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  std::string Name() const override { return name_; }

  base::Result<size_t> Read(void* buf, size_t n) override {
    if (!fd_) return base::Error("read " + name_ + ": file already closed");
    for (;;) {
      // This is a single read call, so fewer than n bytes may come back; 0 means the end of the
      // file. A signal that interrupts it (EINTR) only causes a retry.
      ssize_t r = ::read(fd_.Get(), buf, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) return base::LastOSError("read " + name_);
    }
  }

  // pread leaves the file position alone, so this mixes freely with Read and Seek. The loop
  // gathers partial reads: a count below n means the end of the file, and an error drops what was
  // read so far.
  base::Result<size_t> ReadAt(void* buf, size_t n, int64_t off) override {
    if (!fd_) return base::Error("read " + name_ + ": file already closed");
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pread(fd_.Get(), static_cast<char*>(buf) + done, n - done,
                          static_cast<off_t>(off + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return base::LastOSError("read " + name_);
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    return done;
  }

  base::Result<int64_t> Seek(int64_t off, git::Whence w) override {
    if (!fd_) return base::Error("seek " + name_ + ": file already closed");
    int how = w == git::Whence::Start ? SEEK_SET : w == git::Whence::Current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd_.Get(), static_cast<off_t>(off), how);
    if (r < 0) return base::LastOSError("seek " + name_);
    return static_cast<int64_t>(r);
  }

  // Read-only: closing loses nothing, so it reports nothing.
  base::Error Close() override {
    // An empty fd_ is the closed state that Read, ReadAt and Seek test first.
    fd_.Reset();
    return {};
  }

 private:
  base::ScopedFD fd_;
  std::string name_;
};
}  // namespace

// Having no tag here makes classify answer 0 for symbolic links.
std::optional<uint32_t> reparseTag(const std::string&) { return std::nullopt; }

base::Result<std::unique_ptr<git::File>> openShared(const std::string& path) {
  // O_NONBLOCK: a file swapped for a FIFO between the look-up and the open must not hang us.
  int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // O_NOFOLLOW makes the open fail when the last element of the path is a symbolic link, so one
  // swapped in after the look-up is not read through.
  int fd = ::open(path.c_str(), flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), flags);  // O_NOATIME needs ownership
  if (fd < 0) return base::LastOSError("open " + path);
  struct stat st;
  // The check runs on the open descriptor, so it holds for the very file that will be read,
  // whatever happened to the path since the look-up.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    base::ScopedFD owned(fd);
    return base::Error("open " + path + ": not a regular file");
  }
  return std::unique_ptr<git::File>(std::make_unique<posixFile>(fd, path));
}

base::Result<FileInfo> lstatPath(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return base::LastOSError("lstat " + path);
  return fromStat(baseName(path), st);
}

base::Result<FileInfo> statPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::LastOSError("stat " + path);
  return fromStat(baseName(path), st);
}

// fn may use dfd for calls such as fstatat but must not close or keep it, and name is valid only
// during the call. The type may be DT_UNKNOWN, as some file systems do not fill it in.
base::Error eachEntry(
    const std::string& path,
    const std::function<void(int dfd, const char* name, unsigned char type)>& fn) {
  base::ScopedFD dfd(openFolder(path));
  if (!dfd) return base::LastOSError("open " + path);
  // Until the Release below, dfd still owns the descriptor, so a failed fdopendir does not leak
  // it.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(dfd.Get()), ::closedir);
  if (!d) return base::LastOSError("open " + path);
  dfd.Release();  // closedir closes it now
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, and fn may
    // have changed it in the previous round.
    errno = 0;
    struct dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) return base::LastOSError("readdir " + path);
      return {};
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    fn(::dirfd(d.get()), n, e->d_type);
  }
}

base::Result<std::vector<FileInfo>> listDir(const std::string& path) {
  std::vector<FileInfo> out;
  base::Error err = eachEntry(path, [&](int dfd, const char* name, unsigned char) {
    struct stat st;
    // Looking up relative to dfd stays with the folder that was opened even if path is renamed
    // meanwhile; an entry deleted since readdir is skipped.
    if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) out.push_back(fromStat(name, st));
  });
  if (err) return err;
  std::sort(out.begin(), out.end(),
            [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  return out;
}

base::Result<std::string> readLink(const std::string& path) {
  // readlink cuts a long target without an error, so a completely filled buffer counts as cut off
  // and is doubled: a 300-byte target fills 256, then fits in 512.
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return base::LastOSError("readlink " + path);
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    if (buf.size() >= 65536) return base::Error("readlink " + path + ": target too long");
    buf.resize(buf.size() * 2);
  }
}

}  // namespace orvane::repos
