#pragma once

#include <string_view>

#include "git/hash.h"

namespace orvane::git {

// The object id git gives these bytes as a blob: SHA-1 of "blob <size>\0" and the bytes.
Hash BlobID(std::string_view data);

}  // namespace orvane::git
