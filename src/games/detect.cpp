/*
 * Decides from an executable's path which launcher's game it belongs to. Classify turns
 * backslashes into slashes, keeps a lower-cased copy for matching and tries Steam's library
 * folder, the known Epic installs, the default Epic folder and the Xbox folder, in that order.
 * Running applies it to a list and drops repeated keys.
 */
#include "games/detect_internal.h"

#include <set>

#include "base/text.h"
#include "games/lower.h"

namespace orvane::games {

bool isEpicTool(std::string_view f) {
  static const std::set<std::string, std::less<>> tools = {"launcher", "epic online services",
                                                           "directxredist", "unrealengine"};
  return tools.count(f) > 0;
}

std::string slashed(std::string_view path) {
  std::string s(path);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

std::optional<underMatch> under(std::string_view path, std::string_view lowered,
                                std::string_view marker) {
  // The lowered path has the same length as the path (ToLower keeps every position); anything
  // else is simply not recognised.
  if (lowered.size() != path.size()) return std::nullopt;
  size_t at = lowered.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = path.substr(at + marker.size());
  size_t slash = rest.find('/');
  // No further slash means a file directly below the marker, and a slash at 0 an empty folder
  // name; neither names a game.
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return underMatch{std::string(path.substr(0, at)), std::string(rest.substr(0, slash))};
}

Game steamGame(const Manifest& m) {
  return Game{"steam:" + std::to_string(m.AppID), m.Name.empty() ? m.InstallDir : m.Name, "steam",
              m.AppID};
}

std::optional<Game> Rules::Classify(const std::string& path) const {
  std::string p = slashed(path);
  std::string lowered = ToLower(p);

  if (auto u = under(p, lowered, "/steamapps/common/")) {
    std::string folder = ToLower(u->folder);
    // A tool ends the search here, so the later rules cannot claim it.
    if (isSteamTool(folder)) return std::nullopt;
    if (Steam) {
      if (auto m = Steam->Lookup(u->root, u->folder)) return steamGame(*m);
    }
    // Without a manifest the lower-cased folder serves as the key, so differing capitals still
    // give one game.
    return Game{"steam:" + folder, u->folder, "steam", 0};
  }

  for (const auto& in : Epic) {
    std::string d = slashed(in.Dir);
    while (!d.empty() && d.back() == '/') d.pop_back();
    d = ToLower(d);
    if (d.empty() || in.Name.empty()) continue;
    // The slash right after the prefix keeps "d:/games/skyrally" from matching
    // "d:/games/skyrallytools/x.exe".
    if (lowered.size() > d.size() && base::HasPrefix(lowered, d) && lowered[d.size()] == '/')
      return Game{"epic:" + ToLower(in.Name), in.Name, "epic", 0};
  }

  if (auto u = under(p, lowered, "/epic games/")) {
    std::string folder = ToLower(u->folder);
    if (isEpicTool(folder)) return std::nullopt;
    return Game{"epic:" + folder, u->folder, "epic", 0};
  }

  if (auto u = under(p, lowered, "/xboxgames/")) {
    if (base::EqualFoldASCII(u->folder, "GameSave")) return std::nullopt;
    return Game{"xbox:" + ToLower(u->folder), u->folder, "xbox", 0};
  }
  return std::nullopt;
}

std::vector<Game> Rules::Running(const std::vector<std::string>& paths) const {
  std::vector<Game> out;
  std::set<std::string> seen;
  for (const auto& p : paths) {
    if (p.empty()) continue;
    auto g = Classify(p);
    // insert reports false for a key already seen, so the first occurrence wins.
    if (g && seen.insert(g->Key).second) out.push_back(std::move(*g));
  }
  return out;
}

}  // namespace orvane::games
