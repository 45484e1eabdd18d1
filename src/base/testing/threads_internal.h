#pragma once

namespace orvane::test {

// One read of this process's thread count; -1 when it cannot be read.
int threadCount();

}  // namespace orvane::test
