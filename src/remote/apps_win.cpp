/*
 * Holds Moonlight's single Windows path in a list built on first call and then shared.
 */
#include "remote/remote.h"

#include "remote/remote_internal.h"

namespace orvane::remote {

const std::vector<std::string>& moonlightPaths() {
  static const std::vector<std::string> paths = {
      "C:\\Program Files\\Moonlight Game Streaming\\Moonlight.exe"};
  return paths;
}

}  // namespace orvane::remote
