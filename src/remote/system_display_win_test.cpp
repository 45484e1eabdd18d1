// winSystem's input under Wine inside Xvfb: the pointer is read back, text is typed into an edit
// control, and low-level hooks see the keys and the wheel in the order sent.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "base/win.h"
#include "remote/remote_internal.h"
#include "remote/system.h"

namespace orvane::remote {
namespace {

using namespace std::chrono_literals;

bool hasDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// Runs the message loop until done() holds or the time has passed.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (done()) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return done();
}

// A fresh Wine desktop may drop the first input while it starts: a probe move of the pointer is
// sent until one arrives, and the pointer is put back at (x, y).
bool pointerLive(LONG x, LONG y) {
  SetCursorPos(x, y);
  INPUT probe{};
  probe.type = INPUT_MOUSE;
  probe.mi.dx = 1;
  probe.mi.dwFlags = MOUSEEVENTF_MOVE;
  int sent = 0;
  bool live = pumpUntil([&] {
    POINT p{};
    if (GetCursorPos(&p) && p.x != x) return true;
    if (sent++ % 10 == 0) SendInput(1, &probe, sizeof probe);
    return false;
  });
  SetCursorPos(x, y);
  return live && pumpUntil([&] {
           POINT p{};
           return GetCursorPos(&p) && p.x == x && p.y == y;
         });
}

struct Desktop : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(hasDisplay())
        << "these tests need a display: run the Windows suite inside xvfb-run (scripts/test)";
  }
  std::unique_ptr<System> sys = NewSystem();
};

TEST_F(Desktop, PointerMovesByTheAmount) {
  // No acceleration, so a relative move is exact.
  int mouse[3] = {0, 0, 0};
  SystemParametersInfoW(SPI_SETMOUSE, 0, mouse, 0);
  SystemParametersInfoW(SPI_SETMOUSESPEED, 0, reinterpret_cast<void*>(10), 0);
  ASSERT_TRUE(pointerLive(300, 300));
  const struct {
    int dx, dy;
    LONG x, y;
  } moves[] = {{40, -25, 340, 275}, {-140, 5, 200, 280}};
  for (const auto& m : moves) {
    ASSERT_FALSE(sys->MouseMove(m.dx, m.dy));
    POINT p{};
    EXPECT_TRUE(pumpUntil([&] { return GetCursorPos(&p) && p.x == m.x && p.y == m.y; }))
        << m.dx << "," << m.dy << " reached " << p.x << "," << p.y;
  }
}

TEST_F(Desktop, TextTypedIntoAnEditControl) {
  HWND edit = CreateWindowExW(0, L"EDIT", L"",
                              WS_OVERLAPPEDWINDOW | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN, 100,
                              100, 400, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(edit, nullptr);
  // A desktop that is still starting may not activate the window at the first request.
  ASSERT_TRUE(pumpUntil([&] {
    if (GetForegroundWindow() != edit) SetForegroundWindow(edit);
    if (GetFocus() != edit) SetFocus(edit);
    return GetForegroundWindow() == edit && GetFocus() == edit;
  }));

  // A surrogate pair, "\n" and "\r\n" as one Enter each, and a character of the basic plane.
  ASSERT_FALSE(sys->TypeText("a\xF0\x9F\x98\x80\nb\r\n\xC3\xA9"));
  const std::wstring want = L"a\U0001F600\r\nb\r\n\u00e9";
  std::wstring got;
  EXPECT_TRUE(pumpUntil([&] {
    wchar_t buf[256];
    LRESULT n = SendMessageW(edit, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buf));
    got.assign(buf, size_t(n));
    return got == want;
  })) << base::Narrow(got);
  DestroyWindow(edit);
}

// What the low-level hooks saw; they run on the thread that installed them, while it pumps.
std::vector<std::pair<DWORD, DWORD>> keysSeen;  // vk, flags of each key going down
std::vector<std::pair<WPARAM, short>> wheelSeen;
int mouseSeen = 0;
bool probeSeen = false;  // F24, the key that probes whether the hook is live, is not recorded

LRESULT CALLBACK onKey(int code, WPARAM w, LPARAM l) {
  auto* k = reinterpret_cast<KBDLLHOOKSTRUCT*>(l);
  if (code == HC_ACTION && k->vkCode == VK_F24) {
    probeSeen = true;
  } else if (code == HC_ACTION && (w == WM_KEYDOWN || w == WM_SYSKEYDOWN)) {
    keysSeen.push_back({k->vkCode, k->flags & LLKHF_EXTENDED});
  }
  // Swallowed, so the volume of the machine running the tests is never touched.
  return code == HC_ACTION ? 1 : CallNextHookEx(nullptr, code, w, l);
}

LRESULT CALLBACK onMouse(int code, WPARAM w, LPARAM l) {
  auto* m = reinterpret_cast<MSLLHOOKSTRUCT*>(l);
  if (code == HC_ACTION) mouseSeen++;
  if (code == HC_ACTION && (w == WM_MOUSEWHEEL || w == WM_MOUSEHWHEEL)) {
    wheelSeen.push_back({w, short(HIWORD(m->mouseData))});
  }
  return CallNextHookEx(nullptr, code, w, l);
}

TEST_F(Desktop, HooksSeeKeysVolumeAndWheelInOrder) {
  HHOOK kh = SetWindowsHookExW(WH_KEYBOARD_LL, onKey, GetModuleHandleW(nullptr), 0);
  HHOOK mh = SetWindowsHookExW(WH_MOUSE_LL, onMouse, GetModuleHandleW(nullptr), 0);
  ASSERT_TRUE(kh && mh);
  // SendInput waits for the hooks, which need this thread's message loop: send from another.
  // First probes (F24, a move by nothing) until both hooks are live, then the keys of the test.
  {
    std::atomic<bool> live{false};
    std::jthread prober([&] {
      INPUT probe[3] = {};
      probe[0].type = probe[1].type = INPUT_KEYBOARD;
      probe[0].ki.wVk = probe[1].ki.wVk = VK_F24;
      probe[1].ki.dwFlags = KEYEVENTF_KEYUP;
      probe[2].type = INPUT_MOUSE;
      probe[2].mi.dwFlags = MOUSEEVENTF_MOVE;
      while (!live) {
        SendInput(3, probe, sizeof(INPUT));
        Sleep(50);
      }
    });
    bool ready = pumpUntil([&] { return mouseSeen > 0 && probeSeen; });
    live = true;
    prober.join();
    ASSERT_TRUE(ready) << "the low-level hooks never saw the probes";
  }
  std::vector<base::Error> errs;
  std::jthread sender([&] {
    errs.push_back(sys->Key("pageup"));
    errs.push_back(sys->Key("space"));
    errs.push_back(sys->SetVolume(3));
    errs.push_back(sys->Media("next"));
    errs.push_back(sys->Scroll(120, -240));
  });
  std::vector<std::pair<DWORD, DWORD>> want{{VK_PRIOR, LLKHF_EXTENDED}, {VK_SPACE, 0}};
  for (int i = 0; i < 50; i++) want.push_back({VK_VOLUME_DOWN, 0});
  want.push_back({VK_VOLUME_UP, 0});
  want.push_back({VK_VOLUME_UP, 0});
  want.push_back({VK_MEDIA_NEXT_TRACK, 0});
  EXPECT_TRUE(pumpUntil([&] { return keysSeen.size() >= want.size() && wheelSeen.size() >= 2; }));
  sender.join();
  UnhookWindowsHookEx(kh);
  UnhookWindowsHookEx(mh);
  for (const auto& e : errs) EXPECT_FALSE(e) << e.Message();
  EXPECT_EQ(keysSeen, want);
  EXPECT_EQ(wheelSeen,
            (std::vector<std::pair<WPARAM, short>>{{WM_MOUSEWHEEL, -240}, {WM_MOUSEHWHEEL, 120}}));
  EXPECT_EQ(sys->Key("f1"), errUnavailable());
  EXPECT_EQ(sys->Media("set_volume"), errUnavailable());
  EXPECT_EQ(sys->MouseButton("x", true), errUnavailable());
}

}  // namespace
}  // namespace orvane::remote
