#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "base/scoped_handle.h"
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

std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void writeBytes(const stdfs::path& p, const std::string& bytes) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::wstring unique(const wchar_t* what) {
  std::random_device rd;
  return std::wstring(what) + std::to_wstring(rd()) + std::to_wstring(rd());
}

// Kernel object names and a Run key of this test's own, and pauses that only advance a clock.
struct testNames : installNames {
  testNames() {
    mutex = unique(L"Local\\orvane-test-mutex-");
    event = unique(L"Local\\orvane-test-quit-");
    runKey = unique(L"Software\\OrvaneTest-") + L"\\Run";
    sleep = [this](std::chrono::milliseconds d) {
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
  auto r = install(download.string(), Log(), n);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "LOCALAPPDATA is not set");
  SetEnv("LOCALAPPDATA", nullptr);
  EXPECT_FALSE(InstallPath().ok());
  EXPECT_FALSE(RunningInstalled(download.string()));
  CleanupOld();  // nothing to clean, nowhere
  EXPECT_TRUE(lines.empty());
}

TEST_F(Installing, TheInstalledPathAndItsOtherSpellings) {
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
  EXPECT_EQ(cleanPath("\\\\server\\share\\a\\..\\b\\"), "\\\\server\\share\\b");
  EXPECT_EQ(cleanPath("C:\\..\\x"), "C:\\x");
  EXPECT_EQ(cleanPath("a\\..\\..\\b"), "..\\b");
}

TEST_F(Installing, FirstThenTheSameBytesThenOthers) {
  writeBytes(download, std::string("MZ first\0build", 14));
  auto first = install(download.string(), Log(), n);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->Path, target.string());
  EXPECT_TRUE(first->First);
  EXPECT_EQ(readFile(target), readFile(download));
  EXPECT_EQ(lines, std::vector<std::string>{"installed to " + target.string()});

  // The same bytes again: nothing is written.
  const auto written = stdfs::last_write_time(target);
  std::this_thread::sleep_for(20ms);
  lines.clear();
  auto again = install(download.string(), Log(), n);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_FALSE(again->First);
  EXPECT_EQ(lines, std::vector<std::string>{"the installed copy is already this version"});
  EXPECT_EQ(stdfs::last_write_time(target), written);

  // Other bytes, no copy running: replaced without asking anybody to wait.
  writeBytes(download, "MZ second build");
  lines.clear();
  auto other = install(download.string(), Log(), n);
  ASSERT_TRUE(other.ok()) << other.error().Message();
  EXPECT_FALSE(other->First);
  EXPECT_EQ(readFile(target), "MZ second build");
  EXPECT_EQ(lines, (std::vector<std::string>{"replacing the installed copy with this version",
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
  auto listener = waitForQuit(n.event, [&] {
    asked = true;
    mutex.Reset();
  });
  ASSERT_TRUE(listener.ok());
  // The clock only moves when the installer pauses, so it waits for real here until the copy is
  // gone.
  n.now = [] { return std::chrono::steady_clock::now(); };
  n.sleep = [&](std::chrono::milliseconds d) {
    std::lock_guard lk(*n.mu);
    n.slept.push_back(d);
    std::this_thread::sleep_for(1ms);
  };
  auto r = install(download.string(), Log(), n);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(asked);
  EXPECT_EQ(readFile(target), "MZ new");
  EXPECT_EQ(lines, (std::vector<std::string>{"replacing the installed copy with this version",
                                             "installed to " + target.string()}));
  EXPECT_EQ(n.Slept().back(), 300ms);  // the pause after it has gone
  EXPECT_FALSE(stdfs::exists(target.string() + ".old"));
}

TEST_F(Installing, AFileThatCannotBeReplacedStaysAndNoNewIsLeft) {
  writeBytes(target, "MZ old");
  writeBytes(download, "MZ new");
  // A copy that holds the mutex and never listens, and a file nobody may rename or replace.
  base::ScopedHandle mutex(CreateMutexW(nullptr, FALSE, n.mutex.c_str()));
  ASSERT_TRUE(mutex.IsValid());
  base::ScopedHandle held(CreateFileW(target.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held.IsValid());
  auto r = install(download.string(), Log(), n);
  held.Reset();
  mutex.Reset();
  ASSERT_FALSE(r.ok());
  const std::string m = r.error().Message();
  EXPECT_EQ(m.rfind("replacing " + target.string() + ": ", 0), 0u) << m;
  EXPECT_NE(m.find(" (and moving it aside: "), std::string::npos) << m;
  EXPECT_EQ(readFile(target), "MZ old");
  EXPECT_FALSE(stdfs::exists(target.string() + ".new"));
  EXPECT_FALSE(stdfs::exists(target.string() + ".old"));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "replacing the installed copy with this version",
                       "the running copy did not quit; trying to replace it anyway"}));
  // Ten seconds of 200 ms polls, then five renames 400 ms apart.
  auto slept = n.Slept();
  ASSERT_EQ(slept.size(), 55u);
  EXPECT_EQ(std::count(slept.begin(), slept.begin() + 50, 200ms), 50);
  EXPECT_EQ(std::count(slept.begin() + 50, slept.end(), 400ms), 5);
}

TEST_F(Installing, AnUnreadableDownloadOrAnUncreatableFolderFails) {
  auto r = install((dir.Path() / "missing.exe").string(), Log(), n);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("reading " + (dir.Path() / "missing.exe").string() + ": ", 0),
            0u);
  stdfs::remove_all(dir.Path() / "Local" / "OrvaneAgent");
  writeBytes(dir.Path() / "Local" / "OrvaneAgent", "a file where the folder belongs");
  writeBytes(download, "MZ");
  r = install(download.string(), Log(), n);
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
  CleanupOld();
  EXPECT_TRUE(stdfs::exists(target));
  EXPECT_FALSE(stdfs::exists(target.string() + ".old"));
  EXPECT_FALSE(stdfs::exists(target.string() + ".new"));
  CleanupOld();  // nothing left: quiet
}

TEST_F(Installing, WriteFileReplacesAndReportsWhereItCannotWrite) {
  const auto p = dir.Path() / "w.bin";
  writeBytes(p, "older and longer");
  ASSERT_FALSE(writeFile(p.string(), std::string("a\0b", 3)));
  EXPECT_EQ(readFile(p), std::string("a\0b", 3));
  base::Error e = writeFile((dir.Path() / "no" / "such" / "w.bin").string(), "x");
  ASSERT_TRUE(e);
  EXPECT_EQ(
      e.Message().rfind("creating " + (dir.Path() / "no" / "such" / "w.bin").string() + ": ", 0),
      0u);
}

TEST_F(Installing, AskingToQuitWhenNoCopyRunsSignalsNothing) {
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

std::wstring runValue(const testNames& n, DWORD* type) {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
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
  EXPECT_EQ(runValue(n, &type),
            L"\"C:\\Users\\Ann Lee\\AppData\\Local\\OrvaneAgent\\OrvaneAgent.exe\" --background");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_TRUE(autostartEnabled(n));
  // A NUL in the path changes nothing.
  EXPECT_TRUE(setAutostart(true, std::string("C:\\a\0b", 6), n));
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
  const stdfs::path prog = dir.Path() / "with blank" / "prog.exe";
  stdfs::create_directories(prog.parent_path());
  stdfs::copy_file(stdfs::path(ORVANE_TEST_BIN_DIR) / "fake-browser.exe", prog);
  ASSERT_FALSE(Start(prog.string()));
  const std::string args = prog.string() + ".args";
  for (int i = 0; i < 3000 && readFile(args).find("end\n") == std::string::npos; i++)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(readFile(args), "cwd=" + prog.parent_path().string() + "\nend\n");
  base::Error e = Start((dir.Path() / "missing.exe").string());
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message().rfind("starting " + (dir.Path() / "missing.exe").string() + ": ", 0), 0u)
      << e.Message();
  EXPECT_TRUE(Start(std::string("C:\\a\0b.exe", 10)));
}

TEST(OwnPath, IsThisTestProgram) {
  auto p = OwnPath();
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_TRUE(samePath(stdfs::path(*p).filename().string(), "winsys_test.exe")) << *p;
}

}  // namespace
}  // namespace orvane::winsys
