/*
 * Converts a Repo to its JSON record and back. Both directions use the same keys, so a field added
 * to one must be added to the other.
 */
#include "repos/repo.h"

#include <nlohmann/json.hpp>

namespace orvane::repos {

namespace json = base::json;

// Empty strings and absent optionals are left out, while has_remote and the two claude fields are
// written whatever their value. An Unpushed of 0 is therefore written, and a missing key means
// unknown.
json::Value ToJSON(const Repo& r) {
  json::Value v = json::Value::object();
  v["path"] = r.Path;
  v["name"] = r.Name;
  if (!r.Branch.empty()) v["branch"] = r.Branch;
  if (!r.HeadSHA.empty()) v["head_sha"] = r.HeadSHA;
  if (r.LastCommitMessage) v["last_commit_message"] = *r.LastCommitMessage;
  if (!r.LastCommitAt.empty()) v["last_commit_at"] = r.LastCommitAt;
  v["has_remote"] = r.HasRemote;
  if (!r.GitHub.empty()) v["github"] = r.GitHub;
  if (r.Unpushed) v["unpushed"] = *r.Unpushed;
  if (r.Dirty) v["dirty"] = *r.Dirty;
  v["claude_branches"] = r.ClaudeBranches;
  v["claude_made"] = r.ClaudeMade;
  return v;
}

base::Error FromJSON(const json::Value& v, Repo& out) {
  if (!v.is_object()) return base::Error("repo: not an object");
  // Fields are read into a local record, so out stays unchanged when one fails. The || chain stops
  // at the first error and returns it.
  Repo r;
  base::Error e;
  if ((e = json::GetString(v, "path", r.Path)) || (e = json::GetString(v, "name", r.Name)) ||
      (e = json::GetString(v, "branch", r.Branch)) ||
      (e = json::GetString(v, "head_sha", r.HeadSHA)) ||
      (e = json::GetString(v, "last_commit_message", r.LastCommitMessage)) ||
      (e = json::GetString(v, "last_commit_at", r.LastCommitAt)) ||
      (e = json::GetBool(v, "has_remote", r.HasRemote)) ||
      (e = json::GetString(v, "github", r.GitHub)) ||
      (e = json::GetInt(v, "unpushed", r.Unpushed)) || (e = json::GetInt(v, "dirty", r.Dirty)) ||
      (e = json::GetInt(v, "claude_branches", r.ClaudeBranches)) ||
      (e = json::GetBool(v, "claude_made", r.ClaudeMade)))
    return e;
  out = std::move(r);
  return {};
}

}  // namespace orvane::repos
