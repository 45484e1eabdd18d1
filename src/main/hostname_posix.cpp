/*
 * Gets the host name through a zeroed buffer whose last byte is never written, so a cut-off name
 * still ends properly; a failure gives an empty string.
 */
#include <unistd.h>

#include <climits>

#include "main/session.h"

namespace orvane::main {

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace orvane::main
