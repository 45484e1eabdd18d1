// The test process' environment.
#pragma once

namespace orvane::test {

// Sets a variable of this process' environment, or removes it with nullptr.
void SetEnv(const char* name, const char* value);

// Whether this Windows program runs under Wine (false natively), for tests that pin down where
// Wine differs from Windows.
bool UnderWine();

}  // namespace orvane::test
