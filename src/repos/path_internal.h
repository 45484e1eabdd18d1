// The scanner's names for the path functions of base/path.h, which own the rules.
#pragma once

#include <string>
#include <string_view>

#include "base/path.h"

namespace orvane::repos {

using base::kWindowsPaths;

inline std::string cleanWindowsPath(std::string_view p) { return base::CleanWindowsPath(p); }
inline std::string cleanSlashPath(std::string_view p) { return base::CleanSlashPath(p); }
inline std::string cleanPath(std::string_view p) { return base::CleanPath(p); }
// a and b joined with the system's separator and cleaned; an empty part is left out.
inline std::string joinPath(std::string_view a, std::string_view b) {
  return base::JoinClean(a, b);
}
inline bool isAbsPath(std::string_view p) { return base::IsAbsPath(p); }
// The last element ("." for an empty path).
inline std::string baseName(std::string_view p) { return base::BaseName(p); }

}  // namespace orvane::repos
