#include "repos/scanner.h"

#include <algorithm>

#include "base/time.h"
#include "repos/discover.h"
#include "repos/dirty.h"
#include "repos/path_internal.h"
#include "repos/read.h"
#include "repos/scanner_internal.h"
#include "repos/unpushed.h"

namespace orvane::repos {

Scanner NewScanner(std::vector<Root> roots) {
  Scanner s;
  s.Roots = std::move(roots);
  return s;
}

namespace {
// Working copies whose pack files stay open from ranking to the full read; the others release
// theirs in between, so that many candidates never hold many files.
constexpr size_t kHeldOpen = 32;

// The head commit's time of an opened working copy (kZeroTime when there is none or it cannot
// be read). Unless asked to hold them, the store's files are released again; what was read
// stays with the repo either way.
int64_t rank(repo& r, bool hold = false) {
  int64_t at = kZeroTime;
  if (!r.head.IsZero()) {
    if (auto c = r.commits->get(r.head); c.ok()) at = (*c)->committed;
  }
  if (!hold) r.close();
  return at;
}

// The full read of a working copy opened for ranking: HEAD, the shallow set, the references
// read so far and the head commit are not read again.
Repo readOpened(const base::Context& ctx, const std::string& folder, repo& r,
                const repos::Limits& limits) {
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
}  // namespace

std::optional<int64_t> commitTime(const std::string& folder) {
  auto r = open(folder);
  if (!r.ok()) return std::nullopt;
  return rank(**r);
}

std::optional<Repo> readRepo(const base::Context& ctx, const std::string& folder,
                             const repos::Limits& limits) {
  auto r = open(folder);
  if (!r.ok()) return std::nullopt;
  return readOpened(ctx, folder, **r, limits);
}

base::Result<std::vector<Repo>> Scanner::Scan(const base::Context& ctx) const {
  auto out = scanRoots(ctx);
  // Every repository's caches are gone by now; the agent idles until the next scan.
  returnFreedMemory();
  return out;
}

base::Result<std::vector<Repo>> Scanner::scanRoots(const base::Context& ctx) const {
  auto found = discover(ctx, Roots, Limits.Folders);
  if (!found.ok()) return found.error();

  // Each working copy is opened once: what ranking read is kept for the full read.
  struct cand {
    std::string path;
    int64_t at;
    std::unique_ptr<repo> r;
  };
  std::vector<cand> cands;
  for (const std::string& folder : found->folders) {
    if (ctx.Done()) return ctx.Err();
    auto r = open(folder);
    if (!r.ok()) continue;
    int64_t at = rank(**r, cands.size() < kHeldOpen);
    cands.push_back({folder, at, std::move(*r)});
  }
  // Newest first; equal times (the unknown ones included) keep the order of discovery.
  std::stable_sort(cands.begin(), cands.end(),
                   [](const cand& a, const cand& b) { return a.at > b.at; });
  if (passed(Limits.Repos, static_cast<int64_t>(cands.size())))
    cands.resize(static_cast<size_t>(Limits.Repos));

  std::vector<Repo> out;
  for (cand& c : cands) {
    if (ctx.Done()) return ctx.Err();
    Repo r = readOpened(ctx, c.path, *c.r, Limits);
    c.r.reset();  // its caches go before the next one fills its own
    if (ctx.Done()) return ctx.Err();
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace orvane::repos
