#include "main/updates_internal.h"

namespace orvane::main {

// The package manager installs; the agent only says that a newer version exists.
updatePlatform thisUpdatePlatform(const std::shared_ptr<base::Logger>&, const std::string&) {
  return {update::kLinuxPlatform, false, nullptr};
}

}  // namespace orvane::main
