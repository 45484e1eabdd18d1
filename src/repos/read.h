// Opening one working copy: HEAD, references, config, remotes and the GitHub project.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "git/config.h"
#include "git/storage.h"
#include "repos/commit.h"

namespace orvane::repos {

// Bounds of reading one working copy.
inline constexpr int64_t kHeadBound = 4096;
inline constexpr int64_t kConfigBound = 1 << 20;
inline constexpr int64_t kShallowBound = 16 << 20;
inline constexpr size_t kObjectCacheBytes = 8 << 20;
inline constexpr int kSymrefSteps = 5;
inline constexpr int kPeelSteps = 5;  // tags of tags followed to a commit

// One opened working copy. Every repo that open returns is closed by its caller.
struct repo {
  std::string dir;
  std::string gitDir;
  std::unique_ptr<git::Storage> st;
  std::unique_ptr<repos::commits> commits;
  std::string branch;
  Hash head;  // all zero when HEAD resolves to no commit
  std::optional<git::Config> cfg;
  std::optional<git::Config> worktreeCfg;  // config.worktree, read only for the sparse settings
  std::vector<std::string> remotes;
  std::map<std::string, std::string> refs;  // full name -> 40 lower-case hex digits

  ~repo() { close(); }
  void close();
  std::pair<Hash, bool> resolve(const std::string& name);
  // A head that names an annotated tag becomes the commit the tag points to.
  void peelHead();
  void loadRefs();
  void loadConfig();
  std::string option(std::string_view section, std::string_view subsection,
                     std::string_view key) const;
  bool ignoreCase() const;
  // A sparse checkout whose skip-worktree files git compares when they are present.
  bool sparseCheckout() const;
  // A section's own key read as git reads a boolean that is written out.
  bool optionTrue(std::string_view section, std::string_view key) const;
  std::vector<std::string> remoteRefs() const;
  std::pair<std::string, bool> branchName(const std::string& name) const;
  std::string github() const;
  std::vector<Hash> upstreamTips() const;
  std::pair<int64_t, bool> claude(int64_t n);
};

base::Result<std::unique_ptr<repo>> open(const std::string& folder);
std::optional<HashSet> readShallow(const std::string& gitDir);
std::string githubName(std::string_view address);
bool claudeCommit(std::string_view authorName, std::string_view message);

}  // namespace orvane::repos
