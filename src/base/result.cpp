#include "base/result.h"

#include <cstdio>
#include <cstdlib>

namespace orvane::base {

void AbortOnMissingValue(const Error& error) {
  // An ok Result without a value comes only from a Result made of an empty Error.
  const char* why = error ? error.Message().c_str() : "made of an empty error";
  std::fprintf(stderr, "value of a failed Result: %s\n", why);
  std::fflush(stderr);
  std::abort();
}

}  // namespace orvane::base
