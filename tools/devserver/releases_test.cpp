// The release files of --releases DIR: served whole, and nothing outside the folder.
#include <gtest/gtest.h>

#include <fstream>

#include "fixture.h"

namespace orvane::devserver::test {
namespace {

TEST(Releases, ServesPlainFileNamesOfItsFolderOnly) {
  const std::string dir = MakeTempDir();
  // The explicit length 4 keeps the NUL, which would otherwise end the literal after MZ. The file
  // comes to 70004 bytes, so a body cut at a NUL fails the comparison below.
  const std::string bytes = std::string("MZ\0\x90", 4) + std::string(70000, 'x');
  std::ofstream(dir + "/OrvaneAgent-1.2.0.exe", std::ios::binary) << bytes;
  std::ofstream(dir + "/.hidden", std::ios::binary) << "h";
  // This file really exists, beside the folder, so a 404 for it below means refused rather than
  // missing.
  std::ofstream(dir + "/../outside.exe", std::ios::binary) << "o";
  Stand s([&](Options& o) { o.releasesDir = dir; });
  HttpResult r = HttpCall(s.Port(), "GET", "/releases/OrvaneAgent-1.2.0.exe", "", {});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "application/octet-stream");
  EXPECT_EQ(r.body, bytes);
  for (const char* target :
       {"/releases/.hidden", "/releases/../outside.exe", "/releases/..%2foutside.exe", "/releases/",
        "/releases/missing.exe", "/releases/a/b.exe"}) {
    EXPECT_EQ(HttpCall(s.Port(), "GET", target, "", {}).status, 404) << target;
  }
  EXPECT_EQ(HttpCall(s.Port(), "POST", "/releases/OrvaneAgent-1.2.0.exe", "", {}).status, 405);
  Stand none;
  EXPECT_EQ(HttpCall(none.Port(), "GET", "/releases/OrvaneAgent-1.2.0.exe", "", {}).status, 404);
  std::error_code ec;
  // Goes before the folder does, since its path leads through dir and remove_all(dir) would not
  // reach it.
  std::filesystem::remove(dir + "/../outside.exe", ec);
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace orvane::devserver::test
