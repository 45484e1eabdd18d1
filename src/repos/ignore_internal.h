// The ignore rules in force while counting a work tree: info/exclude, then each folder's
// .gitignore. A folder's rules are its parent's followed by its own file's patterns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "git/ignore.h"

namespace orvane::repos {

// Ignore files larger than this add no patterns.
inline constexpr int64_t kIgnoreFileBound = 1 << 20;

// One parsed pattern, with a quick test for the shapes most lines have (a plain name, "*.ext",
// "name*"); anything else goes to git's matcher. Either way the answer is git::MatchIgnore's.
struct IgnorePattern {
  enum class Shape : uint8_t { Literal, Suffix, Prefix, General };
  git::IgnorePattern p;
  Shape shape = Shape::General;
  std::string lit;                    // the literal part of Literal, Suffix and Prefix
  std::vector<std::string> litParts;  // an anchored Literal split at "/"

  explicit IgnorePattern(git::IgnorePattern pat);
  // parts: the whole path from the work tree's top; the caller has checked that it lies inside
  // p.Folder.
  git::IgnoreMatch match(const std::vector<std::string>& parts, bool isDir) const;
};

// The patterns of one ignore file's text, for the folder given by its parts. Comments, blank
// lines and lines that hold no pattern are passed over; "\#" starts a pattern that begins with
// "#". With fold set, the folder parts and the lines are lower-cased.
std::vector<IgnorePattern> parseIgnore(std::string_view text, std::vector<std::string> folder,
                                       bool fold);

class ignoreRules {
 public:
  explicit ignoreRules(bool fold = false) : fold_(fold) {}

  // These rules followed by the patterns of the ignore file at path (a file that cannot be
  // read, is too large or holds no pattern adds nothing). Sharing the parent's patterns keeps
  // this cheap: nothing is copied.
  ignoreRules with(const std::string& path, const std::vector<std::string>& folder) const;
  // The same with the file's text already read.
  ignoreRules withText(std::string_view text, const std::vector<std::string>& folder) const;

  // The last pattern that matches decides: deeper files win over their parents, and a
  // folder's file wins over info/exclude.
  bool ignored(const std::vector<std::string>& parts, bool isDir) const;
  // The same for parts that are already lower-cased when folding.
  bool ignoredFolded(const std::vector<std::string>& parts, bool isDir) const;

  bool fold() const { return fold_; }
  bool empty() const { return last_ == nullptr; }
  size_t size() const;

 private:
  struct File {
    std::shared_ptr<const File> parent;
    std::vector<std::string> folder;  // lower-cased when folding, like the paths it sees
    std::vector<IgnorePattern> patterns;
  };
  std::shared_ptr<const File> last_;
  bool fold_;
};

}  // namespace orvane::repos
