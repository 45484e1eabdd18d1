/*
 * Counts the entries of /proc/self/task, one per thread of this process; an error while listing
 * gives -1.
 */
#include <filesystem>
#include <system_error>

#include "base/testing/threads_internal.h"

namespace orvane::test {

int threadCount() {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec))
    n++;
  return ec ? -1 : n;
}

}  // namespace orvane::test
