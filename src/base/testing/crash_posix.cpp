#include "base/testing/crash.h"

namespace orvane::test {
void InstallCrashHandler() {}  // the default signal handling already exits non-zero
}  // namespace orvane::test
