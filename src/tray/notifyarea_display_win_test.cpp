// The tray on the real notification area under Wine: the shell's icon, the real popup menu opened
// through the icon's callback message, and "Quit" chosen in that menu with the keyboard.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "base/win.h"
#include "tray/notifyarea.h"
#include "tray/tray.h"

namespace orvane::tray {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 3000 && !cond(); i++) std::this_thread::sleep_for(10ms);
  return cond();
}

// A visible or hidden window of this process with the class.
HWND findWindow(const wchar_t* cls, bool visible) {
  struct search {
    const wchar_t* cls;
    bool visible;
    HWND found = nullptr;
  } s{cls, visible};
  EnumWindows(
      [](HWND h, LPARAM arg) -> BOOL {
        auto* s = reinterpret_cast<search*>(arg);
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        wchar_t c[64];
        if (pid == GetCurrentProcessId() && GetClassNameW(h, c, 64) &&
            std::wstring_view(c) == s->cls && (!s->visible || IsWindowVisible(h))) {
          s->found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Whether the shell has our icon: modifying an icon it does not know fails.
bool iconPresent(HWND h) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = h;
  d.uID = kIconID;
  d.uFlags = NIF_MESSAGE;
  d.uCallbackMessage = kCallbackMessage;
  return Shell_NotifyIconW(NIM_MODIFY, &d) != 0;
}

// A 16 and a 32 pixel image, 32 bits per pixel, as an ICO file.
std::string smallICO() {
  std::string out;
  auto put16 = [&](uint16_t v) { out.append({char(v & 0xFF), char(v >> 8)}); };
  auto put32 = [&](uint32_t v) { put16(uint16_t(v & 0xFFFF)), put16(uint16_t(v >> 16)); };
  const int sides[] = {16, 32};
  std::string images[2];
  for (int i = 0; i < 2; i++) {
    const int s = sides[i];
    std::string& img = images[i];
    std::string saved;
    saved.swap(out);
    put32(40), put32(s), put32(2 * s), put16(1), put16(32), put32(0), put32(0), put32(0), put32(0),
        put32(0), put32(0);
    for (int p = 0; p < s * s; p++) out.append({char(0xEB), char(0x63), char(0x25), char(0xFF)});
    out.append(size_t(((s + 31) / 32) * 4 * s), '\0');
    img.swap(out);
    out.swap(saved);
  }
  put16(0), put16(1), put16(2);
  uint32_t offset = 6 + 2 * 16;
  for (int i = 0; i < 2; i++) {
    out.append({char(sides[i]), char(sides[i]), 0, 0});
    put16(1), put16(32), put32(uint32_t(images[i].size())), put32(offset);
    offset += uint32_t(images[i].size());
  }
  return out + images[0] + images[1];
}

struct menuItem {
  std::string title;
  bool separator = false, checked = false, grayed = false, hilite = false;
};

std::vector<menuItem> readMenu(HMENU m) {
  std::vector<menuItem> out;
  for (int i = 0, n = GetMenuItemCount(m); i < n; i++) {
    wchar_t buf[256] = {};
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
    mi.dwTypeData = buf;
    mi.cch = 255;
    if (!GetMenuItemInfoW(m, i, TRUE, &mi)) continue;
    menuItem it;
    it.separator = (mi.fType & MFT_SEPARATOR) != 0;
    it.title = base::Narrow(buf);
    it.checked = (mi.fState & MFS_CHECKED) != 0;
    it.grayed = (mi.fState & MFS_GRAYED) != 0;
    it.hilite = (mi.fState & MFS_HILITE) != 0;
    out.push_back(it);
  }
  return out;
}

// Ends the tray however the test body returns: after a failed step, Run would otherwise go on
// and the future waiting for it would hold the test until its time-out, hiding the failure.
struct endOnExit {
  std::function<void()> end;
  ~endOnExit() { end(); }
};

class fixedAgent final : public tray::Agent {
 public:
  agent::Status Status() override { return {agent::PhaseLinked, "Desk"}; }
  bool ReposEnabled() override { return true; }
  void Link() override {}
  std::string LinkPage() override { return ""; }
  void ScanNow() override {}
  void RemoteChanged() override {}
};

class NotifyArea : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "the notification area needs a display (run under xvfb-run)";
  }
};

TEST_F(NotifyArea, TheRealMenuShowsTheRowsAndQuitEndsRun) {
  Tray t(NewNotifyArea());
  std::atomic<bool> exited{false}, returnedAfterExit{false};
  std::atomic<int> opened{0};
  Options o;
  o.Icon = smallICO();
  o.OrvaneURL = "https://orvane.example";
  o.Agent = std::make_shared<fixedAgent>();
  o.Changed = std::make_shared<base::Signal>();
  o.OpenApp = [&](const std::string&) {
    opened++;
    return base::Error();
  };
  o.OpenURL = o.OpenApp;
  o.AutostartEnabled = [] { return true; };
  o.SetAutostart = [](bool) { return base::Error(); };
  o.RemoteEnabled = [] { return false; };
  o.SetRemote = [](bool) { return base::Error(); };
  o.EditRemoteApps = [] { return base::Error(); };
  o.Ask = [](const std::string&) { return false; };
  o.ShowCode = [](const std::string&, const std::string&) {};
  o.Warn = [](const std::string&) {};
  o.OnExit = [&] { exited = true; };
  auto running = std::async(std::launch::async, [&] {
    t.Run(o);
    returnedAfterExit = exited.load();
  });
  endOnExit ending{[&] {
    EndMenu();
    t.Stop();
  }};

  HWND owner = nullptr;
  ASSERT_TRUE(eventually([&] { return (owner = findWindow(kWindowClass, false)) != nullptr; }));
  ASSERT_TRUE(eventually([&] { return iconPresent(owner); }))
      << "Shell_NotifyIconW did not add the icon";

  // Explorer restarting forgets the icon; its TaskbarCreated broadcast brings it back.
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = owner;
  d.uID = kIconID;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
  EXPECT_FALSE(iconPresent(owner));
  SendMessageW(owner, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(iconPresent(owner));

  // A left click opens the dashboard and no menu; a double-click, as the shell reports one (a
  // select, the double-click, a select), opens it once.
  PostMessageW(owner, kCallbackMessage, 0, MAKELPARAM(NIN_SELECT, kIconID));
  PostMessageW(owner, kCallbackMessage, 0, MAKELPARAM(WM_LBUTTONDBLCLK, kIconID));
  PostMessageW(owner, kCallbackMessage, 0, MAKELPARAM(NIN_SELECT, kIconID));
  ASSERT_TRUE(eventually([&] { return opened == 1; }));

  // A right click, as the shell reports it, opens the real popup menu.
  PostMessageW(owner, kCallbackMessage, 0, MAKELPARAM(WM_CONTEXTMENU, kIconID));
  HWND popup = nullptr;
  ASSERT_TRUE(eventually([&] { return (popup = findWindow(L"#32768", true)) != nullptr; }));
  auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, 0x01E1 /* MN_GETHMENU */, 0, 0));
  ASSERT_NE(menu, nullptr);
  auto items = readMenu(menu);
  // Linked: no link or code rows; the status line greyed.
  const std::vector<std::string> titles = {"Linked as Desk",
                                           "",
                                           "Open Orvane",
                                           "Open Orvane in the browser",
                                           "Look for projects now",
                                           "Start with Windows",
                                           "",
                                           "Allow remote control from Orvane",
                                           "Remote control apps\u2026",
                                           "",
                                           "Quit"};
  ASSERT_EQ(items.size(), titles.size());
  for (size_t i = 0; i < titles.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].separator, titles[i].empty());
    if (items[i].separator) continue;
    EXPECT_EQ(items[i].title, titles[i]);
    EXPECT_EQ(items[i].grayed, i == 0);
    EXPECT_EQ(items[i].checked, titles[i] == "Start with Windows");
  }

  // Up from nothing selected reaches the last row; Return chooses it.
  PostMessageW(popup, WM_KEYDOWN, VK_UP, 0);
  ASSERT_TRUE(eventually([&] { return readMenu(menu).back().hilite; }));
  EXPECT_FALSE(exited);
  PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  running.get();
  EXPECT_TRUE(returnedAfterExit);
  EXPECT_EQ(opened, 1);  // the double-click's second select, long handled, opened nothing
  EXPECT_FALSE(IsWindow(owner));
  EXPECT_FALSE(iconPresent(owner));
}

TEST_F(NotifyArea, AStopFromAnotherTaskRemovesTheIcon) {
  auto p = NewNotifyArea();
  std::atomic<bool> readyCalled{false}, exited{false};
  auto running = std::async(std::launch::async, [&] {
    p->Run([&] { readyCalled = true; }, [](Platform::ItemID) { return true; },
           [&] { exited = true; });
  });
  endOnExit ending{[&] { p->Quit(); }};
  HWND owner = nullptr;
  ASSERT_TRUE(eventually(
      [&] { return readyCalled && (owner = findWindow(kWindowClass, false)) != nullptr; }));
  ASSERT_TRUE(eventually([&] { return iconPresent(owner); }));
  p->Quit();
  p->Quit();
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(exited);
  EXPECT_FALSE(iconPresent(owner));
}

TEST_F(NotifyArea, EveryWakeFromSleepIsPassedOn) {
  std::atomic<int> resumed{0};
  auto p = NewNotifyArea([&] { resumed++; });
  std::atomic<bool> readyCalled{false};
  auto running = std::async(std::launch::async, [&] {
    p->Run([&] { readyCalled = true; }, [](Platform::ItemID) { return true; }, [] {});
  });
  endOnExit ending{[&] { p->Quit(); }};
  HWND owner = nullptr;
  ASSERT_TRUE(eventually(
      [&] { return readyCalled && (owner = findWindow(kWindowClass, false)) != nullptr; }));
  // Going to sleep, and the second notice of a wake that a user's input brings, are not wakes.
  for (WPARAM event :
       {WPARAM(PBT_APMSUSPEND), WPARAM(PBT_APMRESUMEAUTOMATIC), WPARAM(PBT_APMRESUMESUSPEND),
        WPARAM(PBT_APMPOWERSTATUSCHANGE), WPARAM(PBT_APMRESUMEAUTOMATIC)})
    PostMessageW(owner, WM_POWERBROADCAST, event, 0);
  // Posted messages are handled in order: once the last wake was seen, all of them were.
  ASSERT_TRUE(eventually([&] { return resumed == 2; }));
  EXPECT_EQ(SendMessageW(owner, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0), TRUE);
  EXPECT_EQ(resumed, 3);
  p->Quit();
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
}

// A handle waited on by the loop itself: each signal runs its function on Run's task, and the
// messages go on between them. One that is no handle leaves the messages working.
TEST_F(NotifyArea, ASignalledHandleRunsItsFunctionOnRunsTask) {
  for (bool bad : {false, true}) {
    SCOPED_TRACE(bad ? "a closed handle" : "an event");
    std::atomic<int> resumed{0}, signalled{0};
    std::atomic<DWORD> runTask{0}, signalTask{0};
    auto p = NewNotifyArea([&] { resumed++; });
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(ev, nullptr);
    p->OnSignalled(ev, [&] {
      signalTask = GetCurrentThreadId();
      signalled++;
    });
    if (bad) CloseHandle(ev);
    auto running = std::async(std::launch::async, [&] {
      p->Run(
          [&] {
            p->AddItem("An item", "");  // an empty menu does not open
            runTask = GetCurrentThreadId();
          },
          [](Platform::ItemID) { return true; }, [] {});
    });
    HWND owner = nullptr;
    ASSERT_TRUE(eventually(
        [&] { return runTask != 0 && (owner = findWindow(kWindowClass, false)) != nullptr; }));
    if (!bad) {
      for (int i = 1; i <= 2; i++) {
        ASSERT_TRUE(SetEvent(ev));
        ASSERT_TRUE(eventually([&] { return signalled == i; }));
      }
      EXPECT_EQ(signalTask, runTask);
      // While the menu is open its own loop runs on that task, and the signal is still heard.
      PostMessageW(owner, kCallbackMessage, 0, MAKELPARAM(WM_CONTEXTMENU, kIconID));
      HWND popup = nullptr;
      ASSERT_TRUE(eventually([&] { return (popup = findWindow(L"#32768", true)) != nullptr; }));
      ASSERT_TRUE(SetEvent(ev));
      EXPECT_TRUE(eventually([&] { return signalled == 3; }));  // the menu is closed either way
      EXPECT_TRUE(IsWindowVisible(popup));
      PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
      ASSERT_TRUE(eventually([&] { return findWindow(L"#32768", true) == nullptr; }));
    }
    PostMessageW(owner, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    ASSERT_TRUE(eventually([&] { return resumed == 1; }));
    p->Quit();
    ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(signalled, bad ? 0 : 3);
    if (!bad) CloseHandle(ev);
  }
}

TEST_F(NotifyArea, PostedFunctionsRunOnRunsTaskOnlyWhileItRuns) {
  auto p = NewNotifyArea();
  std::atomic<int> ran{0};
  std::atomic<DWORD> runTask{0}, postedTask{0};
  p->Post([&] { ran += 100; });  // before Run: dropped
  auto running = std::async(std::launch::async, [&] {
    p->Run([&] { runTask = GetCurrentThreadId(); }, [](Platform::ItemID) { return true; }, [] {});
  });
  ASSERT_TRUE(eventually([&] { return runTask != 0; }));
  for (int i = 1; i <= 3; i++) {
    p->Post([&] {
      postedTask = GetCurrentThreadId();
      ran++;
    });
  }
  ASSERT_TRUE(eventually([&] { return ran == 3; }));
  EXPECT_EQ(postedTask, runTask);
  p->Quit();
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  p->Post([&] { ran += 100; });  // after Run: dropped
  EXPECT_EQ(ran, 3);
}

TEST(DoubleClick, TheSecondSelectWithinTheTimeIsTheSameClick) {
  struct {
    uint32_t last, now, limit;
    bool same;
  } cases[] = {
      {1000, 1000, 500, true},
      {1000, 1499, 500, true},
      {1000, 1500, 500, false},
      {1000, 9000, 500, false},
      // The millisecond count wrapped in between; then an earlier time, which is no repeat.
      {0xFFFFFF00u, 0x50, 500, true},
      {0xFFFFFF00u, 0x200, 500, false},
      {5000, 4000, 500, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(withinDoubleClick(c.last, c.now, c.limit), c.same) << c.last << " " << c.now;
}

TEST(IconFromICO, PicksAnImageAndRefusesWhatIsNoICO) {
  const std::string ico = smallICO();
  for (int size : {16, 20, 32, 48}) {
    auto icon = static_cast<HICON>(IconFromICO(ico, size));
    ASSERT_NE(icon, nullptr) << size;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, size);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
  std::string cut = ico.substr(0, ico.size() - 100);  // the last image runs past the end
  EXPECT_NE(IconFromICO(cut, 16), nullptr);           // the first still fits
  for (const std::string& bad : {std::string(), std::string("\0\0\2\0\1\0", 6), ico.substr(0, 20)})
    EXPECT_EQ(IconFromICO(bad, 16), nullptr);
}

// The live session's icon as Windows draws it: the plain image with the red mark lower right.
TEST(IconFromICO, TheMarkedIconShowsItsMarkAtEverySize) {
  const std::string marked = MarkICO(smallICO());
  for (int size : {16, 32}) {
    SCOPED_TRACE(size);
    auto icon = static_cast<HICON>(IconFromICO(marked, size));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = size;
    bi.bmiHeader.biHeight = -size;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    std::vector<uint32_t> px(size_t(size) * size);
    HDC dc = GetDC(nullptr);
    ASSERT_EQ(GetDIBits(dc, info.hbmColor, 0, size, px.data(), &bi, DIB_RGB_COLORS), size);
    ReleaseDC(nullptr, dc);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    auto at = [&](int x, int y) { return px[size_t(y) * size + x] & 0xFFFFFF; };
    EXPECT_EQ(at(1, 1), 0x2563EBu) << "the icon's own colour";
    const int c = int(0.64 * size);
    EXPECT_EQ(at(c, c), 0xDC2626u) << "the mark's red";
  }
}

}  // namespace
}  // namespace orvane::tray
