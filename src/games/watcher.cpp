#include "games/watcher.h"

#include <unordered_set>

namespace orvane::games {

using namespace std::chrono_literals;

Watcher::Watcher(WatcherSources s) : src(std::move(s)) {
  if (!src.ProcessIDs) src.ProcessIDs = processIDs;
  if (!src.ExePath) src.ExePath = processPath;
  if (!src.StartTime) src.StartTime = processStart;
  if (!src.SteamLibraries) src.SteamLibraries = steamLibraries;
  if (!src.EpicDir) src.EpicDir = epicManifestsDir;
  if (!src.Now) src.Now = [] { return std::chrono::steady_clock::now(); };
}

std::unique_ptr<Watcher> NewWatcher(WatcherSources src) {
  return std::make_unique<Watcher>(std::move(src));
}

void Watcher::refreshRules(time_point now) {
  if (index && now - rulesAt < 1800s) return;
  if (!index) index = NewSteamIndex({}, src.Now);
  // Libraries no longer listed stay known; those already known keep their cached manifests.
  for (const auto& p : src.SteamLibraries()) index->add(p);
  rules = Rules{index, EpicInstalls(src.EpicDir())};
  rulesAt = now;
}

base::Result<std::vector<Game>> Watcher::Running(const base::Context& ctx) {
  auto ids = src.ProcessIDs();
  if (!ids) return ids.error();
  std::lock_guard lk(mu);
  refreshRules(src.Now());
  std::unordered_set<uint32_t> alive;
  std::vector<std::string> paths;
  paths.reserve(ids->size());
  for (uint32_t id : *ids) {
    alive.insert(id);
    uint64_t start = src.StartTime(id);
    auto it = exes.find(id);
    if (it == exes.end() || it->second.start != start) {
      if (ctx.Done()) return ctx.Err();
      it = exes.insert_or_assign(id, seen{start, src.ExePath(id)}).first;
    }
    paths.push_back(it->second.path);
  }
  std::erase_if(exes, [&](const auto& e) { return !alive.count(e.first); });
  return rules.Running(paths);
}

Description Watcher::Describe() {
  std::lock_guard lk(mu);
  refreshRules(src.Now());
  auto [libraries, manifests] = index->Installed();
  return Description{libraries, manifests, static_cast<int>(rules.Epic.size())};
}

std::vector<Manifest> Watcher::SteamGames() {
  std::lock_guard lk(mu);
  refreshRules(src.Now());
  return index->Games();
}

}  // namespace orvane::games
