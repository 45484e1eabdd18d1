// Which names a request may give for this server. It listens on loopback only, but a page of
// another site whose name was rebound to 127.0.0.1 reaches it from the browser too; the Host
// it sends then names that site, and its WebSocket carries that site's Origin.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::devserver {

struct SelfAddress {
  uint16_t port = 0;
  bool tls = false;
  std::string name;  // a further host name (--host), lower case; empty for none
};

// A Host header naming 127.0.0.1, localhost, [::1] or `name`, with this port (which may be left
// out when it is the scheme's default). Names compare without regard to case.
bool HostIsSelf(std::string_view host, const SelfAddress& self);
// An Origin header of this server's own page: "http://" (or "https://" with TLS) and a Host
// as above, nothing after it. "null" and other sites' origins are not.
bool OriginIsSelf(std::string_view origin, const SelfAddress& self);
// What --host takes: a DNS name (letters, digits, '-' and '.'), or an IPv6 address in brackets.
bool ValidHostName(std::string_view name);

}  // namespace orvane::devserver
