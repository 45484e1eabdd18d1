// The reported record of one git working copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace orvane::repos {

struct Repo {
  std::string Path;  // as the walk reached it, backslash separators on Windows
  std::string Name;  // last element of Path
  std::string Branch;
  std::string HeadSHA;  // 40 lower-case hex digits
  std::optional<std::string> LastCommitMessage;
  std::string LastCommitAt;  // RFC 3339, UTC, whole seconds
  bool HasRemote = false;
  std::string GitHub;  // "owner/name"
  std::optional<int64_t> Unpushed;
  std::optional<int64_t> Dirty;
  int64_t ClaudeBranches = 0;
  bool ClaudeMade = false;
  friend bool operator==(const Repo&, const Repo&) = default;
};

base::json::Value ToJSON(const Repo& r);
base::Error FromJSON(const base::json::Value& v, Repo& out);

}  // namespace orvane::repos
