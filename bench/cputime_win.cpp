/*
 * Joins the halves of each FILETIME into a count of 100-nanosecond ticks, 1e7 to the second, and
 * yields 0 when the query fails.
 */
#include <windows.h>

#include "cputime.h"

namespace bench {

double ProcessCPUSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto s = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime) /
           1e7;
  };
  return s(kernel) + s(user);
}

}  // namespace bench
