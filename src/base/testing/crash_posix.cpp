#include "base/testing/crash_internal.h"

namespace orvane::test {
void InstallCrashHandler() {}  // the default signal handling already exits non-zero
}  // namespace orvane::test
