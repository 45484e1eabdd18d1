// Path cleaning and joining by the rules of the system the program runs on.
#pragma once

#include <string>
#include <string_view>

namespace orvane::repos {

// Windows rules: "/" and "\" are both separators, a drive ("C:") or a UNC share
// ("\\host\share") leads, "." and ".." elements are resolved, separators are made "\" and
// doubled ones collapse, and no separator trails except after a drive's root.
std::string cleanWindowsPath(std::string_view p);
// The same with "/" as the only separator and no drives.
std::string cleanSlashPath(std::string_view p);

// True on Windows (set by the platform's file).
extern const bool kWindowsPaths;

std::string cleanPath(std::string_view p);
// a and b joined with the system's separator and cleaned; an empty part is left out.
std::string joinPath(std::string_view a, std::string_view b);
bool isAbsPath(std::string_view p);
// The last element ("." for an empty path).
std::string baseName(std::string_view p);

}  // namespace orvane::repos
