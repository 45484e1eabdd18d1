// Paths as UTF-8 text, taken apart and cleaned by their text alone (nothing here touches the
// disk), by the rules of the system the program runs on.
//
// Windows rules: "\" and "/" both separate, and a path may lead with a volume that no ".."
// climbs out of: a drive ("C:"), a share ("\\host\share"), or a device path, whose next element
// belongs to the volume ("\\.\pipe", "\\?\C:", "\\?\Volume{...}"; "\\?\UNC\host\share" and
// "\\.\UNC\host\share" are shares). POSIX rules: "/" alone separates and there are no volumes.
#pragma once

#include <string>
#include <string_view>

namespace orvane::base {

// True where paths follow Windows' rules.
extern const bool kWindowsPaths;

// dir and name with the platform's separator between them; a dir already ending in a separator
// gets none added, an empty dir gives name. Nothing else is changed.
std::string JoinPath(std::string_view dir, std::string_view name);
// a and b joined as JoinPath does, then cleaned; an empty part is left out, two give "".
std::string JoinClean(std::string_view a, std::string_view b);
// The folder part: "." when there is none, the root for an element in the root, the volume for
// a volume alone or a drive-relative name ("C:x" gives "C:").
std::string ParentPath(std::string_view path);
// The last element, trailing separators ignored: "." for an empty path, the separator for a
// root or a volume alone.
std::string BaseName(std::string_view path);
// Whether the path names the same place from every current folder: on Windows a drive with a
// root ("C:\x") or a share or device path; "\x" and "C:x" depend on the current drive or folder.
bool IsAbsPath(std::string_view path);

// The shortest path that names the same place by text: doubled separators collapse, "." goes,
// ".." takes the element before it (and above a root, nothing), no separator trails except a
// root's, and the empty path becomes ".". Windows rules also write every separator as "\" and
// keep the volume as it is; a volume alone stays as written ("C:" alone gives "C:.").
std::string CleanPath(std::string_view path);
std::string CleanWindowsPath(std::string_view path);
std::string CleanSlashPath(std::string_view path);

}  // namespace orvane::base
