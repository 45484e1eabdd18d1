// The Linux input actions against a real X server (each run of this program gets an Xvfb of its
// own, cmake/xvfb-run.sh): a small window records the keys and buttons that arrive, and the pointer
// is read back.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "remote/remote_internal.h"
#include "remote/system.h"
#include "remote/system_linux_internal.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace orvane::remote {
namespace {

using namespace std::chrono_literals;

// A window with the keyboard focus and the pointer over it; its thread reads the key presses and
// button presses that arrive.
class Recorder {
 public:
  Recorder() {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    Window root = DefaultRootWindow(d_);
    w_ = XCreateSimpleWindow(d_, root, 50, 50, 400, 300, 0, 0, 0);
    XSelectInput(d_, w_, KeyPressMask | ButtonPressMask | StructureNotifyMask);
    XMapRaised(d_, w_);
    for (XEvent e;;) {
      XNextEvent(d_, &e);
      if (e.type == MapNotify) break;
    }
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    XWarpPointer(d_, None, w_, 0, 0, 0, 0, 200, 150);
    readMap();
    XSync(d_, False);
    thread_ = std::jthread([this](std::stop_token st) { loop(st); });
  }
  ~Recorder() {
    thread_ = {};
    if (map_) XFree(map_);
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  int fd() const { return ConnectionNumber(d_); }

  // Waits until every event the server made so far has been read.
  void drain() {
    std::unique_lock lk(mu_);
    const unsigned want = ++asked_;
    cv_.wait_for(lk, 10s, [&] { return done_ >= want; });
  }
  std::u32string typed() {
    std::lock_guard lk(mu_);
    return std::exchange(typed_, {});
  }
  std::vector<KeySym> keys() {
    std::lock_guard lk(mu_);
    return std::exchange(keys_, {});
  }
  std::vector<unsigned> buttons() {
    std::lock_guard lk(mu_);
    return std::exchange(buttons_, {});
  }
  // The keysym now on a key code.
  KeySym onKey(KeyCode kc) {
    std::lock_guard lk(mu_);
    readMap();
    return sym(kc, 0);
  }
  std::vector<KeyCode> borrowed() {
    std::lock_guard lk(mu_);
    return borrowed_;
  }

 private:
  void readMap() {
    if (map_) XFree(map_);
    XDisplayKeycodes(d_, &min_, &max_);
    map_ = XGetKeyboardMapping(d_, KeyCode(min_), max_ - min_ + 1, &per_);
    if (original_.empty()) {
      for (int kc = min_; kc <= max_; kc++) original_.push_back(sym(KeyCode(kc), 0));
    }
  }
  KeySym sym(KeyCode kc, int col) const {
    if (!map_ || kc < min_ || kc > max_ || col >= per_) return NoSymbol;
    return map_[(kc - min_) * per_ + col];
  }

  // The map is asked for again at each key press: until the window has read the keys sent
  // with them, borrowed key codes stay as the action set them.
  void handle(XEvent& e) {
    if (e.type == KeyPress) {
      readMap();
      KeyCode kc = KeyCode(e.xkey.keycode);
      KeySym ks = sym(kc, (e.xkey.state & ShiftMask) ? 1 : 0);
      if (ks == NoSymbol) ks = sym(kc, 0);
      if (ks == XK_Shift_L || ks == XK_Shift_R) return;
      keys_.push_back(ks);
      if (original_[size_t(kc - min_)] == NoSymbol) borrowed_.push_back(kc);
      if (ks == XK_Return)
        typed_ += U'\n';
      else if (ks == XK_Tab)
        typed_ += U'\t';
      else if (ks >= 0x01000000)
        typed_ += char32_t(ks - 0x01000000);
      else if (ks < 0x100)
        typed_ += char32_t(ks);
      else
        typed_ += U'?';
    } else if (e.type == ButtonPress) {
      buttons_.push_back(e.xbutton.button);
    }
  }

  void loop(std::stop_token st) {
    while (!st.stop_requested()) {
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, 10);
      std::unique_lock lk(mu_);
      const unsigned asked = asked_;
      if (asked != done_) XSync(d_, False);
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        handle(e);
      }
      if (asked != done_) {
        done_ = asked;
        cv_.notify_all();
      }
    }
  }

  Display* d_ = nullptr;
  Window w_ = 0;
  int min_ = 0, max_ = 0, per_ = 0;
  KeySym* map_ = nullptr;
  std::vector<KeySym> original_;
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned asked_ = 0, done_ = 0;
  std::u32string typed_;
  std::vector<KeySym> keys_;
  std::vector<KeyCode> borrowed_;
  std::vector<unsigned> buttons_;
  std::jthread thread_;
};

struct XSystem : ::testing::Test {
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "these tests need a display: run them through ctest";
    ASSERT_TRUE(rec.ok()) << "cannot open the display " << std::getenv("DISPLAY");
  }
  Recorder rec;
  // Borrowed key codes are given back only once the window has read the keys sent with them.
  std::unique_ptr<System> sys = newLinuxSystem([this] { rec.drain(); });
};

TEST_F(XSystem, CapsWithADisplay) {
  remote::Caps c = sys->Caps();
  EXPECT_EQ(c.OS, "linux");
  EXPECT_TRUE(c.Input);
  EXPECT_TRUE(c.Media);
  EXPECT_TRUE(c.Launch);
}

TEST_F(XSystem, PointerMovesByTheAmount) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  XChangePointerControl(d, True, True, 1, 1, 0);  // no acceleration, so the move is exact
  XWarpPointer(d, None, root, 0, 0, 0, 0, 300, 300);
  XSync(d, False);
  const struct {
    int dx, dy, x, y;
  } moves[] = {{40, -25, 340, 275}, {-140, 5, 200, 280}, {0, 1, 200, 281}};
  for (const auto& m : moves) {
    ASSERT_FALSE(sys->MouseMove(m.dx, m.dy));
    Window r, child;
    int x = 0, y = 0, wx, wy;
    unsigned mask;
    XQueryPointer(d, root, &r, &child, &x, &y, &wx, &wy, &mask);
    EXPECT_EQ(x, m.x) << m.dx << "," << m.dy;
    EXPECT_EQ(y, m.y) << m.dx << "," << m.dy;
  }
  XCloseDisplay(d);
}

TEST_F(XSystem, TypedTextArrivesWithBorrowedKeysForWhatTheMapLacks) {
  // Shifted and plain keys of the map; é, € and the emoji are on no key and are borrowed.
  ASSERT_FALSE(sys->TypeText("Hi \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r\nx\ty\rz"));
  rec.drain();
  EXPECT_EQ(rec.typed(), U"Hi \u00e9\u20ac\U0001F600\nx\ty\nz");
  // Each borrowed key code holds nothing again afterwards.
  std::vector<KeyCode> borrowed = rec.borrowed();
  EXPECT_EQ(borrowed.size(), 3u);
  for (KeyCode kc : borrowed) EXPECT_EQ(rec.onKey(kc), KeySym(NoSymbol)) << int(kc);

  // More distinct unmapped characters than one round of spare key codes is likely to hold.
  std::string many;
  std::u32string want;
  for (char32_t r = 0x0410; r < 0x0410 + 160; r++) {
    many += char(0xC0 | (r >> 6));
    many += char(0x80 | (r & 0x3F));
    want += r;
  }
  ASSERT_FALSE(sys->TypeText(many));
  rec.drain();
  EXPECT_EQ(rec.typed(), want);
}

TEST_F(XSystem, KeysMediaAndVolumeAsKeysyms) {
  ASSERT_FALSE(sys->Key("pageup"));
  ASSERT_FALSE(sys->Key("enter"));
  ASSERT_FALSE(sys->Media("mute"));
  ASSERT_FALSE(sys->Media("play_pause"));
  rec.drain();
  EXPECT_EQ(rec.keys(),
            (std::vector<KeySym>{XK_Prior, XK_Return, XF86XK_AudioMute, XF86XK_AudioPlay}));
  EXPECT_EQ(sys->Key("f1"), errUnavailable());
  EXPECT_EQ(sys->Media("set_volume"), errUnavailable());

  ASSERT_FALSE(sys->SetVolume(3));
  rec.drain();
  std::vector<KeySym> want(50, XF86XK_AudioLowerVolume);
  want.insert(want.end(), 2, XF86XK_AudioRaiseVolume);
  EXPECT_EQ(rec.keys(), want);
}

TEST_F(XSystem, ButtonsAndWheel) {
  for (const char* b : {"l", "r", "m"}) {
    ASSERT_FALSE(sys->MouseButton(b, true));
    ASSERT_FALSE(sys->MouseButton(b, false));
  }
  EXPECT_EQ(sys->MouseButton("x", true), errUnavailable());
  // Wheel units of 120 a notch, positive is up and right; part of a notch is one.
  ASSERT_FALSE(sys->Scroll(0, 240));
  ASSERT_FALSE(sys->Scroll(-120, -60));
  ASSERT_FALSE(sys->Scroll(130, 0));
  ASSERT_FALSE(sys->Scroll(0, 0));
  rec.drain();
  EXPECT_EQ(rec.buttons(), (std::vector<unsigned>{1, 3, 2, 4, 4, 5, 6, 7}));
}

// The sockets this process holds, by descriptor, with their inode ("socket:[123]").
std::map<int, std::string> sockets(std::initializer_list<int> except) {
  std::map<int, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(e.path().filename().c_str());
    if (std::find(except.begin(), except.end(), fd) != except.end()) continue;
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind("socket:", 0) == 0) out[fd] = target;
  }
  return out;
}

TEST_F(XSystem, OneConnectionServesEveryOperationAndIsOpenedAfterABreak) {
  signal(SIGPIPE, SIG_IGN);  // as the agent does
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  XChangePointerControl(d, True, True, 1, 1, 0);
  XWarpPointer(d, None, root, 0, 0, 0, 0, 300, 300);
  XSync(d, False);
  auto pointerX = [&] {
    Window r, child;
    int x = 0, y = 0, wx, wy;
    unsigned mask;
    XQueryPointer(d, root, &r, &child, &x, &y, &wx, &wy, &mask);
    return x;
  };

  ASSERT_FALSE(sys->MouseMove(1, 0));
  auto held = sockets({rec.fd(), ConnectionNumber(d)});
  ASSERT_EQ(held.size(), 1u) << "the connection stays open between operations";
  for (int i = 0; i < 50; i++) {
    ASSERT_FALSE(sys->MouseMove(i % 2 ? 1 : -1, 0));
    ASSERT_FALSE(sys->Key("space"));
  }
  ASSERT_FALSE(sys->TypeText("\xC3\xA9"));  // a borrowed key: the map changes, notices come
  EXPECT_TRUE(sys->Caps().Input);
  EXPECT_EQ(sockets({rec.fd(), ConnectionNumber(d)}), held);
  EXPECT_EQ(pointerX(), 301);

  // The server's end goes away: the next operation runs on a new connection.
  shutdown(held.begin()->first, SHUT_RDWR);
  ASSERT_FALSE(sys->MouseMove(5, 0));
  EXPECT_EQ(pointerX(), 306);
  auto now = sockets({rec.fd(), ConnectionNumber(d)});
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now, held);
  ASSERT_FALSE(sys->MouseMove(-6, 0));
  EXPECT_EQ(pointerX(), 300);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace orvane::remote
