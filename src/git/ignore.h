// gitignore patterns: parsing one line and matching a path with git's rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::git {

enum class IgnoreMatch { None, Exclude, Include };

struct IgnorePattern {
  std::vector<std::string> Folder;  // the parts of the folder whose ignore file holds it
  std::string Glob;                 // the pattern without "!", trailing "/" and leading "/"
  bool Negate = false;              // "!": re-includes
  bool DirOnly = false;             // trailing "/": folders only
  bool Anchored = false;            // held a "/" before its end: relative to Folder
};

// Parses one line (comments and blank lines are the caller's business): "!" re-includes,
// trailing spaces are dropped unless escaped with a backslash, a trailing "/" restricts the
// pattern to folders, and a "/" elsewhere anchors it to its folder. Returns false for a line
// that holds no pattern after that.
bool ParseIgnorePattern(std::string_view line, const std::vector<std::string>& folder,
                        IgnorePattern& out);

// Matches a path given as its parts from the work tree's top. A pattern only matches paths
// inside its folder.
IgnoreMatch MatchIgnore(const IgnorePattern& p, const std::vector<std::string>& parts, bool isDir);

// Git's wildmatch with pathname semantics: "*" and "?" stop at "/", "**" between slashes
// crosses folders, bracket sets with ranges, "!"/"^" negation and [:class:] names, "\" escapes.
bool WildMatch(std::string_view pattern, std::string_view text);

}  // namespace orvane::git
