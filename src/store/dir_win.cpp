/*
 * Returns APPDATA unchanged as the configuration folder, and fails when it is empty.
 */
#include "base/files.h"
#include "store/dir_internal.h"

namespace orvane::store {

base::Result<std::string> userConfigDir() {
  std::string appdata = base::GetEnv("APPDATA");
  if (appdata.empty()) return base::Error("%AppData% is not defined");
  return appdata;
}

}  // namespace orvane::store
