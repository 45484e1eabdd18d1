// Epic's ".item" manifests, read from a folder as the launcher leaves them. The input is the
// file's text; a game found must have both its fields, exactly as some member of the file
// spelled them.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "games/steam.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orvane::fuzz::broken;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::string dir = [] {
    std::string d = (orvane::fuzz::scratchDir() / "Manifests").string();
    std::filesystem::create_directories(d);
    return d;
  }();
  orvane::fuzz::putFile("Manifests/A1B2.item", text);
  auto found = orvane::games::EpicInstalls(dir);
  if (found.size() > 1) broken("one file named more than one game");
  if (found.empty()) return 0;
  const auto& in = found[0];
  if (in.Name.empty() || in.Dir.empty()) broken("a game without name or folder");
  auto v = orvane::base::json::Parse(text);
  if (!v || !v->is_object()) broken("a game from a file that is not an object");
  bool name = false, where = false;
  for (const auto& [k, m] : v->items()) {
    if (!m.is_string()) continue;
    name = name || m.get_ref<const std::string&>() == in.Name;
    where = where || m.get_ref<const std::string&>() == in.Dir;
  }
  if (!name || !where) broken("a field the file does not hold");
  return 0;
}
