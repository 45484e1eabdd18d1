#pragma once

namespace orvane::test {
// Makes a crash end the process with a non-zero code at once (under Wine a crash would
// otherwise start the debugger and the exit code is unreliable).
void InstallCrashHandler();
}  // namespace orvane::test
