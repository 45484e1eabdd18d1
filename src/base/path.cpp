/*
 * Splits, joins and cleans paths in one set of functions that take the rules as a flag, win.
 * Parent, base name, absoluteness and cleaning first measure the volume with volumeLength and then
 * treat the rest as plain elements, which is what keeps ".." out of the volume. The public
 * functions at the end pass kWindowsPaths as the flag, except the two cleaners whose names fix the
 * rules.
 */
#include "base/path.h"

#include "base/path_internal.h"

namespace orvane::base {

namespace internal {

namespace {

bool isSep(char c, bool win) { return c == '/' || (win && c == '\\'); }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the element starting at i ends (Windows rules).
size_t elementEnd(std::string_view p, size_t i) {
  while (i < p.size() && !isSep(p[i], true)) ++i;
  return i;
}

// The end of "host\share" starting at i; a host without a share is a volume on its own, so that
// no ".." climbs out of it onto a local root.
size_t shareEnd(std::string_view p, size_t i) {
  // For "\\host\share\x" and i = 2 the host ends at 6 and the share at 12, so the volume is the
  // first 12 characters.
  size_t host = elementEnd(p, i);
  return host == p.size() ? host : elementEnd(p, host + 1);
}

// "UNC" as a whole element at i, in any case.
bool uncAt(std::string_view p, size_t i) {
  if (p.size() < i + 3) return false;
  for (size_t k = 0; k < 3; ++k) {
    // Clearing bit 0x20 turns an ASCII small letter into its capital, so "unc" matches as well.
    if ((p[i + k] & ~0x20) != "UNC"[k]) return false;
  }
  return p.size() == i + 3 || isSep(p[i + 3], true);
}

std::string fromSlash(std::string s, bool win) {
  if (win) {
    for (char& c : s) {
      if (c == '/') c = '\\';
    }
  }
  return s;
}

}  // namespace

size_t volumeLength(std::string_view p, bool win) {
  if (!win || p.size() < 2) return 0;
  if (p[1] == ':' && isLetter(p[0])) return 2;
  // A root followed by more separators is still a root ("\\\x" is "\x").
  if (p.size() < 3 || !isSep(p[0], true) || !isSep(p[1], true) || isSep(p[2], true)) return 0;
  // The "." or "?" must be a whole element: "\\.host\s" is an ordinary share. In
  // "\\?\UNC\host\share" the host starts at 8, after "\\?\UNC\", and the volume runs to 18.
  if ((p[2] == '.' || p[2] == '?') && (p.size() == 3 || isSep(p[3], true))) {
    if (p.size() <= 4) return p.size();
    if (uncAt(p, 4)) return p.size() == 7 ? 7 : shareEnd(p, 8);
    return elementEnd(p, 4);  // "\\.\pipe", "\\?\C:"
  }
  return shareEnd(p, 2);
}

std::string joinPath(std::string_view dir, std::string_view name, bool win) {
  std::string out(dir);
  // An empty dir gets no separator, since one would turn a relative name into a rooted path.
  if (!out.empty() && !isSep(out.back(), win)) out.push_back(win ? '\\' : '/');
  out.append(name);
  return out;
}

std::string joinClean(std::string_view a, std::string_view b, bool win) {
  // Empty parts are settled before a separator is added, because a separator after an empty a
  // would root b.
  if (a.empty() && b.empty()) return {};
  if (a.empty()) return cleanPath(b, win);
  if (b.empty()) return cleanPath(a, win);
  std::string s(a);
  s += win ? '\\' : '/';
  s += b;
  return cleanPath(s, win);
}

std::string parentPath(std::string_view p, bool win) {
  const size_t vol = volumeLength(p, win);
  const std::string_view v = p.substr(0, vol), rest = p.substr(vol);
  size_t end = rest.size();
  while (end > 0 && isSep(rest[end - 1], win)) --end;
  if (end == 0) {  // a root or a volume alone is its own parent
    if (!rest.empty()) return std::string(v) + rest[0];
    return v.empty() ? "." : std::string(v);
  }
  // The last element is cut off together with the separators before it; what remains is returned
  // as written, not cleaned.
  size_t start = end;
  while (start > 0 && !isSep(rest[start - 1], win)) --start;
  if (start == 0) return v.empty() ? "." : std::string(v);
  size_t cut = start;
  while (cut > 0 && isSep(rest[cut - 1], win)) --cut;
  // The element sat directly in the root, so one separator is kept: "C:\Users" gives "C:\", not
  // the drive-relative "C:".
  if (cut == 0) return std::string(v) + rest[0];
  return std::string(v) + std::string(rest.substr(0, cut));
}

// Trailing separators are dropped before the volume is measured, so "C:\" shrinks to "C:", nothing
// is left after the volume, and the result is the separator.
std::string baseName(std::string_view p, bool win) {
  if (p.empty()) return ".";
  while (p.size() > 1 && isSep(p.back(), win)) p.remove_suffix(1);
  p = p.substr(volumeLength(p, win));
  size_t i = p.size();
  while (i > 0 && !isSep(p[i - 1], win)) --i;
  p = p.substr(i);
  if (p.empty()) return std::string(1, win ? '\\' : '/');
  return std::string(p);
}

bool isAbsPath(std::string_view p, bool win) {
  const size_t vol = volumeLength(p, win);
  if (win && vol > 2) return true;    // a share or a device path
  if (win && vol == 0) return false;  // "\x" is on the current drive
  // A drive counts only with a separator after it. Under POSIX rules the volume is empty, so this
  // tests for a leading "/".
  std::string_view rest = p.substr(vol);
  return !rest.empty() && isSep(rest[0], win);
}

std::string cleanPath(std::string_view original, bool win) {
  const char sep = win ? '\\' : '/';
  const size_t vol = volumeLength(original, win);
  std::string_view path = original.substr(vol);
  if (path.empty()) {
    if (vol > 2) return fromSlash(std::string(original), win);
    return std::string(original) + ".";
  }
  const bool rooted = isSep(path[0], win);
  const size_t n = path.size();
  std::string out;
  size_t r = 0, dotdot = 0;  // dotdot: where ".." can no longer take an element back
  if (rooted) {
    out += sep;
    // Starting the limit at 1 protects the root's separator from being taken back.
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
      // Takes back the last element and then the separator before it: "a\b" shrinks to "a\" and
      // then to "a". The limit stops both steps, so a kept ".." or the root stays.
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && !isSep(out.back(), win)) out.pop_back();
        if (out.size() > dotdot && isSep(out.back(), win)) out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out += sep;
        out += "..";
        // A ".." that had nothing to take back must survive later ones: "../../x" moves the limit
        // to 2, then to 5, and ends unchanged.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += sep;
      for (; r < n && !isSep(path[r], win); ++r) out += path[r];
    }
  }
  if (out.empty()) out.push_back('.');
  // The elements were already joined with sep, so this conversion matters for the volume:
  // "//host/share" becomes "\\host\share".
  return fromSlash(std::string(original.substr(0, vol)) + out, win);
}

}  // namespace internal

std::string JoinPath(std::string_view dir, std::string_view name) {
  return internal::joinPath(dir, name, kWindowsPaths);
}
std::string JoinClean(std::string_view a, std::string_view b) {
  return internal::joinClean(a, b, kWindowsPaths);
}
std::string ParentPath(std::string_view path) { return internal::parentPath(path, kWindowsPaths); }
std::string BaseName(std::string_view path) { return internal::baseName(path, kWindowsPaths); }
bool IsAbsPath(std::string_view path) { return internal::isAbsPath(path, kWindowsPaths); }
std::string CleanPath(std::string_view path) { return internal::cleanPath(path, kWindowsPaths); }
std::string CleanWindowsPath(std::string_view path) { return internal::cleanPath(path, true); }
std::string CleanSlashPath(std::string_view path) { return internal::cleanPath(path, false); }

}  // namespace orvane::base
