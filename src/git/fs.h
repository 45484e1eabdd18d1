// The file system the reader sees: an abstract view of one ".git" folder. The reader reaches
// the disk through nothing else, so whoever builds the view decides what may be touched. The
// view can only look and read: it has no operation that changes anything, so no reader built
// on it can write, whatever it does.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvane::git {

// Kind bits of FileInfo::mode (the same bits as Go's fs.FileMode, so they read familiar).
enum : uint32_t {
  kModeDir = 1u << 31,
  kModeSymlink = 1u << 27,
  kModeDevice = 1u << 26,
  kModeNamedPipe = 1u << 25,
  kModeSocket = 1u << 24,
  kModeCharDevice = 1u << 21,
  kModeIrregular = 1u << 19,
  kModeType = kModeDir | kModeSymlink | kModeDevice | kModeNamedPipe | kModeSocket |
              kModeCharDevice | kModeIrregular,
  kModePerm = 0777,
};

struct FileInfo {
  std::string name;  // the last element of the path
  int64_t size = 0;
  std::chrono::system_clock::time_point mtime{};
  uint32_t mode = 0;        // kind bits and permission bits
  uint32_t attributes = 0;  // Windows FILE_ATTRIBUTE_* bits; 0 where there are none

  bool IsDir() const { return (mode & kModeDir) != 0; }
  bool IsRegular() const { return (mode & kModeType) == 0; }
};

// The not-found error every FS gives for a path that does not exist, unwrapped, so the reader
// can tell an absent loose object or reference from a failure.
const base::Error& ErrNotExist();
bool IsNotExist(const base::Error& e);

// "whence" values of File::Seek.
enum class Whence { Start, Current, End };

class File {
 public:
  virtual ~File() = default;
  virtual std::string Name() const = 0;
  // Up to n bytes; 0 at the end of the file.
  virtual base::Result<size_t> Read(void* buf, size_t n) = 0;
  // n bytes at off; fewer only when the file ends first.
  virtual base::Result<size_t> ReadAt(void* buf, size_t n, int64_t off) = 0;
  virtual base::Result<int64_t> Seek(int64_t off, Whence whence) = 0;
  virtual base::Error Close() = 0;
};

class FS {
 public:
  virtual ~FS() = default;
  // Paths are relative to Root() (with "/" or the system's separator) or absolute.
  virtual base::Result<std::unique_ptr<File>> Open(const std::string& path) = 0;
  virtual base::Result<FileInfo> Stat(const std::string& path) = 0;
  virtual base::Result<FileInfo> Lstat(const std::string& path) = 0;
  // Entries sorted by name.
  virtual base::Result<std::vector<FileInfo>> ReadDir(const std::string& path) = 0;
  virtual base::Result<std::string> Readlink(const std::string& path) = 0;
  virtual std::string Join(const std::vector<std::string>& parts) const = 0;
  virtual std::string Root() const = 0;
  virtual base::Result<std::shared_ptr<FS>> Chroot(const std::string& path) = 0;
};

// Reads a whole file through fs, failing when it holds more than `bound` bytes.
base::Result<std::string> ReadFileLimited(FS& fs, const std::string& path, size_t bound);

}  // namespace orvane::git
