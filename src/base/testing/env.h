// The test process' environment.
#pragma once

namespace orvane::test {

// Sets a variable of this process' environment, or removes it with nullptr.
void SetEnv(const char* name, const char* value);

}  // namespace orvane::test
