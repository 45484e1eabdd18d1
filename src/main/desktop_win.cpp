/*
 * Runs the agent behind a notification-area icon on Windows, with the tray's message loop as the
 * program's main wait. HandOver may install the program and start that copy, after which this one
 * is to exit; otherwise Run turns the UI into tray callbacks, connects network and notice events,
 * and blocks in the tray until it stops. The path HandOver finds is read again by Run, so HandOver
 * has to come first. The free functions below hold the steps that need no window, with the asking
 * and logging passed in where they vary.
 */
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "base/guard.h"
#include "base/scoped_handle.h"
#include "main/desktop_internal.h"
#include "main/updates_internal.h"
#include "main/netwatch.h"
#include "main/win_internal.h"
#include "tray/notifyarea.h"
#include "tray/tray.h"
#include "winsys/install.h"
#include "winsys/instance.h"
#include "winsys/open.h"

namespace orvane::main {

namespace {

// The agent as the tray sees it.
class trayAgent final : public tray::Agent {
 public:
  explicit trayAgent(std::shared_ptr<agent::Agent> a) : a_(std::move(a)) {}
  agent::Status Status() override { return a_->Status(); }
  bool ReposEnabled() override { return a_->ReposEnabled(); }
  void Link() override { a_->Link(); }
  std::string LinkPage() override { return a_->LinkPage(); }
  void ScanNow() override { a_->ScanNow(); }
  void RemoteChanged() override { a_->RemoteChanged(); }

 private:
  std::shared_ptr<agent::Agent> a_;
};

class windowsDesktop final : public Desktop {
 public:
  // area_ is declared ahead of tray_, so it exists when tray_ is built from it. wake_ is empty
  // until Run fills it, hence the test in the callback.
  windowsDesktop()
      : area_(tray::NewNotifyArea([this] {
          if (wake_) wake_("the PC woke from sleep");
        })),
        tray_(area_) {}

  base::Error OpenURL(const std::string& address) override { return winsys::OpenURL(address); }
  void ShowCode(const std::string& userCode, const std::string& page) override {
    // Qualified, because the bare name would find this method and call itself without end.
    main::ShowCode(userCode, page);
  }
  void Warn(const std::string& text) override { winsys::Warn(text); }

  // True means another copy was started and this one is to end; every false lets it go on from
  // here. own_ is stored before the installed check because Run hands it to the autostart switch
  // later.
  bool HandOver(const session& s) override {
    auto own = winsys::OwnPath();
    if (!own) {
      s.log->Printf("cannot find my own path, staying where I am: {}", own.error().Message());
      return false;
    }
    own_ = *own;
    if (winsys::RunningInstalled(own_)) {
      winsys::CleanupOld();
      return false;
    }
    return installAndHandOver(s, own_, winsys::Ask);
  }

  base::Result<bool> SingleInstance(const session&) override { return winsys::SingleInstance(); }

  // The tray's message loop waits on the event too: no task of its own only for that.
  base::Error WaitForQuit(const session& s, std::function<void()> onQuit) override {
    auto e = winsys::QuitEvent();
    if (!e) return e.error();
    // Kept in the object because the tray gets only the raw handle: a local would close it on
    // return, with the loop still to wait on it.
    quit_ = std::move(e.value());
    area_->OnSignalled(quit_.Get(),
                       quitHandler(std::move(onQuit),
                                   [log = s.log](const std::string& line) { log->Print(line); }));
    return {};
  }

  // Wake and the notices are connected before the loop starts. After it ends the network watch
  // goes first, then the notices are disconnected while tray_ still exists, since their callback
  // holds a reference to it.
  void Run(const UI& ui) override {
    tray::Options o = trayOptions(ui, own_);
    o.Icon = trayIcon();
    wake_ = ui.Wake;
    std::unique_ptr<NetWatch> net = watchNetwork(ui);
    connectNotices(ui, tray_);
    // The tray keeps notices asked for before its window exists.
    if (auto text = updatedNotice(ui.StateDir, buildSettings().Version, ui.Log))
      tray_.Notify(*text);
    tray_.Run(std::move(o));
    net.reset();
    if (ui.Notices) ui.Notices->Disconnect();
    // Boxes the tray still shows would keep its tasks, and so the program, waiting for the user.
    winsys::SetBoxesClosed(true);
  }

  void Stop() override { tray_.Stop(); }

  void Exit(int code) override {
    // ExitProcess would run the DLLs' detach code, which can wait forever for a lock the agent's
    // task holds inside WinHTTP; the log is closed and the buffers flushed already.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  }

 private:
  std::function<void(const std::string&)> wake_;  // set before the tray's window exists
  std::shared_ptr<tray::NotifyArea> area_;
  tray::Tray tray_;
  std::string own_;          // empty when it was not found
  base::ScopedHandle quit_;  // open until the tray's loop has ended
};

}  // namespace

// The callbacks capture copies of what they need, not ui itself, so the options can be moved into
// the tray and outlast this call. Log, the live-session pair and OpenHistory stay unset when ui
// has no logger, controller or history path. Icon is left to the caller.
tray::Options trayOptions(const UI& ui, const std::string& ownPath) {
  tray::Options o;
  o.OrvaneURL = ui.OrvaneURL;
  o.Agent = std::make_shared<trayAgent>(ui.Agent);
  o.Changed = ui.Changed;
  o.OpenApp = winsys::OpenApp;
  o.OpenURL = winsys::OpenURL;
  o.AutostartEnabled = winsys::AutostartEnabled;
  o.SetAutostart = [ownPath](bool on) { return winsys::SetAutostart(on, ownPath); };
  auto remote = ui.Remote;
  o.RemoteEnabled = [remote] { return remote->Enabled(); };
  o.SetRemote = [remote](bool on) { return remote->SetEnabled(on); };
  // The file is made sure of first, so the editor has something to open; if that fails, its error
  // is returned and no editor starts.
  o.EditRemoteApps = [remote]() -> base::Error {
    if (base::Error e = remote->EnsureExists(remote::NotepadName, remote::NotepadPath, {}))
      return e;
    return winsys::EditFile(remote->Path());
  };
  o.Ask = winsys::Ask;
  o.ShowCode = main::ShowCode;
  o.Warn = winsys::Warn;
  o.OnExit = ui.OnExit;
  o.AutoUpdateEnabled = [dir = ui.StateDir] { return automaticUpdates(dir); };
  o.SetAutoUpdate = [dir = ui.StateDir](bool on) { return setAutomaticUpdates(dir, on); };
  o.UpdatingTo = ui.UpdatingTo;
  if (ui.Log) o.Log = [log = ui.Log](const std::string& line) { log->Print(line); };
  if (auto c = ui.Controller) {
    o.LiveSession = [c] { return c->LiveSession(); };
    o.EndLiveSession = [c] { c->EndSession("ended on this PC"); };
  }
  if (!ui.History.empty()) o.OpenHistory = [path = ui.History] { return winsys::EditFile(path); };
  return o;
}

// t is held by reference, so the notices must be disconnected before the tray is destroyed. A
// session change only raises ui.Changed, the same signal the tray gets in its options.
void connectNotices(const UI& ui, tray::Tray& t) {
  if (!ui.Notices) return;
  ui.Notices->Connect([&t](const std::string& text) { t.Notify(text); },
                      [changed = ui.Changed] {
                        if (changed) changed->Raise();
                      });
}

std::function<void()> quitHandler(std::function<void()> onQuit,
                                  std::function<void(const std::string&)> log) {
  // Shared, because std::function needs a copyable callable and an atomic is not; copies of the
  // handler thus also share one flag.
  auto heard = std::make_shared<std::atomic<bool>>(false);
  return [heard, onQuit = std::move(onQuit), log = std::move(log)] {
    // exchange returns the old value: the first call sees false and goes on, later ones see true
    // and return, even if the first is still running or has thrown.
    if (heard->exchange(true)) return;
    base::RunGuarded("handling the quit request", onQuit, log);
  };
}

std::unique_ptr<Desktop> NewWindowsDesktop() { return std::make_unique<windowsDesktop>(); }

void ShowCode(const std::string& userCode, const std::string& page) {
  showCode(userCode, page, winsys::Ask, winsys::OpenURL);
}

std::string olderText(const std::string& installed, const std::string& mine) {
  return "A newer version of Orvane Agent (" + installed +
         ") is installed. Replace it with this older one (" + mine + ")?";
}

// Returns true only once the installed copy has been started. A failed install or start is logged
// and gives false, so the user still has a running agent.
bool installAndHandOver(const session& s, const std::string& ownPath,
                        const std::function<bool(const std::string&)>& ask) {
  // A copy the update loop started never downgrades and never asks: nobody chose it by hand.
  const bool update = startedAsUpdate(ownPath);
  auto installed = winsys::Install(
      ownPath, [log = s.log](const std::string& line) { log->Print(line); },
      [&ask, update](const std::string& theirs, const std::string& mine) {
        // The order of the two tests matters: for an update the && stops at !update, so the
        // downgrade is refused without a box being shown.
        return !update && ask(olderText(theirs, mine));
      });
  if (!installed) {
    s.log->Printf("could not install, running from {} instead: {}", ownPath,
                  installed.error().Message());
    return false;
  }
  // Autostart is turned on only when First is set, so later passes do not undo a user's choice to
  // switch it off. A failure here does not stop the hand-over.
  if (installed->First) {
    if (base::Error e = winsys::SetAutostart(true, installed->Path))
      s.log->Printf("could not turn on start with Windows: {}", e.Message());
  }
  if (base::Error e = winsys::Start(installed->Path)) {
    s.log->Printf("could not start the installed copy, running from here instead: {}", e.Message());
    return false;
  }
  s.log->Print("started the installed copy; this one exits");
  return true;
}

// Gives the icon's bytes from the program's own resources, or an empty string when they cannot be
// found or loaded.
std::string trayIcon() {
  HMODULE self = GetModuleHandleW(nullptr);
  // The type is spelled out in its wide form because RT_RCDATA is a narrow pointer unless UNICODE
  // is defined, which FindResourceW would not take.
  HRSRC r = FindResourceW(self, L"TRAYICON", MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!r) return "";
  HGLOBAL g = LoadResource(self, r);
  const void* p = g ? LockResource(g) : nullptr;
  if (!p) return "";
  // The size is passed explicitly because the data is binary and may hold zero bytes, where a
  // plain C string would end.
  return std::string(static_cast<const char*>(p), SizeofResource(self, r));
}

}  // namespace orvane::main
