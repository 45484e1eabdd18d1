// What Steam and the Epic Games Launcher have installed, read from their own files.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::games {

// One installed Steam app.
struct Manifest {
  int64_t AppID = 0;
  std::string Name;
  std::string InstallDir;  // the folder below steamapps/common
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// One installed Epic game.
struct Install {
  std::string Dir;
  std::string Name;
  friend bool operator==(const Install&, const Install&) = default;
};

// Files above this size are never read.
inline constexpr size_t kMaxLauncherFile = 1 << 20;

// Steam's key-value text, read as a flat list of "key" "value" pairs; keys are lower-cased.
std::vector<std::pair<std::string, std::string>> vdfPairs(std::string_view text);
std::string vdfUnescape(std::string_view text);
std::vector<std::string> ParseLibraryFolders(std::string_view text);
std::optional<Manifest> ParseManifest(std::string_view text);

// Whether a folder name below steamapps/common (lower-cased) holds one of Steam's own tools.
bool isSteamTool(std::string_view lowerFolder);

// This PC's Steam libraries; empty when Steam is not installed.
std::vector<std::string> steamLibraries();
// The libraries of a given Steam folder: the folder itself, then those its library list names.
std::vector<std::string> Libraries(const std::string& steamPath);
// Slashes forward, no trailing slash, lower case: one key for every spelling of a folder.
std::string libKey(std::string_view path);
// The manifests of one library, keyed by lower-cased InstallDir.
std::map<std::string, Manifest> readManifests(const std::string& libraryPath);

// How the classification asks about Steam's manifests.
class Manifests {
 public:
  virtual ~Manifests() = default;
  // The manifest installed in `folder` below libraryRoot/steamapps/common, if any.
  virtual std::optional<Manifest> Lookup(const std::string& libraryRoot,
                                         const std::string& folder) = 0;
};

// The manifests of every known library, each re-read when its copy grows old. Safe from any task.
class SteamIndex : public Manifests {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit SteamIndex(const std::vector<std::string>& paths, Clock now = nullptr);

  // Enters a library unless its key is known already (the first spelling stays).
  void add(const std::string& path);
  // A library that is not known yet is entered, so a game found running there names it from then
  // on.
  std::optional<Manifest> Lookup(const std::string& libraryRoot,
                                 const std::string& folder) override;
  // Every installed app once, Steam's tools left out; unordered.
  std::vector<Manifest> Games();
  // (libraries, manifests)
  std::pair<int, int> Installed();

 private:
  struct library {
    std::map<std::string, Manifest> byDir;
    std::chrono::steady_clock::time_point readAt;
  };
  // Called with mu held; folder is lower-cased or empty.
  const library& load(const std::string& key, const std::string& folder);

  Clock now;
  std::mutex mu;
  std::map<std::string, library> libs;
  std::map<std::string, std::string> paths;
};

std::unique_ptr<SteamIndex> NewSteamIndex(const std::vector<std::string>& paths,
                                          SteamIndex::Clock now = nullptr);

// The folder of the Epic manifests: ProgramData (C:\ProgramData when empty)
// \Epic\EpicGamesLauncher\Data\Manifests.
std::string epicManifestsDirFor(std::string_view programData);
// This PC's Epic manifests folder; empty where the launcher does not exist.
std::string epicManifestsDir();
// The games named by the ".item" manifests of dir, in file-name order.
std::vector<Install> EpicInstalls(const std::string& dir);

}  // namespace orvane::games
