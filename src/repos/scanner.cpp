#include "repos/scanner.h"

#include <algorithm>

#include "base/time.h"
#include "repos/discover.h"
#include "repos/dirty.h"
#include "repos/path.h"
#include "repos/read.h"
#include "repos/unpushed.h"

namespace orvane::repos {

Scanner NewScanner(std::vector<Root> roots) {
  Scanner s;
  s.Roots = std::move(roots);
  return s;
}

std::optional<int64_t> commitTime(const std::string& folder) {
  auto r = open(folder);
  if (!r.ok()) return std::nullopt;
  int64_t at = kZeroTime;
  if (!(*r)->head.IsZero()) {
    if (auto c = (*r)->commits->get((*r)->head); c.ok()) at = (*c)->committed;
  }
  (*r)->close();
  return at;
}

std::optional<Repo> readRepo(const base::Context& ctx, const std::string& folder, const repos::Limits& limits) {
  auto opened = open(folder);
  if (!opened.ok()) return std::nullopt;
  repo& r = **opened;
  r.loadConfig();
  r.loadRefs();

  Repo out;
  out.Path = folder;
  out.Name = baseName(folder);
  out.Branch = r.branch;
  if (!r.head.IsZero()) {
    out.HeadSHA = r.head.Hex();
    if (auto c = r.commits->get(r.head); c.ok()) {
      out.LastCommitMessage = firstLine((*c)->message);
      if (!isZeroTime((*c)->committed)) out.LastCommitAt = base::FormatUnixUTC((*c)->committed);
    }
  }
  out.HasRemote = r.cfg ? !r.remotes.empty() : !r.remoteRefs().empty();
  out.GitHub = r.github();
  if (out.HasRemote && !r.head.IsZero()) {
    auto [n, ok] = countUnpushed(*r.commits, r.upstreamTips(), limits.Commits, r.head);
    if (ok) out.Unpushed = n;
  }
  out.Dirty = countDirty(ctx, folder, r.gitDir, r.ignoreCase(), r.sparseCheckout(), limits);
  auto [branches, made] = r.claude(limits.RecentCommits);
  out.ClaudeBranches = branches;
  out.ClaudeMade = made;
  r.close();
  return out;
}

base::Result<std::vector<Repo>> Scanner::Scan(const base::Context& ctx) const {
  auto found = discover(ctx, Roots, Limits.Folders);
  if (!found.ok()) return found.error();

  struct cand {
    std::string path;
    int64_t at;
  };
  std::vector<cand> cands;
  for (const std::string& folder : found->folders) {
    if (ctx.Done()) return ctx.Err();
    if (auto at = commitTime(folder)) cands.push_back({folder, *at});
  }
  // Newest first; equal times (the unknown ones included) keep the order of discovery.
  std::stable_sort(cands.begin(), cands.end(), [](const cand& a, const cand& b) { return a.at > b.at; });
  if (passed(Limits.Repos, static_cast<int64_t>(cands.size()))) cands.resize(static_cast<size_t>(Limits.Repos));

  std::vector<Repo> out;
  for (const cand& c : cands) {
    if (ctx.Done()) return ctx.Err();
    auto r = readRepo(ctx, c.path, Limits);
    if (ctx.Done()) return ctx.Err();
    if (r) out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace orvane::repos
