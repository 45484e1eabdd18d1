/*
 * Changes the process' environment through setenv and unsetenv, replacing a value already set.
 */
#include <cstdlib>

#include "base/testing/env.h"

namespace orvane::test {

void SetEnv(const char* name, const char* value) {
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

bool UnderWine() { return false; }

}  // namespace orvane::test
