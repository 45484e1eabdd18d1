/*
 * Sets a process variable, replacing any old value; null removes it.
 */
#include <cstdlib>

#include "store/testenv_test.h"

namespace orvane::store::testenv {
void SetEnv(const char* name, const char* value) {
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}
}  // namespace orvane::store::testenv
