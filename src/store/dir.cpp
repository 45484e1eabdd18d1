/*
 * Takes the first source that holds a value; an empty variable falls through to the next, and
 * userConfigDir is asked, and can fail, only after both.
 */
#include "store/dir.h"

#include "base/files.h"
#include "store/dir_internal.h"

namespace orvane::store {

base::Result<std::string> Dir() {
  if (std::string home = base::GetEnv("ORVANE_AGENT_HOME"); !home.empty()) return home;
  if (std::string local = base::GetEnv("LOCALAPPDATA"); !local.empty())
    return base::JoinPath(local, "OrvaneAgent");
  auto config = userConfigDir();
  if (!config) return base::Wrap("finding a folder for the agent's state", config.error());
  return base::JoinPath(*config, "OrvaneAgent");
}

}  // namespace orvane::store
