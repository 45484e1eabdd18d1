/*
 * Looks for "claude" in a repository, first in its branch names and, only when none match, in the
 * author and co-author trailers of recent commits.
 */
#include <set>

#include "base/text.h"
#include "repos/read.h"

namespace orvane::repos {

namespace {
// The trailer "(?i)^co-authored-by:(.*)$" on one trimmed line: the captured rest, or absent.
std::optional<std::string_view> coAuthor(std::string_view line) {
  static constexpr std::string_view kPrefix = "co-authored-by:";
  if (line.size() < kPrefix.size() ||
      !base::EqualFoldASCII(line.substr(0, kPrefix.size()), kPrefix))
    return std::nullopt;
  return line.substr(kPrefix.size());
}
}  // namespace

bool claudeCommit(std::string_view authorName, std::string_view message) {
  if (base::ToLowerASCII(base::TrimSpace(authorName)) == "claude") return true;
  while (true) {
    size_t nl = message.find('\n');
    std::string_view line = base::TrimSpace(message.substr(0, nl));
    if (auto rest = coAuthor(line);
        rest && base::ToLowerASCII(*rest).find("claude") != std::string::npos)
      return true;
    // Must come before the advance: npos + 1 wraps to 0, so the last line would be tested forever.
    if (nl == std::string_view::npos) break;
    message.remove_prefix(nl + 1);
  }
  return false;
}

// The number counts matching branches; {0, true} means that only a commit matched.
std::pair<int64_t, bool> repo::claude(int64_t n) {
  // A set, so refs that yield the same branch name count once.
  std::set<std::string> branches;
  for (const auto& [name, id] : refs) {
    auto [b, ok] = branchName(name);
    if (ok && b.rfind("claude/", 0) == 0) branches.insert(b);
  }
  if (!branches.empty()) return {static_cast<int64_t>(branches.size()), true};
  Hash cur = head;
  for (int64_t i = 0; i < n && !cur.IsZero(); ++i) {
    auto c = commits->get(cur);
    // An unreadable commit ends the search as not found, not as an error.
    if (!c.ok()) break;
    if (claudeCommit((*c)->authorName, (*c)->message)) return {0, true};
    if ((*c)->parents.empty()) break;
    // Follows first parents alone, so commits reached only through a merge's other parents are not
    // tested.
    cur = (*c)->parents.front();
  }
  return {0, false};
}

}  // namespace orvane::repos
