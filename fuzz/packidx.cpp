// Pack index files: header, fan-out, look-ups and offsets.
#include <cstddef>
#include <cstdint>

#include "git/packidx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::git;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // The small size makes the upper offset bound tight; the large one, 2^40, admits offsets that
  // don't fit in 32 bits.
  for (uint64_t packSize : {uint64_t{4096}, uint64_t{1} << 40}) {
    auto idx = PackIndex::Parse(std::make_unique<MemorySource>(bytes), packSize);
    if (!idx.ok()) continue;
    uint32_t n = idx->Count() < 64 ? idx->Count() : 64;
    for (uint32_t i = 0; i < n; ++i) {
      auto id = idx->IdAt(i);
      if (!id.ok()) continue;
      auto off = idx->Find(*id);
      // A found offset must lie behind the 12-byte header and before the 20-byte trailing
      // checksum: 12 to 4075 for a pack of 4096.
      if (off.ok() && *off && (**off < 12 || **off >= packSize - 20)) __builtin_trap();
      (void)idx->OffsetAt(i);
    }
    Hash probe;
    for (size_t i = 0; i < 20 && i < size; ++i) probe.b[i] = data[size - 1 - i];
    (void)idx->Find(probe);
  }
  return 0;
}
