#include "repos/read.h"

#include <algorithm>

#include "base/text.h"
#include "repos/fs_internal.h"
#include "repos/path_internal.h"

namespace orvane::repos {

base::Result<std::unique_ptr<repo>> open(const std::string& folder) {
  std::string gitDir = joinPath(folder, ".git");
  auto head = readLimited(joinPath(gitDir, "HEAD"), kHeadBound);
  if (!head.ok()) return head.error();
  std::string_view content = base::TrimSpace(*head);

  auto r = std::make_unique<repo>();
  r->dir = folder;
  r->gitDir = gitDir;
  git::Options opts;
  opts.cacheBytes = kObjectCacheBytes;
  r->st = std::make_unique<git::Storage>(newReadOnlyFS(gitDir), opts);
  r->commits = std::make_unique<repos::commits>(r->st.get(), readShallow(gitDir));

  if (base::HasPrefix(content, "ref:")) {
    std::string target(base::TrimSpace(content.substr(4)));
    if (!base::HasPrefix(target, "refs/")) {
      r->close();
      return base::Error("HEAD points outside refs/");
    }
    if (base::HasPrefix(target, "refs/heads/")) r->branch = target.substr(11);
    auto [id, found] = r->resolve(target);
    if (found) r->head = id;
    r->peelHead();
    return r;
  }
  auto id = parseHash(content);
  if (!id) {
    r->close();
    return base::Error("HEAD is neither a ref nor a commit id");
  }
  r->head = *id;
  r->peelHead();
  return r;
}

void repo::peelHead() {
  if (head.IsZero()) return;
  // The head commit is read anyway by everyone who opens a working copy; reading it here
  // costs nothing more, since the reader keeps it.
  auto c = commits->get(head);
  if (c.ok() || !c.error().Is(errNotACommit())) return;
  // HEAD at an annotated tag (git checkout of a tag by its id, or a HEAD that names
  // refs/tags/...): git works on the commit the tag points to.
  Hash at = head;
  for (int step = 0; step < kPeelSteps; ++step) {
    auto obj = st->ReadObject(at, kHeadBound);
    if (!obj.ok() || obj->type != git::ObjectType::Tag) return;
    std::string_view body = *obj->data;
    if (!base::HasPrefix(body, "object ")) return;
    auto next =
        parseHash(body.substr(7, body.find('\n') - 7));  // npos - 7 still means "to the end"
    if (!next) return;
    at = *next;
    if (commits->get(at).ok()) {
      head = at;
      return;
    }
  }
}

void repo::close() {
  if (st) st->Close();
}

std::pair<Hash, bool> repo::resolve(const std::string& start) {
  std::string name = start;
  for (int step = 0; step < kSymrefSteps; ++step) {
    auto ref = st->Reference(name);
    if (!ref.ok()) break;
    if (!ref->Symbolic()) return {ref->hash, !ref->hash.IsZero()};
    name = ref->target;
  }
  return {Hash{}, false};
}

std::optional<HashSet> readShallow(const std::string& gitDir) {
  auto text = readLimited(joinPath(gitDir, "shallow"), kShallowBound);
  if (!text.ok()) return std::nullopt;
  HashSet set;
  std::string_view s = *text;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    s = nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
    if (auto h = parseHash(line)) set.insert(*h);
  }
  return set;
}

void repo::loadRefs() {
  refs.clear();
  auto list = st->References();
  if (!list.ok()) return;
  for (const git::Ref& r : *list) {
    if (r.Symbolic() || r.hash.IsZero()) continue;
    refs[r.name] = r.hash.Hex();
  }
}

void repo::loadConfig() {
  auto text = readLimited(joinPath(gitDir, "config"), kConfigBound);
  if (!text.ok()) return;
  auto parsed = git::ParseConfig(*text);
  if (!parsed.ok()) return;
  cfg = std::move(*parsed);
  remotes.clear();
  if (const auto* sec = cfg->Section("remote")) {
    for (const auto& sub : sec->subsections) {
      if (sub.Option("url").empty()) continue;
      if (std::find(remotes.begin(), remotes.end(), sub.name) == remotes.end())
        remotes.push_back(sub.name);
    }
  }
  std::sort(remotes.begin(), remotes.end());
  if (optionTrue("extensions", "worktreeconfig")) {
    auto wt = readLimited(joinPath(gitDir, "config.worktree"), kConfigBound);
    if (wt.ok()) {
      if (auto p = git::ParseConfig(*wt); p.ok()) worktreeCfg = std::move(*p);
    }
  }
}

std::string repo::option(std::string_view section, std::string_view subsection,
                         std::string_view key) const {
  if (!cfg) return {};
  const auto* sec = cfg->Section(section);
  if (!sec) return {};
  if (subsection.empty()) return sec->Option(key);
  const auto* sub = sec->Subsection(subsection);
  return sub ? sub->Option(key) : std::string();
}

namespace {
bool truthy(std::string_view value) {
  std::string v = base::ToLowerASCII(value);
  return v == "1" || v == "on" || v == "yes" || v == "true";
}
}  // namespace

bool repo::optionTrue(std::string_view section, std::string_view key) const {
  return truthy(option(section, "", key));
}

bool repo::ignoreCase() const { return optionTrue("core", "ignorecase"); }

bool repo::sparseCheckout() const {
  // git sparse-checkout writes its settings into config.worktree, which wins over config.
  auto flag = [this](std::string_view section, std::string_view key) {
    if (const auto* sec = worktreeCfg ? worktreeCfg->Section(section) : nullptr) {
      for (const auto& o : sec->options) {
        if (o.key == key) return truthy(sec->Option(key));
      }
    }
    return optionTrue(section, key);
  };
  return flag("core", "sparsecheckout") && !flag("sparse", "expectfilesoutsideofpatterns");
}

std::vector<std::string> repo::remoteRefs() const {
  std::vector<std::string> out;
  for (const auto& [name, id] : refs) {
    if (base::HasPrefix(name, "refs/remotes/") && !base::HasSuffix(name, "/HEAD"))
      out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::pair<std::string, bool> repo::branchName(const std::string& name) const {
  if (base::HasPrefix(name, "refs/heads/")) return {name.substr(11), true};
  if (base::HasPrefix(name, "refs/remotes/") && !base::HasSuffix(name, "/HEAD")) {
    std::string rest = name.substr(13);
    const std::string* best = nullptr;
    for (const auto& remote : remotes) {
      if (rest.size() > remote.size() && rest.compare(0, remote.size(), remote) == 0 &&
          rest[remote.size()] == '/' && (!best || remote.size() > best->size())) {
        best = &remote;
      }
    }
    if (best) return {rest.substr(best->size() + 1), true};
    size_t slash = rest.find('/');
    if (slash == std::string::npos) return {"", false};
    return {rest.substr(slash + 1), true};
  }
  return {"", false};
}

}  // namespace orvane::repos
