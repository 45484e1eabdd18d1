#include <windows.h>

#include <vector>

#include "base/win.h"
#include "remote/fileio.h"

namespace orvane::remote {

namespace {
// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t unixEpochFiletime = 116444736000000000LL;
}  // namespace

base::Result<fileStat> statFile(const std::string& path) {
  auto w = base::Wide(path);
  if (!w) return base::Wrap("stat " + path, w.error());
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(w->c_str(), GetFileExInfoStandard, &d))
    return base::OSError("stat " + path, static_cast<long>(GetLastError()));
  int64_t ft = (int64_t(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
  int64_t size = (int64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  return fileStat{(ft - unixEpochFiletime) * 100, size};
}

base::Result<std::string> readFile(const std::string& path, size_t limit) {
  auto w = base::Wide(path);
  if (!w) return base::Wrap("open " + path, w.error());
  HANDLE h = CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::OSError("open " + path, static_cast<long>(GetLastError()));
  std::string out;
  std::vector<char> buf(65536);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      DWORD code = GetLastError();
      CloseHandle(h);
      return base::OSError("read " + path, static_cast<long>(code));
    }
    if (n == 0) break;
    out.append(buf.data(), n);
    if (out.size() > limit) {
      CloseHandle(h);
      return tooLargeError(path, limit);
    }
  }
  CloseHandle(h);
  return out;
}

}  // namespace orvane::remote
