// Steam's key-value files: the pair reader, the library list and app manifests. Pairs read
// from a file must read back the same when written out again, and never hold more text than
// the file did.
#include <cstddef>
#include <cstdint>
#include <string>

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
