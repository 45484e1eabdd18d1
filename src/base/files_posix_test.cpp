/*
 * Tests what holds only on POSIX systems: permission bits, names as plain bytes, and special files
 * in the place of ordinary ones. The tests go through the public functions and then ask the system
 * with stat for the result. Error and ReplaceResult are true on failure, so EXPECT_FALSE around a
 * call means that it worked.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "base/testing/tempdir.h"

namespace orvane::base {
namespace {

// The mask keeps the permission bits and drops the file type, so results compare directly with
// values like 0600.
mode_t modeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(PosixFiles, Join) {
  struct {
    const char* dir;
    const char* name;
    const char* want;
  } cases[] = {{"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"", "b", "b"}, {"/", "b", "/b"}};
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir;
  EXPECT_EQ(ParentPath("/a/b/"), "/a");
  EXPECT_EQ(ParentPath("/a"), "/");
  EXPECT_EQ(ParentPath("a"), ".");
  EXPECT_EQ(BaseName("/a/b.json"), "b.json");
}

TEST(PosixFiles, OwnerOnlyFilesAndFoldersWhateverTheUmask) {
  test::TempDir d;
  // With an empty umask a mode arrives as given, so a 0666 that should have been 0600 shows.
  mode_t old = ::umask(0);
  std::string dir = JoinPath(d.Join("state"), "deeper");
  // Results are only collected until the umask is restored: an ASSERT leaves the test at once and
  // would pass the empty mask on to later tests.
  Error mk = MkdirAll(dir, true);
  std::string p = JoinPath(dir, "f");
  // A leftover temporary file with wide rights must not pass them on.
  std::ofstream(p + ".tmp") << "leftover";
  ::chmod((p + ".tmp").c_str(), 0666);
  ReplaceResult fixed = WriteFileReplacing(p, "x");
  ReplaceResult shared = WriteFileReplacing(p + "2", "x", ReplaceOptions{.ownerOnly = false});
  auto log = OpenAppend(JoinPath(dir, "log"), false, true);
  ::umask(old);
  ASSERT_FALSE(mk) << mk.Message();
  ASSERT_FALSE(fixed) << fixed.err.Message();
  ASSERT_FALSE(shared) << shared.err.Message();
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(modeOf(d.Join("state")), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(p), 0600u);
  EXPECT_EQ(modeOf(p + "2"), 0666u);
  EXPECT_EQ(modeOf(JoinPath(dir, "log")), 0600u);
}

TEST(PosixFiles, ProtectTightensALooseFile) {
  test::TempDir d;
  std::string p = d.Join("agent.json");
  std::ofstream(p) << "{}";
  ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
  EXPECT_FALSE(ProtectFile(p));
  EXPECT_EQ(modeOf(p), 0600u);
  EXPECT_TRUE(ProtectFile(d.Join("missing")).Is(ErrorKind::NotFound));
}

TEST(PosixFiles, NamesAreBytesAndPassUnchanged) {
  // Neither byte is valid UTF-8 here. The literal is split because "b" is a hex digit and would be
  // read as part of the escape before it.
  std::string bad =
      "a\xff"
      "b\xc3";
  EXPECT_EQ(PathUTF8(NativePath(bad)), bad);
}

TEST(PosixFiles, AFifoInAFilesPlaceDoesNotHoldTheReader) {
  test::TempDir d;
  std::string p = d.Join("agent.json");
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  auto r = ReadFile(p, 100);  // without a writer: at once, and empty
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(*r, "");
}

TEST(PosixFiles, AnEndlessFileIsReadOnlyToItsLimit) {
  // Reading stops after 100001 bytes, the one past the limit that proves the file too long.
  auto r = ReadFile("/dev/zero", 100000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "read /dev/zero: larger than 100000 bytes");
}

}  // namespace
}  // namespace orvane::base
