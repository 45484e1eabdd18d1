// The test process's threads.
#pragma once

namespace orvane::test {

// This process's threads once none is starting or ending: three equal reads in a row (a task
// that has just ended may linger a moment); -1 when they cannot be counted.
int SettledThreadCount();

}  // namespace orvane::test
