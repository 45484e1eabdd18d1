// The running games: the executables of all running programs, classified with rules that are
// refreshed from the launchers' files every 30 minutes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "games/detect_internal.h"
#include "games/records.h"
#include "games/steam.h"

namespace orvane::games {

// What the watcher reads from the system; members left empty use the system's own.
struct WatcherSources {
  std::function<base::Result<std::vector<uint32_t>>()> ProcessIDs;
  std::function<std::string(uint32_t)> ExePath;
  std::function<uint64_t(uint32_t)> StartTime;
  std::function<std::vector<std::string>()> SteamLibraries;
  std::function<std::string()> EpicDir;
  std::function<std::chrono::steady_clock::time_point()> Now;  // also the Steam index's clock
};

struct Description {
  int SteamLibraries = 0;
  int SteamGames = 0;
  int EpicGames = 0;
};

// Safe from any task; its lock is always taken before the Steam index's.
class Watcher {
 public:
  explicit Watcher(WatcherSources src = {});

  // The games running now. Fails only when the process list cannot be read, or when ctx ends
  // while new processes are being examined.
  base::Result<std::vector<Game>> Running(const base::Context& ctx);
  Description Describe();
  // The installed Steam games, unordered.
  std::vector<Manifest> SteamGames();

 private:
  using time_point = std::chrono::steady_clock::time_point;
  // Called with mu held.
  void refreshRules(time_point now);

  WatcherSources src_;
  std::mutex mu;
  // The executable read for each live process, by id and with its start time; empty when it
  // was unreadable, which is not retried while that process lives.
  struct seen {
    uint64_t start = 0;
    std::string path;
  };
  std::unordered_map<uint32_t, seen> exes;
  Rules rules;
  time_point rulesAt{};
  std::shared_ptr<SteamIndex> index;  // absent until the first refresh
};

std::unique_ptr<Watcher> NewWatcher(WatcherSources src = {});

}  // namespace orvane::games
