/*
 * Makes a device code: 32 random bytes as URL-safe Base64, or the wrapped error.
 */
#include "agent/agent.h"
#include "base/crypto.h"

namespace orvane::agent {

base::Result<std::string> newDeviceCode() {
  auto bytes = base::RandomBytes(32);
  if (!bytes) return base::Wrap("generating a device code", bytes.error());
  return base::Base64URLEncode(*bytes);
}

}  // namespace orvane::agent
