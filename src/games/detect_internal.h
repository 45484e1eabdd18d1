// Which running programs are games, decided from the executable's path.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games/records.h"
#include "games/steam.h"

namespace orvane::games {

// What the classification knows about the launchers; a value copied freely.
struct Rules {
  std::shared_ptr<Manifests>
      Steam;  // optional: without it Steam games are named after their folders
  std::vector<Install> Epic;

  // The game whose folder holds this executable, if any.
  std::optional<Game> Classify(const std::string& path) const;
  // The games among these executables, each key once, in order of first occurrence.
  std::vector<Game> Running(const std::vector<std::string>& paths) const;
};

// Whether a folder name directly below "Epic Games" (lower-cased) holds the launcher's own
// software.
bool isEpicTool(std::string_view lowerFolder);

std::string slashed(std::string_view path);

struct underMatch {
  std::string root;    // the path before the marker
  std::string folder;  // the folder directly below the marker, as written
};
// Where `marker` (lower-case, slashes on both ends) first occurs in `lowered`, the root before it
// and the folder after it, when the path continues inside that folder.
std::optional<underMatch> under(std::string_view path, std::string_view lowered,
                                std::string_view marker);

Game steamGame(const Manifest& m);

}  // namespace orvane::games
