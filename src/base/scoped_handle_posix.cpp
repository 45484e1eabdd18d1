#include "base/scoped_handle.h"

#include <unistd.h>

namespace orvane::base::internal {

// close() is not retried on EINTR: Linux has released the descriptor by then, and a second
// close could hit one another thread just opened.
void FDTraits::Free(int v) { ::close(v); }
void SocketTraits::Free(int v) { ::close(v); }

}  // namespace orvane::base::internal
