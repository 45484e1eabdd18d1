/*
 * Decides whether a request's Host and Origin name this server, and whether a text may serve as
 * its extra host name. OriginIsSelf strips the scheme that fits the TLS setting and passes the
 * remainder to HostIsSelf, so both headers follow one rule for name and port. Nothing is kept
 * between calls.
 */
#include "addressing.h"

namespace orvane::devserver {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool dnsChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

}  // namespace

bool ValidHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  if (name.front() == '[') {
    if (name.size() < 4 || name.back() != ']') return false;
    for (char c : name.substr(1, name.size() - 2)) {
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (char c : name) {
    if (!dnsChar(c)) return false;
  }
  return true;
}

bool HostIsSelf(std::string_view host, const SelfAddress& self) {
  std::string_view name = host, port;
  size_t colon = host.rfind(':');
  // An IPv6 literal's colons are inside its brackets.
  size_t bracket = host.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return false;
  }
  // Without a port, only 443 with TLS or 80 without it passes. A given port is compared as text,
  // so "054321" does not match 54321.
  if (port.empty()) {
    if (self.port != (self.tls ? 443 : 80)) return false;
  } else if (port != std::to_string(self.port)) {
    return false;
  }
  const std::string n = lower(name);
  return n == "127.0.0.1" || n == "localhost" || n == "[::1]" ||
         (!self.name.empty() && n == self.name);
}

bool OriginIsSelf(std::string_view origin, const SelfAddress& self) {
  const std::string_view scheme = self.tls ? "https://" : "http://";
  if (origin.size() <= scheme.size() || lower(origin.substr(0, scheme.size())) != scheme) {
    return false;
  }
  std::string_view rest = origin.substr(scheme.size());
  if (rest.find_first_of("/?#@") != std::string_view::npos) return false;
  return HostIsSelf(rest, self);
}

}  // namespace orvane::devserver
