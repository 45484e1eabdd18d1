#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fake_test.h"
#include "remote/settings.h"

namespace orvane::remote {
namespace {

TEST(SettingsPosix, SavedForTheOwnerOnly) {
  testing::TempDir d;
  auto f = NewFile((d.Path() / "state" / "remote.json").string());
  ASSERT_FALSE(f->EnsureExists(NotepadName, NotepadPath, {}));
  struct stat st;
  ASSERT_EQ(::stat((d.Path() / "state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A left-over ".tmp" that others may read does not pass its access on.
  testing::WriteText(f->Path() + ".tmp", "old");
  ASSERT_EQ(::chmod((f->Path() + ".tmp").c_str(), 0644), 0);
  ASSERT_FALSE(f->SetEnabled(true));
  ASSERT_EQ(::stat(f->Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(::stat((f->Path() + ".tmp").c_str(), &st), 0);
  EXPECT_TRUE(f->Enabled());
}

}  // namespace
}  // namespace orvane::remote
