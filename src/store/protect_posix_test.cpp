/*
 * Checks the permission bits that saving, loading and opening the log leave on disk, using stat on
 * the real files.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/env.h"
#include "base/testing/tempdir.h"
#include "store/logfile.h"
#include "store/state.h"

namespace orvane::store {
namespace {

mode_t modeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(Protection, StateFileIsOwnerOnlyInAnOwnerOnlyFolder) {
  test::TempDir d;
  mode_t old = ::umask(0);  // the modes must not depend on a lenient umask
  std::string folder = (d.Path() / "state").string();
  File f = NewFile(folder);
  base::Error e = f.Save(State{"secret", true, "n"});
  // Comes after Save, because the test itself does not make the folder and OpenLog would fail
  // without it.
  auto log = OpenLog((d.Path() / "state" / "agent.log").string());
  ::umask(old);
  // The umask belongs to the whole process, so it is restored before the first ASSERT, which may
  // leave the test early.
  ASSERT_FALSE(e) << e.Message();
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(f.Path()), 0600u);
  EXPECT_EQ(modeOf((d.Path() / "state" / "agent.log").string()), 0600u);
}

TEST(Protection, AStateFileOthersCanReadIsClosedToThemAtLoad) {
  test::TempDir d;
  File f = NewFile(d.Str());
  std::ofstream(f.Path()) << R"({"device_code":"secret","paired":true})";
  // Set explicitly, as the mode ofstream gives depends on the umask.
  ASSERT_EQ(::chmod(f.Path().c_str(), 0644), 0);
  auto s = f.Load();
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->DeviceCode, "secret");
  EXPECT_EQ(modeOf(f.Path()), 0600u);
}

}  // namespace
}  // namespace orvane::store
