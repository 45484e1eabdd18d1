#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/win.h"
#include "games/fixture_test.h"
#include "games/tracker.h"

namespace orvane::games {
namespace {

std::string sidText(PSID sid) {
  LPWSTR s = nullptr;
  if (!ConvertSidToStringSidW(sid, &s)) return "?";
  std::string out = base::Narrow(s);
  LocalFree(s);
  return out;
}

std::string currentUser() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD n = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &n);
  std::vector<BYTE> buf(n);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buf.data(), n, &n));
  CloseHandle(token);
  return sidText(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
}

TEST(SessionsFile, IsReadableByTheOwnerAndSystemOnly) {
  testing::TempDir d;
  File f = NewFile(d.at("games.json"));
  testing::writeFile(f.path + ".tmp", "old");
  ASSERT_FALSE(f.Save(Saved{}));

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring w = base::WideLossy(f.path);
  ASSERT_EQ(GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                  &sd),
            ERROR_SUCCESS);
  ASSERT_NE(dacl, nullptr);
  std::set<std::string> granted;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* h = static_cast<ACE_HEADER*>(ace);
    ASSERT_EQ(h->AceType, ACCESS_ALLOWED_ACE_TYPE);
    auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(a->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
    granted.insert(sidText(&a->SidStart));
  }
  LocalFree(sd);
  EXPECT_EQ(granted, (std::set<std::string>{currentUser(), "S-1-5-18"}));
}

}  // namespace
}  // namespace orvane::games
