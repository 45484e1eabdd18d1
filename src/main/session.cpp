/*
 * Builds one running session of the agent: it finds the state folder, opens the log there, makes
 * the parts for games, repositories, measuring, remote control and updates, and hands them to the
 * agent through its config. The remote controller and the update callback are made before the
 * agent they have to reach, so they share a slot that is filled last. User notices go through a
 * relay whose callbacks can be connected after the session exists. The returned session carries
 * the agent, the log, the controller and the small functions a caller needs to wake it, read the
 * update state and close the log.
 */
#include "main/session.h"

#include <fmt/format.h>

#include <mutex>

#include "api/client.h"
#include "base/files.h"
#include "games/tracker.h"
#include "games/watcher.h"
#include "main/adapters_internal.h"
#include "main/session_internal.h"
#include "main/updates_internal.h"
#include "measure/collector.h"
#include "realtime/realtime.h"
#include "remote/remote.h"
#include "repos/scanner.h"
#include "store/dir.h"
#include "store/history.h"
#include "store/logfile.h"
#include "store/state.h"

namespace orvane::main {

// Replaces both callbacks under one lock. An empty function disconnects its side, and whatever is
// raised before the first call here is dropped, not queued.
void Notices::Connect(std::function<void(const std::string&)> notice,
                      std::function<void()> sessionChanged) {
  std::lock_guard lk(mu_);
  notice_ = std::move(notice);
  session_ = std::move(sessionChanged);
}

// Copies the callback under the lock and calls it after release, so the callback may itself use
// this object without deadlocking. The price is that a call already under way can still run the
// old callback after Connect has returned.
void Notices::Notice(const std::string& text) {
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard lk(mu_);
    fn = notice_;
  }
  if (fn) fn(text);
}

void Notices::SessionChanged() {
  std::function<void()> fn;
  {
    std::lock_guard lk(mu_);
    fn = session_;
  }
  if (fn) fn();
}

std::string deviceName(const std::function<std::string()>& readHostName) {
  std::string h = readHostName();
  return h.empty() ? "PC" : h;
}

// Only the library count changes its word: 1 gives "1 Steam library", 0 and 2 give "0 Steam
// libraries" and "2 Steam libraries".
std::string installedLine(const games::Description& d) {
  return fmt::format("games: {} Steam librar{} with {} game(s), {} Epic game(s) installed",
                     d.SteamLibraries, d.SteamLibraries == 1 ? "y" : "ies", d.SteamGames,
                     d.EpicGames);
}

base::Result<session> startSession(base::Writer* extraLog, PageOpener openURL,
                                   StatusCallback onStatus, std::string linkQuery) {
  return startSessionWith(buildSettings(), extraLog, std::move(openURL), std::move(onStatus),
                          std::move(linkQuery));
}

// Only a failure with the state folder or the main log ends the start with an error; a missing
// live channel or history is logged and the session goes on without it. Absent roots mean the
// default ones, while a given but empty list stays empty. A null system is replaced by a real one.
base::Result<session> startSessionWith(const Settings& settings, base::Writer* extraLog,
                                       PageOpener openURL, StatusCallback onStatus,
                                       std::string linkQuery,
                                       std::optional<std::vector<repos::Root>> roots,
                                       std::shared_ptr<remote::System> system) {
  auto dir = store::Dir();
  if (!dir) return dir.error();
  if (auto e = base::MkdirAll(*dir, true)) return base::WrapPath("creating", *dir, e);
  auto opened = store::OpenLog(base::JoinPath(*dir, "agent.log"));
  if (!opened) return opened.error();
  std::shared_ptr<store::LogFile> logFile = std::move(opened.value());
  // The logger keeps the file it writes to alive.
  std::shared_ptr<base::Logger> log(new base::Logger(logFile.get(), extraLog),
                                    [logFile](base::Logger* l) { delete l; });

  log->Printf("Orvane Agent {} starting (state in {})", settings.Version, *dir);

  std::shared_ptr<games::Watcher> watcher = games::NewWatcher();
  log->Print(installedLine(watcher->Describe()));

  std::shared_ptr<remote::File> remoteFile = remote::NewFile(base::JoinPath(*dir, "remote.json"));
  std::shared_ptr<remote::Listener> listener;
  // On failure the listener stays null, which the wake function below has to check for.
  if (auto channel = realtime::New(settings.SupabaseURL, settings.AnonKey); !channel) {
    log->Printf("remote: no live channel (mouse and keyboard stay off): {}",
                channel.error().Message());
  } else {
    (*channel)->Logf = [log](std::string_view line) { log->Print(line); };
    listener = *channel;
  }
  if (remoteFile->Enabled())
    log->Print("remote: remote control from Orvane is allowed on this machine");

  auto client = std::make_shared<api::Client>(api::New(settings.SupabaseURL, settings.AnonKey));
  const std::string name = deviceName();
  std::shared_ptr<measure::Collector> collector = measure::NewCollector();
  auto stateFile = std::make_shared<store::File>(store::NewFile(*dir));
  auto scanner = std::make_shared<repos::Scanner>(
      repos::NewScanner(roots ? std::move(*roots) : repos::DefaultRoots()));
  auto savedSessions =
      std::make_shared<games::File>(games::NewFile(base::JoinPath(*dir, "games.json")));

  // The agent is made after the controller: a poke before it exists does nothing.
  struct agentSlot {
    std::mutex mu;
    // Weak, so that the callbacks sharing this slot do not keep the agent alive.
    std::weak_ptr<agent::Agent> a;
  };
  auto slot = std::make_shared<agentSlot>();
  const std::string historyPath = base::JoinPath(*dir, store::kHistoryName);
  std::shared_ptr<base::Logger> history;
  if (auto h = store::OpenHistory(historyPath); !h) {
    log->Printf("remote: no remote control history: {}", h.error().Message());
  } else {
    std::shared_ptr<store::HistoryFile> file = std::move(h.value());
    // The deleter owns the file, so the file outlives the logger that holds a bare pointer to it.
    // If opening failed, history stays null and is passed on like that.
    history.reset(new base::Logger(file.get()), [file](base::Logger* l) { delete l; });
  }
  auto notices = std::make_shared<Notices>();
  remote::Options ro;
  ro.File = remoteFile;
  ro.System = system ? std::move(system)
                     : std::shared_ptr<remote::System>(
                           remote::NewSystem([log](std::string_view l) { log->Print(l); }));
  ro.Listener = listener;
  // Asks the watcher at each call, so games found later are included.
  ro.Steam = [watcher] {
    std::vector<remote::SteamGame> out;
    for (const auto& g : watcher->SteamGames()) out.push_back({g.AppID, g.Name});
    return out;
  };
  ro.Log = log;
  ro.OnPoke = [slot] {
    std::shared_ptr<agent::Agent> a;
    {
      // The lock covers only taking a strong reference, which then keeps the agent alive through
      // the poke.
      std::lock_guard lk(slot->mu);
      a = slot->a.lock();
    }
    if (a) a->PokeRemote();
  };
  ro.Notice = [notices](const std::string& text) { notices->Notice(text); };
  ro.OnSession = [notices] { notices->SessionChanged(); };
  ro.History = history;
  std::shared_ptr<remote::Remote> controller = remote::New(std::move(ro));

  // The tray shows a download on its status line; the status callback makes it look again.
  struct updateState {
    std::mutex mu;
    std::string to;
  };
  auto updating = std::make_shared<updateState>();
  // Stores the new text before calling the status callback, so a callback that reads updatingTo
  // sees it. Both locks are released by then, as updatingTo takes the first one again. Until the
  // slot is filled, the text is stored but no status is sent.
  auto onDownloading = [updating, slot, onStatus](const std::string& v) {
    {
      std::lock_guard lk(updating->mu);
      updating->to = v;
    }
    std::shared_ptr<agent::Agent> a;
    {
      std::lock_guard lk(slot->mu);
      a = slot->a.lock();
    }
    if (a && onStatus) onStatus(a->Status());
  };

  agent::Config cfg;
  cfg.Server = adapt<serverOf>(client);
  cfg.Measurer = adapt<measurerOf>(collector);
  cfg.Store = adapt<stateStoreOf>(stateFile);
  cfg.Log = log;
  cfg.Version = settings.Version;
  cfg.OrvaneURL = settings.OrvaneURL;
  cfg.LinkQuery = std::move(linkQuery);
  cfg.Hostname = name;
  cfg.OpenURL = std::move(openURL);
  // The download callback above took its own copy, so it has to be made before this move.
  cfg.OnStatus = std::move(onStatus);
  cfg.Games = adapt<gameWatcherOf>(watcher);
  cfg.GameStore = adapt<gameStoreOf>(savedSessions);
  cfg.Repos = adapt<repoScannerOf>(scanner);
  cfg.Remote = adapt<remoteControlOf>(controller);
  cfg.Updates = newUpdates(
      settings, client, log, [controller] { return controller->SessionActive(); }, *dir,
      std::move(onDownloading));

  session s;
  s.dir = *dir;
  s.log = log;
  s.close = [logFile] { (void)logFile->Close(); };
  s.agent = agent::New(std::move(cfg));
  s.remote = remoteFile;
  s.updatingTo = [updating] {
    std::lock_guard lk(updating->mu);
    return updating->to;
  };
  s.controller = controller;
  s.notices = notices;
  s.history = historyPath;
  // Holds the agent weakly, so keeping this function does not prolong the agent's life; the log
  // line is written even when the agent has gone.
  s.wake = [a = std::weak_ptr<agent::Agent>(s.agent), listener, log](const std::string& why) {
    log->Printf("{}; reporting now", why);
    if (auto agent = a.lock()) agent->Wake();
    if (listener) listener->Wake();
  };
  {
    // From here on, pokes and download changes reach the agent.
    std::lock_guard lk(slot->mu);
    slot->a = s.agent;
  }
  return s;
}

}  // namespace orvane::main
