/*
 * Does the Windows side of file work: reading up to a bound, making folders, replacing a file
 * whole, appending, and limiting who may open what it makes. Paths come in as UTF-8 and are
 * widened for the system calls, whose error codes return as Error values naming the step and the
 * path. OwnerOnly builds the access list that folder creation, replacement, append and ProtectFile
 * share. A replacement goes through a temporary file that is written, flushed, closed and only
 * then moved over the target, so a failure before the move leaves the old content in place.
 */
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/files_internal.h"
#include "base/scoped_handle.h"
#include "base/win.h"

namespace orvane::base {

namespace {

// Without the delete flag other programs could not rename or delete a file while it is open here.
// The temporary file of a replacement is opened with no sharing instead.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Callers pass GetLastError() straight in or save it first, because a later system call may
// overwrite it.
Error pathError(const char* op, const std::string& path, DWORD code) {
  return OSError(std::string(op) + " " + path, static_cast<long>(code));
}

bool isDir(const std::wstring& w) {
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it must be ruled out
  // first or a missing path would count as a folder.
  DWORD a = GetFileAttributesW(w.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A protected access list of the running user and SYSTEM with full access. For folders the
// entries pass on to what is made inside.
class OwnerOnly {
 public:
  // Each step that fails records its code and leaves ok_ false, so a half-built list is never
  // handed out by Attributes().
  explicit OwnerOnly(bool folder) {
    ScopedHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) {
      err_ = GetLastError();
      return;
    }
    DWORD n = 0;
    // This call only asks for the size and is expected to fail. If it leaves n at 0, the one-byte
    // buffer makes the second call fail, and that error is the one kept.
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &n);
    user_.resize(n ? n : 1);
    if (!GetTokenInformation(token.Get(), TokenUser, user_.data(), n, &n)) {
      err_ = GetLastError();
      return;
    }
    // The SID lies inside user_, so that buffer must not be resized before the entries are added;
    // adding an entry copies the SID into the list.
    PSID userSid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    DWORD sn = SECURITY_MAX_SID_SIZE;
    system_.resize(sn);
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_.data(), &sn)) {
      err_ = GetLastError();
      return;
    }
    PSID systemSid = system_.data();
    // SidStart, a DWORD, is already the first part of the SID, so it is taken off each entry. With
    // a user SID of 28 bytes and SYSTEM's 12 the sum is 8 + 2 * (12 - 4) + 28 + 12 = 64.
    DWORD size = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) +
                 GetLengthSid(userSid) + GetLengthSid(systemSid);
    acl_.resize(size);
    PACL a = acl();
    // Files hold nothing that could inherit, so only folders get the two flags.
    DWORD inherit = folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
    if (!InitializeAcl(a, size, ACL_REVISION) ||
        !AddAccessAllowedAceEx(a, ACL_REVISION, inherit, FILE_ALL_ACCESS, userSid) ||
        !AddAccessAllowedAceEx(a, ACL_REVISION, inherit, FILE_ALL_ACCESS, systemSid) ||
        !InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&sd_, TRUE, a, FALSE) ||
        !SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      err_ = GetLastError();
      return;
    }
    sa_.nLength = sizeof sa_;
    sa_.lpSecurityDescriptor = &sd_;
    sa_.bInheritHandle = FALSE;
    ok_ = true;
  }
  // sa_ points to sd_ and sd_ points into acl_, so a copied object would hold pointers into the
  // one it was copied from.
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  bool Ok() const { return ok_; }
  DWORD Err() const { return err_; }
  // The pointer leads into this object, which must outlive the system call it is given to.
  SECURITY_ATTRIBUTES* Attributes() { return ok_ ? &sa_ : nullptr; }
  PACL acl() { return reinterpret_cast<PACL>(acl_.data()); }

 private:
  bool ok_ = false;
  DWORD err_ = 0;
  std::vector<BYTE> user_;  // TOKEN_USER
  std::vector<BYTE> system_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES sa_{};
};

// Applies the owner-only list to an open handle (opened with WRITE_DAC). The whole descriptor
// goes to the system as it is: SetSecurityInfo's protected flag does not reach the file under
// Wine, which then keeps the rights it maps from the file's mode.
Error protectHandle(HANDLE h, const std::string& path) {
  OwnerOnly sec(false);
  if (!sec.Ok()) return pathError("chmod", path, sec.Err());
  // Only the access list is replaced; the owner and group of the file stay as they are.
  if (!SetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION,
                               sec.Attributes()->lpSecurityDescriptor)) {
    DWORD rc = GetLastError();
    // FAT and other file systems without access lists.
    if (rc == ERROR_NOT_SUPPORTED || rc == ERROR_INVALID_FUNCTION)
      return Error("chmod " + path + ": " + SystemMessage(static_cast<long>(rc)),
                   ErrorKind::Unavailable, static_cast<long>(rc));
    return pathError("chmod", path, rc);
  }
  return {};
}

// done counts the bytes written even when a later chunk fails, so the caller can tell how far it
// got. Empty data succeeds without a system call.
Error writeAll(HANDLE h, std::string_view data, const std::string& path, size_t& done) {
  done = 0;
  while (done < data.size()) {
    // WriteFile takes a 32-bit length, so larger data is split: 2.5 GiB goes out as 1, 1 and 0.5
    // GiB.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, data.data() + done, chunk, &n, nullptr))
      return pathError("write", path, GetLastError());
    done += n;
  }
  return {};
}

// Held open by another program without delete sharing: worth waiting for.
bool transient(DWORD code) {
  // Moving onto a file that is held open can report either code. A lasting denial of access looks
  // the same and is retried until the attempts run out.
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
}

}  // namespace

// This cannot fail: invalid bytes turn into U+FFFD, so the result may then name a different file
// than the bytes did.
std::filesystem::path NativePath(std::string_view utf8) {
  return std::filesystem::path(WideLossy(utf8));
}

std::string PathUTF8(const std::filesystem::path& p) { return Narrow(p.native()); }

std::string GetEnv(const char* name) {
  std::wstring w = WideLossy(name);
  // With no buffer the count includes the closing NUL, while the second call returns the length
  // without it: "abc" gives 4, then 3. An unset variable and an empty one both come back as "".
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(w.c_str(), v.data(), n);
  v.resize(n);
  return Narrow(v);
}

// Reads until the end or until cap bytes are in.
Result<std::string> internal::readUpTo(const std::string& path, size_t cap) {
  auto w = Wide(path);
  if (!w) return Wrap("open " + path, w.error());
  ScopedHandle f(CreateFileW(w->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return pathError("open", path, GetLastError());
  std::string out;
  std::vector<char> buf(65536);
  while (out.size() < cap) {
    // The last read is cut to what is left: with a cap of 100000 and a long file, 65536 bytes and
    // then 34464. A result of exactly cap bytes does not tell whether the file went on.
    DWORD want = static_cast<DWORD>(std::min(buf.size(), cap - out.size()));
    DWORD n = 0;
    if (!::ReadFile(f.Get(), buf.data(), want, &n, nullptr))
      return pathError("read", path, GetLastError());
    if (n == 0) break;
    out.append(buf.data(), n);
  }
  return out;
}

// Works from the leaf up to the first folder that exists, then creates downwards. With C:\a
// present, C:\a\b\c makes b and then c. Folders already there keep their access lists, even when
// ownerOnly is set.
Error MkdirAll(const std::string& dir, bool ownerOnly) {
  auto w = Wide(dir);
  if (!w) return Wrap("mkdir " + dir, w.error());
  if (isDir(*w)) return {};
  std::string parent = ParentPath(dir);
  // The recursion ends at a root, which is its own parent, or at "." for a relative path.
  if (parent != dir && parent != ".") {
    if (auto e = MkdirAll(parent, ownerOnly)) return e;
  }
  OwnerOnly sec(true);
  if (ownerOnly && !sec.Ok()) return pathError("mkdir", dir, sec.Err());
  if (!CreateDirectoryW(w->c_str(), ownerOnly ? sec.Attributes() : nullptr)) {
    DWORD code = GetLastError();
    // Someone else may have made the folder since the first check, which is as good as making it
    // here. A plain file of that name is still an error.
    if (code == ERROR_ALREADY_EXISTS && isDir(*w)) return {};
    return pathError("mkdir", dir, code);
  }
  return {};
}

Error RemoveFile(const std::string& path) {
  if (!DeleteFileW(WideLossy(path).c_str())) {
    DWORD code = GetLastError();
    // A file or folder that is already missing counts as removed, so the call can be repeated.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
      return pathError("remove", path, code);
  }
  return {};
}

Error ProtectFile(const std::string& path) {
  auto w = Wide(path);
  if (!w) return Wrap("chmod " + path, w.error());
  // No right to the content is asked for, only to the access list. With the reparse flag a
  // symbolic link is opened itself, not the file it leads to.
  ScopedHandle f(CreateFileW(w->c_str(), READ_CONTROL | WRITE_DAC, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr));
  if (!f) return pathError("open", path, GetLastError());
  return protectHandle(f.Get(), path);
}

ReplaceResult WriteFileReplacing(const std::string& path, std::string_view data,
                                 const ReplaceOptions& opt) {
  ReplaceResult r;
  // Returns a copy of r with step and error filled in; r.temp keeps the last name tried, so the
  // caller can report it.
  auto fail = [&](ReplaceStep step, Error e) {
    r.step = step;
    r.err = std::move(e);
    return r;
  };
  auto wTarget = Wide(path);
  if (!wTarget) return fail(ReplaceStep::CreateTemp, Wrap("open " + path, wTarget.error()));
  OwnerOnly sec(false);
  if (opt.ownerOnly && !sec.Ok())
    return fail(ReplaceStep::CreateTemp, pathError("open", path, sec.Err()));
  SECURITY_ATTRIBUTES* sa = opt.ownerOnly ? sec.Attributes() : nullptr;
  const DWORD access = GENERIC_WRITE;

  ScopedHandle f;
  std::wstring wTemp;
  if (opt.tempPrefix.empty() && opt.tempSuffix.empty()) {
    r.temp = path + ".tmp";
    wTemp = WideLossy(r.temp);
    // An existing file keeps its own access list when opened, so a leftover goes first and the
    // file is always made new with ours.
    if (auto e = RemoveFile(r.temp)) return fail(ReplaceStep::CreateTemp, e);
    f.Reset(CreateFileW(wTemp.c_str(), access, 0, sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return fail(ReplaceStep::CreateTemp, pathError("open", r.temp, GetLastError()));
  } else {
    std::string dir = ParentPath(path);
    // Only a name already taken leads to another try with new digits; other errors end the loop at
    // once.
    for (int attempt = 0; attempt < 10000 && !f; attempt++) {
      // The temporary file sits beside the target because the move below is not allowed to copy
      // between volumes.
      r.temp = JoinPath(dir, opt.tempPrefix + internal::randomDigits() + opt.tempSuffix);
      wTemp = WideLossy(r.temp);
      f.Reset(
          CreateFileW(wTemp.c_str(), access, 0, sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!f) {
        DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
          return fail(ReplaceStep::CreateTemp, pathError("open", r.temp, code));
      }
    }
    if (!f)
      return fail(ReplaceStep::CreateTemp,
                  Error("open " + JoinPath(dir, opt.tempPrefix + "*" + opt.tempSuffix) +
                        ": too many files with this name"));
  }
  // The handle shares nothing, so it is closed before the removal.
  struct removeUnlessRenamed {
    // Declared after f and wTemp, so it is destroyed before them and its references still hold. It
    // covers each return from here on.
    ScopedHandle& f;
    const std::wstring& p;
    bool renamed = false;
    ~removeUnlessRenamed() {
      f.Reset();
      if (!renamed) DeleteFileW(p.c_str());
    }
  } cleanup{f, wTemp};

  size_t done = 0;
  if (auto e = writeAll(f.Get(), data, r.temp, done)) return fail(ReplaceStep::Write, e);
  // Flushed before the move, so that the target's name does not come to stand for data still
  // waiting in the cache.
  if (!FlushFileBuffers(f.Get()))
    return fail(ReplaceStep::Write, pathError("sync", r.temp, GetLastError()));
  // An open handle without sharing would block the move. Release gives up ownership, so the handle
  // is not closed a second time by f.
  if (!CloseHandle(f.Release()))
    return fail(ReplaceStep::Close, pathError("close", r.temp, GetLastError()));

  for (int attempt = 1;; attempt++) {
    if (MoveFileExW(wTemp.c_str(), wTarget->c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      break;
    DWORD code = GetLastError();
    // The last failed attempt returns without waiting, so there is one wait fewer than there are
    // attempts.
    if (!transient(code) || attempt >= kReplaceAttempts)
      return fail(ReplaceStep::Replace,
                  OSError("rename " + r.temp + " " + path, static_cast<long>(code)));
    internal::replaceWait(opt, kReplaceRetryWait);
  }
  // Set only after the move; until then the destructor deletes the temporary file on the way out.
  cleanup.renamed = true;
  return r;
}

Result<File> OpenAppend(const std::string& path, bool empty, bool ownerOnly) {
  auto w = Wide(path);
  if (!w) return Wrap("open " + path, w.error());
  OwnerOnly sec(false);
  SECURITY_ATTRIBUTES* sa = ownerOnly ? sec.Attributes() : nullptr;
  // FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at the end of the
  // file, whoever else writes to it. Emptying needs write access, so it is a step of its own.
  HANDLE h = CreateFileW(w->c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         kShareAll, sa, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return pathError("open", path, GetLastError());
  File file(reinterpret_cast<intptr_t>(h), path);
  if (empty) {
    // This second handle can open beside the first because both share everything. It empties the
    // file and closes at the end of the block; later appends through h start at the new end.
    ScopedHandle t(CreateFileW(w->c_str(), GENERIC_WRITE, kShareAll, nullptr, TRUNCATE_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!t) return pathError("open", path, GetLastError());
  }
  return file;
}

Error internal::writeNative(intptr_t h, std::string_view data, const std::string& path,
                            size_t& done) {
  // The handle is only borrowed and stays open, whatever the outcome.
  return writeAll(reinterpret_cast<HANDLE>(h), data, path, done);
}

Result<int64_t> File::Size() const {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(h_), &n))
    return pathError("stat", path_, GetLastError());
  return static_cast<int64_t>(n.QuadPart);
}

Error File::Sync() {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(h_)))
    return pathError("sync", path_, GetLastError());
  return {};
}

Error File::Close() {
  if (!IsOpen()) return Error("invalid argument");
  // Forgotten before it is closed, so a second Close gets "invalid argument" instead of closing a
  // handle value the system may have given out again.
  HANDLE h = reinterpret_cast<HANDLE>(std::exchange(h_, kNone));
  if (!CloseHandle(h)) return pathError("close", path_, GetLastError());
  return {};
}

}  // namespace orvane::base
