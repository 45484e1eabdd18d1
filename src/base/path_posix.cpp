#include "base/path.h"

namespace orvane::base {
const bool kWindowsPaths = false;
}  // namespace orvane::base
