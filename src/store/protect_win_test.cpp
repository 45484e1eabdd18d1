#include <windows.h>
// Security headers after windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/win.h"
#include "store/logfile.h"
#include "store/state.h"
#include "store/testenv_test.h"

namespace orvane::store {
namespace {

std::string sidText(PSID sid) {
  LPWSTR s = nullptr;
  if (!ConvertSidToStringSidW(sid, &s)) return "?";
  std::string out = base::Narrow(s);
  LocalFree(s);
  return out;
}

std::string currentUser() {
  HANDLE tok = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &tok);
  char buf[512];
  DWORD n = 0;
  GetTokenInformation(tok, TokenUser, buf, sizeof buf, &n);
  CloseHandle(tok);
  return sidText(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid);
}

// The SIDs of the allow entries of a file's access list, and whether any entry came from the
// parent folder.
std::set<std::string> allowed(const std::string& path, bool& inherited) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring w = base::WideLossy(path);
  DWORD rc = GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                   nullptr, &sd);
  EXPECT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS)) << path;
  std::set<std::string> sids;
  inherited = false;
  if (rc != ERROR_SUCCESS) return sids;
  for (DWORD i = 0; dacl && i < dacl->AceCount; i++) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* h = static_cast<ACE_HEADER*>(ace);
    EXPECT_EQ(h->AceType, ACCESS_ALLOWED_ACE_TYPE);
    if (h->AceFlags & INHERITED_ACE) inherited = true;
    if (h->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      sids.insert(sidText(reinterpret_cast<PSID>(&a->SidStart)));
    }
  }
  LocalFree(sd);
  return sids;
}

TEST(Protection, StateFileAndFolderAllowOnlyTheUserAndSystem) {
  testenv::TempDir d;
  std::string folder = (d.Path() / "state").string();
  File f = NewFile(folder);
  base::Error e = f.Save(State{"secret", true, "n"});
  ASSERT_FALSE(e) << e.Message();
  auto log = OpenLog((d.Path() / "state" / "agent.log").string());
  ASSERT_TRUE(log.ok());
  const std::set<std::string> want{currentUser(), "S-1-5-18"};
  for (const std::string& p : {folder, f.Path(), (d.Path() / "state" / "agent.log").string()}) {
    bool inherited = true;
    EXPECT_EQ(allowed(p, inherited), want) << p;
    EXPECT_FALSE(inherited) << p;
  }
}

}  // namespace
}  // namespace orvane::store
