// The packed-refs file, loose reference files and reference names.
#include <cstddef>
#include <cstdint>

#include "git/refs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::git;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto refs = ParsePackedRefs(text);
  if (refs.ok()) {
    for (const Ref& r : *refs) {
      // Names are checked again here because a parse that succeeds must not hand out an invalid
      // one.
      if (!ValidRefName(r.name)) __builtin_trap();
    }
  }
  auto one = ParseRefFile("HEAD", text);
  // Only a symbolic reference has a name as its target, so other results skip this check.
  if (one.ok() && one->Symbolic() && !ValidRefName(one->target)) __builtin_trap();
  return 0;
}
