#include <windows.h>

#include <shellapi.h>
#include <windowsx.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "base/win.h"
#include "tray/notifyarea.h"

namespace orvane::tray {

namespace {

constexpr UINT kUpdate = WM_APP + 2;  // the icon or tooltip changed
constexpr UINT kQuit = WM_APP + 3;
constexpr UINT kBalloon = WM_APP + 4;  // a notification is waiting in balloon_
constexpr UINT kPosted = WM_APP + 5;   // a function is waiting in posted_
constexpr UINT_PTR kSignalTimer = 1;   // looks at the handles while the menu's own loop runs

uint32_t le32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

class notifyArea final : public NotifyArea {
 public:
  explicit notifyArea(std::function<void()> onResume)
      : taskbarCreated_(RegisterWindowMessageW(L"TaskbarCreated")),
        onResume_(std::move(onResume)) {}
  ~notifyArea() override {
    if (icon_) DestroyIcon(icon_);
  }

  void Run(std::function<void()> ready, ClickFunc clicked, std::function<void()> exit) override {
    clicked_ = std::move(clicked);
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = inst;
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);  // already registered by an earlier run of this process: fine
    // A hidden top-level window rather than a message-only one: only top-level windows hear the
    // TaskbarCreated broadcast of a restarted Explorer.
    HWND h = CreateWindowExW(0, kWindowClass, L"Orvane Agent", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                             nullptr, inst, this);
    bool quit;
    {
      std::lock_guard lk(mu_);
      hwnd_ = h;
      quit = quit_;
    }
    if (h && !quit) {
      addIcon();
      ready();
      PostMessageW(h, kBalloon, 0, 0);  // notifications asked for before the window existed
      loop();
    } else if (h) {
      DestroyWindow(h);
    }
    {
      std::lock_guard lk(mu_);
      posted_.clear();  // never to run: what they hold goes now
    }
    exit();
  }

  void OnSignalled(void* handle, std::function<void()> fn) override {
    if (!handle || !fn) return;
    handles_.push_back(handle);
    signalled_.push_back(std::move(fn));
  }

  void Post(std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    if (!hwnd_) return;
    posted_.push_back(std::move(fn));
    postLocked(kPosted);
  }

  void Quit() override {
    std::lock_guard lk(mu_);
    quit_ = true;
    if (hwnd_) PostMessageW(hwnd_, kQuit, 0, 0);
  }

  void SetIcon(const std::string& ico) override {
    HICON icon = static_cast<HICON>(IconFromICO(ico, GetSystemMetrics(SM_CXSMICON)));
    if (!icon) return;
    std::lock_guard lk(mu_);
    if (icon_) DestroyIcon(icon_);  // the shell keeps a copy of what it was given
    icon_ = icon;
    postLocked(kUpdate);
  }
  void SetTooltip(const std::string& text) override {
    std::lock_guard lk(mu_);
    tip_ = base::WideLossy(text);
    postLocked(kUpdate);
  }
  void OnLeftClick(std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    left_ = std::move(fn);
  }
  void Notify(const std::string& title, const std::string& text) override {
    std::lock_guard lk(mu_);
    balloons_.push_back({base::WideLossy(title), base::WideLossy(text)});
    postLocked(kBalloon);
  }

  ItemID AddItem(const std::string& title, const std::string& tooltip) override {
    return add(title, tooltip, false, false, false);
  }
  ItemID AddCheckbox(const std::string& title, const std::string& tooltip, bool checked) override {
    return add(title, tooltip, false, true, checked);
  }
  void AddSeparator() override { add("", "", true, false, false); }
  void SetTitle(ItemID id, const std::string& title) override {
    with(id, [&](Item& i) { i.title = base::WideLossy(title); });
  }
  void SetShown(ItemID id, bool on) override {
    with(id, [&](Item& i) { i.shown = on; });
  }
  void SetEnabled(ItemID id, bool on) override {
    with(id, [&](Item& i) { i.enabled = on; });
  }
  void SetChecked(ItemID id, bool on) override {
    with(id, [&](Item& i) { i.checked = on; });
  }
  bool Checked(ItemID id) override {
    bool c = false;
    with(id, [&](Item& i) { c = i.checked; });
    return c;
  }

 private:
  // Win32 menus cannot hide an item, so the popup is built afresh from this model each time it
  // opens; item tooltips are kept but Windows menus have nowhere to show them.
  struct balloon {
    std::wstring title, text;
  };
  struct Item {
    std::wstring title;
    std::string tooltip;
    bool separator = false, checkbox = false, shown = true, enabled = true, checked = false;
  };

  // Runs the function of each handle that is signalled now.
  void takeSignals() {
    const DWORD n = static_cast<DWORD>(handles_.size());
    for (DWORD r;
         n && (r = WaitForMultipleObjects(n, handles_.data(), FALSE, 0)) < WAIT_OBJECT_0 + n;)
      signalled_[r - WAIT_OBJECT_0]();
  }

  // The messages until WM_QUIT, and the handles' signals between them.
  void loop() {
    MSG m;
    const DWORD n = static_cast<DWORD>(handles_.size());
    while (n) {
      const DWORD r = MsgWaitForMultipleObjectsEx(n, handles_.data(), INFINITE, QS_ALLINPUT,
                                                  MWMO_INPUTAVAILABLE);
      if (r < WAIT_OBJECT_0 + n) {
        signalled_[r - WAIT_OBJECT_0]();
        continue;
      }
      if (r != WAIT_OBJECT_0 + n) break;  // a handle went bad: messages alone from here on
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) return;
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<notifyArea*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!self) return DefWindowProcW(h, msg, w, l);
    return self->handle(h, msg, w, l);
  }

  LRESULT handle(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
      // Explorer restarted and forgot every icon.
      addIcon();
      return 0;
    }
    switch (msg) {
      case kCallbackMessage: {
        // Version 4 puts the event in the low word; the classic form sends it whole.
        const UINT event = LOWORD(l);
        if (event == WM_CONTEXTMENU || (!v4_ && event == WM_RBUTTONUP)) {
          POINT pt;
          if (v4_ && event == WM_CONTEXTMENU) {
            pt = {GET_X_LPARAM(w), GET_Y_LPARAM(w)};
          } else {
            GetCursorPos(&pt);
          }
          showMenu(h, pt);
        } else if (event == NIN_SELECT || event == NIN_KEYSELECT ||
                   (!v4_ && event == WM_LBUTTONUP)) {
          // A double-click reports two selects: the second opens nothing more. A posted message's
          // own time is when the user clicked, however long this task took to get to it; a sent
          // one has none, so it is timed as it arrives.
          const DWORD at = InSendMessage() ? GetTickCount() : static_cast<DWORD>(GetMessageTime());
          if (selected_ && withinDoubleClick(lastSelect_, at, GetDoubleClickTime())) return 0;
          selected_ = true;
          lastSelect_ = at;
          std::function<void()> left;
          {
            std::lock_guard lk(mu_);
            left = left_;
          }
          if (left) {
            left();
          } else {
            POINT pt;
            GetCursorPos(&pt);
            showMenu(h, pt);
          }
        }
        return 0;
      }
      case WM_POWERBROADCAST:
        // Sent after every wake, whether or not someone is at the PC; the resume notice that
        // follows a user's input would only repeat it.
        if (w == PBT_APMRESUMEAUTOMATIC && onResume_) onResume_();
        return TRUE;
      case kUpdate:
        modifyIcon();
        return 0;
      case kBalloon:
        showBalloons();
        return 0;
      case kPosted: {
        std::vector<std::function<void()>> fns;
        {
          std::lock_guard lk(mu_);
          fns.swap(posted_);
        }
        for (auto& fn : fns) fn();
        return 0;
      }
      case WM_TIMER:
        if (w != kSignalTimer) break;
        takeSignals();
        return 0;
      case kQuit:
        DestroyWindow(h);
        return 0;
      case WM_DESTROY: {
        NOTIFYICONDATAW d = data(h);
        Shell_NotifyIconW(NIM_DELETE, &d);
        {
          std::lock_guard lk(mu_);
          hwnd_ = nullptr;
        }
        PostQuitMessage(0);
        return 0;
      }
    }
    return DefWindowProcW(h, msg, w, l);
  }

  NOTIFYICONDATAW data(HWND h) {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = h;
    d.uID = kIconID;
    return d;
  }

  // The icon, the tooltip and the callback message, as they are now.
  NOTIFYICONDATAW current() {
    std::lock_guard lk(mu_);
    NOTIFYICONDATAW d = data(hwnd_);
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    d.uCallbackMessage = kCallbackMessage;
    d.hIcon = icon_ ? icon_ : LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    if (!d.hIcon) d.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    const size_t n = std::min(tip_.size(), std::size(d.szTip) - 1);
    std::memcpy(d.szTip, tip_.data(), n * sizeof(wchar_t));
    d.szTip[n] = 0;
    return d;
  }

  void addIcon() {
    NOTIFYICONDATAW d = current();
    // Fails while no notification area exists (Explorer not started yet at sign-in); the icon is
    // then added when Explorer announces itself with TaskbarCreated.
    if (!Shell_NotifyIconW(NIM_ADD, &d)) return;
    d.uVersion = NOTIFYICON_VERSION_4;
    v4_ = Shell_NotifyIconW(NIM_SETVERSION, &d) != 0;
  }

  void modifyIcon() {
    NOTIFYICONDATAW d = current();
    Shell_NotifyIconW(NIM_MODIFY, &d);
  }

  // NIF_INFO only here: a later update of the icon or tooltip must not show it again.
  void showBalloons() {
    std::vector<balloon> all;
    {
      std::lock_guard lk(mu_);
      all.swap(balloons_);
    }
    for (const balloon& b : all) {
      NOTIFYICONDATAW d = current();
      d.uFlags |= NIF_INFO;
      d.dwInfoFlags = NIIF_INFO | NIIF_NOSOUND;
      copy(d.szInfoTitle, b.title);
      copy(d.szInfo, b.text);
      Shell_NotifyIconW(NIM_MODIFY, &d);
    }
  }

  template <size_t N>
  static void copy(wchar_t (&dst)[N], const std::wstring& src) {
    const size_t n = std::min(src.size(), N - 1);
    std::memcpy(dst, src.data(), n * sizeof(wchar_t));
    dst[n] = 0;
  }

  void showMenu(HWND h, POINT pt) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    {
      std::lock_guard lk(mu_);
      bool lastSeparator = true;  // no separator at the top or two in a row
      for (size_t i = 0; i < items_.size(); i++) {
        const Item& it = items_[i];
        if (!it.shown) continue;
        if (it.separator) {
          if (!lastSeparator) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
          lastSeparator = true;
          continue;
        }
        UINT flags = MF_STRING | (it.enabled ? MF_ENABLED : MF_GRAYED) |
                     (it.checked ? MF_CHECKED : MF_UNCHECKED);
        AppendMenuW(menu, flags, static_cast<UINT_PTR>(i + 1), it.title.c_str());
        lastSeparator = false;
      }
    }
    // A tray menu closes when the user clicks elsewhere only if its window is in front, and the
    // posted message after it lets a second click open it again at once.
    SetForegroundWindow(h);
    UINT align =
        (GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN) | TPM_BOTTOMALIGN;
    // The menu runs a message loop of its own, which waits on no handle: a timer looks at them.
    const bool timed = !handles_.empty() && SetTimer(h, kSignalTimer, 250, nullptr) != 0;
    int cmd = static_cast<int>(TrackPopupMenuEx(
        menu, align | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, pt.x, pt.y, h, nullptr));
    if (timed && IsWindow(h)) KillTimer(h, kSignalTimer);
    PostMessageW(h, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (cmd > 0 && clicked_) (void)clicked_(static_cast<ItemID>(cmd));
  }

  ItemID add(const std::string& title, const std::string& tooltip, bool separator, bool checkbox,
             bool checked) {
    std::lock_guard lk(mu_);
    Item it;
    it.title = base::WideLossy(title);
    it.tooltip = tooltip;
    it.separator = separator;
    it.checkbox = checkbox;
    it.checked = checked;
    items_.push_back(std::move(it));
    return static_cast<ItemID>(items_.size());
  }
  void with(ItemID id, const std::function<void(Item&)>& fn) {
    std::lock_guard lk(mu_);
    if (id >= 1 && static_cast<size_t>(id) <= items_.size()) fn(items_[id - 1]);
  }
  void postLocked(UINT msg) {
    if (hwnd_) PostMessageW(hwnd_, msg, 0, 0);
  }

  const UINT taskbarCreated_;
  const std::function<void()> onResume_;
  ClickFunc clicked_;                             // set before the window exists
  std::vector<HANDLE> handles_;                   // set before Run; only Run's task then
  std::vector<std::function<void()>> signalled_;  // each handle's function
  bool v4_ = false;                               // only the window's task
  bool selected_ = false;  // a select was acted on, at lastSelect_; only the window's task
  DWORD lastSelect_ = 0;
  std::mutex mu_;
  HWND hwnd_ = nullptr;                        // guarded by mu_
  bool quit_ = false;                          // guarded by mu_
  HICON icon_ = nullptr;                       // guarded by mu_
  std::wstring tip_;                           // guarded by mu_
  std::function<void()> left_;                 // guarded by mu_
  std::vector<Item> items_;                    // guarded by mu_
  std::vector<balloon> balloons_;              // guarded by mu_
  std::vector<std::function<void()>> posted_;  // guarded by mu_
};

}  // namespace

std::shared_ptr<NotifyArea> NewNotifyArea(std::function<void()> onResume) {
  return std::make_shared<notifyArea>(std::move(onResume));
}

bool withinDoubleClick(uint32_t last, uint32_t now, uint32_t limit) {
  // Message times are milliseconds that wrap after 49.7 days.
  return static_cast<uint32_t>(now - last) < limit;
}

void* IconFromICO(const std::string& ico, int size) {
  const auto* b = reinterpret_cast<const unsigned char*>(ico.data());
  const size_t n = ico.size();
  if (n < 6 || le16(b) != 0 || le16(b + 2) != 1) return nullptr;
  const size_t count = le16(b + 4);
  if (count == 0 || n < 6 + 16 * count) return nullptr;
  int best = -1, bestSide = 0;
  for (size_t i = 0; i < count; i++) {
    const unsigned char* e = b + 6 + 16 * i;
    const int side = e[0] ? e[0] : 256;
    const uint32_t len = le32(e + 8), off = le32(e + 12);
    if (off > n || len > n - off) continue;
    const bool better = best < 0 || (side >= size && (bestSide < size || side < bestSide)) ||
                        (side < size && bestSide < size && side > bestSide);
    if (better) {
      best = static_cast<int>(i);
      bestSide = side;
    }
  }
  if (best < 0) return nullptr;
  const unsigned char* e = b + 6 + 16 * best;
  auto* bits = const_cast<PBYTE>(b + le32(e + 12));
  return CreateIconFromResourceEx(bits, le32(e + 8), TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
}

}  // namespace orvane::tray
