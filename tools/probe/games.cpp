// orvane-probe games: what the game tracker sees on this PC, once.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/json.h"
#include "games/watcher.h"
#include "probe.h"

namespace orvane::probe {
namespace {

// Returns 2 for wrong usage, 1 when the running programs cannot be read and 0 otherwise.
int run(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: orvane-probe games\n");
    return 2;
  }
  auto w = games::NewWatcher();
  auto d = w->Describe();
  // Printed before the running games are looked up, so the installed counts appear even if that
  // step fails. One library gives "library", any other number, including 0, "libraries".
  std::printf("games: %d Steam librar%s with %d game(s), %d Epic game(s) installed\n",
              d.SteamLibraries, d.SteamLibraries == 1 ? "y" : "ies", d.SteamGames, d.EpicGames);
  auto running = w->Running(base::Context::Background());
  if (!running) {
    std::fprintf(stderr, "games: looking at the running programs failed: %s\n",
                 running.error().Message().c_str());
    return 1;
  }
  for (const auto& g : *running) std::printf("%s\n", base::json::Dump(games::ToJSON(g)).c_str());
  return 0;
}

// Constructing this object before main runs is what makes the subcommand known.
Registration reg(
    "games",
    "(no arguments): the installed Steam and Epic counts, then each running game as a JSON line",
    run);

}  // namespace
}  // namespace orvane::probe
