#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace orvane::base {

std::string SystemMessage(long code) {
  char buf[256];
  // GNU strerror_r returns the message, possibly not in buf.
  const char* m = strerror_r(static_cast<int>(code), buf, sizeof buf);
  std::string s = m ? m : "unknown error";
  // Lower-case first letter, like the rest of the program's error texts.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

bool IsNotFoundCode(long code) { return code == ENOENT || code == ENOTDIR; }

Error LastOSError(std::string_view what) { return OSError(what, errno); }

}  // namespace orvane::base
