#include "base/path.h"

namespace orvane::base {
const bool kWindowsPaths = true;
}  // namespace orvane::base
