/*
 * Checks the Windows access lists of the state file, its folder and the log beside it, and that a
 * save outlasts another program's open handle. Each test works in its own temporary folder, acts
 * through Save, Load or OpenLog, and then looks at what is on disk.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/files.h"
#include "base/scoped_handle.h"
#include "base/testing/owner_win.h"
#include "store/logfile.h"
#include "store/state.h"
#include "base/testing/env.h"
#include "base/testing/tempdir.h"

namespace orvane::store {
namespace {

TEST(Protection, StateFileAndFolderAllowOnlyTheUserAndSystem) {
  test::TempDir d;
  std::string folder = (d.Path() / "state").string();
  File f = NewFile(folder);
  base::Error e = f.Save(State{"secret", true, "n"});
  ASSERT_FALSE(e) << e.Message();
  auto log = OpenLog((d.Path() / "state" / "agent.log").string());
  ASSERT_TRUE(log.ok());
  for (const std::string& p : {folder, f.Path(), (d.Path() / "state" / "agent.log").string()}) {
    // Starts true, so the check below passes only if AllowedSIDs clears it.
    bool inherited = true;
    EXPECT_EQ(test::AllowedSIDs(p, &inherited), test::OwnerOnlySIDs()) << p;
    EXPECT_FALSE(inherited) << p;
  }
}

TEST(Protection, AStateFileOthersCanReadIsClosedToThemAtLoad) {
  test::TempDir d;
  File f = NewFile(d.Str());
  std::ofstream(f.Path()) << R"({"device_code":"secret","paired":true})";
  bool inherited = false;
  // Proves the file starts out open to others; otherwise the check after Load would pass without
  // ProtectFile having changed anything.
  ASSERT_NE(test::AllowedSIDs(f.Path(), &inherited), test::OwnerOnlySIDs());
  auto s = f.Load();
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->DeviceCode, "secret");
  EXPECT_EQ(test::AllowedSIDs(f.Path(), &inherited), test::OwnerOnlySIDs());
  EXPECT_FALSE(inherited);
}

TEST(Protection, SaveWaitsForAProgramHoldingTheStateFile) {
  test::TempDir d;
  File f = NewFile(d.Str());
  ASSERT_FALSE(f.Save(State{"old", false, ""}));
  // A backup or sync client reading the file without delete sharing.
  base::ScopedHandle held(CreateFileW(base::NativePath(f.Path()).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held.IsValid()) << GetLastError();
  int waits = 0;
  f.SetSleep([&](std::chrono::milliseconds) {
    // The first three tries meet the open handle; the third wait closes it, so the fourth try can
    // replace the file.
    if (++waits == 3) held.Reset();
  });
  base::Error e = f.Save(State{"new", true, "n"});
  ASSERT_FALSE(e) << e.Message();
  EXPECT_EQ(waits, 3);
  auto back = f.Load();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->DeviceCode, "new");
}

}  // namespace
}  // namespace orvane::store
