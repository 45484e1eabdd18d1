// Pack files: entry headers, inflation and delta chains, walked entry by entry.
#include <cstddef>
#include <cstdint>

#include "git/pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::git;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  Pack pack(std::make_unique<MemorySource>(bytes), nullptr, 0);
  if (pack.Check()) return 0;
  Inflater z;
  ObjectCache cache(1 << 20);
  // Entries begin right after the 12-byte pack header: magic, version and count, four bytes each.
  uint64_t off = 12;
  for (uint32_t i = 0; i < pack.Count() && i < 256; ++i) {
    ReadBudget budget{1 << 20, 50, 16 << 20};
    auto obj = pack.Read(off, SIZE_MAX, z, &cache, budget, nullptr);
    if (obj.ok() && !obj->Complete()) __builtin_trap();
    // The prefix read gets its own budget and no cache, so it can't lean on what the full read
    // stored.
    ReadBudget prefix{1 << 20, 50, 16 << 20};
    (void)pack.Read(off, 8, z, nullptr, prefix, nullptr);
    auto len = pack.EntryLength(off, z, 1 << 20);
    // A length of 0 would leave off unchanged and read the same entry again.
    if (!len.ok() || *len == 0) break;
    off += *len;
  }
  return 0;
}
