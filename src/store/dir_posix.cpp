/*
 * Resolves the configuration folder from the environment; a relative XDG_CONFIG_HOME is an error
 * and does not fall back to HOME.
 */
#include "base/files.h"
#include "store/dir_internal.h"

namespace orvane::store {

base::Result<std::string> userConfigDir() {
  std::string xdg = base::GetEnv("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    if (xdg[0] != '/') return base::Error("path in $XDG_CONFIG_HOME is relative");
    return xdg;
  }
  std::string home = base::GetEnv("HOME");
  if (home.empty()) return base::Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return base::JoinPath(home, ".config");
}

}  // namespace orvane::store
