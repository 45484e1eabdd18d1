/*
 * Turns Windows access lists into sets of SID strings, so that a test can compare what AllowedSIDs
 * finds at a path with what OwnerOnlySIDs expects. A SID that cannot be read or converted becomes
 * "?" instead of an error.
 */
#include "base/testing/owner_win.h"

#include <windows.h>
// Security headers after windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "base/scoped_handle.h"
#include "base/win.h"

namespace orvane::test {

namespace {
std::string sidText(PSID sid) {
  LPWSTR s = nullptr;
  if (!ConvertSidToStringSidW(sid, &s)) return "?";
  // The conversion allocates its string with LocalAlloc; the scoped owner frees it after Narrow
  // has made the copy.
  base::ScopedLocalMem owned(s);
  return base::Narrow(s);
}
}  // namespace

std::string CurrentUserSID() {
  base::ScopedHandle tok;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, tok.Receive())) return "?";
  // The buffer holds the TOKEN_USER and, behind it, the SID that its pointer refers to, so the
  // text must be made before buf goes away.
  alignas(TOKEN_USER) char buf[512];
  DWORD n = 0;
  if (!GetTokenInformation(tok.Get(), TokenUser, buf, sizeof buf, &n)) return "?";
  return sidText(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid);
}

std::set<std::string> OwnerOnlySIDs() { return {CurrentUserSID(), "S-1-5-18"}; }

std::set<std::string> AllowedSIDs(const std::string& path, bool* inherited) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring w = base::WideLossy(path);
  // dacl points into the block returned through sd: only sd is freed, and it must outlive the
  // loop.
  DWORD rc = GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, &dacl, nullptr, &sd);
  EXPECT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS)) << path;
  std::set<std::string> sids;
  *inherited = false;
  if (rc != ERROR_SUCCESS) return sids;
  base::ScopedLocalMem owned(sd);
  for (DWORD i = 0; dacl && i < dacl->AceCount; i++) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* h = static_cast<ACE_HEADER*>(ace);
    // An entry of another type fails the test but stays out of the set.
    EXPECT_EQ(h->AceType, ACCESS_ALLOWED_ACE_TYPE) << path;
    if (h->AceFlags & INHERITED_ACE) *inherited = true;
    if (h->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      // SidStart is the first word of the SID, which lies inside the entry itself.
      sids.insert(sidText(reinterpret_cast<PSID>(&a->SidStart)));
    }
  }
  return sids;
}

}  // namespace orvane::test
