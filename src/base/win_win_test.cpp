/*
 * Checks the wide-string helpers against Windows itself. On valid text they must agree with the
 * system's converter in both directions. A NUL must be refused, broken bytes replaced, and a
 * converted name must survive a round trip through the file system.
 */
#include "base/win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace orvane::base {
namespace {

// Calls the converter twice: the first call only measures, the second fills a string of that size.
// Empty text yields 0 and so an empty result.
std::wstring SystemWide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                              nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                      out.data(), n);
  return out;
}

TEST(Win, WideAgreesWithWindowsOnValidText) {
  const std::string texts[] = {"", "C:\\Users\\J\xc3\xb6rg\\Projekte",
                               "\xe6\x97\xa5\xe6\x9c\xac \xe2\x80\xa6", "\xf0\x9f\x8e\xae game",
                               "\xef\xbf\xbd"};
  for (const std::string& s : texts) {
    auto w = Wide(s);
    ASSERT_TRUE(w.ok()) << Quote(s);
    EXPECT_EQ(*w, SystemWide(s)) << Quote(s);
    EXPECT_EQ(Narrow(*w), s) << Quote(s);
    int n = WideCharToMultiByte(CP_UTF8, 0, w->data(), static_cast<int>(w->size()), nullptr, 0,
                                nullptr, nullptr);
    std::string back(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w->data(), static_cast<int>(w->size()), back.data(), n, nullptr,
                        nullptr);
    EXPECT_EQ(back, s);
  }
}

TEST(Win, WideRefusesNulAndReplacesInvalidBytes) {
  // The explicit length of 16 (11 + 1 + 4) carries the text past its NUL; a plain literal would
  // end there.
  auto bad = Wide(std::string("notepad.exe\0evil", 16));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "text holds a NUL character");
  EXPECT_EQ(WideLossy(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));

  // The lone FF becomes one U+FFFD and the cut-off E2 82 becomes two, one per byte. The literal is
  // split so that the b is not read as another hex digit.
  auto w = Wide(
      "a\xff"
      "b\xe2\x82");
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(*w, std::wstring(L"a\xFFFD"
                             L"b\xFFFD\xFFFD"));
  EXPECT_EQ(Narrow(std::wstring{L'x', wchar_t(0xD800)}), "x\xef\xbf\xbd");
}

TEST(Win, WideNamesReachTheFileSystem) {
  // A non-ASCII name made through Wide is found again under the name Narrow gives back.
  wchar_t tmp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
  const std::string dir =
      Narrow(tmp) + "orvane-wide-\xc3\xa9\xe6\x97\xa5-" + std::to_string(GetCurrentProcessId());
  auto wdir = Wide(dir);
  ASSERT_TRUE(wdir.ok());
  ASSERT_TRUE(CreateDirectoryW(wdir->c_str(), nullptr)) << GetLastError();
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(wdir->c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FindClose(h);
  // cFileName holds just the last path component, hence the suffix comparison.
  EXPECT_TRUE(HasSuffix(dir, Narrow(fd.cFileName))) << Narrow(fd.cFileName);
  EXPECT_TRUE(RemoveDirectoryW(wdir->c_str()));
}

}  // namespace
}  // namespace orvane::base
