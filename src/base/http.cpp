/*
 * Holds the parts of the HTTP client that need no network: taking an address apart, checking a
 * request before it is sent and wording the errors. ParseURL goes from left to right through
 * scheme, host, port and target and stops at the first fault. CheckURL runs the same parser and
 * drops the parts, so both accept the same addresses. Text from outside is quoted before it goes
 * into a message.
 */
#include <cstdio>

#include "base/http_internal.h"

namespace orvane::base {

namespace {

// Works on ASCII letters alone, so the result does not depend on the locale.
char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      // An escape such as \x1f takes four characters and the closing NUL, which fits. Bytes from
      // 0x80 up are copied as they are.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool validHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '%';
}

}  // namespace

Result<URLParts> ParseURL(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return Error("invalid character in address " + quote(url));
  }
  URLParts u;
  size_t colon = url.find("://");
  if (colon == std::string_view::npos) return Error("address " + quote(url) + " has no scheme");
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme += lowerASCII(c);
  if (scheme == "https") {
    u.secure = true;
    u.port = 443;
  } else if (scheme == "http") {
    u.port = 80;
  } else {
    return Error("unsupported protocol scheme " + quote(scheme));
  }
  std::string_view rest = url.substr(colon + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // Only the part before the path is searched, so an @ later in the address is allowed.
  if (authority.find('@') != std::string_view::npos)
    return Error("user info in address is not supported");
  std::string_view host = authority;
  std::string_view port;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error("invalid host in address " + quote(url));
    // The brackets are dropped: [::1]:8080 gives host ::1 and port 8080.
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error("invalid host in address " + quote(url));
      port = after.substr(1);
      hasPort = true;
    }
    if (host.empty()) return Error("missing host in address " + quote(url));
    for (char c : host) {
      if (!(validHostChar(c) || c == ':')) return Error("invalid host in address " + quote(url));
    }
  } else {
    // Splits at the last colon. In a:b:80 the host would be a:b, which the character check
    // refuses, so an IPv6 address needs its brackets.
    size_t pc = authority.rfind(':');
    if (pc != std::string_view::npos) {
      host = authority.substr(0, pc);
      port = authority.substr(pc + 1);
      hasPort = true;
    }
    if (host.empty()) return Error("missing host in address " + quote(url));
    for (char c : host) {
      if (!validHostChar(c)) return Error("invalid host in address " + quote(url));
    }
  }
  if (hasPort) {
    // Five digits at most keep p within 99999, so the sum cannot overflow before the range check.
    // A colon with nothing after it is refused.
    if (port.empty() || port.size() > 5)
      return Error("invalid port " + quote(port) + " in address");
    int p = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return Error("invalid port " + quote(port) + " in address");
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return Error("invalid port " + quote(port) + " in address");
    u.port = p;
  }
  u.host = std::string(host);
  // The fragment is cut off and the target always starts with a slash: ?q=1 becomes /?q=1, and an
  // empty tail becomes /.
  tail = tail.substr(0, tail.find('#'));
  if (tail.empty() || tail.front() != '/') u.target = "/";
  u.target += tail;
  return u;
}

namespace httpdetail {

Error CheckRequest(const HTTPRequest& req) {
  if (req.method.empty()) return Error("missing method");
  for (char c : req.method) {
    // Only capital letters pass, so "post" is refused rather than converted.
    if (!(c >= 'A' && c <= 'Z')) return Error("invalid method " + quote(req.method));
  }
  for (const auto& [name, value] : req.headers) {
    if (name.empty()) return Error("empty header name");
    for (unsigned char c : name) {
      if (c <= 0x20 || c >= 0x7f || c == ':') return Error("invalid header name " + quote(name));
    }
    for (unsigned char c : value) {
      // A line break in a value would start a new header line. Tabs and bytes from 0x80 up are let
      // through.
      if (c == '\r' || c == '\n' || c == 0) return Error("invalid value for header " + quote(name));
    }
  }
  return Error();
}

Error RequestError(const HTTPRequest& req, const Error& cause) {
  std::string method = req.method;
  // Keeps the first letter and lowers the rest, so POST reads as Post in the message.
  for (size_t i = 1; i < method.size(); ++i) method[i] = lowerASCII(method[i]);
  return Wrap(method + " " + quote(req.url), cause);
}

Error TimeoutError(std::chrono::milliseconds timeout) {
  auto ms = timeout.count();
  // Whole seconds are shown as such: 2000 gives "2s", 1500 gives "1500ms".
  std::string d = ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
  return Error("request timed out after " + d, ErrorKind::DeadlineExceeded);
}

}  // namespace httpdetail

Error CheckURL(std::string_view url) {
  auto r = ParseURL(url);
  return r.ok() ? Error() : r.error();
}

}  // namespace orvane::base
