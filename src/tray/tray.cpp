/*
 * Builds the tray's menu on a Platform and carries out what the user picks in it. Run stores the
 * options and stays in the platform's loop; ready creates the items once, and refresh then rereads
 * the agent and rewrites what depends on its state. A menu click passes from offer, which decides
 * on the platform's task whether to take it, to handle on a task started by go. Three locks split
 * the shared state: mu_ for taking clicks, refreshMu_ for what refresh last showed, tasksMu_ for
 * the running tasks.
 */
#include "tray/tray.h"

#include "base/guard.h"

namespace orvane::tray {

const char* const kConfirmRemote =
    "Allow remote control from Orvane?\n\nAnyone signed in to your Orvane account will be able to "
    "shut down, "
    "restart, sleep or lock this PC, change the volume, start the programs on your list, and use "
    "its mouse and "
    "keyboard, as if sitting in front of it.\n\nYou can turn this off here at any time.";
// The failure texts end in a blank line because the error's own message is appended to them.
const char* const kAutostartFailed = "Orvane Agent could not change the start-up setting.\n\n";
const char* const kRemoteFailed = "Orvane Agent could not change the remote control setting.\n\n";
const char* const kAppsFailed = "Orvane Agent could not open the list of apps.\n\n";
const char* const kAutoUpdateFailed = "Orvane Agent could not change the update setting.\n\n";
const char* const kHistoryFailed = "Orvane Agent could not open the remote control history.\n\n";
const char* const kLiveText = "Orvane is using this PC's mouse and keyboard";
const char* const kLiveNotice =
    "Orvane opened a mouse and keyboard session from your dashboard. Choose End the live session "
    "in the menu to stop it.";

Tray::Tray(std::shared_ptr<Platform> platform) : platform_(std::move(platform)) {}

Tray::~Tray() {
  // The list is emptied under the lock but joined outside it: a task still running may call go,
  // which takes tasksMu_, and joining with the lock held would then never end.
  std::vector<task> all;
  {
    std::lock_guard lk(tasksMu_);
    all.swap(tasks_);
  }
  all.clear();  // joins
}

void Tray::Run(Options o) {
  // Stored before the platform runs, since ready and every click read o_.
  o_ = std::move(o);
  auto close = [this] {
    std::lock_guard lk(mu_);
    closed_ = true;
  };
  platform_->Run([this] { ready(); }, [this](Platform::ItemID id) { return offer(id); },
                 [this, close] {
                   // Closed before OnExit, so that no click is taken once the caller starts to
                   // shut down.
                   close();
                   if (o_.OnExit) o_.OnExit();
                 });
  // The loop may have ended before ready, on a Stop made first.
  close();
  // Ends the watch on Run's own task, the only one that touches watch_.
  watch_.Reset();
}

void Tray::Stop() {
  if (stopped_.exchange(true)) return;
  platform_->Quit();
}

void Tray::Notify(const std::string& text) { platform_->Notify("Orvane Agent", text); }

void Tray::ready() {
  Platform& p = *platform_;
  p.SetIcon(o_.Icon);
  // MarkICO gives nothing when it can draw on none of the images; the plain icon then serves for
  // live sessions too, so liveIcon_ is empty only if Icon is.
  liveIcon_ = o_.LiveIcon.empty() ? MarkICO(o_.Icon) : o_.LiveIcon;
  if (liveIcon_.empty()) liveIcon_ = o_.Icon;
  // Called on the platform's task, so the work is handed to go. It bypasses offer and neither
  // checks nor sets busy_.
  p.OnLeftClick([this] { go("opening Orvane", [this] { (void)o_.OpenApp(o_.OrvaneURL); }); });
  ids_[kStatus] = p.AddItem("Starting\u2026", "");
  p.SetEnabled(ids_[kStatus], false);
  ids_[kEndLive] =
      p.AddItem("End the live session", "Stop Orvane using this PC's mouse and keyboard now");
  p.SetShown(ids_[kEndLive], false);
  p.AddSeparator();
  ids_[kOpenApp] = p.AddItem("Open Orvane", "Open Orvane in a window of its own");
  ids_[kOpenBrowser] =
      p.AddItem("Open Orvane in the browser", "Open Orvane as a page of your browser");
  ids_[kScan] =
      p.AddItem("Look for projects now", "Look for git projects on this PC and tell Orvane");
  ids_[kLink] = p.AddItem("Link this PC\u2026", "Link this PC to your Orvane account");
  ids_[kShowCode] = p.AddItem("Show the linking code", "Show the code to type in Orvane");
  ids_[kAutostart] = p.AddCheckbox("Start with Windows", "Start Orvane Agent when you sign in",
                                   o_.AutostartEnabled());
  // Needs both functions. Without them no item is made, its entry in ids_ stays 0, and offer skips
  // it.
  hasAutoUpdate_ = o_.AutoUpdateEnabled && o_.SetAutoUpdate;
  if (hasAutoUpdate_)
    ids_[kAutoUpdate] =
        p.AddCheckbox("Install updates automatically",
                      "Install new versions of Orvane Agent as they come out; only versions "
                      "signed by Orvane are installed",
                      o_.AutoUpdateEnabled());
  p.AddSeparator();
  ids_[kRemote] = p.AddCheckbox(
      "Allow remote control from Orvane",
      "Let Orvane on your phone control this PC: power, volume, your apps, mouse and keyboard",
      o_.RemoteEnabled());
  ids_[kRemoteApps] =
      p.AddItem("Remote control apps\u2026", "Choose the programs Orvane may start on this PC");
  ids_[kHistory] = p.AddItem("Remote control history\u2026",
                             "See what Orvane did on this PC from your dashboard");
  p.SetShown(ids_[kHistory], static_cast<bool>(o_.OpenHistory));
  p.AddSeparator();
  ids_[kQuit] = p.AddItem("Quit", "Stop Orvane Agent until it is started again");
  refresh();

  // Changes are shown on the platform's task, between its messages: no task of the tray's
  // waits for them. Those that come while one is posted are shown with it.
  if (o_.Changed) {
    // The platform and the flag are captured by value because this function may run after the tray
    // is gone; it must not touch the tray itself, only pass the pointer on.
    watch_ = o_.Changed->OnEachRaise([this, p = platform_, posted = posted_] {
      if (posted->exchange(true)) return;
      // Posted functions run only while Run runs, so the tray is still there.
      p->Post([this, posted] {
        // Cleared before the refresh, not after: a change that arrives once refresh has read the
        // status then posts another one instead of being lost.
        posted->store(false);
        guard("updating the menu", [this] { refresh(); });
      });
    });
  }
}

void Tray::refresh() {
  // Held for the whole refresh, so two tasks cannot interleave their titles and icons or both
  // announce the same session.
  std::lock_guard lk(refreshMu_);
  Platform& p = *platform_;
  const agent::Status s = o_.Agent->Status();
  const uint64_t live = o_.LiveSession ? o_.LiveSession() : 0;
  if (live) {
    p.SetTitle(ids_[kStatus], kLiveText);
    p.SetTooltip(kLiveText);
  } else {
    std::string text = s.Text();
    // A download under way replaces the agent's status text, but a live session outranks both.
    if (o_.UpdatingTo) {
      if (std::string v = o_.UpdatingTo(); !v.empty()) text = "Updating to " + v + "\u2026";
    }
    p.SetTitle(ids_[kStatus], text);
    p.SetTooltip("Orvane Agent: " + text);
  }
  p.SetShown(ids_[kEndLive], live != 0);
  // The icon is set only when a session starts or ends, not on every refresh.
  if ((live != 0) != showingLive_) {
    showingLive_ = live != 0;
    p.SetIcon(showingLive_ ? liveIcon_ : o_.Icon);
  }
  // Once per session, however often the menu is refreshed while it lasts.
  if (live && live != told_) {
    told_ = live;
    p.Notify("Orvane Agent", kLiveNotice);
  }
  p.SetShown(ids_[kLink], s.Phase == agent::PhaseNotLinked);
  if (o_.Agent->ReposEnabled()) {
    p.SetShown(ids_[kScan], true);
    // Shown but greyed until the PC is linked.
    p.SetEnabled(ids_[kScan], s.Linked());
  } else {
    p.SetShown(ids_[kScan], false);
  }
  p.SetShown(ids_[kShowCode], s.Pairing && !s.UserCode.empty());
}

// One click at a time, each on a task of its own, so the platform's task answers the shell at
// once; a click that comes meanwhile is dropped.
bool Tray::offer(Platform::ItemID id) {
  int item = -1;
  // Turns the platform's id into the menu's own index. The status line is only text and never
  // counts as a click.
  for (int i = 0; i < kCount; i++) {
    if (i != kStatus && (i != kAutoUpdate || hasAutoUpdate_) && ids_[i] == id) item = i;
  }
  if (item < 0) return false;
  {
    std::lock_guard lk(mu_);
    // Tested and set under one lock, so two clicks cannot both get through. Quit leaves busy_
    // alone, since no task follows that would clear it.
    if (busy_ || closed_) return false;
    if (item != kQuit) busy_ = true;
  }
  if (item == kQuit) {
    Stop();
    return true;
  }
  go("handling a menu click", [this, item] {
    struct done {
      Tray* t;
      // A destructor clears busy_, so the menu takes clicks again even when handle throws; guard
      // catches the exception further out.
      ~done() {
        std::lock_guard lk(t->mu_);
        t->busy_ = false;
      }
    } d{this};
    handle(item);
  });
  return true;
}

void Tray::handle(int item) {
  Platform& p = *platform_;
  switch (item) {
    case kOpenApp:
      (void)o_.OpenApp(o_.OrvaneURL);
      break;
    case kOpenBrowser:
      (void)o_.OpenURL(o_.OrvaneURL);
      break;
    case kScan:
      o_.Agent->ScanNow();
      break;
    case kLink:
      o_.Agent->Link();
      break;
    case kShowCode: {
      const agent::Status s = o_.Agent->Status();
      if (!s.UserCode.empty()) {
        // Boxes get a task of their own: this click then ends at once, and the menu stays usable
        // while the box is open.
        go("showing the linking code",
           [this, code = s.UserCode, page = o_.Agent->LinkPage()] { o_.ShowCode(code, page); });
      }
      break;
    }
    case kAutostart: {
      base::Error err = o_.SetAutostart(!p.Checked(ids_[kAutostart]));
      if (err)
        go("showing a warning", [this, text = kAutostartFailed + err.Message()] { o_.Warn(text); });
      // The tick is reread from the setting rather than assumed, so after a failed change it still
      // shows what is in force.
      p.SetChecked(ids_[kAutostart], o_.AutostartEnabled());
      break;
    }
    case kAutoUpdate: {
      base::Error err = o_.SetAutoUpdate(!p.Checked(ids_[kAutoUpdate]));
      if (err)
        go("showing a warning",
           [this, text = kAutoUpdateFailed + err.Message()] { o_.Warn(text); });
      p.SetChecked(ids_[kAutoUpdate], o_.AutoUpdateEnabled());
      break;
    }
    case kRemote: {
      const bool on = !p.Checked(ids_[kRemote]);
      go("switching remote control", [this, on] { toggleRemote(on); });
      break;
    }
    case kRemoteApps:
      if (base::Error err = o_.EditRemoteApps()) {
        go("showing a warning", [this, text = kAppsFailed + err.Message()] { o_.Warn(text); });
      }
      break;
    case kEndLive:
      if (o_.EndLiveSession) o_.EndLiveSession();
      // Updates the menu at once, on the click's task, without waiting for Changed to be raised.
      refresh();
      break;
    case kHistory:
      if (!o_.OpenHistory) break;
      if (base::Error err = o_.OpenHistory()) {
        go("showing a warning", [this, text = kHistoryFailed + err.Message()] { o_.Warn(text); });
      }
      break;
    case kQuit:
      break;  // handled where the click is taken
  }
}

void Tray::toggleRemote(bool on) {
  // Only switching on asks first. On a refusal nothing has been changed yet, the tick included.
  if (on && !o_.Ask(kConfirmRemote)) return;
  // Warns directly, as this already runs on a task of its own. The tick is reread and the agent
  // told even after a failure.
  if (base::Error err = o_.SetRemote(on)) o_.Warn(kRemoteFailed + err.Message());
  platform_->SetChecked(ids_[kRemote], o_.RemoteEnabled());
  o_.Agent->RemoteChanged();
}

void Tray::guard(const char* what, const std::function<void()>& fn) {
  base::RunGuarded(what, fn, o_.Log);
}

void Tray::go(const char* what, std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lk(tasksMu_);
  // Tasks that have ended are joined here, so the list stays short over a long run.
  std::erase_if(tasks_, [](const task& t) { return t.done->load(); });
  // Started with tasksMu_ held. The flag is set last, after guard returns, so the clean-up above
  // joins only threads that are about to end, and a task that calls go never joins itself.
  tasks_.push_back({std::jthread([this, what, fn = std::move(fn), done] {
                      guard(what, fn);
                      *done = true;
                    }),
                    done});
}

}  // namespace orvane::tray
