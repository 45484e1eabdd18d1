// Git's delta format: the sizes of base and result, then copy and insert instructions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::git {

struct DeltaSizes {
  uint64_t base = 0, result = 0;
  size_t headerLen = 0;  // bytes taken by the two sizes
};

base::Result<DeltaSizes> ReadDeltaSizes(std::string_view delta);

// Applies delta to base. The result may be at most maxSize bytes; every instruction is checked
// against the base and the declared result size before it is carried out.
base::Result<std::string> ApplyDelta(std::string_view base, std::string_view delta,
                                     uint64_t maxSize);

}  // namespace orvane::git
