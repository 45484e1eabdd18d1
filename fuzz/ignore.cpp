// Ignore files: the text before the first NUL is the file, the lines after it are paths to
// ask about. The quick shapes must answer as git's matcher does, and the rules as a plain walk
// over every pattern, last match first, does. The first byte picks case folding and the folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "git/ignore.h"
#include "repos/ignore_internal.h"
#include "scratch.h"

namespace {

using orvane::fuzz::broken;
using namespace orvane;

std::vector<std::string> split(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/') {
      if (i > start) out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The answer of the patterns of files, deepest file first, without the quick shapes.
bool reference(const std::vector<std::vector<repos::IgnorePattern>>& files,
               const std::vector<std::string>& parts, bool isDir) {
  for (auto f = files.rbegin(); f != files.rend(); ++f) {
    for (auto p = f->rbegin(); p != f->rend(); ++p) {
      switch (git::MatchIgnore(p->p, parts, isDir)) {
        case git::IgnoreMatch::Exclude:
          return true;
        case git::IgnoreMatch::Include:
          return false;
        case git::IgnoreMatch::None:
          break;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool fold = data[0] & 1;
  const std::vector<std::string> folder =
      (data[0] & 2) ? std::vector<std::string>{"Sub", "Dir"} : std::vector<std::string>{};
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t nul = in.find('\0');
  std::string_view text = in.substr(0, nul);
  std::string_view asked = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);

  // Top-level rules, then the folder's own file on top of them.
  auto top = repos::parseIgnore(text, {}, fold);
  auto own = repos::parseIgnore(text, folder, fold);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  if (top.size() > lines || own.size() != top.size()) broken("more patterns than lines");
  repos::ignoreRules rules = repos::ignoreRules(fold).withText(text, {}).withText(text, folder);
  if (rules.size() != top.size() + own.size()) broken("rules lost or gained patterns");
  std::vector<std::vector<repos::IgnorePattern>> files;
  if (!top.empty()) files.push_back(top);
  if (!own.empty()) files.push_back(own);

  while (!asked.empty()) {
    size_t nl = asked.find('\n');
    std::vector<std::string> parts = split(asked.substr(0, nl));
    asked = nl == std::string_view::npos ? std::string_view() : asked.substr(nl + 1);
    if (parts.empty()) continue;
    std::vector<std::string> inside = folder;
    inside.insert(inside.end(), parts.begin(), parts.end());
    for (const auto* path : {&parts, &inside}) {
      std::vector<std::string> lowered = *path;
      if (fold) {
        for (auto& p : lowered) p = base::ToLowerASCII(p);
      }
      for (bool isDir : {false, true}) {
        for (const auto* patterns : {&top, &own}) {
          for (const auto& p : *patterns) {
            if (git::MatchIgnore(p.p, lowered, isDir) == git::IgnoreMatch::None) {
              if (p.match(lowered, isDir) != git::IgnoreMatch::None &&
                  p.p.Folder.size() < lowered.size()) {
                // match() may assume the path lies inside the folder; check only those.
                bool in = true;
                for (size_t i = 0; in && i < p.p.Folder.size(); ++i)
                  in = lowered[i] == p.p.Folder[i];
                if (in) broken("a quick shape matched where git's matcher does not");
              }
            } else if (p.match(lowered, isDir) != git::MatchIgnore(p.p, lowered, isDir)) {
              broken("a quick shape answered unlike git's matcher");
            }
          }
        }
        if (rules.ignored(*path, isDir) != reference(files, lowered, isDir))
          broken("the rules answered unlike a walk over every pattern");
      }
    }
  }
  return 0;
}
