/*
 * Reads a file's size and last write time from its attributes and turns the Windows file time into
 * nanoseconds since 1970.
 */
#include <windows.h>

#include "base/win.h"
#include "remote/fileio_internal.h"

namespace orvane::remote {

namespace {
// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochFiletime = 116444736000000000LL;
}  // namespace

base::Result<fileStat> statFile(const std::string& path) {
  auto w = base::Wide(path);
  if (!w) return base::Wrap("stat " + path, w.error());
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(w->c_str(), GetFileExInfoStandard, &d))
    return base::OSError("stat " + path, static_cast<long>(GetLastError()));
  int64_t ft = (int64_t(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
  int64_t size = (int64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  // Shifted to the Unix epoch before the multiplication, since a present-day count from 1601 times
  // 100 would overflow 64 bits.
  return fileStat{(ft - kUnixEpochFiletime) * 100, size};
}

}  // namespace orvane::remote
