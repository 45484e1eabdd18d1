// The config file syntax.
#include <cstddef>
#include <cstdint>

#include "git/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::git;
  auto cfg = ParseConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!cfg.ok()) return 0;
  for (const auto& s : cfg->sections) {
    // Addresses are compared, not contents: if two sections shared a name, the look-up could
    // return only one of them and the other would trap here. The same holds for subsections below.
    if (cfg->Section(s.name) != &s) __builtin_trap();  // merged: one section per name
    for (const auto& o : s.options) (void)s.Option(o.key);
    for (const auto& sub : s.subsections) {
      if (s.Subsection(sub.name) != &sub) __builtin_trap();
    }
  }
  return 0;
}
