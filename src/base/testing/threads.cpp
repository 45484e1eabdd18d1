/*
 * Polls threadCount every 20 ms until the value has repeated twice in a row, or stops after 500
 * polls, about ten seconds.
 */
#include "base/testing/threads.h"

#include <chrono>
#include <thread>

#include "base/testing/threads_internal.h"

namespace orvane::test {

int SettledThreadCount() {
  using namespace std::chrono_literals;
  int last = threadCount(), same = 0;
  for (int i = 0; i < 500 && same < 2; i++) {
    std::this_thread::sleep_for(20ms);
    const int now = threadCount();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

}  // namespace orvane::test
