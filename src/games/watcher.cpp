/*
 * Turns the system's process list into recognised games. The public calls take the lock, let
 * refreshRules renew the rules when they are due, and then answer from the shared index and rules.
 * Running also caches executable paths by process id and start time, so that only new processes
 * are read.
 */
#include "games/watcher.h"

#include <unordered_set>

#include "games/processes_internal.h"

namespace orvane::games {

using namespace std::chrono_literals;

Watcher::Watcher(WatcherSources s) : src_(std::move(s)) {
  if (!src_.ProcessIDs) src_.ProcessIDs = processIDs;
  if (!src_.ExePath) src_.ExePath = processPath;
  if (!src_.StartTime) src_.StartTime = processStart;
  if (!src_.SteamLibraries) src_.SteamLibraries = steamLibraries;
  if (!src_.EpicDir) src_.EpicDir = epicManifestsDir;
  if (!src_.Now) src_.Now = [] { return std::chrono::steady_clock::now(); };
}

std::unique_ptr<Watcher> NewWatcher(WatcherSources src) {
  return std::make_unique<Watcher>(std::move(src));
}

void Watcher::refreshRules(time_point now) {
  // A missing index marks the first call, whatever the clock says. After that, rules aged 1799 s
  // are kept and rules aged 1800 s are renewed.
  if (index && now - rulesAt < 1800s) return;
  if (!index) index = NewSteamIndex({}, src_.Now);
  // Libraries no longer listed stay known; those already known keep their cached manifests.
  for (const auto& p : src_.SteamLibraries()) index->add(p);
  rules = Rules{index, EpicInstalls(src_.EpicDir())};
  rulesAt = now;
}

base::Result<std::vector<Game>> Watcher::Running(const base::Context& ctx) {
  auto ids = src_.ProcessIDs();
  if (!ids) return ids.error();
  std::lock_guard lk(mu);
  refreshRules(src_.Now());
  std::unordered_set<uint32_t> alive;
  std::vector<std::string> paths;
  paths.reserve(ids->size());
  for (uint32_t id : *ids) {
    alive.insert(id);
    uint64_t start = src_.StartTime(id);
    auto it = exes.find(id);
    if (it == exes.end() || it->second.start != start) {
      // Checked only before reading a new process, so a cancelled call still succeeds when all
      // paths are cached.
      if (ctx.Done()) return ctx.Err();
      it = exes.insert_or_assign(id, seen{start, src_.ExePath(id)}).first;
    }
    paths.push_back(it->second.path);
  }
  // Dropping ended processes bounds the cache and makes a returning id be read again.
  std::erase_if(exes, [&](const auto& e) { return !alive.count(e.first); });
  return rules.Running(paths);
}

Description Watcher::Describe() {
  std::lock_guard lk(mu);
  refreshRules(src_.Now());
  auto [libraries, manifests] = index->Installed();
  return Description{libraries, manifests, static_cast<int>(rules.Epic.size())};
}

std::vector<Manifest> Watcher::SteamGames() {
  std::lock_guard lk(mu);
  refreshRules(src_.Now());
  return index->Games();
}

}  // namespace orvane::games
