#include "store/dir.h"

#include "store/fs.h"

namespace orvane::store {

base::Result<std::string> Dir() {
  if (std::string home = fs::Getenv("ORVANE_AGENT_HOME"); !home.empty()) return home;
  if (std::string local = fs::Getenv("LOCALAPPDATA"); !local.empty()) return fs::Join(local, "OrvaneAgent");
  auto config = fs::UserConfigDir();
  if (!config) return base::Wrap("finding a folder for the agent's state", config.error());
  return fs::Join(*config, "OrvaneAgent");
}

}  // namespace orvane::store
