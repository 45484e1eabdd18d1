/*
 * Reads and replaces whole files through Win32. A replacement is written to a temporary file
 * created with an access list for the current user and SYSTEM, flushed, closed and then moved over
 * the target. The access list is built first, so a failure there leaves the disk untouched.
 */
#include <windows.h>

#include <memory>
#include <vector>

#include "base/scoped_handle.h"
#include "base/win.h"
#include "games/fileio.h"

namespace orvane::games {

namespace {

// A DACL granting full access to the current user and SYSTEM only, inheriting nothing.
struct ownerOnly {
  std::vector<BYTE> user;  // TOKEN_USER
  std::vector<BYTE> system;
  std::vector<BYTE> acl;
  // sa points to sd and sd into acl's buffer, so the object must stay in place and alive until the
  // file is created. A copy's sa would still point at the original.
  SECURITY_DESCRIPTOR sd{};
  SECURITY_ATTRIBUTES sa{};

  // Builds the parts in order of dependence: the two SIDs, the list that holds copies of them, the
  // descriptor, the attributes. sa is usable only after this returns no error.
  base::Error make() {
    base::ScopedHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
      return base::LastOSError("reading the process token");
    DWORD n = 0;
    // Meant to fail: with no buffer the call just stores the needed size in n.
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &n);
    if (n == 0) return base::LastOSError("reading the process token");
    user.resize(n);
    if (!GetTokenInformation(token.Get(), TokenUser, user.data(), n, &n)) return base::LastOSError("reading the process token");
    // Points into the user buffer, which must not be resized from here on.
    PSID userSid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

    DWORD sn = SECURITY_MAX_SID_SIZE;
    system.resize(sn);
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &sn)) return base::LastOSError("making the SYSTEM id");
    PSID systemSid = system.data();

    // An ACE's declared size already includes the first DWORD of its SID, so that is taken off
    // before the full SID lengths are added. With SIDs of 28 and 12 bytes this gives 8 + 2 * (12 -
    // 4) + 28 + 12 = 64.
    DWORD size = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + GetLengthSid(userSid) +
                 GetLengthSid(systemSid);
    acl.resize(size);
    PACL a = reinterpret_cast<PACL>(acl.data());
    if (!InitializeAcl(a, size, ACL_REVISION) || !AddAccessAllowedAce(a, ACL_REVISION, FILE_ALL_ACCESS, userSid) ||
        !AddAccessAllowedAce(a, ACL_REVISION, FILE_ALL_ACCESS, systemSid))
      return base::LastOSError("making the access list");
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) || !SetSecurityDescriptorDacl(&sd, TRUE, a, FALSE) ||
        !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return base::LastOSError("making the security descriptor");
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = &sd;
    // Child processes do not inherit the handle.
    sa.bInheritHandle = FALSE;
    return {};
  }
};

}  // namespace

base::Result<std::string> readFile(std::string_view path, size_t limit) {
  std::string p(path);
  // Wide refuses a NUL, which would otherwise cut the path short and open another file.
  auto w = base::Wide(p);
  if (!w) return base::Error::Wrap("open " + p, w.error());
  base::ScopedHandle f(CreateFileW(w->c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return base::LastOSError("open " + p);
  std::string out;
  std::vector<char> buf(65536);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.Get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) return base::LastOSError("read " + p);
    // A successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    out.append(buf.data(), n);
    if (out.size() > limit) return base::Error("read " + p + ": larger than " + std::to_string(limit) + " bytes");
  }
  return out;
}

base::Error writeReplacing(std::string_view path, std::string_view bytes) {
  std::string target(path);
  std::string tmp = target + ".tmp";
  // Both names are converted before anything on disk changes.
  auto wt = base::Wide(target);
  if (!wt) return base::Error::Wrap("open " + target, wt.error());
  auto wtmp = base::Wide(tmp);
  if (!wtmp) return base::Error::Wrap("open " + tmp, wtmp.error());

  ownerOnly owner;
  if (auto e = owner.make()) return base::Error::Wrap("open " + tmp, e);
  {
    // An existing file keeps its own access list when opened, so a leftover .tmp goes first and
    // the file is always made new with ours.
    if (!DeleteFileW(wtmp->c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
      return base::LastOSError("remove " + tmp);
    // Share mode 0 keeps others from opening the file while it is written. CREATE_NEW fails if the
    // name has reappeared since the delete.
    base::ScopedHandle f(CreateFileW(wtmp->c_str(), GENERIC_WRITE, 0, &owner.sa, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return base::LastOSError("open " + tmp);
    while (!bytes.empty()) {
      // WriteFile takes a DWORD length, so large content goes in pieces of at most 1 GiB; 2.5 GiB
      // takes pieces of 1, 1 and 0.5.
      DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
      DWORD n = 0;
      if (!WriteFile(f.Get(), bytes.data(), chunk, &n, nullptr)) return base::LastOSError("write " + tmp);
      bytes.remove_prefix(n);
    }
    if (!FlushFileBuffers(f.Get())) return base::LastOSError("flush " + tmp);
    // Closed by hand: a failed close of the file being written must fail the save.
    if (!CloseHandle(f.Release())) return base::LastOSError("close " + tmp);
  }
  // The handle has to be closed by now, since a file open without sharing cannot be renamed.
  // Write-through makes the call wait until the move is on disk.
  if (!MoveFileExW(wtmp->c_str(), wt->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return base::LastOSError("rename " + tmp + " " + target);
  return {};
}

}  // namespace orvane::games
