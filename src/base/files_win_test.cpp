/*
 * Exercises the Windows file functions against real files in temporary folders: splitting and
 * joining paths, text that is not valid Unicode, access lists and replacing a file in use. The
 * access tests read the lists back through the helpers in base/testing. The replacement tests hold
 * the target open from within the same process and use the sleep hook in ReplaceOptions to count
 * waits or let go, so no real time passes between attempts.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/files.h"
#include "base/scoped_handle.h"
#include "base/testing/owner_win.h"
#include "base/testing/tempdir.h"
#include "base/win.h"

namespace orvane::base {
namespace {

const std::string kReplacement = "\xef\xbf\xbd";  // U+FFFD

// Reads in binary so line ends are not translated. A file that cannot be opened gives "".
std::string get(const std::string& path) {
  std::ifstream in(NativePath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WinFiles, Join) {
  struct {
    const char* dir;
    const char* name;
    const char* want;
  } cases[] = {{"C:\\a", "b", "C:\\a\\b"},
               {"C:\\a\\", "b", "C:\\a\\b"},
               {"C:/a/", "b", "C:/a/b"},
               {"", "b", "b"}};
  // A separator is added only where the folder does not end in one, and an empty folder adds
  // nothing.
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir;
  EXPECT_EQ(ParentPath("C:\\a\\b"), "C:\\a");
  EXPECT_EQ(ParentPath("C:\\a"), "C:\\");
  EXPECT_EQ(ParentPath("a"), ".");
  EXPECT_EQ(BaseName("C:\\a\\b.json"), "b.json");
  EXPECT_EQ(BaseName("C:/a/b.json"), "b.json");
}

TEST(WinFiles, InvalidTextAndUnpairedSurrogatesBecomeReplacementCharacters) {
  // The literal is split because b is a hex digit and would otherwise be taken into the escape.
  EXPECT_EQ(NativePath("a\xff"
                       "b")
                .native(),
            L"a\xfffd"
            L"b");
  // 0xd800 is the first half of a surrogate pair and has no second half here; 0xdc00 below is a
  // second half alone.
  EXPECT_EQ(PathUTF8(std::filesystem::path(L"a\xd800"
                                           L"b")),
            "a" + kReplacement + "b");
  EXPECT_EQ(PathUTF8(std::filesystem::path(L"\xdc00")), kReplacement);
}

// Covers each way of making something: both folders of a nested path, a random and a fixed
// temporary name, and an append file.
TEST(WinFiles, OwnerOnlyFoldersAndFilesInheritNothing) {
  test::TempDir d;
  std::string dir = JoinPath(d.Join("state"), "deeper");
  ASSERT_FALSE(MkdirAll(dir, true));
  std::string p = JoinPath(dir, "agent.json");
  ReplaceOptions random;
  random.tempPrefix = "agent-";
  random.tempSuffix = ".json.tmp";
  ReplaceResult r = WriteFileReplacing(p, "{}\n", random);
  ASSERT_FALSE(r) << r.err.Message();
  ReplaceResult fixed = WriteFileReplacing(JoinPath(dir, "games.json"), "{}\n");
  ASSERT_FALSE(fixed) << fixed.err.Message();
  auto log = OpenAppend(JoinPath(dir, "agent.log"), false, true);
  ASSERT_TRUE(log.ok()) << log.error().Message();
  for (const std::string& path :
       {d.Join("state"), dir, p, JoinPath(dir, "games.json"), JoinPath(dir, "agent.log")}) {
    // Starts at the failing value, so the check passes only if the helper clears it.
    bool inherited = true;
    EXPECT_EQ(test::AllowedSIDs(path, &inherited), test::OwnerOnlySIDs()) << path;
    EXPECT_FALSE(inherited) << path;
  }
}

TEST(WinFiles, ProtectReplacesTheRightsAFileWasMadeWith) {
  test::TempDir d;
  std::string p = d.Join("agent.json");
  std::ofstream(NativePath(p)) << "{}";
  bool inherited = false;
  ASSERT_NE(test::AllowedSIDs(p, &inherited), test::OwnerOnlySIDs());  // others may read it
  ASSERT_FALSE(ProtectFile(p));
  EXPECT_EQ(test::AllowedSIDs(p, &inherited), test::OwnerOnlySIDs());
  EXPECT_FALSE(inherited);
  EXPECT_EQ(get(p), "{}");
}

// Another program holding the file without delete sharing, as backup and sync clients do.
ScopedHandle holdWithoutDeleteSharing(const std::string& path) {
  return ScopedHandle(CreateFileW(NativePath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The first two moves fail; the second wait releases the file and the third move succeeds.
TEST(WinFiles, TheReplacementWaitsForAProgramHoldingTheFile) {
  test::TempDir d;
  std::string p = d.Join("agent.json");
  std::ofstream(NativePath(p)) << "old";
  ScopedHandle held = holdWithoutDeleteSharing(p);
  ASSERT_TRUE(held.IsValid()) << GetLastError();
  int waits = 0;
  ReplaceOptions opt;
  opt.tempPrefix = "agent-";
  opt.tempSuffix = ".json.tmp";
  opt.sleep = [&](std::chrono::milliseconds ms) {
    EXPECT_EQ(ms, kReplaceRetryWait);
    if (++waits == 2) held.Reset();  // the other program lets go
  };
  ReplaceResult r = WriteFileReplacing(p, "new", opt);
  // A ReplaceResult tests true when it failed, as an Error does.
  ASSERT_FALSE(r) << r.err.Message();
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(get(p), "new");
  auto l = ListDir(d.Str());
  ASSERT_TRUE(l.ok());
  // Only the target is left, so the temporary file was moved and not copied.
  EXPECT_EQ(l->size(), 1u);
}

// The default options take the fixed name, here games.json.tmp, and the holder never lets go while
// the call runs.
TEST(WinFiles, AFileHeldThroughoutFailsAfterTheLastTryAndKeepsItsContent) {
  test::TempDir d;
  std::string p = d.Join("games.json");
  std::ofstream(NativePath(p)) << "old";
  ScopedHandle held = holdWithoutDeleteSharing(p);
  ASSERT_TRUE(held.IsValid()) << GetLastError();
  int waits = 0;
  ReplaceOptions opt;
  opt.sleep = [&](std::chrono::milliseconds) { waits++; };
  ReplaceResult r = WriteFileReplacing(p, "new", opt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.step, ReplaceStep::Replace);
  EXPECT_NE(r.err.Message().find("rename " + r.temp + " " + p + ": "), std::string::npos)
      << r.err.Message();
  // No wait follows the last attempt.
  EXPECT_EQ(waits, kReplaceAttempts - 1);
  held.Reset();
  EXPECT_EQ(get(p), "old");
  auto l = ListDir(d.Str());
  ASSERT_TRUE(l.ok());
  // The temporary file is removed after a failed move as well.
  EXPECT_EQ(l->size(), 1u);
}

}  // namespace
}  // namespace orvane::base
