#include "repos/unpushed.h"

#include <algorithm>

#include "repos/read.h"

namespace orvane::repos {

void queue::push(queued q) {
  items_.push_back(q);
  std::push_heap(items_.begin(), items_.end(), [](const queued& a, const queued& b) { return a.at < b.at; });
}

queued queue::pop() {
  std::pop_heap(items_.begin(), items_.end(), [](const queued& a, const queued& b) { return a.at < b.at; });
  queued q = items_.back();
  items_.pop_back();
  return q;
}

bool paint::mark(const Hash& id, uint8_t f) {
  auto it = flags.find(id);
  if (it != flags.end() && (it->second.flags & f) == f) return true;
  if (it == flags.end()) {
    ++loaded;
    if (limit > 0 && loaded > limit) return false;
  }
  auto c = cs->get(id);
  if (!c.ok()) return false;
  flagged& fl = it != flags.end() ? it->second : flags[id];
  uint8_t old = fl.flags;
  fl.flags = static_cast<uint8_t>(old | f);
  // Entries already waiting for this commit stop counting once it is known to be upstream.
  if (!(old & 2) && (fl.flags & 2)) waiting -= fl.queued;
  q.push(queued{id, (*c)->committed});
  ++fl.queued;
  if (!(fl.flags & 2)) ++waiting;
  return true;
}

queued paint::next() {
  queued top = q.pop();
  flagged& fl = flags[top.h];
  --fl.queued;
  if (!(fl.flags & 2)) --waiting;
  return top;
}

std::pair<int64_t, bool> countUnpushed(commits& cs, const std::vector<Hash>& tips, int64_t bound, const Hash& head) {
  paint p{&cs, bound};
  p.flags.reserve(256);
  if (!p.mark(head, 1)) return {0, false};
  for (const Hash& tip : tips) {
    if (!cs.get(tip).ok()) continue;
    if (!p.mark(tip, 2)) return {0, false};
  }
  while (p.interesting()) {
    queued top = p.next();
    uint8_t f = p.flags[top.h].flags;
    auto c = cs.get(top.h);
    if (!c.ok()) return {0, false};
    for (const Hash& parent : (*c)->parents) {
      if (!p.mark(parent, f)) return {0, false};
    }
  }
  int64_t n = 0;
  for (const auto& [id, f] : p.flags) {
    if (f.flags == 1) ++n;
  }
  return {n, true};
}

std::vector<Hash> repo::upstreamTips() const {
  if (!branch.empty()) {
    std::string remote = option("branch", branch, "remote");
    std::string merge = option("branch", branch, "merge");
    if (!remote.empty() && remote != "." && merge.rfind("refs/heads/", 0) == 0) {
      std::string name = "refs/remotes/" + remote + "/" + merge.substr(11);
      if (auto it = refs.find(name); it != refs.end()) {
        if (auto h = git::ParseHex(it->second)) return {*h};
      }
    }
  }
  std::vector<Hash> tips;
  for (const auto& name : remoteRefs()) {
    if (auto h = git::ParseHex(refs.at(name))) tips.push_back(*h);
  }
  return tips;
}

}  // namespace orvane::repos
