/*
 * Finds installed games in the launchers' own files: Steam's key-value text and Epic's JSON
 * manifests. For Steam, vdfPairs flattens a text into pairs, ParseLibraryFolders and ParseManifest
 * pick the keys they need, and readManifests builds one table per library. SteamIndex caches those
 * tables by libKey and reads a library again when its copy is too old; its public methods take the
 * mutex before they touch the maps, and load relies on that. Files that are missing, too large or
 * malformed are skipped without an error.
 */
#include "games/steam.h"

#include <cstdint>
#include <set>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "games/lower.h"

namespace orvane::games {

namespace {

using namespace std::chrono_literals;

// Go's strconv.Atoi: an optional sign and decimal digits, within 64 bits.
int64_t atoi64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  uint64_t v = 0;
  // The negative range reaches one further: 9223372036854775808 is accepted only after a minus
  // sign.
  const uint64_t lim = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    uint64_t d = uint64_t(c - '0');
    // Tests v * 10 + d <= lim without computing the product, which could wrap. With v =
    // 922337203685477580 and the positive limit, d = 7 gives a bound equal to v and passes; d = 8
    // gives a bound one lower and the result is 0.
    if (v > (lim - d) / 10) return 0;
    v = v * 10 + d;
  }
  // Negating in unsigned arithmetic keeps the lowest value, whose magnitude has no positive
  // int64_t, free of signed overflow.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

}  // namespace

// A pair may start at any double quote, including one inside an earlier string, so the end of
// the string that starts at each position is worked out once from the right: the scan stays
// linear whatever the text holds.
std::vector<std::pair<std::string, std::string>> vdfPairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  if (text.size() >= UINT32_MAX) text = text.substr(0, UINT32_MAX - 1);
  const uint32_t n = static_cast<uint32_t>(text.size());
  constexpr uint32_t none = UINT32_MAX;
  // closeAt[p]: the closing quote of a string whose content starts at p, or none.
  // spaceEnd[p]: the first position at or after p that is not white space.
  std::vector<uint32_t> closeAt(n + 2, none), spaceEnd(n + 1, n);
  // Runs from the right because each entry is copied from one at a higher position.
  for (uint32_t p = n; p-- > 0;) {
    char c = text[p];
    if (c == '"') {
      closeAt[p] = p;
    } else if (c == '\\') {
      // An escape skips two characters, so an escaped quote closes nothing for a string that began
      // before it. In "a\"b" the content starts at 1, the backslash at 2 takes its answer from 4,
      // and the closing quote is the one at 5.
      closeAt[p] = (p + 1 < n && text[p + 1] != '\n') ? closeAt[p + 2] : none;
    } else {
      closeAt[p] = closeAt[p + 1];
    }
    spaceEnd[p] = base::IsASCIISpace(c) ? spaceEnd[p + 1] : p;
  }
  uint32_t pos = 0;
  while (pos < n) {
    size_t q = text.find('"', pos);
    if (q == std::string_view::npos) break;
    uint32_t open1 = static_cast<uint32_t>(q);
    // Only the opening quote is consumed so far. When no pair forms, the search goes on at the
    // next quote, which may be the closing quote of this string; that is how the pairs inside a
    // block after a lone key are reached.
    pos = open1 + 1;
    uint32_t close1 = closeAt[open1 + 1];
    if (close1 == none || close1 + 1 >= n) continue;
    uint32_t open2 = spaceEnd[close1 + 1];
    // open2 == close1 + 1 means that no white space separates the two strings.
    if (open2 == close1 + 1 || open2 >= n || text[open2] != '"') continue;
    uint32_t close2 = closeAt[open2 + 1];
    if (close2 == none) continue;
    // The key is unescaped before it is lower-cased; the other way round, a backslash and a
    // capital N would turn into a line feed.
    out.emplace_back(ToLower(vdfUnescape(text.substr(open1 + 1, close1 - open1 - 1))),
                     vdfUnescape(text.substr(open2 + 1, close2 - open2 - 1)));
    pos = close2 + 1;
  }
  return out;
}

std::string vdfUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[i + 1];
      const char* r = c == '\\'  ? "\\"
                      : c == '"' ? "\""
                      : c == 'n' ? "\n"
                      : c == 't' ? "\t"
                                 : nullptr;
      if (r) {
        out += r;
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::vector<std::string> ParseLibraryFolders(std::string_view text) {
  std::vector<std::string> out;
  for (auto& [k, v] : vdfPairs(text)) {
    if (k == "path" && !v.empty()) out.push_back(std::move(v));
  }
  return out;
}

std::optional<Manifest> ParseManifest(std::string_view text) {
  Manifest m;
  for (auto& [k, v] : vdfPairs(text)) {
    // The first usable value wins, which keeps the top-level keys from being replaced by those of
    // later blocks. A value that reads as 0 leaves the place open, but a negative one takes it and
    // fails the check below.
    if (k == "appid" && m.AppID == 0) {
      m.AppID = atoi64(v);
    } else if (k == "name" && m.Name.empty()) {
      m.Name = std::move(v);
    } else if (k == "installdir" && m.InstallDir.empty()) {
      m.InstallDir = std::move(v);
    }
  }
  if (m.AppID < 1 || m.InstallDir.empty()) return std::nullopt;
  return m;
}

bool isSteamTool(std::string_view f) {
  static const std::set<std::string, std::less<>> exact = {"steamworks shared",
                                                           "steamworks common redistributables",
                                                           "steamvr",
                                                           "steam controller configs",
                                                           "steam linux runtime",
                                                           "wallpaper_engine"};
  // The space in "proton " matters: "proton 9.0" matches, "protonmail" does not.
  return exact.count(f) > 0 || base::HasPrefix(f, "proton ") ||
         base::HasPrefix(f, "steamlinuxruntime");
}

std::vector<std::string> Libraries(const std::string& steamPath) {
  if (steamPath.empty()) return {};
  std::vector<std::string> all{steamPath};
  for (const char* folder : {"steamapps", "config"}) {
    std::string file = base::JoinPath(base::JoinPath(steamPath, folder), "libraryfolders.vdf");
    auto text = base::ReadFile(file, kMaxLauncherFile);
    if (!text) continue;
    for (auto& p : ParseLibraryFolders(*text)) all.push_back(std::move(p));
    // The first file that can be read decides, even if it names no library.
    break;
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& p : all) {
    // The Steam folder was put in first, so its spelling outlasts a copy of it in the list.
    if (seen.insert(libKey(p)).second) out.push_back(std::move(p));
  }
  return out;
}

std::string libKey(std::string_view path) {
  std::string s(path);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  while (!s.empty() && s.back() == '/') s.pop_back();
  return ToLower(s);
}

std::map<std::string, Manifest> readManifests(const std::string& libraryPath) {
  std::map<std::string, Manifest> out;
  // An empty root would name the working folder, never a library.
  if (libraryPath.empty()) return out;
  std::string dir = base::JoinPath(libraryPath, "steamapps");
  auto entries = base::ListDir(dir);
  if (!entries) return out;
  for (const auto& e : *entries) {
    if (e.dir) continue;
    // Lower-cased for the comparison only: the file is opened under its listed name, which a
    // case-sensitive file system requires.
    std::string name = ToLower(e.name);
    if (!base::HasPrefix(name, "appmanifest_") || !base::HasSuffix(name, ".acf")) continue;
    if (!e.sizeKnown || e.size > kMaxLauncherFile) continue;
    auto text = base::ReadFile(base::JoinPath(dir, e.name), kMaxLauncherFile);
    if (!text) continue;
    // std::move is only a cast, so the key is made from InstallDir before the assignment empties
    // it. Of two files with the same folder, the later one stays.
    if (auto m = ParseManifest(*text)) out[ToLower(m->InstallDir)] = std::move(*m);
  }
  return out;
}

SteamIndex::SteamIndex(const std::vector<std::string>& ps, Clock clock)
    : now(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
  // Of two spellings of one folder the later stays here, while add and Lookup keep the known one.
  for (const auto& p : ps) paths[libKey(p)] = p;
}

std::unique_ptr<SteamIndex> NewSteamIndex(const std::vector<std::string>& paths,
                                          SteamIndex::Clock now) {
  return std::make_unique<SteamIndex>(paths, std::move(now));
}

void SteamIndex::add(const std::string& path) {
  std::lock_guard lk(mu);
  paths.emplace(libKey(path), path);
}

const SteamIndex::library& SteamIndex::load(const std::string& key, const std::string& folder) {
  auto t = now();
  auto it = libs.find(key);
  bool stale = it == libs.end() || t - it->second.readAt > 1800s;
  // A game installed since the last read is found within a minute.
  if (!stale && !folder.empty() && !it->second.byDir.count(folder) && t - it->second.readAt > 60s)
    stale = true;
  if (!stale) return it->second;
  library& l = libs[key];
  // The callers take key from paths or enter it first, so this finds a path and inserts nothing
  // while Games and Installed walk the map.
  l.byDir = readManifests(paths[key]);
  // Set even when nothing could be read, so a missing library is not listed again on each call.
  l.readAt = t;
  return l;
}

std::optional<Manifest> SteamIndex::Lookup(const std::string& libraryRoot,
                                           const std::string& folder) {
  std::lock_guard lk(mu);
  std::string key = libKey(libraryRoot);
  paths.emplace(key, libraryRoot);
  std::string f = ToLower(folder);
  const library& l = load(key, f);
  auto it = l.byDir.find(f);
  if (it == l.byDir.end()) return std::nullopt;
  // Returns a copy, since the table may be replaced once the lock is released.
  return it->second;
}

std::vector<Manifest> SteamIndex::Games() {
  std::lock_guard lk(mu);
  std::vector<Manifest> out;
  std::set<int64_t> taken;
  for (const auto& [key, path] : paths) {
    for (const auto& [dir, m] : load(key, "").byDir) {
      // dir is the lower-cased map key that isSteamTool expects. An app present in two libraries
      // is taken from the first in key order.
      if (isSteamTool(dir) || !taken.insert(m.AppID).second) continue;
      out.push_back(m);
    }
  }
  return out;
}

std::pair<int, int> SteamIndex::Installed() {
  std::lock_guard lk(mu);
  int libraries = 0, manifests = 0;
  for (const auto& [key, path] : paths) {
    // Counts each table entry, Steam's tools and repeated apps included, so the sum can exceed the
    // size of Games().
    manifests += static_cast<int>(load(key, "").byDir.size());
    ++libraries;
  }
  return {libraries, manifests};
}

std::string epicManifestsDirFor(std::string_view programData) {
  std::string d(programData.empty() ? std::string_view("C:\\ProgramData") : programData);
  while (d.size() > 1 && (d.back() == '\\' || d.back() == '/')) d.pop_back();
  return d + "\\Epic\\EpicGamesLauncher\\Data\\Manifests";
}

std::vector<Install> EpicInstalls(const std::string& dir) {
  std::vector<Install> out;
  if (dir.empty()) return out;
  auto entries = base::ListDir(dir);
  if (!entries) return out;
  for (const auto& e : *entries) {
    if (e.dir || !base::HasSuffix(ToLower(e.name), ".item")) continue;
    if (!e.sizeKnown || e.size > kMaxLauncherFile) continue;
    auto text = base::ReadFile(base::JoinPath(dir, e.name), kMaxLauncherFile);
    if (!text) continue;
    auto v = base::json::Parse(*text);
    if (!v || !(v->is_object() || v->is_null())) continue;
    Install in;
    bool shaped = true;
    if (v->is_object()) {
      for (const auto& [k, m] : v->items()) {
        std::string* field = base::EqualFoldASCII(k, "DisplayName")       ? &in.Name
                             : base::EqualFoldASCII(k, "InstallLocation") ? &in.Dir
                                                                          : nullptr;
        // A null leaves the field empty, so the file is dropped at the end unless another spelling
        // of the key fills it.
        if (!field || m.is_null()) continue;
        if (!m.is_string()) {
          // The flag drops the file even if both fields were already filled from other spellings
          // of the keys.
          shaped = false;
          break;
        }
        *field = m.get<std::string>();
      }
    }
    if (shaped && !in.Name.empty() && !in.Dir.empty()) out.push_back(std::move(in));
  }
  return out;
}

}  // namespace orvane::games
