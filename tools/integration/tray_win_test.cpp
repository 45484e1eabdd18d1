// The tray during a live session, on Wine's real notification area: a session opened from the
// stand-in changes the status line and adds "End the live session" to the real popup menu;
// choosing it there ends the session at once, the dashboard's channel is left, and the
// remote-control history holds the session without its key. No mouse or keyboard message is sent to
// the session, so the desktop's own input is never driven by the dashboard here.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "base/win.h"
#include "fixture_test.h"
#include "main/win_internal.h"
#include "running_test.h"
#include "tray/notifyarea.h"
#include "tray/tray.h"

namespace orvane::integration {
namespace {

namespace json = base::json;

// A window of this process with the class; visible ones only when asked.
HWND ownWindow(const wchar_t* cls, bool visible) {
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

bool iconPresent(HWND owner) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = owner;
  d.uID = tray::kIconID;
  d.uFlags = NIF_MESSAGE;
  d.uCallbackMessage = tray::kCallbackMessage;
  return Shell_NotifyIconW(NIM_MODIFY, &d) != 0;
}

// Blue images of 16, 32 and 48 pixels as an ICO file.
std::string blueICO() {
  auto put16 = [](std::string& b, uint16_t v) { b.append({char(v & 0xFF), char(v >> 8)}); };
  auto put32 = [&](std::string& b, uint32_t v) {
    put16(b, uint16_t(v & 0xFFFF));
    put16(b, uint16_t(v >> 16));
  };
  const int sides[] = {16, 32, 48};
  std::vector<std::string> images;
  for (int s : sides) {
    std::string img;
    for (uint32_t v : {40u, uint32_t(s), uint32_t(2 * s)}) put32(img, v);
    put16(img, 1), put16(img, 32);
    for (int i = 0; i < 6; i++) put32(img, 0);
    for (int i = 0; i < s * s; i++) img.append({char(0xEB), char(0x63), char(0x25), char(0xFF)});
    img.append(size_t(((s + 31) / 32) * 4 * s), '\0');
    images.push_back(img);
  }
  std::string ico;
  put16(ico, 0), put16(ico, 1), put16(ico, 3);
  uint32_t offset = 6 + 16 * 3;
  for (size_t i = 0; i < 3; i++) {
    ico.append({char(sides[i]), char(sides[i]), 0, 0});
    put16(ico, 1), put16(ico, 32), put32(ico, uint32_t(images[i].size())), put32(ico, offset);
    offset += uint32_t(images[i].size());
  }
  for (const auto& img : images) ico += img;
  return ico;
}

struct menuRow {
  std::string title;
  bool hilite = false;
};

std::vector<menuRow> readMenu(HMENU m) {
  std::vector<menuRow> out;
  for (int i = 0, n = GetMenuItemCount(m); i < n; i++) {
    wchar_t buf[256] = {};
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
    mi.dwTypeData = buf;
    mi.cch = 255;
    if (!GetMenuItemInfoW(m, i, TRUE, &mi)) continue;
    out.push_back({base::Narrow(buf), (mi.fState & MFS_HILITE) != 0});
  }
  return out;
}

TEST(DevserverTray, TheRealMenuEndsALiveSessionOpenedFromTheDashboard) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "the notification area needs a display";
  auto b = FixtureBackend();
  ASSERT_TRUE(b.ok()) << b.error().Message();
  Admin admin(b->url);
  ASSERT_EQ(
      admin.Post("/admin/settings", {{"report_interval", 1}, {"commands_interval", 1}}).status,
      200);
  test::TempDir d;
  const stdfs::path home = d.Path() / "state";
  stdfs::create_directories(home);
  HomeIs h(home.string());
  std::ofstream(home / "remote.json", std::ios::binary) << "{\"enabled\": true, \"apps\": []}\n";
  const main::Settings settings{b->url, b->key, b->url, "0.1.0-tray"};
  auto agentLog = [&] { return readFile(home / "agent.log"); };

  Running run(settings, true, home.string());
  ASSERT_EQ(run.error, "");
  ASSERT_TRUE(Eventually([&] { return run.Last().Phase == agent::PhaseWaitingForCode; }))
      << agentLog();
  auto confirmed =
      admin.Post("/admin/confirm", {{"user_code", run.Last().UserCode}, {"name", "Tray PC"}});
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  const std::string machineID = confirmed.json.value("machine_id", "");
  ASSERT_TRUE(Eventually([&] { return run.Last().Phase == agent::PhaseLinked; })) << agentLog();

  // The tray as the Windows desktop runs it, with its own icon and without boxes or browsers.
  auto changed = std::make_shared<base::Signal>();
  main::UI ui;
  ui.OrvaneURL = b->url;
  ui.Agent = run.s.agent;
  ui.Changed = changed;
  ui.Remote = run.s.remote;
  ui.Log = run.s.log;
  ui.Controller = run.s.controller;
  ui.Notices = run.s.notices;
  ui.History = run.s.history;
  tray::Tray t(tray::NewNotifyArea());
  tray::Options o = main::trayOptions(ui, "");
  o.Icon = blueICO();
  o.OpenApp = o.OpenURL = [](const std::string&) { return base::Error(); };
  o.Ask = [](const std::string&) { return false; };
  o.Warn = [](const std::string&) {};
  o.ShowCode = [](const std::string&, const std::string&) {};
  main::connectNotices(ui, t);
  auto running = std::async(std::launch::async, [&] { t.Run(o); });
  // However the body returns: after a failed step, Run would otherwise go on and the future
  // waiting for it would hold the test until its time-out, hiding the failure.
  struct endOnExit {
    tray::Tray& t;
    ~endOnExit() {
      EndMenu();
      t.Stop();
    }
  } ending{t};
  HWND owner = nullptr;
  ASSERT_TRUE(
      Eventually([&] { return (owner = ownWindow(tray::kWindowClass, false)) != nullptr; }));
  ASSERT_TRUE(Eventually([&] { return iconPresent(owner); }));

  // Opens the real popup menu as a right click on the icon does, and reads its rows.
  auto openMenu = [&](HWND& popup) -> HMENU {
    PostMessageW(owner, tray::kCallbackMessage, 0, MAKELPARAM(WM_CONTEXTMENU, tray::kIconID));
    popup = nullptr;
    if (!Eventually([&] { return (popup = ownWindow(L"#32768", true)) != nullptr; }))
      return nullptr;
    return reinterpret_cast<HMENU>(SendMessageW(popup, 0x01E1 /* MN_GETHMENU */, 0, 0));
  };
  auto closeMenu = [&] {
    EndMenu();
    return Eventually([&] { return ownWindow(L"#32768", true) == nullptr; });
  };
  auto titles = [](HMENU m) {
    std::vector<std::string> out;
    for (const auto& r : readMenu(m)) out.push_back(r.title);
    return out;
  };

  // Opened from the dashboard: the mark, the texts and the item.
  auto queued = admin.Post("/admin/commands", {{"machine_id", machineID},
                                               {"kind", "remote_session_start"},
                                               {"args", json::Value::object()}});
  ASSERT_EQ(queued.status, 200) << queued.body;
  json::Value outcome;
  ASSERT_TRUE(Eventually([&] {
    outcome = admin.Call("GET", "/admin/commands/" + queued.json.value("id", "")).json;
    return outcome.is_object() && outcome.value("state", "") == "finished";
  })) << agentLog();
  ASSERT_EQ(outcome["ok"], true) << outcome.dump();
  const std::string channel = outcome["result"].value("channel", "");
  const std::string key = outcome["result"].value("key", "");
  ASSERT_EQ(key.size(), 44u);
  ASSERT_NE(run.s.controller->LiveSession(), 0u);

  HWND popup = nullptr;
  HMENU menu = nullptr;
  std::vector<std::string> rows;
  ASSERT_TRUE(Eventually([&] {
    menu = openMenu(popup);
    rows = menu ? titles(menu) : std::vector<std::string>{};
    if (rows.size() >= 2 && rows[1] == "End the live session") return true;
    closeMenu();
    return false;
  })) << "rows: "
      << rows.size();
  EXPECT_EQ(rows[0], "Orvane is using this PC's mouse and keyboard");

  // Chosen in the real menu with the keyboard: the session ends at once, as if the dashboard
  // had stopped it, and the dashboard's channel is left.
  ASSERT_TRUE(Eventually([&] {
    if (readMenu(menu).size() > 1 && readMenu(menu)[1].hilite) return true;
    PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
    return false;
  }));
  PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(Eventually([&] { return run.s.controller->LiveSession() == 0; })) << agentLog();
  EXPECT_NE(agentLog().find(" remote: mouse and keyboard session closed (ended on this PC)\n"),
            std::string::npos)
      << agentLog();
  EXPECT_TRUE(Eventually([&] {
    auto r = admin.Post("/admin/broadcast",
                        {{"channel", channel}, {"event", "i"}, {"payload", json::Value::object()}});
    return r.json.value("delivered", int64_t{-1}) == 0;
  })) << "the session's channel is left";

  // The icon and the menu are back.
  ASSERT_TRUE(Eventually([&] {
    menu = openMenu(popup);
    rows = menu ? titles(menu) : std::vector<std::string>{};
    closeMenu();
    return !rows.empty() && rows[0] == "Linked as Tray PC";
  })) << (rows.empty() ? "" : rows[0]);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "End the live session"), 0);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "Remote control history\u2026"), 1);

  t.Stop();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  running.get();
  ui.Notices->Disconnect();
  EXPECT_TRUE(run.Stop());

  // The history holds the command and the session, never its key or channel.
  const std::string history = readFile(run.s.history);
  EXPECT_NE(history.find(" remote_session_start: done\n"), std::string::npos) << history;
  EXPECT_NE(history.find(": ended, ended on this PC\n"), std::string::npos) << history;
  EXPECT_EQ(history.find(key), std::string::npos);
  EXPECT_EQ(history.find(channel), std::string::npos);
  EXPECT_EQ(agentLog().find(key), std::string::npos);
}

}  // namespace
}  // namespace orvane::integration
