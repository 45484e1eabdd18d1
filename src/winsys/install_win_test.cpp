/*
 * Runs the installation against real files, registry keys and kernel objects in a temporary folder
 * that LOCALAPPDATA points to. The fixture hands the lower-case functions a testNames, whose
 * pauses only record themselves and move a stored clock, so timeouts pass at once and the pauses
 * can be counted afterwards. The collected log lines show which branch install took. Where a real
 * program is needed, one is copied from ORVANE_TEST_BIN_DIR, and versioned() rewrites the version
 * block of another to make builds of different age.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "base/path.h"
#include "base/scoped_handle.h"
#include "base/testing/child_win.h"
#include "base/testing/env.h"
#include "base/testing/tempdir.h"
#include "base/win.h"
#include "winsys/install_internal.h"
#include "winsys/instance_internal.h"

namespace orvane::winsys {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using test::SetEnv;
using test::TempDir;

// Binary, so that NUL and line-end bytes come back unchanged. A missing file reads as an empty
// string, which the polling in the Start test relies on.
std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// Creates missing folders and overwrites a file already there. The temporary stream closes at the
// end of the statement, so the bytes are complete for the next reader.
void writeBytes(const stdfs::path& p, const std::string& bytes) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Two random numbers keep test processes that run side by side from meeting on one kernel object
// or key.
std::wstring unique(const wchar_t* what) {
  std::random_device rd;
  return std::wstring(what) + std::to_wstring(rd()) + std::to_wstring(rd());
}

// Kernel object names and a Run key of this test's own, and pauses that only advance a clock.
struct testNames : installNames {
  // The two functions hold this, so a copy of a testNames would still record into and read the
  // clock of the original; pass it by reference.
  testNames() {
    mutex = unique(L"Local\\orvane-test-mutex-");
    event = unique(L"Local\\orvane-test-quit-");
    installLock = unique(L"Local\\orvane-test-install-");
    // The key's last part is exactly the four characters \Run, which TearDown cuts off to delete
    // the parent key with everything in it.
    runKey = unique(L"Software\\OrvaneTest-") + L"\\Run";
    sleep = [this](std::chrono::milliseconds d) {
      // install may run on several threads with one testNames, as in the test of two installs, so
      // slept and clock are touched under the mutex.
      std::lock_guard lk(*mu);
      slept.push_back(d);
      clock += d;
    };
    now = [this] {
      std::lock_guard lk(*mu);
      return clock;
    };
  }
  std::vector<std::chrono::milliseconds> Slept() {
    std::lock_guard lk(*mu);
    return slept;
  }
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::vector<std::chrono::milliseconds> slept;
  std::chrono::steady_clock::time_point clock{};
};

// A separate %LOCALAPPDATA% for each test, so that nothing is installed where others look.
class Installing : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnv("LOCALAPPDATA", (dir.Path() / "Local").string().c_str());
    // Spelled out here rather than taken from InstallPath, so that the tests check that function's
    // result too.
    target = dir.Path() / "Local" / "OrvaneAgent" / "OrvaneAgent.exe";
    download = dir.Path() / "Downloads" / "OrvaneAgent.exe";
  }
  void TearDown() override {
    SetEnv("LOCALAPPDATA", nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, n.runKey.substr(0, n.runKey.size() - 4).c_str());
  }
  LogFunc Log() {
    return [this](const std::string& l) { lines.push_back(l); };
  }

  TempDir dir;
  stdfs::path target, download;
  testNames n;
  std::vector<std::string> lines;
};

TEST_F(Installing, WithoutLocalAppDataNothingIsInstalled) {
  SetEnv("LOCALAPPDATA", "");
  auto p = InstallPath();
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Message(), "LOCALAPPDATA is not set");
  writeBytes(download, "v1");
  // The path is found first, so this fails before the lock and before the first log line, as the
  // empty lines show at the end.
  auto r = install(download.string(), Log(), nullptr, n);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "LOCALAPPDATA is not set");
  SetEnv("LOCALAPPDATA", nullptr);
  EXPECT_FALSE(InstallPath().ok());
  EXPECT_FALSE(RunningInstalled(download.string()));
  // Uses the fixed names, yet it returns at the missing path before opening any lock.
  CleanupOld();  // nothing to clean, nowhere
  EXPECT_TRUE(lines.empty());
}

TEST_F(Installing, TheInstalledPathAndItsOtherSpellings) {
  // Both trailing separators have to go, or the result would hold a doubled one.
  SetEnv("LOCALAPPDATA", "C:\\Users\\Ann\\AppData\\Local\\\\");
  auto p = InstallPath();
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(*p, "C:\\Users\\Ann\\AppData\\Local\\OrvaneAgent\\OrvaneAgent.exe");
  struct {
    const char* path;
    bool same;
  } cases[] = {
      {"C:\\Users\\Ann\\AppData\\Local\\OrvaneAgent\\OrvaneAgent.exe", true},
      {"c:\\users\\ann\\appdata\\local\\orvaneagent\\ORVANEAGENT.EXE", true},
      {"C:\\Users\\Ann\\AppData\\Local\\\\OrvaneAgent\\OrvaneAgent.exe", true},
      {"C:/Users/Ann/AppData/Local/OrvaneAgent/OrvaneAgent.exe", true},
      {"C:\\Users\\Ann\\AppData\\Local\\.\\Temp\\..\\OrvaneAgent\\OrvaneAgent.exe", true},
      {"C:\\Users\\Ann\\AppData\\Local\\OrvaneAgent\\OrvaneAgent.exe\\", true},
      {"C:\\Users\\Ann\\Downloads\\OrvaneAgent.exe", false},
      {"C:\\Users\\Ann\\AppData\\Local\\OrvaneAgent\\OrvaneAgent.exe.new", false},
      {"D:\\Users\\Ann\\AppData\\Local\\OrvaneAgent\\OrvaneAgent.exe", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RunningInstalled(c.path), c.same) << c.path;
  EXPECT_EQ(base::CleanPath("\\\\server\\share\\a\\..\\b\\"), "\\\\server\\share\\b");
  EXPECT_EQ(base::CleanPath("C:\\..\\x"), "C:\\x");
  // The first .. cancels a and the second has nothing left to cancel, so it stays; at a drive
  // root, as in the line above, it is dropped instead.
  EXPECT_EQ(base::CleanPath("a\\..\\..\\b"), "..\\b");
}

TEST_F(Installing, FirstThenTheSameBytesThenOthers) {
  // The length is given because the text holds a NUL: 8 characters, the NUL and 5 more make 14.
  writeBytes(download, std::string("MZ first\0build", 14));
  auto first = install(download.string(), Log(), nullptr, n);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->Path, target.string());
  EXPECT_TRUE(first->First);
  EXPECT_EQ(readFile(target), readFile(download));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "installing this version (unknown version); no installed copy was found",
                       "installed to " + target.string()}));

  // The same bytes again: nothing is written.
  const auto written = stdfs::last_write_time(target);
  // Time enough for a rewrite to show as a different last write time.
  std::this_thread::sleep_for(20ms);
  lines.clear();
  auto again = install(download.string(), Log(), nullptr, n);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_FALSE(again->First);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "the installed copy is already this version (unknown version)"});
  EXPECT_EQ(stdfs::last_write_time(target), written);

  // Other bytes, no copy running: replaced without asking anybody to wait.
  writeBytes(download, "MZ second build");
  lines.clear();
  auto other = install(download.string(), Log(), nullptr, n);
  ASSERT_TRUE(other.ok()) << other.error().Message();
  EXPECT_FALSE(other->First);
  EXPECT_EQ(readFile(target), "MZ second build");
  EXPECT_EQ(lines, (std::vector<std::string>{"replacing the installed copy (unknown version) with "
                                             "this version (unknown version)",
                                             "installed to " + target.string()}));
  EXPECT_TRUE(n.Slept().empty());
  EXPECT_FALSE(stdfs::exists(target.string() + ".new"));
  EXPECT_FALSE(stdfs::exists(target.string() + ".old"));
}

TEST_F(Installing, ARunningCopyThatListensQuitsFirst) {
  writeBytes(target, "MZ old");
  writeBytes(download, "MZ new");
  // The running copy: it holds the mutex and lets it go when asked.
  base::ScopedHandle mutex(CreateMutexW(nullptr, FALSE, n.mutex.c_str()));
  ASSERT_TRUE(mutex.IsValid());
  std::atomic<bool> asked{false};
  auto quit = quitEvent(n.event);
  ASSERT_TRUE(quit.ok()) << quit.error().Message();
  // Declared after mutex and quit, so it is joined before they go. The 60 s limit ends it even
  // when install never asks.
  std::jthread listener([&] {
    if (WaitForSingleObject(quit->Get(), 60000) != WAIT_OBJECT_0) return;
    asked = true;
    // Closing the last handle removes the name, which is how the installer sees the copy gone.
    mutex.Reset();
  });
  // The clock only moves when the installer pauses, so it waits for real here until the copy is
  // gone.
  n.now = [] { return std::chrono::steady_clock::now(); };
  n.sleep = [&](std::chrono::milliseconds d) {
    std::lock_guard lk(*n.mu);
    n.slept.push_back(d);
    std::this_thread::sleep_for(1ms);
  };
  auto r = install(download.string(), Log(), nullptr, n);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(asked);
  EXPECT_EQ(readFile(target), "MZ new");
  EXPECT_EQ(lines, (std::vector<std::string>{"replacing the installed copy (unknown version) with "
                                             "this version (unknown version)",
                                             "installed to " + target.string()}));
  // A 300 ms pause at the end also shows that no rename failed, since that would add 400 ms ones
  // after it.
  EXPECT_EQ(n.Slept().back(), 300ms);  // the pause after it has gone
  EXPECT_FALSE(stdfs::exists(target.string() + ".old"));
}

TEST_F(Installing, AFileThatCannotBeReplacedStaysAndNoNewIsLeft) {
  writeBytes(target, "MZ old");
  writeBytes(download, "MZ new");
  // A copy that holds the mutex and never listens, and a file nobody may rename or replace.
  base::ScopedHandle mutex(CreateMutexW(nullptr, FALSE, n.mutex.c_str()));
  ASSERT_TRUE(mutex.IsValid());
  // Sharing reads only lets install read the file, while the missing delete sharing blocks both
  // replacing it and renaming it aside.
  base::ScopedHandle held(CreateFileW(target.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held.IsValid());
  auto r = install(download.string(), Log(), nullptr, n);
  held.Reset();
  mutex.Reset();
  ASSERT_FALSE(r.ok());
  const std::string m = r.error().Message();
  // rfind with position 0 tests for a prefix; the rest is the system's text, which depends on its
  // language.
  EXPECT_EQ(m.rfind("replacing " + target.string() + ": ", 0), 0u) << m;
  EXPECT_NE(m.find(" (and moving it aside: "), std::string::npos) << m;
  EXPECT_EQ(readFile(target), "MZ old");
  EXPECT_FALSE(stdfs::exists(target.string() + ".new"));
  EXPECT_FALSE(stdfs::exists(target.string() + ".old"));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "replacing the installed copy (unknown version) with this version "
                       "(unknown version)",
                       "the running copy did not quit; trying to replace it anyway"}));
  // Ten seconds of 200 ms polls, then five renames 400 ms apart.
  auto slept = n.Slept();
  ASSERT_EQ(slept.size(), 55u);
  // No 300 ms pause is among them, because the mutex never went away.
  EXPECT_EQ(std::count(slept.begin(), slept.begin() + 50, 200ms), 50);
  EXPECT_EQ(std::count(slept.begin() + 50, slept.end(), 400ms), 5);
}

TEST_F(Installing, AnUnreadableDownloadOrAnUncreatableFolderFails) {
  auto r = install((dir.Path() / "missing.exe").string(), Log(), nullptr, n);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("reading " + (dir.Path() / "missing.exe").string() + ": ", 0),
            0u);
  // The install above made this folder before it failed on the download; a file has to take its
  // place.
  stdfs::remove_all(dir.Path() / "Local" / "OrvaneAgent");
  writeBytes(dir.Path() / "Local" / "OrvaneAgent", "a file where the folder belongs");
  writeBytes(download, "MZ");
  r = install(download.string(), Log(), nullptr, n);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind(
                "creating " + (dir.Path() / "Local" / "OrvaneAgent").string() + ": ", 0),
            0u)
      << r.error().Message();
}

TEST_F(Installing, CleanupRemovesTheLeftovers) {
  writeBytes(target, "MZ");
  writeBytes(target.string() + ".old", "MZ old");
  writeBytes(target.string() + ".new", "MZ ne");
  cleanupOld(n);
  EXPECT_TRUE(stdfs::exists(target));
  EXPECT_FALSE(stdfs::exists(target.string() + ".old"));
  EXPECT_FALSE(stdfs::exists(target.string() + ".new"));
  cleanupOld(n);  // nothing left: quiet
}

TEST_F(Installing, WriteFileReplacesAndReportsWhereItCannotWrite) {
  const auto p = dir.Path() / "w.bin";
  // Longer than what follows, so leftover bytes would show in the comparison.
  writeBytes(p, "older and longer");
  ASSERT_FALSE(writeFile(p.string(), std::string("a\0b", 3)));
  EXPECT_EQ(readFile(p), std::string("a\0b", 3));
  // writeFile makes no folders, so it already fails at creating its temporary file and names that
  // step.
  base::Error e = writeFile((dir.Path() / "no" / "such" / "w.bin").string(), "x");
  ASSERT_TRUE(e);
  EXPECT_EQ(
      e.Message().rfind("creating " + (dir.Path() / "no" / "such" / "w.bin").string() + ": ", 0),
      0u);
}

TEST_F(Installing, AskingToQuitWhenNoCopyRunsSignalsNothing) {
  // Auto-reset and unsignalled: a wait of 0 ms then tells whether someone has signalled it since.
  base::ScopedHandle ev(CreateEventW(nullptr, FALSE, FALSE, n.event.c_str()));
  ASSERT_TRUE(ev.IsValid());
  EXPECT_FALSE(instanceRunning(n));
  EXPECT_TRUE(askRunningCopyToQuit(10s, n));
  EXPECT_EQ(WaitForSingleObject(ev.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(n.Slept().empty());
  // With a copy that does not listen: the whole time, then false.
  base::ScopedHandle mutex(CreateMutexW(nullptr, FALSE, n.mutex.c_str()));
  EXPECT_TRUE(instanceRunning(n));
  EXPECT_FALSE(askRunningCopyToQuit(1s, n));
  EXPECT_EQ(WaitForSingleObject(ev.Get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));  // it was asked
  EXPECT_EQ(n.Slept().size(), 5u);
}

// fake-versioned.exe with its version block rewritten: the four numbers and the product text.
std::string versioned(uint16_t a, uint16_t b, uint16_t c, uint16_t d, const std::string& text) {
  std::string bytes = readFile(stdfs::path(ORVANE_TEST_BIN_DIR) / "fake-versioned.exe");
  std::string key;
  for (char c : std::string("VS_VERSION_INFO")) key.append({c, '\0'});
  // The signature counts only behind the block's UTF-16 key, so the same four bytes earlier in the
  // file are passed over. Without the key the search starts at npos and finds nothing.
  const size_t at = bytes.find(std::string("\xBD\x04\xEF\xFE", 4), bytes.find(key));
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return bytes;
  auto put32 = [&](size_t off, uint32_t v) {
    // Lowest byte first, as the block stores it: 0x0001000A becomes 0A 00 01 00.
    for (int i = 0; i < 4; i++) bytes[at + off + i] = static_cast<char>(v >> (8 * i));
  };
  const uint32_t ms = uint32_t(a) << 16 | b, ls = uint32_t(c) << 16 | d;
  // Offsets from the signature: 8 and 12 hold the file version that ReadVersion uses, 16 and 20
  // the product version's numbers.
  put32(8, ms), put32(12, ls), put32(16, ms), put32(20, ls);
  std::string placeholder;
  for (int i = 0; i < 24; i++) placeholder.append({'@', '\0'});
  const size_t p = bytes.find(placeholder);
  EXPECT_NE(p, std::string::npos);
  EXPECT_LE(text.size(), 24u);
  if (p == std::string::npos) return bytes;
  // Unused places become NUL, so a short text ends early and an empty one makes ReadVersion fall
  // back to the numbers.
  for (size_t i = 0; i < 24; i++) {
    bytes[p + 2 * i] = i < text.size() ? text[i] : '\0';
    bytes[p + 2 * i + 1] = '\0';
  }
  return bytes;
}

TEST_F(Installing, ReadVersionReadsTheBlockOrNothing) {
  writeBytes(download, versioned(1, 10, 0, 3, " 1.10.0-beta.3 "));
  auto v = ReadVersion(download.string());
  ASSERT_TRUE(v.has_value());
  // 1, 10, 0 and 3 in 16 bits each: 0001 000A 0000 0003. The blanks around the text are trimmed.
  EXPECT_EQ(v->Number, 0x0001000A00000003ull);
  EXPECT_EQ(v->Text, "1.10.0-beta.3");
  writeBytes(download, versioned(2, 0, 0, 1, ""));  // no product text: the numbers
  v = ReadVersion(download.string());
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Text, "2.0.0.1");
  writeBytes(download, "MZ not a program");
  EXPECT_FALSE(ReadVersion(download.string()).has_value());
  EXPECT_FALSE(ReadVersion((dir.Path() / "missing.exe").string()).has_value());
}

// The numbers decide, part by part; the texts are what the user and the log see.
TEST_F(Installing, AnOlderBuildReplacesANewerOneOnlyWhenTheUserSaysSo) {
  // 1.10.0 against 1.9.0 would sort the other way as text, and 1.65535 against 2.0 shows that a
  // full second part does not outweigh the first.
  struct {
    const char* name;
    std::string installed, download;
    std::optional<bool> answer;  // the user's answer; nullopt: nobody can be asked
    bool asked, replaced;
    std::string line;
  } cases[] = {
      {"older, declined", versioned(1, 4, 2, 0, "1.4.2"), versioned(1, 4, 1, 9, "1.4.1"), false,
       true, false, "keeping the newer installed copy (1.4.2) rather than this older one (1.4.1)"},
      {"older, confirmed", versioned(1, 10, 0, 0, "1.10.0"), versioned(1, 9, 0, 0, "1.9.0"), true,
       true, true,
       "replacing the newer installed copy (1.10.0) with this older one (1.9.0), as the user "
       "chose"},
      {"older, nobody to ask", versioned(2, 0, 0, 0, "2.0"), versioned(1, 65535, 0, 0, "1.x"),
       std::nullopt, false, false,
       "keeping the newer installed copy (2.0) rather than this older one (1.x)"},
      {"newer", versioned(1, 4, 1, 0, "1.4.1"), versioned(1, 4, 2, 0, "1.4.2"), true, false, true,
       "replacing the installed copy (1.4.1) with this version (1.4.2)"},
      {"same version, other bytes", versioned(1, 4, 2, 0, "1.4.2"),
       versioned(1, 4, 2, 0, "1.4.2") + "other", true, false, true,
       "replacing the installed copy (1.4.2) with this version (1.4.2)"},
      {"installed without a version", "MZ old", versioned(1, 0, 0, 0, "1.0"), false, false, true,
       "replacing the installed copy (unknown version) with this version (1.0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(target, c.installed);
    writeBytes(download, c.download);
    lines.clear();
    std::vector<std::pair<std::string, std::string>> asked;
    ConfirmOlder confirm;
    if (c.answer) {
      confirm = [&, answer = *c.answer](const std::string& installed, const std::string& mine) {
        asked.emplace_back(installed, mine);
        return answer;
      };
    }
    auto r = install(download.string(), Log(), confirm, n);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    // In the last row the answer would be no, but it is never asked for: the installed file has no
    // version to compare.
    EXPECT_EQ(!asked.empty(), c.asked);
    EXPECT_EQ(r->KeptNewer, !c.replaced);
    EXPECT_FALSE(r->First);
    EXPECT_TRUE(readFile(target) == (c.replaced ? c.download : c.installed));  // no bytes printed
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.line);
    EXPECT_EQ(lines.size(), c.replaced ? 2u : 1u);
  }
}

TEST_F(Installing, TwoInstallsAtOnceTakeTurns) {
  writeBytes(download, "MZ one build");
  // A mutex belongs to a thread, so two threads of one process contend for it as two processes
  // would. The race is a matter of chance, hence 20 rounds.
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE(round);
    stdfs::remove_all(target.parent_path());
    std::atomic<int> ready{0};
    base::Result<Installed> results[2] = {base::Error("not run"), base::Error("not run")};
    std::vector<std::string> logs[2];
    {
      // The inner scope joins both threads before results and logs are read.
      std::jthread a[2];
      for (int i = 0; i < 2; i++) {
        a[i] = std::jthread([&, i] {
          // Both wait here for each other, so that the two calls start as close together as
          // possible.
          ready++;
          while (ready < 2) std::this_thread::yield();
          // Each thread logs to its own vector; n is shared and locks itself.
          results[i] = install(
              download.string(), [&, i](const std::string& l) { logs[i].push_back(l); }, nullptr,
              n);
        });
      }
    }
    for (int i = 0; i < 2; i++) ASSERT_TRUE(results[i].ok()) << results[i].error().Message();
    // One installed, the other found that copy already in place.
    EXPECT_NE(results[0]->First, results[1]->First);
    const auto& second = results[0]->First ? logs[1] : logs[0];
    EXPECT_EQ(second, std::vector<std::string>{
                          "the installed copy is already this version (unknown version)"});
    EXPECT_EQ(readFile(target), "MZ one build");
    EXPECT_FALSE(stdfs::exists(target.string() + ".new"));
  }
}

void makeReadOnly(const stdfs::path& p) {
  ASSERT_TRUE(SetFileAttributesW(p.wstring().c_str(), FILE_ATTRIBUTE_READONLY)) << p;
}

TEST_F(Installing, ReadOnlyFilesAreReplacedAndCleanedUp) {
  writeBytes(target, "MZ old");
  writeBytes(target.string() + ".new", "MZ half");
  // replaceWith has to clear the first and install the second, or neither the rename nor the write
  // would succeed.
  makeReadOnly(target);
  makeReadOnly(target.string() + ".new");
  writeBytes(download, "MZ new");
  auto r = install(download.string(), Log(), nullptr, n);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(readFile(target), "MZ new");
  EXPECT_FALSE(stdfs::exists(target.string() + ".new"));

  writeBytes(target.string() + ".old", "MZ older");
  writeBytes(target.string() + ".new", "MZ half");
  makeReadOnly(target.string() + ".old");
  makeReadOnly(target.string() + ".new");
  // Not while another start installs: its ".new" is work in progress.
  {
    // Taken by this thread, so cleanupOld has to run on another: a thread that owns a mutex gets
    // it again at once, and the files would be deleted.
    base::ScopedHandle other(CreateMutexW(nullptr, TRUE, n.installLock.c_str()));
    std::thread([&] { cleanupOld(n); }).join();
    EXPECT_TRUE(stdfs::exists(target.string() + ".new"));
    ReleaseMutex(other.Get());
  }
  cleanupOld(n);
  EXPECT_FALSE(stdfs::exists(target.string() + ".old"));
  EXPECT_FALSE(stdfs::exists(target.string() + ".new"));
  EXPECT_TRUE(stdfs::exists(target));
}

// A copy that runs from the installed file and never quits, with a read-only ".old" of an
// earlier update beside it: the old ".old" goes, the running file takes its place.
TEST_F(Installing, AReadOnlyOldDoesNotBlockMovingARunningCopyAside) {
  const stdfs::path deaf = stdfs::path(ORVANE_TEST_BIN_DIR) / "fake-deaf-copy.exe";
  stdfs::create_directories(target.parent_path());
  stdfs::copy_file(deaf, target);
  writeBytes(target.string() + ".old", "MZ from an earlier update");
  makeReadOnly(target.string() + ".old");
  PROCESS_INFORMATION pi{};
  // The child holds the fixed mutex name, not n.mutex, so install sees no running copy, asks
  // nobody and goes to the renames. They fail on the running image until it is moved aside.
  ASSERT_TRUE(test::StartChild(target.wstring(), L"\"" + target.wstring() + L"\"", nullptr, 0, pi));
  base::ScopedHandle process(pi.hProcess), thread(pi.hThread);
  // Running once it holds its lock (under Wine the image may be mapped only as it starts).
  for (int i = 0; i < 3000; i++) {
    if (base::ScopedHandle(OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\OrvaneAgent-single-instance")))
      break;
    std::this_thread::sleep_for(10ms);
  }
  // Ends the child on every way out, a failed ASSERT included, and waits for it, since a running
  // image would keep its folder from being deleted. It goes before process closes the handle it
  // uses.
  struct ender {
    HANDLE p;
    ~ender() {
      TerminateProcess(p, 0);
      WaitForSingleObject(p, 10000);
    }
  } end{pi.hProcess};
  writeBytes(download, "MZ new");
  auto r = install(download.string(), Log(), nullptr, n);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(readFile(target), "MZ new");
  // The bytes of the earlier update are gone: ".old" is now the program that still runs.
  EXPECT_EQ(readFile(target.string() + ".old"), readFile(deaf));
  EXPECT_FALSE(stdfs::exists(target.string() + ".new"));
}

std::wstring runValue(const testNames& n, DWORD* type) {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  // RRF_NOEXPAND leaves an expandable string and its type as stored. Any failure gives the marker
  // text below, whose angle brackets no Windows path can hold.
  if (RegGetValueW(HKEY_CURRENT_USER, n.runKey.c_str(), L"OrvaneAgent", RRF_RT_ANY | RRF_NOEXPAND,
                   type, buf, &size) != ERROR_SUCCESS)
    return L"<none>";
  return buf;
}

TEST_F(Installing, StartWithWindowsIsTheRunValue) {
  EXPECT_FALSE(autostartEnabled(n));
  EXPECT_FALSE(setAutostart(false, "", n));  // nothing to remove: fine
  const std::string exe = "C:\\Users\\Ann Lee\\AppData\\Local\\OrvaneAgent\\OrvaneAgent.exe";
  ASSERT_FALSE(setAutostart(true, exe, n));
  DWORD type = 0;
  // The blank in the user folder's name is what the quotes are for: without them the path could be
  // split there.
  EXPECT_EQ(runValue(n, &type),
            L"\"C:\\Users\\Ann Lee\\AppData\\Local\\OrvaneAgent\\OrvaneAgent.exe\" --background");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_TRUE(autostartEnabled(n));
  // A NUL in the path changes nothing.
  EXPECT_TRUE(setAutostart(true, std::string("C:\\a\0b", 6), n));
  // base::Wide refuses the path before the key is opened, so the earlier value is still there.
  EXPECT_EQ(runValue(n, &type),
            L"\"C:\\Users\\Ann Lee\\AppData\\Local\\OrvaneAgent\\OrvaneAgent.exe\" --background");
  ASSERT_FALSE(setAutostart(false, exe, n));
  EXPECT_EQ(runValue(n, &type), L"<none>");
  EXPECT_FALSE(autostartEnabled(n));

  // Another path, or an expandable string, still reads as on; a number does not.
  base::ScopedRegKey k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, n.runKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, k.Receive(), nullptr),
            ERROR_SUCCESS);
  const wchar_t other[] = L"%ProgramFiles%\\Elsewhere\\OrvaneAgent.exe";
  RegSetValueExW(k.Get(), L"OrvaneAgent", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(other),
                 sizeof other);
  EXPECT_TRUE(autostartEnabled(n));
  DWORD one = 1;
  RegSetValueExW(k.Get(), L"OrvaneAgent", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                 sizeof one);
  EXPECT_FALSE(autostartEnabled(n));
}

TEST_F(Installing, StartRunsTheProgramInItsFolderWithNoArguments) {
  // The blank in the folder checks the quoting: split there, the rest of the path would arrive as
  // an argument.
  const stdfs::path prog = dir.Path() / "with blank" / "prog.exe";
  stdfs::create_directories(prog.parent_path());
  stdfs::copy_file(stdfs::path(ORVANE_TEST_BIN_DIR) / "fake-browser.exe", prog);
  ASSERT_FALSE(Start(prog.string()));
  const std::string args = prog.string() + ".args";
  // Start does not wait, so the test does, up to 3000 x 10 ms = 30 s, for the line the program
  // writes last.
  for (int i = 0; i < 3000 && readFile(args).find("end\n") == std::string::npos; i++)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(readFile(args), "cwd=" + prog.parent_path().string() + "\nend\n");
  base::Error e = Start((dir.Path() / "missing.exe").string());
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message().rfind("starting " + (dir.Path() / "missing.exe").string() + ": ", 0), 0u)
      << e.Message();
  // Cut at the NUL this would name C:\a; the path is refused instead.
  EXPECT_TRUE(Start(std::string("C:\\a\0b.exe", 10)));
}

TEST(OwnPath, IsThisTestProgram) {
  auto p = OwnPath();
  ASSERT_TRUE(p.ok()) << p.error().Message();
  // Only the file name is compared, as the folder depends on where the tests were built; samePath
  // ignores its letter case.
  EXPECT_TRUE(samePath(stdfs::path(*p).filename().string(), "winsys_test.exe")) << *p;
}

}  // namespace
}  // namespace orvane::winsys
