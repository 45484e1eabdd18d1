// Loose object files: header parsing and bounded inflation.
#include <cstddef>
#include <cstdint>

#include "git/object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::git;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Inflater z;
  // With a limit of 16 the data may stop short of obj->size, so only holding more than that size
  // breaks the invariant checked below.
  for (size_t limit : {SIZE_MAX, size_t{16}}) {
    MemoryInput in(bytes);
    auto obj = DecodeLoose(in, z, limit, 1 << 20);
    if (obj.ok() && obj->data->size() > obj->size) __builtin_trap();
  }
  return 0;
}
