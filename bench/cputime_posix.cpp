/*
 * Asks getrusage for the whole process, all threads but no children, and joins seconds and
 * microseconds into one figure.
 */
#include <sys/resource.h>

#include "cputime.h"

namespace bench {

double ProcessCPUSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace bench
