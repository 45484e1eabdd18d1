/*
 * Hands out two fixed errors for operations that cannot be done, each built once on first use and
 * returned by reference.
 */
#include "remote/system.h"

namespace orvane::remote {

const base::Error& errUnavailable() {
  static const base::Error e = base::Error::Sentinel("not available on this system", base::ErrorKind::Unavailable);
  return e;
}

const base::Error& errNoPermission() {
  static const base::Error e =
      base::Error::Sentinel("the system has not allowed Orvane Agent to do that", base::ErrorKind::NoPermission);
  return e;
}

}  // namespace orvane::remote
