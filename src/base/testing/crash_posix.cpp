#include "base/testing/crash.h"

namespace orvane::testing {
void InstallCrashHandler() {}  // the default signal handling already exits non-zero
}  // namespace orvane::testing
