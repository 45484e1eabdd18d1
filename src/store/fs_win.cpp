/*
 * Does the store's file operations through the Win32 API, turning paths into wide strings first
 * and failures into errors that carry the Windows code. Access rights come from OwnerOnly, which
 * MkdirAll, CreateTemp and OpenWrite pass along at creation and Protect puts on an open handle. A
 * temporary file is opened unshared, so it has to go through Close before Replace or Remove can
 * touch it. Handles travel as the integer type Handle and belong to the caller until Close.
 */
#include <windows.h>
// Security headers after windows.h.
#include <accctrl.h>
#include <aclapi.h>

#include <memory>
#include <random>
#include <vector>

#include "base/scoped_handle.h"
#include "base/win.h"
#include "store/fs.h"

namespace orvane::store::fs {

namespace {

base::Error pathError(const char* op, const std::string& path, DWORD code) {
  return base::OSError(std::string(op) + " " + path, static_cast<long>(code));
}

bool isSep(char c) { return c == '\\' || c == '/'; }

// An access list that lets only the running user and SYSTEM in, which is what 0600 and 0700
// mean here. Folders pass it on to what is made inside them.
class OwnerOnly {
 public:
  // Builds the list in steps: the user's SID from the process token, the SYSTEM SID, the two
  // entries, then the descriptor around them. The first failing step leaves its code in err_ and
  // acl_ null, which is how the callers notice.
  explicit OwnerOnly(bool folder) {
    base::ScopedHandle tok;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, tok.Receive())) {
      err_ = GetLastError();
      return;
    }
    DWORD size = 0;
    // Called with no buffer just to learn the size. Should that give 0, the single byte below
    // keeps data() valid and the second call reports the error.
    GetTokenInformation(tok.Get(), TokenUser, nullptr, 0, &size);
    user_.resize(size ? size : 1);
    if (!GetTokenInformation(tok.Get(), TokenUser, user_.data(), size, &size)) {
      err_ = GetLastError();
      return;
    }
    tok.Reset();
    DWORD sysSize = SECURITY_MAX_SID_SIZE;
    system_.resize(sysSize);
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_.data(), &sysSize)) {
      err_ = GetLastError();
      return;
    }
    EXPLICIT_ACCESS_W ea[2] = {};
    // The user's SID points into user_, so that buffer must not be resized or freed before
    // SetEntriesInAclW has used it.
    PSID sids[2] = {reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid, system_.data()};
    for (int i = 0; i < 2; i++) {
      ea[i].grfAccessPermissions = FILE_ALL_ACCESS;
      ea[i].grfAccessMode = SET_ACCESS;
      // With inheritance, files and subfolders made inside a folder receive the same two entries.
      ea[i].grfInheritance = folder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
      ea[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
      ea[i].Trustee.TrusteeType = TRUSTEE_IS_USER;
      ea[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
    }
    DWORD rc = SetEntriesInAclW(2, ea, nullptr, &acl_);
    if (rc != ERROR_SUCCESS) {
      err_ = rc;
      acl_ = nullptr;
      return;
    }
    InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd_, TRUE, acl_, FALSE);
    // Marks the list as protected, so that inheritable entries of the parent folder are not added
    // to it.
    SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    sa_.nLength = sizeof sa_;
    sa_.lpSecurityDescriptor = &sd_;
    sa_.bInheritHandle = FALSE;
  }
  ~OwnerOnly() {
    if (acl_) LocalFree(acl_);
  }
  // sa_ points to sd_ and sd_ to acl_, which the destructor frees: a copy would point into the
  // other object and free the list twice.
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  DWORD Err() const { return err_; }
  // For creating: the attributes, or null when the list could not be made (the file then gets
  // the folder's defaults and Protect reports the failure).
  SECURITY_ATTRIBUTES* Attributes() { return acl_ ? &sa_ : nullptr; }
  PACL Acl() const { return acl_; }

 private:
  DWORD err_ = 0;
  std::vector<unsigned char> user_;
  std::vector<unsigned char> system_;
  PACL acl_ = nullptr;
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES sa_{};
};

bool isDir(const std::wstring& w) {
  DWORD a = GetFileAttributesW(w.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would pass
  // for a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !isSep(out.back())) out.push_back('\\');
  out.append(name);
  return out;
}

// Keeps the root of a drive whole: "C:\a\b" gives "C:\a", and "C:\a" gives "C:\" rather than "C:",
// which would mean the current folder of that drive. "C:\" itself loses its separator and gives
// "C:", which is its own parent, so MkdirAll stops climbing there even when the drive does not
// exist.
std::string Parent(std::string_view path) {
  while (path.size() > 1 && isSep(path.back())) path.remove_suffix(1);
  size_t i = path.find_last_of("\\/");
  if (i == std::string_view::npos) {
    if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
    return ".";
  }
  if (i == 0) return std::string(path.substr(0, 1));
  if (i == 2 && path[1] == ':') return std::string(path.substr(0, 3));  // "C:\"
  return std::string(path.substr(0, i));
}

std::string Getenv(const char* name) {
  std::wstring w = base::WideLossy(name);
  // Without a buffer the count includes the closing null, with one it does not: "abc" gives 4,
  // then 3, and the resize drops the null. An unset variable gives 0.
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(w.c_str(), v.data(), n);
  v.resize(n);
  return base::Narrow(v);
}

base::Result<std::string> UserConfigDir() {
  std::string appdata = Getenv("APPDATA");
  if (appdata.empty()) return base::Error("%AppData% is not defined");
  return appdata;
}

base::Result<std::string> ReadAll(const std::string& path) {
  auto w = base::Wide(path);
  if (!w) return base::Wrap("open " + path, w.error());
  base::ScopedHandle h(CreateFileW(w->c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return pathError("open", path, GetLastError());
  std::string out;
  char buf[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.Get(), buf, sizeof buf, &n, nullptr)) return pathError("read", path, GetLastError());
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

base::Error MkdirAll(const std::string& dir) {
  auto w = base::Wide(dir);
  if (!w) return base::Wrap("mkdir " + dir, w.error());
  if (isDir(*w)) return {};
  std::string parent = Parent(dir);
  if (parent != dir && parent != ".") {
    if (auto e = MkdirAll(parent)) return e;
  }
  OwnerOnly sec(true);
  // The list counts for folders made here; those that exist already keep their own.
  if (!CreateDirectoryW(w->c_str(), sec.Attributes())) {
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS && isDir(*w)) return {};
    return pathError("mkdir", dir, code);
  }
  return {};
}

base::Result<Temp> CreateTemp(const std::string& dir, std::string_view prefix, std::string_view suffix) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  OwnerOnly sec(false);
  for (int attempt = 0; attempt < 10000; attempt++) {
    std::string path = Join(dir, std::string(prefix) + std::to_string(rng()) + std::string(suffix));
    auto w = base::Wide(path);
    if (!w) return base::Wrap("open " + path, w.error());
    // WRITE_DAC is asked for so that Protect can change the list through this handle. CREATE_NEW
    // refuses a name already taken, and the loop then tries another number.
    HANDLE h = CreateFileW(w->c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC, 0,
                           sec.Attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return Temp{reinterpret_cast<Handle>(h), path};
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return pathError("open", path, code);
  }
  return base::Error("open " + Join(dir, std::string(prefix) + "*" + std::string(suffix)) +
                     ": too many files with this name");
}

base::Error Protect(Handle h, const std::string& path) {
  OwnerOnly sec(false);
  if (!sec.Acl()) return pathError("chmod", path, sec.Err());
  DWORD rc = SetSecurityInfo(reinterpret_cast<HANDLE>(h), SE_FILE_OBJECT,
                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                             sec.Acl(), nullptr);
  if (rc != ERROR_SUCCESS) {
    base::Error e = pathError("chmod", path, rc);
    // FAT and other file systems without access lists.
    if (rc == ERROR_NOT_SUPPORTED || rc == ERROR_INVALID_FUNCTION)
      return base::Error(e.Message(), base::ErrorKind::Unavailable, static_cast<long>(rc));
    return e;
  }
  return {};
}

Wrote Write(Handle h, std::string_view data, const std::string& path) {
  Wrote w;
  while (w.n < data.size()) {
    // WriteFile counts in 32 bits, so a cast of 4 GiB would come out as 0. Pieces of at most 1 GiB
    // avoid that: 2.5 GiB goes out as 1, 1 and 0.5.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - w.n, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(h), data.data() + w.n, chunk, &n, nullptr)) {
      w.err = pathError("write", path, GetLastError());
      return w;
    }
    w.n += n;
  }
  return w;
}

base::Error Sync(Handle h, const std::string& path) {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(h))) return pathError("sync", path, GetLastError());
  return {};
}

// Closed by hand: a failed close of a file being written is an error the caller must see.
base::Error Close(Handle h, const std::string& path) {
  if (!CloseHandle(reinterpret_cast<HANDLE>(h))) return pathError("close", path, GetLastError());
  return {};
}

base::Error Replace(const std::string& from, const std::string& to) {
  auto wf = base::Wide(from);
  auto wt = base::Wide(to);
  if (!wf) return base::Wrap("rename " + from, wf.error());
  if (!wt) return base::Wrap("rename " + to, wt.error());
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
  // so both names must be on one volume.
  if (!MoveFileExW(wf->c_str(), wt->c_str(), MOVEFILE_REPLACE_EXISTING))
    return base::OSError("rename " + from + " " + to, static_cast<long>(GetLastError()));
  return {};
}

// Best effort: a file that cannot be deleted stays, and the caller is not told.
void Remove(const std::string& path) { DeleteFileW(base::WideLossy(path).c_str()); }

base::Result<Handle> OpenWrite(const std::string& path, bool empty) {
  auto w = base::Wide(path);
  if (!w) return base::Wrap("open " + path, w.error());
  // Counts for a file made here; one that exists keeps its own list.
  OwnerOnly sec(false);
  HANDLE h = CreateFileW(w->c_str(), empty ? GENERIC_WRITE : FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, sec.Attributes(),
                         empty ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return pathError("open", path, GetLastError());
  return reinterpret_cast<Handle>(h);
}

base::Result<int64_t> Size(Handle h, const std::string& path) {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(h), &n)) return pathError("stat", path, GetLastError());
  return static_cast<int64_t>(n.QuadPart);
}

}  // namespace orvane::store::fs
