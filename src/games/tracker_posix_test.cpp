#include <sys/stat.h>

#include <gtest/gtest.h>

#include "games/fixture_test.h"
#include "games/tracker.h"

namespace orvane::games {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(SessionsFile, IsReadableByTheOwnerOnly) {
  test::TempDir d;
  File f = NewFile(d.Join("games.json"));
  // a leftover temporary file with wider rights must not pass them on
  test::writeFile(f.path + ".tmp", "old");
  ASSERT_EQ(::chmod((f.path + ".tmp").c_str(), 0666), 0);
  test::writeFile(f.path, "{}");
  ASSERT_EQ(::chmod(f.path.c_str(), 0644), 0);
  ASSERT_FALSE(f.Save(Saved{}));
  EXPECT_EQ(modeOf(f.path), 0600u);
}

}  // namespace
}  // namespace orvane::games
