// CPU time (user + system) of this process so far, in seconds, on either platform.
#pragma once

namespace bench {

double ProcessCPUSeconds();

}  // namespace bench
