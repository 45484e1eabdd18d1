// Windows: kind bits from attributes and reparse tags, shared opens that never recall cloud
// content, listings through FindFirstFileW.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>

#include "base/scoped_handle.h"
#include "base/win.h"
#include "repos/fs_internal.h"
#include "repos/path_internal.h"

namespace orvane::repos {

namespace {
// FILE_SHARE_DELETE lets other programs rename or delete a file while it is open here; without the
// write and delete bits, a scan could make a running git or editor fail.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool isSlash(char c) { return c == '\\' || c == '/'; }

// Every absolute path takes the "\\?\" (or "\\?\UNC\") form, whatever its length: without
// it Win32 opens a device for a reserved name (aux.c, COM1) and drops trailing dots and spaces
// ("notes." becomes "notes"), so another file than the one git tracks would be read. The form
// takes the path literally, so it is cleaned first.
base::Result<std::wstring> winPath(const std::string& path) {
  // The | 0x20 turns an ASCII capital into its small letter, so 'C' and 'c' both count as a drive.
  // "C:" without a slash does not: such a path is relative to the drive's current folder.
  const bool drive = path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') &&
                     path[1] == ':' && isSlash(path[2]);
  const bool unc =
      path.size() >= 3 && isSlash(path[0]) && isSlash(path[1]) && path[2] != '?' && path[2] != '.';
  if (!drive && !unc) return base::Wide(path);
  auto w = base::Wide(cleanWindowsPath(path));
  if (!w.ok()) return w.error();
  if (drive) return L"\\\\?\\" + *w;
  // The prefix replaces the two leading backslashes: \\srv\share\a becomes \\?\UNC\srv\share\a,
  // while C:\a becomes \\?\C:\a above.
  return L"\\\\?\\UNC\\" + w->substr(2);
}

// FindFirstFileW reads wildcards in the last element; a path holding one names no single entry.
bool hasWildcard(const std::string& path) { return path.find_first_of("*?") != std::string::npos; }

std::chrono::system_clock::time_point fromFiletime(FILETIME ft) {
  // FILETIME counts steps of 100 ns from 1601, and the constant subtracted is the distance to
  // 1970. A value 10,000,000 above it gives 1,000,000,000 ns, one second after the Unix epoch.
  int64_t ticks = static_cast<int64_t>(uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
  int64_t unix100ns = ticks - 116444736000000000LL;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(unix100ns * 100)));
}

FileInfo makeInfo(std::string name, DWORD attrs, DWORD tag, DWORD sizeHigh, DWORD sizeLow,
                  FILETIME mtime) {
  FileInfo fi;
  fi.name = std::move(name);
  fi.size = static_cast<int64_t>(uint64_t(sizeHigh) << 32 | sizeLow);
  fi.mtime = fromFiletime(mtime);
  fi.attributes = attrs;
  // The attributes hold no permission bits, so they are derived from the read-only flag: 0666 or
  // 0444 for files, 0777 or 0555 for folders.
  uint32_t perm = (attrs & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) perm |= 0111;
  fi.mode = kindFromAttributes(attrs, (attrs & FILE_ATTRIBUTE_REPARSE_POINT) ? tag : 0) | perm;
  return fi;
}

// Must follow the failed call at once, as another Win32 call can replace the thread's last error.
base::Error lastError(const std::string& op, const std::string& path) {
  return base::OSError(op + " " + path, static_cast<long>(GetLastError()));
}

class winFile : public git::File {
 public:
  winFile(HANDLE h, std::string name) : h_(h), name_(std::move(name)) {}
  std::string Name() const override { return name_; }

  base::Result<size_t> Read(void* buf, size_t n) override {
    if (!h_) return base::Error("read " + name_ + ": file already closed");
    DWORD got = 0;
    // ReadFile takes a 32-bit count, so a larger request is cut to 0x40000000 bytes and the caller
    // gets a short read.
    DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    if (!ReadFile(h_.Get(), buf, want, &got, nullptr)) {
      DWORD e = GetLastError();
      if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return size_t{0};
      return base::OSError("read " + name_, static_cast<long>(e));
    }
    return static_cast<size_t>(got);
  }

  // Reads at an offset through OVERLAPPED; this moves the file position, so a file is read
  // either this way or sequentially, never both.
  base::Result<size_t> ReadAt(void* buf, size_t n, int64_t off) override {
    if (!h_) return base::Error("read " + name_ + ": file already closed");
    size_t done = 0;
    while (done < n) {
      OVERLAPPED ov{};
      // The 64-bit offset is split into halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
      // Adding done continues where the previous round stopped.
      uint64_t at = static_cast<uint64_t>(off) + done;
      ov.Offset = static_cast<DWORD>(at);
      ov.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD got = 0;
      size_t left = n - done;
      DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
      if (!ReadFile(h_.Get(), static_cast<char*>(buf) + done, want, &got, &ov)) {
        DWORD e = GetLastError();
        // With an OVERLAPPED offset ReadFile reports the end of the file as an error; it ends the
        // loop, and the bytes gathered so far are returned.
        if (e == ERROR_HANDLE_EOF) break;
        return base::OSError("read " + name_, static_cast<long>(e));
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  base::Result<int64_t> Seek(int64_t off, git::Whence w) override {
    if (!h_) return base::Error("seek " + name_ + ": file already closed");
    LARGE_INTEGER d, pos;
    d.QuadPart = off;
    DWORD how = w == git::Whence::Start     ? FILE_BEGIN
                : w == git::Whence::Current ? FILE_CURRENT
                                            : FILE_END;
    if (!SetFilePointerEx(h_.Get(), d, &pos, how)) return lastError("seek", name_);
    return static_cast<int64_t>(pos.QuadPart);
  }

  // Read-only: closing loses nothing, so it reports nothing.
  base::Error Close() override {
    // An empty h_ is the closed state that Read, ReadAt and Seek test first.
    h_.Reset();
    return {};
  }

 private:
  base::ScopedHandle h_;
  std::string name_;
};

// The reparse data of a symbolic link or mount point, as DeviceIoControl returns it.
struct reparseData {
  // These fields take 16 bytes. The two names follow them, after 4 bytes of flags in a symbolic
  // link; offsets and lengths are in bytes, the offsets counted from the start of the name area.
  ULONG tag;
  USHORT length;
  USHORT reserved;
  USHORT substituteOffset, substituteLength, printOffset, printLength;
};
}  // namespace

std::optional<uint32_t> reparseTag(const std::string& path) {
  if (hasWildcard(path)) return std::nullopt;
  auto w = winPath(path);
  if (!w.ok()) return std::nullopt;
  WIN32_FIND_DATAW d;
  if (!base::ScopedFindHandle(FindFirstFileW(w->c_str(), &d))) return std::nullopt;
  if (!(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
  // The find data carries the reparse tag in dwReserved0, which has a meaning only when the
  // attribute tested above is set.
  return static_cast<uint32_t>(d.dwReserved0);
}

base::Result<std::unique_ptr<git::File>> openShared(const std::string& path) {
  auto w = winPath(path);
  if (!w.ok()) return base::Wrap("open " + path, w.error());
  HANDLE h = CreateFileW(w->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_NO_RECALL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("open", path);
  return std::unique_ptr<git::File>(std::make_unique<winFile>(h, path));
}

base::Result<FileInfo> lstatPath(const std::string& path) {
  auto w = winPath(path);
  if (!w.ok()) return base::Wrap("lstat " + path, w.error());
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(w->c_str(), GetFileExInfoStandard, &a)) return lastError("lstat", path);
  DWORD tag = 0;
  // The attribute call does not report the tag. If the second look-up fails, tag 0 makes the entry
  // irregular, so it is treated as other and not read.
  if (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) tag = reparseTag(path).value_or(0);
  return makeInfo(baseName(path), a.dwFileAttributes, tag, a.nFileSizeHigh, a.nFileSizeLow,
                  a.ftLastWriteTime);
}

base::Result<FileInfo> statPath(const std::string& path) {
  auto l = lstatPath(path);
  if (!l.ok() || !(l->attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return l;
  // Follow the link: ask the file system about what the handle ends up at.
  auto w = winPath(path);
  if (!w.ok()) return base::Wrap("stat " + path, w.error());
  // FILE_READ_ATTRIBUTES asks for no content, and FILE_FLAG_BACKUP_SEMANTICS is needed to open a
  // folder. FILE_FLAG_OPEN_REPARSE_POINT is left out so that links are followed.
  base::ScopedHandle h(CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_NO_RECALL, nullptr));
  if (!h) return lastError("stat", path);
  BY_HANDLE_FILE_INFORMATION bi;
  if (!GetFileInformationByHandle(h.Get(), &bi)) return lastError("stat", path);
  // What the handle ends at can be a reparse point itself, such as a cloud placeholder, so the tag
  // is asked from the handle; a look-up by path would give the link's own tag.
  DWORD tag = 0;
  FILE_ATTRIBUTE_TAG_INFO ti;
  if ((bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      GetFileInformationByHandleEx(h.Get(), FileAttributeTagInfo, &ti, sizeof ti)) {
    tag = ti.ReparseTag;
  }
  h.Reset();
  return makeInfo(baseName(path), bi.dwFileAttributes, tag, bi.nFileSizeHigh, bi.nFileSizeLow,
                  bi.ftLastWriteTime);
}

base::Result<std::vector<FileInfo>> listDir(const std::string& path) {
  auto w = winPath(joinPath(path, "*"));
  if (!w.ok()) return base::Wrap("open " + path, w.error());
  WIN32_FIND_DATAW d;
  base::ScopedFindHandle h(FindFirstFileExW(w->c_str(), FindExInfoBasic, &d, FindExSearchNameMatch,
                                            nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!h) return lastError("open", path);
  std::vector<FileInfo> out;
  for (;;) {
    std::string name = base::Narrow(d.cFileName);
    if (name != "." && name != "..") {
      out.push_back(makeInfo(std::move(name), d.dwFileAttributes, d.dwReserved0, d.nFileSizeHigh,
                             d.nFileSizeLow, d.ftLastWriteTime));
    }
    if (!FindNextFileW(h.Get(), &d)) {
      DWORD e = GetLastError();
      // Another error drops the partial list, so the caller does not take a cut listing for a
      // complete one.
      if (e != ERROR_NO_MORE_FILES) return base::OSError("readdir " + path, static_cast<long>(e));
      break;
    }
  }
  // The order FindNextFileW gives depends on the file system, so the list is sorted to keep the
  // promised byte order.
  std::sort(out.begin(), out.end(),
            [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  return out;
}

base::Result<std::string> readLink(const std::string& path) {
  auto w = winPath(path);
  if (!w.ok()) return base::Wrap("readlink " + path, w.error());
  // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself; without it the handle would end at the
  // target, whose data is not what is wanted.
  base::ScopedHandle h(CreateFileW(
      w->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_NO_RECALL,
      nullptr));
  if (!h) return lastError("readlink", path);
  // Reparse data is at most 16 KiB, so one call is enough; the alignment allows the cast to
  // reparseData below.
  alignas(8) char buf[16 * 1024 + 64];
  DWORD got = 0;
  if (!DeviceIoControl(h.Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buf, sizeof buf, &got,
                       nullptr))
    return lastError("readlink", path);
  h.Reset();
  const auto* r = reinterpret_cast<const reparseData*>(buf);
  size_t header = sizeof(reparseData);
  bool symlink = r->tag == IO_REPARSE_TAG_SYMLINK;
  if (!symlink && r->tag != IO_REPARSE_TAG_MOUNT_POINT)
    return base::Error("readlink " + path + ": not a link");
  if (got < header + (symlink ? 4 : 0))
    return base::Error("readlink " + path + ": bad reparse data");
  ULONG flags = 0;
  if (symlink) std::memcpy(&flags, buf + header, 4);
  size_t names = header + (symlink ? 4 : 0);
  auto name = [&](USHORT off, USHORT len) -> std::optional<std::wstring> {
    // A name must lie within the bytes received. With got 100 and names 20, offset 0 and length 80
    // just fit, and 82 is refused; an odd length cannot hold whole 2-byte characters.
    if (names + off + len > got || len % 2) return std::nullopt;
    return std::wstring(reinterpret_cast<const wchar_t*>(buf + names + off), len / 2);
  };
  auto sub = name(r->substituteOffset, r->substituteLength);
  auto print = name(r->printOffset, r->printLength);
  if (!sub || !print) return base::Error("readlink " + path + ": bad reparse data");
  // Bit 0 of the flags marks a relative target, whose substitute name has no NT prefix to remove.
  // For the others the print name is preferred, being the readable form.
  if (symlink && (flags & 1)) return base::Narrow(*sub);  // a relative link
  if (!print->empty()) return base::Narrow(*print);
  std::wstring s = *sub;
  if (s.rfind(L"\\??\\", 0) == 0) s = s.substr(4);
  return base::Narrow(s);
}

}  // namespace orvane::repos
