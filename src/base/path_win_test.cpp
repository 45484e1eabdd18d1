#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/path.h"
#include "base/win.h"

namespace orvane::base {
namespace {

// Windows' own lexical cleaning, for paths that do not depend on the current folder.
std::string fullPath(const std::string& p) {
  auto w = Wide(p);
  if (!w.ok()) return "?";
  wchar_t out[MAX_PATH];
  DWORD n = GetFullPathNameW(w->c_str(), MAX_PATH, out, nullptr);
  if (n == 0 || n >= MAX_PATH) return "?";
  return Narrow(std::wstring(out, n));
}

// Where Windows cleans too, both must agree. (Windows takes the first element after "\\.\" for
// an ordinary one, and a trailing separator is kept; the cleaner keeps device volumes and drops
// trailing separators.)
TEST(WinPaths, CleanAgreesWithWindows) {
  const char* cases[] = {
      R"(C:\Users\ada\..\bob\.\x)", "C:/Users//ada/../x",       R"(C:\..\..\x)",
      R"(C:\a\b\..\..\..)",         R"(\\host\share\dir\..\f)", R"(\\host\share\..\..\f)",
      "//host/share/a/./b",         R"(\\.\pipe\x\..\y)",
  };
  for (const char* p : cases) EXPECT_EQ(CleanPath(p), fullPath(p)) << p;
}

}  // namespace
}  // namespace orvane::base
