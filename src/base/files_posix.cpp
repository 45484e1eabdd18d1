/*
 * Does the file work with Linux system calls. Descriptors are held by ScopedFD while a function
 * works with them, and OpenAppend hands its own over to a File. Failures become "<op> <path>:
 * <system message>" through pathError, which takes errno as an argument so that it is read before
 * later calls can change it. The replacing write is the longest path: open a temporary file,
 * protect, write, sync, close, rename, in that order.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/files.h"
#include "base/files_internal.h"
#include "base/scoped_handle.h"

namespace orvane::base {

namespace {

// The code and kind sit in the cause and the path in the link around it, which is the shape
// WrapPath takes apart.
Error pathError(const char* op, const std::string& path, int code) {
  return OSError(std::string(op) + " " + path, code);
}

bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// fchmod, with a file system that has no modes told apart.
Error chmodFD(int fd, const std::string& path, mode_t mode) {
  if (::fchmod(fd, mode) == 0) return {};
  // Saved at once, since building the texts below may change errno.
  int code = errno;
  if (code == ENOTSUP || code == EOPNOTSUPP)
    return Error("chmod " + path + ": " + SystemMessage(code), ErrorKind::Unavailable, code);
  return pathError("chmod", path, code);
}

// Leaves in done the number of bytes written, on failure too. A write may take fewer bytes than
// offered, so each round goes on from where the last one stopped.
Error writeAll(int fd, std::string_view data, const std::string& path, size_t& done) {
  done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // A signal came before any byte was written; the same piece is tried again.
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

std::filesystem::path NativePath(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string PathUTF8(const std::filesystem::path& p) { return p.native(); }

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Reads until the end or until cap bytes are in. O_NONBLOCK: a FIFO put in a file's place must
// not hold the reader forever.
Result<std::string> internal::readUpTo(const std::string& path, size_t cap) {
  ScopedFD fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return pathError("open", path, errno);
  std::string out;
  char buf[65536];
  while (out.size() < cap) {
    // Never asks for more than is still wanted: with a cap of 100000 the first read may bring
    // 65536 bytes and the next at most 34464.
    ssize_t n = ::read(fd.Get(), buf, std::min(sizeof buf, cap - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("read", path, errno);
    }
    // The end of the file, and also what a FIFO without a writer gives at once.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Works from the outermost missing folder inwards, by calling itself for the parent first. A
// folder that already exists is accepted as it is, without touching its mode, so ownerOnly affects
// only the folders made here.
Error MkdirAll(const std::string& dir, bool ownerOnly) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir, ENOTDIR);
  }
  std::string parent = ParentPath(dir);
  // The places where climbing has to end: the root, the current folder, or a path that is its own
  // parent.
  if (parent != dir && parent != "." && parent != "/") {
    if (auto e = MkdirAll(parent, ownerOnly)) return e;
  }
  mode_t mode = ownerOnly ? 0700 : 0777;
  if (::mkdir(dir.c_str(), mode) != 0) {
    int code = errno;
    // Another process may have made it meanwhile.
    if (code == EEXIST && isDir(dir)) return {};
    return pathError("mkdir", dir, code);
  }
  if (ownerOnly)
    ::chmod(dir.c_str(), 0700);  // mkdir's mode is already no wider; this undoes a stricter umask
  return {};
}

Error RemoveFile(const std::string& path) {
  // ENOENT means the wanted state is already there.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return pathError("remove", path, errno);
  return {};
}

Error ProtectFile(const std::string& path) {
  // O_NOFOLLOW makes a symbolic link fail here, so the rights of the file it points to stay as
  // they are. Changing them through the descriptor then acts on the very file that was opened.
  ScopedFD fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return pathError("open", path, errno);
  return chmodFD(fd.Get(), path, 0600);
}

ReplaceResult WriteFileReplacing(const std::string& path, std::string_view data,
                                 const ReplaceOptions& opt) {
  ReplaceResult r;
  const mode_t mode = opt.ownerOnly ? 0600 : 0666;
  std::string dir = ParentPath(path);
  ScopedFD fd;
  if (opt.tempPrefix.empty() && opt.tempSuffix.empty()) {
    r.temp = path + ".tmp";
    // O_TRUNC empties a leftover of the same name, and O_NOFOLLOW refuses a link, which would send
    // the data elsewhere.
    fd.Reset(::open(r.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd) {
      r.err = pathError("open", r.temp, errno);
      r.step = ReplaceStep::CreateTemp;
      return r;
    }
  } else {
    // O_EXCL makes open fail with EEXIST when the name is taken, and only then is another number
    // drawn. Any other error would come back each time, so it ends the search at once.
    for (int attempt = 0; attempt < 10000 && !fd; attempt++) {
      r.temp = JoinPath(dir, opt.tempPrefix + internal::randomDigits() + opt.tempSuffix);
      fd.Reset(::open(r.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      if (!fd && errno != EEXIST) {
        r.err = pathError("open", r.temp, errno);
        r.step = ReplaceStep::CreateTemp;
        return r;
      }
    }
    if (!fd) {
      r.err = Error("open " + JoinPath(dir, opt.tempPrefix + "*" + opt.tempSuffix) +
                    ": too many files with this name");
      r.step = ReplaceStep::CreateTemp;
      return r;
    }
  }
  // Removes the temporary file on every return below until the rename has succeeded. It must come
  // after the opening, or a failed open could delete a file that this call did not create.
  struct removeUnlessRenamed {
    const std::string& p;
    bool renamed = false;
    ~removeUnlessRenamed() {
      if (!renamed) ::unlink(p.c_str());
    }
  } cleanup{r.temp};

  // Returns a copy of r. r.temp itself must keep its text, because cleanup refers to it and
  // unlinks that name afterwards.
  auto fail = [&](ReplaceStep step, Error e) {
    r.step = step;
    r.err = std::move(e);
    return r;
  };
  // A fixed name may belong to an older file with wider rights than the mode given to open.
  if (opt.ownerOnly) {
    if (auto e = chmodFD(fd.Get(), r.temp, 0600); e && !e.Is(ErrorKind::Unavailable))
      return fail(ReplaceStep::Protect, e);
  }
  size_t done = 0;
  if (auto e = writeAll(fd.Get(), data, r.temp, done)) return fail(ReplaceStep::Write, e);
  // On stable storage before the rename, so a crash cannot leave an empty file behind.
  if (::fsync(fd.Get()) != 0) return fail(ReplaceStep::Write, pathError("sync", r.temp, errno));
  // Release gives up ownership first, so the descriptor is not closed a second time by fd. Closing
  // by hand lets a late write error stop the rename.
  if (::close(fd.Release()) != 0)
    return fail(ReplaceStep::Close, pathError("close", r.temp, errno));
  if (::rename(r.temp.c_str(), path.c_str()) != 0)
    return fail(ReplaceStep::Replace, OSError("rename " + r.temp + " " + path, errno));
  // The temporary name is gone now; another writer may already be using it again, so it must not
  // be unlinked.
  cleanup.renamed = true;
  return r;
}

Result<File> OpenAppend(const std::string& path, bool empty, bool ownerOnly) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND | (empty ? O_TRUNC : 0);
  // The mode counts only when open creates the file, and the umask still narrows it; an existing
  // file keeps its rights.
  int fd = ::open(path.c_str(), flags, ownerOnly ? 0600 : 0666);
  if (fd < 0) return pathError("open", path, errno);
  return File(fd, path);
}

Error internal::writeNative(intptr_t h, std::string_view data, const std::string& path,
                            size_t& done) {
  return writeAll(static_cast<int>(h), data, path, done);
}

Result<int64_t> File::Size() const {
  struct stat st;
  if (::fstat(static_cast<int>(h_), &st) != 0) return pathError("stat", path_, errno);
  return static_cast<int64_t>(st.st_size);
}

Error File::Sync() {
  if (::fsync(static_cast<int>(h_)) != 0) return pathError("sync", path_, errno);
  return {};
}

Error File::Close() {
  if (!IsOpen()) return Error("invalid argument");
  // Marked closed before the call, so a failed close is not repeated on a number the system may
  // have given to another file. path_ stays for the error texts.
  int fd = static_cast<int>(std::exchange(h_, kNone));
  if (::close(fd) != 0) return pathError("close", path_, errno);
  return {};
}

}  // namespace orvane::base
