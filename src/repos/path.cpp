#include "repos/path_internal.h"

namespace orvane::repos {

namespace {
bool isSep(char c, bool win) { return c == '/' || (win && c == '\\'); }

// Length of the leading drive ("C:") or UNC share ("\\host\share").
size_t volumeLen(std::string_view p, bool win) {
  if (!win) return 0;
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')))
    return 2;
  if (p.size() >= 5 && isSep(p[0], true) && isSep(p[1], true) && !isSep(p[2], true) &&
      p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !isSep(p[n], true)) ++n;
    if (n + 1 < p.size() && !isSep(p[n + 1], true)) {
      ++n;
      while (n < p.size() && !isSep(p[n], true)) ++n;
      return n;
    }
  }
  return 0;
}

std::string fromSlash(std::string s, bool win) {
  if (win) {
    for (char& c : s) {
      if (c == '/') c = '\\';
    }
  }
  return s;
}

std::string clean(std::string_view original, bool win) {
  const char sep = win ? '\\' : '/';
  size_t vol = volumeLen(original, win);
  std::string_view path = original.substr(vol);
  if (path.empty()) {
    if (vol > 1 && isSep(original[0], win) && isSep(original[1], win))
      return fromSlash(std::string(original), win);
    return std::string(original) + ".";
  }
  bool rooted = isSep(path[0], win);
  size_t n = path.size();
  std::string out;
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out += sep;
    r = dotdot = 1;
  }
  while (r < n) {
    if (isSep(path[r], win)) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSep(path[r + 1], win))) {
      ++r;
    } else if (path[r] == '.' && r + 1 < n && path[r + 1] == '.' &&
               (r + 2 == n || isSep(path[r + 2], win))) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && !isSep(out.back(), win)) out.pop_back();
        if (out.size() > dotdot && isSep(out.back(), win)) out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out += sep;
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += sep;
      for (; r < n && !isSep(path[r], win); ++r) out += path[r];
    }
  }
  if (out.empty()) out.push_back('.');
  return fromSlash(std::string(original.substr(0, vol)) + out, win);
}
}  // namespace

std::string cleanWindowsPath(std::string_view p) { return clean(p, true); }
std::string cleanSlashPath(std::string_view p) { return clean(p, false); }

std::string cleanPath(std::string_view p) { return clean(p, kWindowsPaths); }

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return {};
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string s(a);
  s += kWindowsPaths ? '\\' : '/';
  s += b;
  return cleanPath(s);
}

bool isAbsPath(std::string_view p) {
  size_t vol = volumeLen(p, kWindowsPaths);
  if (kWindowsPaths && vol > 2) return true;  // a UNC share
  std::string_view rest = p.substr(vol);
  if (kWindowsPaths && vol == 0) return false;  // "\x" is relative to the current drive
  return !rest.empty() && isSep(rest[0], kWindowsPaths);
}

std::string baseName(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && isSep(p.back(), kWindowsPaths)) p.remove_suffix(1);
  p = p.substr(volumeLen(p, kWindowsPaths));
  size_t i = p.size();
  while (i > 0 && !isSep(p[i - 1], kWindowsPaths)) --i;
  p = p.substr(i);
  if (p.empty()) return std::string(1, kWindowsPaths ? '\\' : '/');
  return std::string(p);
}

}  // namespace orvane::repos
