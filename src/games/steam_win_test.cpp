#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "base/scoped_handle.h"
#include "base/win.h"
#include "games/fixture_test.h"
#include "games/steam.h"

namespace orvane::games {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Sets HKCU\Software\Valve\Steam SteamPath for the test. Test programs run side by side and
// other tests read the value too, so this process's HKEY_CURRENT_USER is pointed at a key of its
// own for the test's length.
class SteamPathValue {
 public:
  SteamPathValue() {
    std::random_device rd;
    private_ = L"Software\\OrvaneTest-" + std::to_wstring(rd()) + std::to_wstring(rd());
    base::ScopedRegKey root;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, private_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, root.Receive(), nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root.Get()), ERROR_SUCCESS);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key_.Receive(), nullptr),
              ERROR_SUCCESS);
  }
  ~SteamPathValue() {
    key_ = base::ScopedRegKey();
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, private_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, private_.c_str());
  }
  void set(const std::string& v, DWORD type = REG_SZ) {
    std::wstring w = base::WideLossy(v);
    ASSERT_EQ(
        RegSetValueExW(key_.Get(), L"SteamPath", 0, type, reinterpret_cast<const BYTE*>(w.c_str()),
                       static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
  }
  void setWide(const std::wstring& w) {
    ASSERT_EQ(RegSetValueExW(key_.Get(), L"SteamPath", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(w.c_str()),
                             static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  void remove() { RegDeleteValueW(key_.Get(), L"SteamPath"); }

 private:
  std::wstring private_;
  base::ScopedRegKey key_;
};

std::string forward(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

TEST(SteamLibraries, FromTheRegistry) {
  test::TempDir d;
  std::string steam = d.Join("Steam"), lib = d.Join("Other Library");
  std::string escaped;
  for (char c : lib) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  test::writeFile(d.Join("Steam/steamapps/libraryfolders.vdf"),
                  "\"libraryfolders\" { \"0\" { \"path\" \"" + escaped + "\" } }");
  SteamPathValue value;
  value.set(forward(steam));
  EXPECT_THAT(steamLibraries(), ElementsAre(steam, lib));
  value.remove();
  EXPECT_THAT(steamLibraries(), IsEmpty());
}

TEST(SteamLibraries, AnExpandableSteamPathIsExpanded) {
  test::TempDir d;
  std::string steam = d.Join("Steam");
  test::writeFile(d.Join("Steam/steamapps/libraryfolders.vdf"), "\"libraryfolders\" { }");
  ASSERT_TRUE(SetEnvironmentVariableW(L"ORVANE_TEST_STEAM_ROOT", base::WideLossy(d.Str()).c_str()));
  SteamPathValue value;
  value.set("%ORVANE_TEST_STEAM_ROOT%/Steam", REG_EXPAND_SZ);
  EXPECT_THAT(steamLibraries(), ElementsAre(steam));
  SetEnvironmentVariableW(L"ORVANE_TEST_STEAM_ROOT", nullptr);
}

TEST(EpicManifests, FollowProgramData) {
  wchar_t old[4096];
  DWORD n = GetEnvironmentVariableW(L"ProgramData", old, 4096);
  SetEnvironmentVariableW(L"ProgramData", nullptr);
  EXPECT_EQ(epicManifestsDir(), "C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests");
  SetEnvironmentVariableW(L"ProgramData", L"D:\\Daten");
  EXPECT_EQ(epicManifestsDir(), "D:\\Daten\\Epic\\EpicGamesLauncher\\Data\\Manifests");
  SetEnvironmentVariableW(L"ProgramData", n ? old : nullptr);
}

// Launchers' files and the registry are outside text: a byte that is not UTF-8, an encoded or
// an unpaired surrogate must come out as U+FFFD, never as an exception that ends the agent.
const std::string kReplacement = "\xef\xbf\xbd";

TEST(OutsideNames, SteamLibraryPathsThatAreNotUTF8) {
  test::TempDir d;
  std::string steam = d.Join("Steam");
  test::writeFile(d.Join("Steam/steamapps/libraryfolders.vdf"),
                  "\"libraryfolders\" { \"0\" { \"path\" \"D:\\\\Games\xff\" }"
                  " \"1\" { \"path\" \"E:\\\\Sp\xed\xa0\x80iele\" } }");
  std::vector<std::string> libs;
  ASSERT_NO_THROW(libs = Libraries(steam));
  ASSERT_EQ(libs.size(), 3u);
  // Kept as read: only the system's side of a path is converted.
  EXPECT_EQ(libs[1], "D:\\Games\xff");
  EXPECT_EQ(libs[2], "E:\\Sp\xed\xa0\x80iele");
  for (const auto& lib : libs) {
    std::map<std::string, Manifest> m;
    EXPECT_NO_THROW(m = readManifests(lib)) << lib;
    EXPECT_TRUE(m.empty());
  }
}

TEST(OutsideNames, ASteamPathWithAnUnpairedSurrogate) {
  SteamPathValue value;
  value.setWide(
      L"C:/Ste\xd800"
      L"am");
  std::vector<std::string> libs;
  ASSERT_NO_THROW(libs = steamLibraries());
  EXPECT_THAT(libs, ElementsAre("C:\\Ste" + kReplacement + "am"));
}

TEST(OutsideNames, EpicManifestsAndProgramDataThatAreNotUTF8) {
  test::TempDir d;
  test::writeFile(d.Join("m/a.item"),
                  "{\"DisplayName\":\"G\xff\",\"InstallLocation\":\"D:\\\\G\xff\"}");
  test::writeFile(d.Join("m/b.item"),
                  "{\"DisplayName\":\"H\",\"InstallLocation\":\"D:\\\\\\ud800\"}");
  test::writeFile(d.Join("m/c.item"),
                  "{\"DisplayName\":\"Fine\",\"InstallLocation\":\"D:\\\\Fine\"}");
  std::vector<Install> got;
  ASSERT_NO_THROW(got = EpicInstalls(d.Join("m")));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().Name, "Fine");

  wchar_t old[4096];
  DWORD n = GetEnvironmentVariableW(L"ProgramData", old, 4096);
  SetEnvironmentVariableW(L"ProgramData", L"D:\\\xdc00");
  std::string dir;
  EXPECT_NO_THROW(dir = epicManifestsDir());
  SetEnvironmentVariableW(L"ProgramData", n ? old : nullptr);
  EXPECT_EQ(dir, "D:\\" + kReplacement + "\\Epic\\EpicGamesLauncher\\Data\\Manifests");
  EXPECT_NO_THROW(EpicInstalls(dir));
}

}  // namespace
}  // namespace orvane::games
