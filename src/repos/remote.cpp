/*
 * Turns the configured address of a remote into "owner/name" when it points at GitHub, and chooses
 * which remote of a repository supplies that name. repo::github lists candidate remotes by
 * preference and hands each url to githubName, which splits a host:path address itself and gives
 * anything with "://" to parseURL. Both forms then pass the same host and path checks. A bad
 * address is not an error: the helpers return nullopt or false, githubName returns an empty
 * string, and the search goes on to the next remote.
 */
#include <algorithm>
#include <optional>

#include "base/hex_digit.h"
#include "base/text.h"
#include "repos/read.h"

namespace orvane::repos {

namespace {

// Percent-decoding; a "%" not followed by two hexadecimal digits fails.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // The length is tested first so that both digits exist before they are read: "%4" at the end
    // fails here.
    if (i + 2 >= s.size() || base::HexDigitValue(s[i + 1]) < 0 || base::HexDigitValue(s[i + 2]) < 0)
      return std::nullopt;
    // Two digits make one byte: "%2D" gives 2 << 4 | 13 = 45, a hyphen.
    out += static_cast<char>(base::HexDigitValue(s[i + 1]) << 4 | base::HexDigitValue(s[i + 2]));
    i += 2;
  }
  return out;
}

// "%" passes here because parseURL checks the escapes separately with unescape. "@" passes because
// the host starts after the last one. An empty string is valid.
bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The scheme keeps its case, the host has lost user information, port and brackets, and the path
// is decoded but keeps its leading slash.
struct URL {
  std::string scheme, host, path;
};

// The common URL syntax (scheme://userinfo@host:port/path?query#fragment), as strict as the
// usual parsers: control characters, a bad scheme, bad user information, a port that is not
// a number or a broken percent escape reject the address.
std::optional<URL> parseURL(std::string_view s) {
  for (char c : s) {
    // Without the cast, a signed char of 0x80 or above would be negative and be refused as a
    // control character.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  // The fragment goes first, so that a "?", "/" or "@" inside it cannot be taken for a separator.
  // Its escapes must still be valid.
  if (size_t hash = s.find('#'); hash != std::string_view::npos) {
    if (!unescape(s.substr(hash + 1))) return std::nullopt;
    s = s.substr(0, hash);
  }
  URL u;
  size_t colon = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::nullopt;  // no scheme at all
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;
      colon = i;
    }
    // Reached at the first character that cannot belong to a scheme. Unless that is a colon, colon
    // stays npos and the address is refused.
    break;
  }
  if (colon == std::string_view::npos) return std::nullopt;
  u.scheme = std::string(s.substr(0, colon));
  std::string_view rest = s.substr(colon + 1);
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (!base::HasPrefix(rest, "//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest, path;
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) {
    authority = rest.substr(0, slash);
    path = rest.substr(slash);
  }
  std::string_view host = authority;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    if (!validUserinfo(info) || !unescape(info)) return std::nullopt;
    host = authority.substr(at + 1);
  }
  if (base::HasPrefix(host, "[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view port = host.substr(close + 1);
    // all_of is true for an empty range, so a bare ":" after the bracket counts as an empty port.
    if (!port.empty() && (port[0] != ':' || !std::all_of(port.begin() + 1, port.end(), [](char c) {
                            return c >= '0' && c <= '9';
                          })))
      return std::nullopt;
    host = host.substr(1, close - 1);
  } else if (size_t c = host.rfind(':'); c != std::string_view::npos) {
    std::string_view port = host.substr(c + 1);
    if (!std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      return std::nullopt;
    host = host.substr(0, c);
  }
  // A percent escape in a host name never decodes to plain ASCII in a valid URL, so such a
  // host is refused as a whole.
  if (host.find('%') != std::string_view::npos) return std::nullopt;
  u.host = std::string(host);
  // Decoding waits until the host is split off, so an escaped slash cannot move the border between
  // host and path.
  auto p = unescape(path);
  if (!p) return std::nullopt;
  u.path = std::move(*p);
  return u;
}

// A slash is not in the accepted set, which is how githubName refuses a path of three elements:
// "a/b/c" splits into "a" and "b/c".
bool validPart(std::string_view s) {
  if (s.empty() || s == "." || s == ".." || s.size() > 100) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

std::string githubName(std::string_view address) {
  std::string_view a = base::TrimSpace(address);
  std::string host, path;
  if (a.find("://") == std::string_view::npos) {
    size_t colon = a.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view before = a.substr(0, colon);
    // A slash before the colon means a file path such as "./a:b", not a host.
    if (before.find('/') != std::string_view::npos) return {};
    size_t at = before.rfind('@');
    host = std::string(at == std::string_view::npos ? before : before.substr(at + 1));
    path = std::string(a.substr(colon + 1));
  } else {
    auto u = parseURL(a);
    if (!u) return {};
    std::string scheme = base::ToLowerASCII(u->scheme);
    static const char* const schemes[] = {"git", "ssh", "http", "https", "git+ssh", "ssh+git"};
    if (std::none_of(std::begin(schemes), std::end(schemes),
                     [&](const char* s) { return scheme == s; }))
      return {};
    host = u->host;
    path = u->path;
  }
  host = base::ToLowerASCII(host);
  if (host != "github.com" && host != "www.github.com") return {};
  std::string_view p = path;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  // Slashes are trimmed on both sides of this step: "/o/n.git/" becomes "o/n.git", then "o/n",
  // while "o/n/.git" leaves "o/n/" and needs the second trim.
  if (p.size() >= 4 && base::HasSuffix(p, ".git")) p.remove_suffix(4);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view owner = p.substr(0, slash), name = p.substr(slash + 1);
  if (!validPart(owner) || !validPart(name)) return {};
  return std::string(owner) + "/" + std::string(name);
}

// The current branch's remote is tried first, then "origin", then the rest in their listed order.
// A name may be tried twice, which only repeats a failed attempt.
std::string repo::github() const {
  std::vector<std::string> names;
  if (!branch.empty()) {
    std::string r = option("branch", branch, "remote");
    if (!r.empty()) names.push_back(r);
  }
  names.push_back("origin");
  names.insert(names.end(), remotes.begin(), remotes.end());
  for (const auto& name : names) {
    // The branch setting and "origin" may name a remote that is not configured.
    if (std::find(remotes.begin(), remotes.end(), name) == remotes.end()) continue;
    std::string g = githubName(option("remote", name, "url"));
    if (!g.empty()) return g;
  }
  return {};
}

}  // namespace orvane::repos
