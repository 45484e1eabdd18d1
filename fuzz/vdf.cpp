// Steam's key-value files: the pair reader, the library list and app manifests. Pairs read
// from a file must read back the same when written out again, and never hold more text than
// the file did.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "games/lower.h"
#include "games/steam.h"
#include "scratch.h"

namespace {

using orvane::fuzz::broken;
using namespace orvane::games;

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The closing quote of the string whose content starts at p, found by walking it; npos when a
// backslash ends the text or a line first.
size_t closing(std::string_view t, size_t p) {
  while (p < t.size()) {
    if (t[p] == '"') return p;
    if (t[p] == '\\') {
      if (p + 1 >= t.size() || t[p + 1] == '\n') return std::string_view::npos;
      p += 2;
    } else {
      ++p;
    }
  }
  return std::string_view::npos;
}

// The pair reader's rules walked plainly, string by string (quadratic at worst), against the
// reader's one pass from the right.
std::vector<std::pair<std::string, std::string>> plainPairs(std::string_view t) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos < t.size()) {
    size_t open1 = t.find('"', pos);
    if (open1 == std::string_view::npos) break;
    pos = open1 + 1;
    size_t close1 = closing(t, open1 + 1);
    if (close1 == std::string_view::npos || close1 + 1 >= t.size()) continue;
    size_t open2 = close1 + 1;
    while (open2 < t.size() && isSpace(t[open2])) ++open2;
    if (open2 == close1 + 1 || open2 >= t.size() || t[open2] != '"') continue;
    size_t close2 = closing(t, open2 + 1);
    if (close2 == std::string_view::npos) continue;
    out.emplace_back(ToLower(vdfUnescape(t.substr(open1 + 1, close1 - open1 - 1))),
                     vdfUnescape(t.substr(open2 + 1, close2 - open2 - 1)));
    pos = close2 + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto pairs = vdfPairs(text);
  size_t held = 0;
  std::string written;
  for (const auto& [k, v] : pairs) {
    if (ToLower(k) != k) broken("a key that is not lower case");
    held += k.size() + v.size();
    written += quote(k) + "\t\t" + quote(v) + "\n";
  }
  if (held > size) broken("pairs hold more than the text");
  if (size <= 4096 && plainPairs(text) != pairs) broken("pairs unlike a plain walk's");
  if (vdfPairs(written) != pairs) broken("written pairs read back differently");

  auto folders = ParseLibraryFolders(text);
  if (folders.size() > pairs.size()) broken("more library folders than pairs");
  for (const auto& f : folders) {
    if (f.empty()) broken("an empty library folder");
  }
  if (auto m = ParseManifest(text)) {
    if (m->AppID < 1 || m->InstallDir.empty()) broken("a manifest without id or folder");
    auto again = ParseManifest("\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(m->AppID) +
                               "\"\n\t\"name\"\t\t" + quote(m->Name) + "\n\t\"installdir\"\t\t" +
                               quote(m->InstallDir) + "\n}\n");
    if (!again || !(*again == *m)) broken("a manifest written out reads back differently");
  }
  return 0;
}
