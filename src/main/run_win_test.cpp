// Runs the real OrvaneAgent.exe, several copies in one Wine prefix: the first start from a
// download folder, a second start of the same bytes, a newer build taking over from the running
// copy, a copy that does not listen being moved aside, and the tray's own "Quit".
//
// Each test has its own %LOCALAPPDATA% and state folder, and puts back the Run value it found.
#include <windows.h>

#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "base/scoped_handle.h"
#include "base/testing/boxes_win.h"
#include "base/testing/child_win.h"
#include "base/testing/env.h"
#include "base/testing/tempdir.h"
#include "base/win.h"
#include "buildinfo.h"
#include "tray/notifyarea.h"

namespace orvane::main {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

stdfs::path binDir() {
  std::vector<wchar_t> buf(32768);
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  return stdfs::path(std::wstring(buf.data(), n)).parent_path();
}

bool instanceRunning() {
  return base::ScopedHandle(OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\OrvaneAgent-single-instance"))
      .IsValid();
}

// What a newer copy does to ask the running one to quit.
bool askToQuit() {
  base::ScopedHandle h(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\OrvaneAgent-quit"));
  return h && SetEvent(h.Get()) != 0;
}

// The Run value "OrvaneAgent" as the registry has it, "<none>" when absent.
std::wstring runValue(DWORD* type = nullptr) {
  wchar_t buf[2048];
  DWORD size = sizeof buf, t = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"OrvaneAgent", RRF_RT_ANY | RRF_NOEXPAND, &t, buf,
                   &size) != ERROR_SUCCESS)
    return L"<none>";
  if (type) *type = t;
  return buf;
}
void setRunValue(const std::wstring& v) {
  base::ScopedRegKey k;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      k.Receive(), nullptr) != ERROR_SUCCESS)
    return;
  if (v == L"<none>") {
    RegDeleteValueW(k.Get(), L"OrvaneAgent");
  } else {
    RegSetValueExW(k.Get(), L"OrvaneAgent", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  }
}

class Program {
 public:
  Program(const stdfs::path& exe, const std::wstring& env,
          const std::vector<std::string>& args = {}) {
    std::wstring cmd = L"\"" + exe.wstring() + L"\"";
    for (const auto& a : args) cmd += L" " + base::WideLossy(a);
    started_ =
        orvane::test::StartChild(exe.wstring(), cmd, env.data(), CREATE_UNICODE_ENVIRONMENT, pi_);
    EXPECT_TRUE(started_) << "starting " << exe << ": " << GetLastError();
    if (started_) {
      process_.Reset(pi_.hProcess);
      thread_.Reset(pi_.hThread);
    }
  }
  ~Program() {
    if (!started_) return;
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(pi_.hProcess, 99);
      WaitForSingleObject(pi_.hProcess, 10000);
    }
  }
  unsigned long Pid() const { return pi_.dwProcessId; }
  HANDLE Process() const { return pi_.hProcess; }
  bool Running() const { return started_ && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit code, or -1 when it did not end in time.
  int Wait(DWORD ms = 60000) {
    if (!started_ || WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<int>(code);
  }

 private:
  PROCESS_INFORMATION pi_{};
  base::ScopedHandle process_, thread_;  // pi_'s, once started
  bool started_ = false;
};

class Handover : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another test's copy may still be on its way out.
    ASSERT_TRUE(eventually([] { return !instanceRunning(); }))
        << "a copy of the agent runs already";
    savedRun = runValue();
    // A value an earlier run of these tests could not put back points into a temporary folder.
    if (savedRun.find(L"\\orvane-store-") != std::wstring::npos) savedRun = L"<none>";
    setRunValue(L"<none>");
    local = d.Path() / "Local";
    target = local / "OrvaneAgent" / "OrvaneAgent.exe";
    download = d.Path() / "Downloads" / "OrvaneAgent.exe";
    stdfs::create_directories(download.parent_path());
    stdfs::copy_file(binDir() / "OrvaneAgent.exe", download);
    // This environment with the test's state folder and local application data.
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
        if (_wcsnicmp(e, L"ORVANE_AGENT_HOME=", 18) != 0 && _wcsnicmp(e, L"LOCALAPPDATA=", 13) != 0)
          env.append(e).push_back(L'\0');
      }
      FreeEnvironmentStringsW(block);
    }
    env.append(L"ORVANE_AGENT_HOME=" + (d.Path() / "state").wstring()).push_back(L'\0');
    env.append(L"LOCALAPPDATA=" + local.wstring()).push_back(L'\0');
    env.push_back(L'\0');
    test::RecordBrowser();  // in case a page is opened after all
  }
  void TearDown() override {
    // Whatever copy still runs is asked to go, and ended with the test's job otherwise.
    if (instanceRunning()) {
      askToQuit();
      eventually([] { return !instanceRunning(); }, 20s);
    }
    setRunValue(savedRun);
  }
  // The log's messages, without their date and time; every copy writes to the same log.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::istringstream in(readFile(d.Path() / "state" / "agent.log"));
    for (std::string l; std::getline(in, l);) out.push_back(l.size() > 20 ? l.substr(20) : l);
    return out;
  }
  int Count(const std::string& msg) const {
    auto l = Lines();
    return static_cast<int>(std::count(l.begin(), l.end(), msg));
  }
  std::string Log() const { return readFile(d.Path() / "state" / "agent.log"); }
  std::wstring RunData() const { return L"\"" + target.wstring() + L"\" --background"; }

  test::TempDir d;
  stdfs::path local, target, download;
  std::wstring env, savedRun;
};

TEST_F(Handover, FirstStartInstallsThenTheSameBytesThenANewerBuild) {
  const auto clicked = std::chrono::steady_clock::now();
  Program first(download, env);
  EXPECT_EQ(first.Wait(), 0) << Log();
  EXPECT_EQ(readFile(target), readFile(download));
  EXPECT_EQ(Count("installed to " + target.string()), 1) << Log();
  EXPECT_EQ(Count("started the installed copy; this one exits"), 1);
  DWORD type = 0;
  EXPECT_EQ(runValue(&type), RunData());
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The installed copy runs, and has its icon.
  ASSERT_TRUE(eventually([&] {
    return instanceRunning() && Count("status: Linking this PC\u2026") >= 1;
  })) << Log();
  // Other test programs have tray windows of their own: this one belongs to the installed file.
  auto installedTray = [&] {
    for (HWND h = FindWindowExW(nullptr, nullptr, tray::kWindowClass, nullptr); h;
         h = FindWindowExW(nullptr, h, tray::kWindowClass, nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(h, &pid);
      base::ScopedHandle proc(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
      if (!proc) continue;
      wchar_t path[MAX_PATH];
      DWORD n = MAX_PATH;
      if (QueryFullProcessImageNameW(proc.Get(), 0, path, &n) &&
          _wcsicmp(path, target.wstring().c_str()) == 0)
        return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(installedTray)) << Log();
  std::cout << "from the start of the downloaded copy to the installed copy's tray window: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - clicked)
                   .count()
            << " ms\n";

  // The same bytes again: the Run value is left as the user set it, and the installed copy
  // started once more finds the running one.
  setRunValue(L"\"C:\\elsewhere\\OrvaneAgent.exe\" --background");
  Program same(download, env);
  EXPECT_EQ(same.Wait(), 0) << Log();
  const std::string version = build::Version;
  EXPECT_EQ(Count("the installed copy is already this version (" + version + ")"), 1) << Log();
  EXPECT_EQ(runValue(), L"\"C:\\elsewhere\\OrvaneAgent.exe\" --background");
  ASSERT_TRUE(eventually([&] { return Count("another copy is already running; exiting") == 1; }))
      << Log();

  // A newer build asks the running copy to quit and takes its place.
  const std::string newer = readFile(download) + std::string("\0a newer build", 14);
  std::ofstream(download, std::ios::binary | std::ios::trunc) << newer;
  Program update(download, env);
  EXPECT_EQ(update.Wait(), 0) << Log();
  EXPECT_EQ(readFile(target), newer);
  EXPECT_FALSE(stdfs::exists(target.string() + ".new"));
  EXPECT_FALSE(stdfs::exists(target.string() + ".old"));
  auto lines = Lines();
  // Where each message was logged last.
  auto at = [&](const std::string& m) {
    return std::find(lines.rbegin(), lines.rend(), m) - lines.rbegin();
  };
  // Counted from the end: the larger, the earlier.
  EXPECT_GT(
      at("replacing the installed copy (" + version + ") with this version (" + version + ")"),
      at("asked to quit by a newer copy"));
  EXPECT_GT(at("asked to quit by a newer copy"), at("Orvane Agent stopping"));
  EXPECT_GT(at("Orvane Agent stopping"), at("installed to " + target.string()));
  EXPECT_EQ(Count("the running copy did not quit; trying to replace it anyway"), 0);
  // The new installed copy runs.
  ASSERT_TRUE(eventually([&] {
    return Count("started the installed copy; this one exits") == 3 && instanceRunning();
  }));
}

TEST_F(Handover, ACopyThatDoesNotListenIsMovedAsideAndCleanedUpLater) {
  const std::string deafBytes = readFile(binDir() / "fake-deaf-copy.exe");
  stdfs::create_directories(target.parent_path());
  stdfs::copy_file(binDir() / "fake-deaf-copy.exe", target);
  Program deaf(target, env);
  ASSERT_TRUE(eventually([] { return instanceRunning(); }));

  Program update(download, env);
  EXPECT_EQ(update.Wait(90000), 0) << Log();
  EXPECT_EQ(Count("the running copy did not quit; trying to replace it anyway"), 1) << Log();
  EXPECT_EQ(readFile(target), readFile(download));
  EXPECT_EQ(readFile(target.string() + ".old"), deafBytes);
  EXPECT_FALSE(stdfs::exists(target.string() + ".new"));
  // Not a first installation: start at sign-in stays off.
  EXPECT_EQ(runValue(), L"<none>");
  // The copy it started meets the old one's lock and leaves.
  ASSERT_TRUE(eventually([&] { return Count("another copy is already running; exiting") == 1; }))
      << Log();
  EXPECT_TRUE(deaf.Running());

  // Once the old one has gone, the next start of the installed copy removes what it left.
  TerminateProcess(deaf.Process(), 0);
  deaf.Wait();
  Program installed(target, env, {"--background"});
  ASSERT_TRUE(eventually([&] { return Count("status: Not linked") == 1; })) << Log();
  EXPECT_FALSE(stdfs::exists(target.string() + ".old"));
  EXPECT_TRUE(askToQuit());
  EXPECT_EQ(installed.Wait(), 0);
  EXPECT_EQ(Lines().back(), "Orvane Agent stopping");
}

// Two starts of the download within a few milliseconds (a double double-click), on a fresh
// install each round: both end, neither runs on from the download folder, and one installed copy
// runs.
TEST_F(Handover, TwoStartsAtOnceLeaveOneInstalledCopy) {
  for (int round = 0; round < 8; round++) {
    SCOPED_TRACE(round);
    const stdfs::path here = d.Path() / ("round-" + std::to_string(round));
    const stdfs::path installed = here / "Local" / "OrvaneAgent" / "OrvaneAgent.exe";
    std::wstring roundEnv;
    for (const wchar_t* e = env.data(); *e; e += wcslen(e) + 1) {
      if (_wcsnicmp(e, L"LOCALAPPDATA=", 13) != 0 && _wcsnicmp(e, L"ORVANE_AGENT_HOME=", 18) != 0)
        roundEnv.append(e).push_back(L'\0');
    }
    roundEnv.append(L"ORVANE_AGENT_HOME=" + (here / "state").wstring()).push_back(L'\0');
    roundEnv.append(L"LOCALAPPDATA=" + (here / "Local").wstring()).push_back(L'\0');
    roundEnv.push_back(L'\0');
    const std::string log = (here / "state" / "agent.log").string();
    {
      Program a(download, roundEnv), b(download, roundEnv);
      EXPECT_EQ(a.Wait(), 0) << readFile(log);
      EXPECT_EQ(b.Wait(), 0) << readFile(log);
    }
    const std::string text = readFile(log);
    EXPECT_EQ(text.find("could not install"), std::string::npos) << text;
    EXPECT_EQ(text.find("running from here instead"), std::string::npos) << text;
    EXPECT_TRUE(readFile(installed) == readFile(download));
    EXPECT_FALSE(stdfs::exists(installed.string() + ".new"));
    // The installed copy runs; the one started second, if any, found it and left.
    EXPECT_TRUE(eventually([] { return instanceRunning(); })) << text;
    // Asked again until it has gone: its quit event may not exist yet.
    ASSERT_TRUE(eventually(
        [] {
          (void)askToQuit();
          return !instanceRunning();
        },
        30s))
        << readFile(log);
    if (HasFailure()) break;
  }
}

// The program's bytes with another version in its version block: the numbers and every text
// of the dev build's version.
std::string withVersion(std::string bytes, uint16_t minor, const std::string& text) {
  auto utf16 = [](const std::string& s) {
    std::string out;
    for (char c : s) out.append({c, '\0'});
    return out;
  };
  // The fixed numbers follow the block's key (the program's code holds the signature too).
  const size_t key = bytes.find(utf16("VS_VERSION_INFO"));
  const size_t at = bytes.find(std::string("\xBD\x04\xEF\xFE", 4), key);
  if (key == std::string::npos || at == std::string::npos) return bytes;
  for (size_t off : {8u, 16u}) {  // file and product version, the minor part
    bytes[at + off] = static_cast<char>(minor);
    bytes[at + off + 1] = static_cast<char>(minor >> 8);
  }
  const std::string from = utf16(build::Version), to = utf16(text);
  for (size_t p = bytes.find(from); p != std::string::npos; p = bytes.find(from, p + 1))
    bytes.replace(p, from.size(), to);
  return bytes;
}

// An old download started over a newer installed copy asks first; Cancel keeps the newer one
// running, OK puts the older one in its place.
TEST_F(Handover, AnOlderDownloadAsksBeforeReplacingANewerCopy) {
  if (!test::HasDisplay()) GTEST_SKIP() << "the question needs a display (run under xvfb-run)";
  ASSERT_EQ(std::string(build::Version), "0.1.0-dev");  // the dev settings' 0.1.0.0
  const std::string older = readFile(download);
  const std::string newer = withVersion(older, 2, "0.2.0-dev");
  ASSERT_NE(newer, older);
  stdfs::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary) << newer;
  const std::string question =
      "A newer version of Orvane Agent (0.2.0-dev) is installed. Replace it with this older one "
      "(0.1.0-dev)?";
  for (int id : {IDCANCEL, IDOK}) {
    SCOPED_TRACE(id);
    Program old(download, env);
    auto box = test::WaitForBox([&](const test::Box& b) { return b.text == question; }, old.Pid());
    ASSERT_TRUE(box.has_value()) << Log();
    EXPECT_TRUE(box->hasOK && box->hasCancel);
    test::Press(*box, id);
    EXPECT_EQ(old.Wait(), 0) << Log();
    EXPECT_TRUE(readFile(target) == (id == IDOK ? older : newer));  // no bytes printed
    // Either way the installed copy runs: the one kept, or the one put in its place, after the
    // kept one was asked to quit.
    ASSERT_TRUE(eventually([] { return instanceRunning(); })) << Log();
  }
  EXPECT_EQ(
      Count("keeping the newer installed copy (0.2.0-dev) rather than this older one (0.1.0-dev)"),
      1)
      << Log();
  EXPECT_EQ(Count("replacing the newer installed copy (0.2.0-dev) with this older one "
                  "(0.1.0-dev), as the user chose"),
            1)
      << Log();
  EXPECT_EQ(Count("asked to quit by a newer copy"), 1) << Log();
  EXPECT_FALSE(stdfs::exists(target.string() + ".old"));
}

// A window of the process with the class (only a visible one when asked), or null.
HWND windowOf(DWORD pid, const wchar_t* cls, bool visible) {
  struct search {
    DWORD pid;
    const wchar_t* cls;
    bool visible;
    HWND found = nullptr;
  } s{pid, cls, visible};
  EnumWindows(
      [](HWND h, LPARAM arg) -> BOOL {
        auto* s = reinterpret_cast<search*>(arg);
        DWORD p = 0;
        GetWindowThreadProcessId(h, &p);
        wchar_t c[64];
        if (p == s->pid && GetClassNameW(h, c, 64) && std::wstring_view(c) == s->cls &&
            (!s->visible || IsWindowVisible(h))) {
          s->found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

TEST_F(Handover, QuitInTheTrayEndsTheInstalledCopy) {
  if (!test::HasDisplay()) GTEST_SKIP() << "the tray needs a display (run under xvfb-run)";
  stdfs::create_directories(target.parent_path());
  stdfs::copy_file(download, target);
  Program p(target, env, {"--background"});
  HWND owner = nullptr;
  ASSERT_TRUE(eventually([&] {
    return (owner = windowOf(p.Pid(), tray::kWindowClass, false)) != nullptr;
  })) << Log();
  ASSERT_TRUE(eventually([&] { return Count("status: Not linked") == 1; })) << Log();
  // Idle: what it holds and what it spends while nobody uses it.
  std::this_thread::sleep_for(2s);
  FILETIME c, e, k1, u1, k2, u2;
  GetProcessTimes(p.Process(), &c, &e, &k1, &u1);
  std::this_thread::sleep_for(10s);
  GetProcessTimes(p.Process(), &c, &e, &k2, &u2);
  auto ticks = [](FILETIME f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  PROCESS_MEMORY_COUNTERS mem{};
  GetProcessMemoryInfo(p.Process(), &mem, sizeof mem);
  std::cout << "idle for 10 s: " << (ticks(k2) + ticks(u2) - ticks(k1) - ticks(u1)) / 10000
            << " ms of processor time; working set " << mem.WorkingSetSize / 1024 << " KiB\n";

  PostMessageW(owner, tray::kCallbackMessage, 0, MAKELPARAM(WM_CONTEXTMENU, tray::kIconID));
  HWND popup = nullptr;
  ASSERT_TRUE(eventually([&] { return (popup = windowOf(p.Pid(), L"#32768", true)) != nullptr; }));
  PostMessageW(popup, WM_KEYDOWN, VK_UP, 0);  // from nothing selected to the last row, "Quit"
  PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(p.Wait(), 0) << Log();
  EXPECT_EQ(Lines().back(), "Orvane Agent stopping");
  EXPECT_EQ(Count("asked to quit by a newer copy"), 0);
  EXPECT_FALSE(instanceRunning());
}

// Windows tells the tray's window when the PC has woken; the running copy passes it on.
TEST_F(Handover, AWakeFromSleepReachesTheAgent) {
  if (!test::HasDisplay()) GTEST_SKIP() << "the tray needs a display (run under xvfb-run)";
  stdfs::create_directories(target.parent_path());
  stdfs::copy_file(download, target);
  Program p(target, env, {"--background"});
  HWND owner = nullptr;
  ASSERT_TRUE(eventually([&] {
    return (owner = windowOf(p.Pid(), tray::kWindowClass, false)) != nullptr;
  })) << Log();
  ASSERT_TRUE(eventually([&] { return Count("status: Not linked") == 1; })) << Log();
  PostMessageW(owner, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  PostMessageW(owner, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  PostMessageW(owner, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
  ASSERT_TRUE(eventually([&] { return Count("the PC woke from sleep; reporting now") == 1; }))
      << Log();
  EXPECT_TRUE(askToQuit());
  EXPECT_EQ(p.Wait(), 0) << Log();
  EXPECT_EQ(Count("the PC woke from sleep; reporting now"), 1) << Log();
}

// Choosing "Allow remote control from Orvane" opens its question; the program then ends while
// the question is open, by a newer copy's request or by the tray's own "Quit". Only a button
// the user pressed is an answer: remote control stays off.
TEST_F(Handover, QuittingWhileTheRemoteQuestionIsOpenAllowsNothing) {
  if (!test::HasDisplay()) GTEST_SKIP() << "the tray needs a display (run under xvfb-run)";
  stdfs::create_directories(target.parent_path());
  stdfs::copy_file(download, target);
  const stdfs::path remote = d.Path() / "state" / "remote.json";
  for (bool byTheTray : {false, true}) {
    SCOPED_TRACE(byTheTray ? "Quit in the tray" : "a newer copy's request");
    Program p(target, env, {"--background"});
    HWND owner = nullptr;
    ASSERT_TRUE(eventually([&] {
      return (owner = windowOf(p.Pid(), tray::kWindowClass, false)) != nullptr;
    })) << Log();
    ASSERT_TRUE(eventually([&] { return Count("status: Not linked") >= 1; })) << Log();
    // From the bottom of the menu, up: "Quit", "Remote control apps…", then this one.
    auto choose = [&](int ups) {
      PostMessageW(owner, tray::kCallbackMessage, 0, MAKELPARAM(WM_CONTEXTMENU, tray::kIconID));
      HWND popup = nullptr;
      ASSERT_TRUE(
          eventually([&] { return (popup = windowOf(p.Pid(), L"#32768", true)) != nullptr; }));
      for (int i = 0; i < ups; i++) PostMessageW(popup, WM_KEYDOWN, VK_UP, 0);
      PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
    };
    choose(3);
    auto box = test::WaitForBox(
        [](const test::Box& b) {
          return b.text.rfind("Allow remote control from Orvane?", 0) == 0;
        },
        p.Pid());
    ASSERT_TRUE(box.has_value()) << Log();
    if (byTheTray) {
      choose(1);
    } else {
      EXPECT_TRUE(askToQuit());
    }
    EXPECT_EQ(p.Wait(), 0) << Log();
    EXPECT_TRUE(test::WaitGone(*box));
    // Never written, or written with remote control off.
    const std::string settings = readFile(remote);
    EXPECT_EQ(settings.find("\"enabled\": true"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("\"enabled\":true"), std::string::npos) << settings;
  }
}

}  // namespace
}  // namespace orvane::main
