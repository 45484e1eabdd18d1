// winSystem against the real Win32 calls under Wine: the records are Windows' own, and programs
// and shutdown.exe are the fake recorder.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/win.h"
#include "remote/remote_internal.h"
#include "remote/system.h"
#include "remote/system_records.h"
#include "remote/system_win.h"

namespace orvane::remote {
namespace {

// Wine's ntdll.dll exports wine_get_version and a real Windows has no such export, so finding it
// tells the two apart.
bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Views a record through the SDK's own INPUT layout. It reads sizeof(INPUT) bytes from r, so
// Record must be at least that large.
template <class Record>
INPUT asInput(const Record& r) {
  INPUT in;
  std::memcpy(&in, &r, sizeof in);
  return in;
}

// Starts from a zeroed INPUT, so the fields not set here, such as time and dwExtraInfo, are zero
// when same() compares them.
INPUT winKey(WORD vk, WORD scan, DWORD flags) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = scan;
  in.ki.dwFlags = flags;
  return in;
}

INPUT winMouse(LONG dx, LONG dy, DWORD data, DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.mouseData = data;
  in.mi.dwFlags = flags;
  return in;
}

// Compares whole structures byte by byte, so a record must also match in the fields the builders
// above leave at zero.
bool same(const INPUT& a, const INPUT& b) { return std::memcmp(&a, &b, sizeof(INPUT)) == 0; }

TEST(WinSystem, RecordsAreWindowsOwn) {
  auto page = *keyRecords("pageup");
  EXPECT_TRUE(same(asInput(page[0]), winKey(VK_PRIOR, 0, KEYEVENTF_EXTENDEDKEY)));
  EXPECT_TRUE(same(asInput(page[1]), winKey(VK_PRIOR, 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP)));
  auto mute = *mediaRecords("mute");
  EXPECT_TRUE(same(asInput(mute[1]), winKey(VK_VOLUME_MUTE, 0, KEYEVENTF_KEYUP)));
  // The first character takes two UTF-16 units, 0xD83D and 0xDE00, each with a press and a
  // release; the newline becomes a Return press and release. That makes 2 * 2 + 2 = 6 records.
  auto text = textRecords("\xF0\x9F\x98\x80\n");
  ASSERT_EQ(text.size(), 6u);
  EXPECT_TRUE(same(asInput(text[0]), winKey(0, 0xD83D, KEYEVENTF_UNICODE)));
  EXPECT_TRUE(same(asInput(text[3]), winKey(0, 0xDE00, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP)));
  EXPECT_TRUE(same(asInput(text[4]), winKey(VK_RETURN, 0, 0)));
  EXPECT_TRUE(same(asInput(moveRecord(-3, 258)), winMouse(-3, 258, 0, MOUSEEVENTF_MOVE)));
  // The vertical record comes first although the horizontal amount is the first argument.
  // mouseData is unsigned, so -240 is held as its two's complement, hence the cast.
  auto wheel = scrollRecords(120, -240);
  EXPECT_TRUE(same(asInput(wheel[0]), winMouse(0, 0, DWORD(-240), MOUSEEVENTF_WHEEL)));
  EXPECT_TRUE(same(asInput(wheel[1]), winMouse(0, 0, 120, MOUSEEVENTF_HWHEEL)));
  EXPECT_TRUE(same(asInput(*buttonRecord("r", false)), winMouse(0, 0, 0, MOUSEEVENTF_RIGHTUP)));
  EXPECT_EQ(NewSystem()->Caps(), (remote::Caps{"windows", true, true, true, true}));
}

// A fresh folder with the fake recorder in it under the names given; the fake's lines go to log.
struct fakeFolder {
  std::wstring dir, log;
  // The process id and tick count keep folders of different runs apart, and the space before them
  // puts a space in each path under test. The variables are set in this process for the programs
  // it starts to inherit; clearing ORVANE_FAKE_EXIT drops a value left in the outer environment.
  explicit fakeFolder(const std::wstring& name) {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    dir = std::wstring(tmp) + name + L" " + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(GetTickCount64());
    CreateDirectoryW(dir.c_str(), nullptr);
    log = dir + L"\\log";
    SetEnvironmentVariableW(L"ORVANE_FAKE_LOG", log.c_str());
    SetEnvironmentVariableW(L"ORVANE_FAKE_EXIT", nullptr);
  }
  // The files go first because RemoveDirectoryW removes only an empty folder.
  ~fakeFolder() {
    for (const auto& f : files) DeleteFileW(f.c_str());
    DeleteFileW(log.c_str());
    RemoveDirectoryW(dir.c_str());
    SetEnvironmentVariableW(L"ORVANE_FAKE_LOG", nullptr);
    SetEnvironmentVariableW(L"ORVANE_FAKE_EXIT", nullptr);
  }
  // Copies fake-recorder.exe from the folder of the running test program, so it must lie beside
  // it. The copy is remembered in files for the destructor.
  std::wstring add(const std::wstring& name) {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring src(self, n);
    src.resize(src.find_last_of(L"\\/") + 1);
    src += L"fake-recorder.exe";
    std::wstring to = dir + L"\\" + name;
    EXPECT_TRUE(CopyFileW(src.c_str(), to.c_str(), FALSE)) << GetLastError();
    files.push_back(to);
    return to;
  }
  // A started program writes its log in its own time, so this reads again every 10 ms until n
  // lines are there, up to 1000 times or about ten seconds. With n = 0 it returns after the first
  // read. When time runs out it returns what it has, and the caller's comparison then fails.
  std::string lines(size_t n = 0) const {
    std::string s;
    for (int i = 0; i < 1000; i++) {
      std::ifstream in(std::filesystem::path(log), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      s = ss.str();
      if (size_t(std::count(s.begin(), s.end(), '\n')) >= n) break;
      Sleep(10);
    }
    return s;
  }
  std::vector<std::wstring> files;
};

TEST(WinSystem, OpenPassesTheArgumentsAndTheProgramsFolder) {
  fakeFolder f(L"orvane open");
  const std::string exe = base::Narrow(f.add(L"app.exe"));
  // These are hard to carry through one Windows command line: spaces, an empty argument, inner
  // quotes, a backslash right before a closing quote, and a non-ASCII letter.
  const std::vector<std::string> args{
      "a b", "c", "", R"(say "hi")", R"(C:\dir with space\)", R"(x\y)", "\xC3\xA9"};
  ASSERT_FALSE(NewSystem()->Open(exe, args));
  // The expected line is the working folder, the program's name and its arguments, split by tabs.
  // Open is given no folder, so the first field shows it picked the program's own.
  std::string want = base::Narrow(f.dir) + "\tapp";
  for (const auto& a : args) want += "\t" + a;
  EXPECT_EQ(f.lines(1), want + "\n");

  auto sys = NewSystem();
  EXPECT_TRUE(sys->Exists(exe));
  EXPECT_TRUE(sys->Exists(base::Narrow(f.dir)));
  EXPECT_FALSE(sys->Exists(base::Narrow(f.dir) + "\\missing.exe"));
  EXPECT_FALSE(sys->Exists(std::string("C:\\\0x", 4)));
  base::Error e = sys->Open(base::Narrow(f.dir) + "\\missing.exe", {});
  ASSERT_TRUE(e);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(e.Message().rfind("Windows could not open it: ", 0), 0u) << e.Message();
  EXPECT_EQ(sys->Open(exe, {std::string("a\0b", 3)}).Message(), "text holds a NUL character");
}

TEST(WinSystem, RestartAndShutdownRunShutdownExeFromTheSystemFolder) {
  fakeFolder f(L"orvane system32");
  f.add(L"shutdown.exe");
  auto sys = newWinSystem(base::Narrow(f.dir));
  ASSERT_FALSE(sys->Power("restart"));
  ASSERT_FALSE(sys->Power("shutdown"));
  // The fake ran with the folder the agent runs in, which is not the system folder.
  wchar_t cwd[MAX_PATH];
  // GetCurrentDirectoryW fills cwd and returns its length before the string is built from both.
  std::string here = base::Narrow(std::wstring(cwd, GetCurrentDirectoryW(MAX_PATH, cwd)));
  EXPECT_EQ(f.lines(2), here + "\tshutdown\t/r\t/t\t0\n" + here + "\tshutdown\t/s\t/t\t0\n");

  // The fake now ends with code 5. Power can only name that code if it waits for shutdown.exe to
  // end.
  SetEnvironmentVariableW(L"ORVANE_FAKE_EXIT", L"5");
  base::Error e = sys->Power("restart");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), base::Narrow(f.dir) + "\\shutdown.exe ended with exit code 5");

  // Action names are matched exactly, case included. The fake would still exit with 5, so getting
  // errUnavailable also shows that shutdown.exe was not the source of the error.
  for (const char* a : {"", "hibernate", "Restart", "logoff"})
    EXPECT_EQ(sys->Power(a), errUnavailable()) << a;
  // A missing shutdown.exe fails at the start, which has a message of its own, apart from a bad
  // exit code.
  e = newWinSystem(base::Narrow(f.dir) + "\\none")->Power("shutdown");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message().rfind("starting " + base::Narrow(f.dir) + "\\none\\shutdown.exe: ", 0), 0u)
      << e.Message();
}

TEST(WinSystem, LockAndSleepUnderWine) {
  // Wine's LockWorkStation refuses and its SetSuspendState does nothing: never run these on
  // a real Windows.
  if (!underWine()) GTEST_SKIP() << "locks or suspends a real Windows";
  auto sys = NewSystem();
  base::Error e = sys->Power("lock");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message().rfind("Windows refused to lock: ", 0), 0u) << e.Message();
  EXPECT_FALSE(sys->Power("sleep"));
}

}  // namespace
}  // namespace orvane::remote
