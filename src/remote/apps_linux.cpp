#include "remote/remote.h"

#include "remote/remote_internal.h"

namespace orvane::remote {

// The distribution's package, a local build, then the Flatpak.
const std::vector<std::string>& moonlightPaths() {
  static const std::vector<std::string> paths = {
      "/usr/bin/moonlight", "/usr/local/bin/moonlight",
      "/var/lib/flatpak/exports/bin/com.moonlight_stream.Moonlight"};
  return paths;
}

}  // namespace orvane::remote
