#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <random>
#include <thread>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/scoped_handle.h"
#include "base/win.h"
#include "base/testing/env.h"
#include "base/testing/tempdir.h"
#include "base/testing/boxes_win.h"
#include "winsys/open_internal.h"

namespace orvane::winsys {
namespace {

using namespace std::chrono_literals;

// The expected messages show the address quoted, with each backslash doubled. The upper-case
// scheme is among the refused ones because the prefix check minds case.
TEST(OpenURL, RefusesWhatIsNotAWebAddress) {
  struct {
    std::string address, quoted;
  } cases[] = {
      {"HTTPS://orvane.example/pc", "\"HTTPS://orvane.example/pc\""},
      {"ftp://orvane.example/file", "\"ftp://orvane.example/file\""},
      {"C:\\Windows\\System32\\calc.exe", "\"C:\\\\Windows\\\\System32\\\\calc.exe\""},
      {"https:/one-slash", "\"https:/one-slash\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    base::Error e = OpenURL(c.address);
    ASSERT_TRUE(e) << c.address;
    EXPECT_EQ(e.Message(), "refusing to open " + c.quoted + ": not a web address");
  }
  // The length is given because a plain literal would stop at the NUL. 24 takes the 23 characters
  // up to the last slash and the NUL, so the prefix check passes and the conversion is what fails.
  base::Error nul = OpenURL(std::string("https://orvane.example/\0x", 24));
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul.Message(), "text holds a NUL character");
}

TEST(OpenURL, HandsTheAddressToTheBrowser) {
  test::RecordBrowser();
  std::random_device rd;
  // Random digits keep an address recorded by another run from matching.
  const std::string url =
      "https://orvane.example/pc?code=ABCD-1234&t=" + std::to_string(rd()) + std::to_string(rd());
  ASSERT_FALSE(OpenURL(url));
  // The shell starts the browser and does not wait for it.
  bool seen = false;
  // Sleeps for at most 1500 times 20 ms, or 30 seconds.
  for (int i = 0; i < 1500 && !seen; i++) {
    auto opened = test::OpenedAddresses();
    seen = std::find(opened.begin(), opened.end(), url) != opened.end();
    if (!seen) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(seen) << url;
}

namespace stdfs = std::filesystem;

// A file that does not exist reads as "", so a poll may start before the file is written.
std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AppWindow, EdgeBeforeChromeAndOnlyForWebAddresses) {
  const std::string edge = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::string chrome =
      "C:\\Users\\Ann\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe";
  struct {
    std::vector<std::string> browsers;
    std::string address;
    bool ok;
    std::string exe;
  } cases[] = {
      {{chrome, edge}, "https://orvane.example", true, edge},
      {{chrome}, "http://127.0.0.1:5173/pc", true, chrome},
      {{"D:/Apps/MSEDGE.EXE"}, "https://orvane.example", true, "D:/Apps/MSEDGE.EXE"},
      {{"C:\\firefox.exe", "C:\\msedge.exe.old"}, "https://orvane.example", false, ""},
      {{}, "https://orvane.example", false, ""},
      {{edge}, "HTTPS://orvane.example", false, ""},
      {{edge}, "file:///C:/Windows/win.ini", false, ""},
  };
  // Chrome is listed before Edge in the first case, so taking the first match in the list would
  // fail. MSEDGE.EXE shows that case does not matter in the file name, and msedge.exe.old that the
  // whole name must match.
  for (const auto& c : cases) {
    appCommand got = appWindowCommand(c.browsers, c.address);
    EXPECT_EQ(got.Ok, c.ok) << c.address;
    if (!c.ok) continue;
    EXPECT_EQ(got.Executable, c.exe);
    EXPECT_EQ(got.Args, std::vector<std::string>{"--app=" + c.address});
  }
  EXPECT_EQ(baseName("C:\\a/b\\msedge.exe"), "msedge.exe");
  EXPECT_EQ(baseName("C:/a/chrome.exe"), "chrome.exe");
  EXPECT_EQ(baseName("chrome.exe"), "chrome.exe");
  EXPECT_EQ(baseName("C:\\dir\\"), "");
}

TEST(AppWindow, CommandLinesReadBackAsGiven) {
  // Each argument breaks a simpler way of quoting: blanks and quotes inside one argument, a last
  // backslash that could escape a closing quote, a backslash before a quote, and an empty argument
  // that must not vanish.
  const std::vector<std::string> args = {"--app=https://orvane.example/pc?a=\"b\" --x", "tail\\",
                                         "a\\\"b", ""};
  std::string line = commandLine("C:\\Program Files\\Google\\chrome.exe", args);
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(base::WideLossy(line).c_str(), &n);
  ASSERT_NE(argv, nullptr);
  // The program and its four arguments; argv[i] is therefore args[i - 1] below.
  ASSERT_EQ(n, 5) << line;
  EXPECT_EQ(base::Narrow(argv[0]), "C:\\Program Files\\Google\\chrome.exe");
  for (int i = 1; i < n; i++) EXPECT_EQ(base::Narrow(argv[i]), args[i - 1]) << line;
  LocalFree(argv);
}

TEST(AppWindow, TheKnownPlacesFromTheEnvironment) {
  // ProgramFiles ends in two backslashes, both to be trimmed before the tail is joined. The empty
  // ProgramFiles(x86) must add no path, which leaves one place for Edge and two for Chrome.
  std::map<std::string, std::string> env = {{"ProgramFiles", "C:\\Program Files\\\\"},
                                            {"ProgramFiles(x86)", ""},
                                            {"LocalAppData", "C:\\L"}};
  auto c = browserPaths([&](const char* k) { return env.count(k) ? env[k] : std::string(); });
  EXPECT_EQ(c.Edge, std::vector<std::string>{
                        "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe"});
  EXPECT_EQ(c.Chrome,
            (std::vector<std::string>{"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                                      "C:\\L\\Google\\Chrome\\Application\\chrome.exe"}));
}

// Fake browsers in folders of the test's own, and App Paths keys of its own under both roots.
class Browsers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    keyBase =
        L"Software\\OrvaneTest-" + std::to_wstring(rd()) + std::to_wstring(rd()) + L"\\App Paths\\";
  }
  void TearDown() override {
    // Cuts the key back to the random parent, so that the whole tree goes and not just its App
    // Paths part. The results are ignored since a test may have written under neither root.
    const std::wstring top = keyBase.substr(0, keyBase.find(L"\\App Paths"));
    RegDeleteTreeW(HKEY_CURRENT_USER, top.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, top.c_str());
  }
  // Puts a copy of the fake browser at rel, under the test's folder. The path is returned with
  // backslashes, as browserPaths builds it, because the tests compare the two as strings.
  std::string Place(const std::string& rel) {
    stdfs::path p = (dir.Path() / rel).make_preferred();
    stdfs::create_directories(p.parent_path());
    stdfs::copy_file(stdfs::path(ORVANE_TEST_BIN_DIR) / "fake-browser.exe", p,
                     stdfs::copy_options::overwrite_existing);
    return p.string();
  }
  // Writes the key's default value, the one registeredPath reads. A second call for the same key
  // replaces the value. Writing under HKEY_LOCAL_MACHINE needs the rights for it, or the assertion
  // fails.
  void Register(HKEY root, const std::string& exe, const std::string& path) {
    base::ScopedRegKey k;
    std::wstring key = keyBase + base::WideLossy(exe);
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.Receive(),
                              nullptr),
              ERROR_SUCCESS);
    std::wstring v = base::WideLossy(path);
    // The size is in bytes and includes the terminating NUL.
    RegSetValueExW(k.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  }
  // Reads env at each call, so a test may change it later. An unset name gives "", and count()
  // keeps the lookup from adding it to the map.
  std::function<std::string(const char*)> Env() {
    return [this](const char* k) { return env.count(k) ? env[k] : std::string(); };
  }

  test::TempDir dir;
  std::wstring keyBase;
  std::map<std::string, std::string> env;
};

TEST_F(Browsers, RegisteredPathsFirstThenTheKnownPlaces) {
  env["LocalAppData"] = (dir.Path() / "Local").string();
  env["ProgramFiles"] = (dir.Path() / "PF").string();
  // The folders are named but hold nothing yet, so a known place without a file is not reported.
  EXPECT_TRUE(installedBrowsersWith(Env(), keyBase).empty());

  // Chrome installed for this user only.
  const std::string userChrome = Place("Local/Google/Chrome/Application/chrome.exe");
  EXPECT_EQ(installedBrowsersWith(Env(), keyBase), std::vector<std::string>{userChrome});
  // A registered path naming a missing file is passed over; one naming a folder too.
  Register(HKEY_CURRENT_USER, "chrome.exe", (dir.Path() / "gone" / "chrome.exe").string());
  Register(HKEY_LOCAL_MACHINE, "chrome.exe", dir.Path().string());
  // The machine's key names a folder and the user's a missing file, so both tries fail and the
  // search reaches LocalAppData.
  EXPECT_EQ(installedBrowsersWith(Env(), keyBase), std::vector<std::string>{userChrome});
  // One naming a file wins over the known places, the machine's over the user's.
  const std::string elsewhere = Place("Apps/Chrome/chrome.exe");
  Register(HKEY_CURRENT_USER, "chrome.exe", elsewhere);
  // The machine's key still names the folder here, which lets the user's key win until the next
  // step replaces it.
  EXPECT_EQ(installedBrowsersWith(Env(), keyBase), std::vector<std::string>{elsewhere});
  const std::string machineChrome = Place("Machine/chrome.exe");
  Register(HKEY_LOCAL_MACHINE, "chrome.exe", machineChrome);
  EXPECT_EQ(installedBrowsersWith(Env(), keyBase), std::vector<std::string>{machineChrome});
  // Edge comes first in the list.
  const std::string edge = Place("PF/Microsoft/Edge/Application/msedge.exe");
  // Each browser is searched for on its own: Edge comes from a known place although Chrome is
  // registered.
  EXPECT_EQ(installedBrowsersWith(Env(), keyBase), (std::vector<std::string>{edge, machineChrome}));
  // What a registered value reads as.
  EXPECT_EQ(registeredPath(true, "chrome.exe", keyBase), machineChrome);
  EXPECT_EQ(registeredPath(false, "msedge.exe", keyBase), "");
}

TEST_F(Browsers, OpenAppStartsEdgeInAWindowOfItsOwn) {
  test::RecordBrowser();
  const std::string edge = Place("PF86/Microsoft/Edge/Application/msedge.exe");
  const std::string chrome = Place("PF/Google/Chrome/Application/chrome.exe");
  // OpenApp reads the process environment, so the variables are set for real. It also tries the
  // real App Paths keys first, so this test needs a machine where neither browser is registered.
  test::SetEnv("ProgramFiles(x86)", (dir.Path() / "PF86").string().c_str());
  test::SetEnv("ProgramFiles", (dir.Path() / "PF").string().c_str());
  test::SetEnv("LocalAppData", (dir.Path() / "Local").string().c_str());
  std::random_device rd;
  const std::string url = "https://orvane.example/?t=" + std::to_string(rd());
  ASSERT_FALSE(OpenApp(url));
  bool seen = false;
  for (int i = 0; i < 3000 && !seen; i++) {
    // The fake browser writes its arguments beside itself. Waiting for the last line, "end", keeps
    // the test from reading a half-written file.
    seen = readFile(edge + ".args").find("end\n") != std::string::npos;
    if (!seen) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(seen);
  const std::string args = readFile(edge + ".args");
  // Drops the first line and compares the rest whole, so an extra or split argument would fail.
  EXPECT_EQ(args.substr(args.find('\n') + 1), "arg=--app=" + url + "\nend\n");
  EXPECT_FALSE(stdfs::exists(chrome + ".args"));

  // Without either browser: the default browser, as OpenURL does it. The started Edge may still
  // be on its way out after writing its last line, and a running program cannot be removed.
  for (int i = 0; i < 3000; i++) {
    // With an error code remove does not throw while the program still runs; the loop then tries
    // again. A file already gone is no error either.
    std::error_code ec;
    stdfs::remove(edge, ec);
    if (!ec) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(stdfs::exists(edge));
  stdfs::remove(chrome);
  // A fresh address, so that the first one cannot satisfy the search below.
  const std::string url2 = "https://orvane.example/?t=" + std::to_string(rd());
  ASSERT_FALSE(OpenApp(url2));
  seen = false;
  for (int i = 0; i < 3000 && !seen; i++) {
    auto opened = test::OpenedAddresses();
    seen = std::find(opened.begin(), opened.end(), url2) != opened.end();
    if (!seen) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(seen) << url2;
  // A non-web address is refused by both.
  base::Error e = OpenApp("ftp://orvane.example/");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(),
            "opening Orvane: refusing to open \"ftp://orvane.example/\": not a web address");
  for (const char* k : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"})
    test::SetEnv(k, nullptr);
}

TEST(EditFile, ATextWithANulStartsNothing) {
  // 16 takes the whole literal: 9 characters of C:\remote, a NUL, 5 of .json and the closing NUL.
  // Passed on as a C string, the path would end at the first NUL and name something else.
  base::Error e = EditFile(std::string("C:\\remote\0.json", 16));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "text holds a NUL character");
}

// The boxes are answered from the test's own task while the caller waits in them.
class Boxes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HasDisplay()) GTEST_SKIP() << "message boxes need a display (run under xvfb-run)";
  }
};

TEST_F(Boxes, AskIsTrueOnlyForOK) {
  const std::string text = "To link this PC:\n\n    ABCD-1234";
  for (int button : {IDOK, IDCANCEL}) {
    // Starts as the opposite of the expected answer, so a result that was never written fails.
    bool answer = button != IDOK;
    std::jthread asker([&] { answer = Ask(text); });
    auto box = test::WaitForBox();
    ASSERT_TRUE(box) << "no box appeared";
    EXPECT_EQ(box->caption, "Orvane Agent");
    EXPECT_EQ(box->text, text);
    EXPECT_TRUE(box->hasOK);
    EXPECT_TRUE(box->hasCancel);
    EXPECT_EQ(box->icon, test::Box::information);
    test::Press(*box, button);
    asker.join();
    EXPECT_EQ(answer, button == IDOK) << button;
  }
}

TEST_F(Boxes, AskClosedWithTheWindowButtonIsNo) {
  bool answer = true;
  std::jthread asker([&] { answer = Ask("Close me"); });
  auto box = test::WaitForBox();
  ASSERT_TRUE(box);
  // Closing a box that has a Cancel button counts as Cancel.
  PostMessageW(static_cast<HWND>(box->hwnd), WM_CLOSE, 0, 0);
  asker.join();
  EXPECT_FALSE(answer);
}

TEST_F(Boxes, WarnShowsOneButtonAndReturnsWhenClosed) {
  std::atomic<bool> returned{false};
  std::jthread warner([&] {
    Warn("Orvane Agent cannot start.\n\ncreating C:\\x: access denied");
    returned = true;
  });
  auto box = test::WaitForBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->caption, "Orvane Agent");
  EXPECT_EQ(box->text, "Orvane Agent cannot start.\n\ncreating C:\\x: access denied");
  EXPECT_TRUE(box->hasOK);
  EXPECT_FALSE(box->hasCancel);
  EXPECT_EQ(box->icon, test::Box::warning);
  // Warn must still be waiting while its box is up. The flag is atomic because it is read here
  // before the join.
  EXPECT_FALSE(returned);
  test::Press(*box, IDOK);
  warner.join();
  EXPECT_TRUE(returned);
}

// Notepad's window, by the start of its title, in any process.
HWND windowTitled(const std::wstring& prefix) {
  struct search {
    std::wstring prefix;
    HWND found = nullptr;
  } s{prefix};
  // The lambda captures nothing, as a Win32 callback requires, so the search travels in the
  // LPARAM. Returning FALSE stops at the first match.
  EnumWindows(
      [](HWND h, LPARAM arg) -> BOOL {
        auto* s = reinterpret_cast<search*>(arg);
        wchar_t t[512];
        int n = GetWindowTextW(h, t, 512);
        if (n > 0 && IsWindowVisible(h) &&
            std::wstring_view(t, n).substr(0, s->prefix.size()) == s->prefix) {
          s->found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

TEST_F(Boxes, EditFileOpensAPathWithBlanksInNotepad) {
  test::TempDir dir;
  std::random_device rd;
  const std::string name = "remote apps " + std::to_string(rd()) + ".json";
  const stdfs::path file = dir.Path() / "with blanks" / name;
  stdfs::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Notepad opens it.
  std::ofstream(file) << "{}";
  ASSERT_FALSE(EditFile(file.string()));
  // Notepad shows the file's name once it has opened it. (Wine's Notepad takes the rest of its
  // command line as one name, so it cannot show whether the path was quoted; Windows' needs it.)
  HWND notepad = nullptr;
  for (int i = 0; i < 3000 && !notepad; i++) {
    notepad = windowTitled(base::WideLossy(name + " - "));
    if (!notepad) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(notepad, nullptr);
  DWORD pid = 0;
  GetWindowThreadProcessId(notepad, &pid);
  // Shows that the window belongs to another process and not to the test.
  EXPECT_NE(pid, GetCurrentProcessId());
  PostMessageW(notepad, WM_CLOSE, 0, 0);
  for (int i = 0; i < 3000 && IsWindow(notepad); i++) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(IsWindow(notepad));
}

// Only a button the user pressed is an answer: a box the program ends, at its quit or with a
// quit message to the asking task, is no OK whatever MessageBoxW returns.
TEST_F(Boxes, ABoxTheProgramEndsIsNoAnswer) {
  // A box with only OK would report IDOK when closed, and a Yes and No box has no Cancel to close
  // it with, so each needs its own case.
  struct {
    const char* name;
    unsigned flags;
    bool closeAll;  // SetBoxesClosed, else a WM_QUIT to the asking task
  } cases[] = {
      {"OK and Cancel, closed", MB_OKCANCEL | MB_ICONINFORMATION, true},
      {"OK, closed", MB_OK | MB_ICONWARNING, true},
      {"Yes and No, closed", MB_YESNO, true},
      {"OK and Cancel, quit message", MB_OKCANCEL | MB_ICONINFORMATION, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<DWORD> thread{0};
    // messageBox gives 0 or a button, so -1 shows that nothing was returned.
    int answer = -1;
    std::jthread asker([&] {
      thread = GetCurrentThreadId();
      answer = messageBox(std::string("Allow this? ") + c.name, c.flags);
    });
    auto box = test::WaitForBox();
    ASSERT_TRUE(box);
    if (c.closeAll) {
      SetBoxesClosed(true);
    } else {
      // Here the box is not marked as ended and the boxes are not closed, so only messageBox's
      // look for a WM_QUIT in the queue can turn the result into 0.
      PostThreadMessageW(thread, WM_QUIT, 0, 0);
    }
    asker.join();
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(test::WaitGone(*box));
    if (c.closeAll) {
      EXPECT_FALSE(Ask("Asked while closed"));  // at once, with no box
      EXPECT_TRUE(test::Boxes().empty());
      // Without this the next case's box would never appear, as the closed flag outlives the boxes
      // it ended.
      SetBoxesClosed(false);
    }
  }
  // Open again: a pressed OK is an answer.
  bool yes = false;
  std::jthread asker([&] { yes = Ask("Really?"); });
  auto box = test::WaitForBox();
  ASSERT_TRUE(box);
  test::Press(*box, IDOK);
  asker.join();
  EXPECT_TRUE(yes);
}

TEST_F(Boxes, ATextWithANulShowsNothing) {
  // The conversion fails before any box is made, and Ask takes the resulting 0 as a no.
  EXPECT_FALSE(Ask(std::string("a\0b", 3)));
  EXPECT_EQ(messageBox(std::string("a\0b", 3), MB_OK), 0);
  EXPECT_TRUE(test::Boxes().empty());
}

}  // namespace
}  // namespace orvane::winsys
