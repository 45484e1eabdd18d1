#include "repos/unpushed.h"

#include <algorithm>
#include <cstdlib>

#include "repos/read.h"

namespace orvane::repos {

void queue::push(queued q) {
  items_.push_back(q);
  std::push_heap(items_.begin(), items_.end(),
                 [](const queued& a, const queued& b) { return a.at < b.at; });
}

queued queue::pop() {
  std::pop_heap(items_.begin(), items_.end(),
                [](const queued& a, const queued& b) { return a.at < b.at; });
  queued q = items_.back();
  items_.pop_back();
  return q;
}

positions::~positions() { std::free(dense_); }

void positions::init(uint32_t graphCount) {
  if (dense_ || graphCount == 0 || graphCount > (1u << 24)) return;
  dense_ = static_cast<uint32_t*>(std::calloc(graphCount, sizeof(uint32_t)));
  if (dense_) denseSize_ = graphCount;
}

uint32_t positions::find(uint32_t pos) const {
  if (pos < denseSize_) return dense_[pos] != 0 ? dense_[pos] - 1 : UINT32_MAX;
  if (slots_.empty()) return UINT32_MAX;
  size_t mask = slots_.size() - 1;
  for (size_t i = slot(pos);; i = (i + 1) & mask) {
    uint64_t s = slots_[i];
    if (s == 0) return UINT32_MAX;
    if ((s >> 32) == uint64_t(pos) + 1) return static_cast<uint32_t>(s);
  }
}

size_t positions::slot(uint32_t pos) const {
  // Multiplying by an odd number permutes the low bits, so runs of positions spread evenly.
  return static_cast<size_t>(pos * 2654435769u) & (slots_.size() - 1);
}

void positions::put(uint32_t pos, uint32_t node) {
  if (pos < denseSize_) {
    dense_[pos] = node + 1;
    return;
  }
  if ((used_ + 1) * 2 > slots_.size()) {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    for (uint64_t s : old) {
      if (s == 0) continue;
      for (size_t i = slot(static_cast<uint32_t>((s >> 32) - 1));;
           i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i] == 0) {
          slots_[i] = s;
          break;
        }
      }
    }
  }
  for (size_t i = slot(pos);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == 0) {
      slots_[i] = (uint64_t(pos) + 1) << 32 | node;
      ++used_;
      return;
    }
  }
}

idIndex::~idIndex() { std::free(slots_); }

void idIndex::reserve(size_t n) {
  if (n > (size_t(1) << 26)) return;
  size_t size = 1024;
  while (size < 2 * n) size *= 2;
  if (size > size_) grow(size);
}

bool idIndex::grow(size_t size) {
  auto* slots = static_cast<uint64_t*>(std::calloc(size, sizeof(uint64_t)));
  if (!slots) return false;
  // The tag is the id's first four bytes, which are also where its probes start.
  for (size_t j = 0; j < size_; ++j) {
    uint64_t s = slots_[j];
    if (s == 0) continue;
    for (size_t i = (s >> 32) & (size - 1);; i = (i + 1) & (size - 1)) {
      if (slots[i] == 0) {
        slots[i] = s;
        break;
      }
    }
  }
  std::free(slots_);
  slots_ = slots;
  size_ = size;
  return true;
}

bool idIndex::put(const Hash& id, uint32_t node) {
  if ((used_ + 1) * 2 > size_ && !grow(size_ == 0 ? 1024 : size_ * 2)) return false;
  uint64_t s = uint64_t(tagOf(id)) << 32 | (uint64_t(node) + 1);
  for (size_t i = tagOf(id) & (size_ - 1);; i = (i + 1) & (size_ - 1)) {
    if (slots_[i] == 0) {
      slots_[i] = s;
      ++used_;
      return true;
    }
  }
}

void paint::reserve(bool whole) {
  // A walk with an upstream tip mostly ends after a few commits: its tables start at a thousand
  // and grow. One without walks the whole history, up to its bound: its tables are taken for
  // that at once (their untouched pages cost nothing). With a graph nearly every commit is
  // found there, by position.
  constexpr size_t kStart = 1024;
  size_t most = limit > 0 && limit < (int64_t(1) << 26) ? static_cast<size_t>(limit) : kStart;
  if (!whole && most > kStart) most = kStart;
  if (graph) {
    byPos.init(graph->Count());
    nodes.reserve(std::min<size_t>(most, graph->Count()) + 16);
    return;
  }
  nodes.reserve(most + 16);
  ids.reserve(most + 16);
  parentIds.reserve(most + 16);
  byId.reserve(most + 16);
}

bool paint::add(uint32_t node, uint8_t f) {
  flagged& n = nodes[node];
  if ((n.flags & f) == f && n.flags != 0) return true;
  uint8_t old = n.flags;
  n.flags = static_cast<uint8_t>(old | f);
  // Entries already waiting for this commit stop counting once it is known to be upstream.
  if (!(old & 2) && (n.flags & 2)) waiting -= n.queued;
  q.push(queued{node, n.at});
  ++n.queued;
  if (!(n.flags & 2)) ++waiting;
  return true;
}

bool paint::mark(const Hash& id, uint8_t f) {
  uint32_t known =
      byId.find(id, [this](uint32_t node) -> const Hash& { return ids[nodes[node].ref]; });
  if (known != UINT32_MAX) return add(known, f);
  if (graph) {
    auto pos = graph->Find(id);
    if (!pos.ok()) {
      graphFailed = true;
      return false;
    }
    if (*pos) return markPos(**pos, f);
  }
  ++loaded;
  if (limit > 0 && loaded > limit) return false;
  const size_t at = parentIds.size();
  auto c = cs->links(id, parentIds, !timeless);
  if (!c.ok() || parentIds.size() >= UINT32_MAX || ids.size() >= UINT32_MAX - 1) {
    parentIds.resize(at);
    return false;
  }
  auto node = static_cast<uint32_t>(nodes.size());
  flagged n;
  n.at = timeless ? 0 : *c;
  n.ref = static_cast<uint32_t>(ids.size());
  n.parentsAt = static_cast<uint32_t>(at);
  n.parentCount = static_cast<uint32_t>(parentIds.size() - at);
  nodes.push_back(n);
  ids.push_back(id);
  if (!byId.put(id, node)) return false;
  return add(node, f);
}

bool paint::markPos(uint32_t pos, uint8_t f) {
  uint32_t node = byPos.find(pos);
  if (node == UINT32_MAX) {
    ++loaded;
    if (limit > 0 && loaded > limit) return false;
    int64_t at = 0;
    if (!timeless && !graphTime(pos, at)) return false;
    node = static_cast<uint32_t>(nodes.size());
    flagged n;
    n.at = at;
    n.ref = pos;
    n.inGraph = true;
    nodes.push_back(n);
    byPos.put(pos, node);
  }
  return add(node, f);
}

bool paint::graphTime(uint32_t pos, int64_t& at) {
  if (auto err = graph->Read(pos, scratch)) {
    graphFailed = true;
    return false;
  }
  at = scratch.time;
  if (at != 0 && at < (int64_t(1) << 33)) return true;
  // The file holds 0 for a time git could not read, and a negative time wraps to the far end
  // of its 34 bits; the object says what the commit really holds.
  auto id = graph->IdAt(pos);
  if (!id.ok()) {
    graphFailed = true;
    return false;
  }
  scratchIds.clear();
  if (auto c = cs->links(*id, scratchIds); c.ok()) at = *c;
  return true;
}

std::optional<bool> paint::readable(const Hash& id) {
  if (graph) {
    auto pos = graph->Find(id);
    if (!pos.ok()) {
      graphFailed = true;
      return false;
    }
    if (*pos) return true;
  }
  scratchIds.clear();
  auto c = cs->links(id, scratchIds);
  if (c.ok()) return true;
  // Only a tip that is not there, or not a commit, is passed over; one that could not be read
  // (a bound, a damaged pack) might hold anything, and counting without it would be wrong.
  if (c.error().Is(git::ErrObjectNotFound()) || c.error().Is(errNotACommit())) return false;
  return std::nullopt;
}

queued paint::next() {
  queued top = q.pop();
  flagged& n = nodes[top.node];
  --n.queued;
  if (!(n.flags & 2)) --waiting;
  return top;
}

bool paint::markParents(uint32_t node) {
  const flagged n = nodes[node];
  if (n.inGraph) {
    if (auto err = graph->Read(n.ref, links)) {
      graphFailed = true;
      return false;
    }
    for (uint32_t parent : links.parents) {
      if (!markPos(parent, n.flags)) return false;
    }
    return true;
  }
  for (uint32_t i = 0; i < n.parentCount; ++i) {
    // A copy: marking a parent may move the table it lies in.
    const Hash parent = parentIds[n.parentsAt + i];
    if (!mark(parent, n.flags)) return false;
  }
  return true;
}

namespace {
// One count; graphFailed tells that the graph could not answer and the count must be made again
// without it.
std::pair<int64_t, bool> count(commits& cs, git::CommitGraph* graph, const std::vector<Hash>& tips,
                               int64_t bound, const Hash& head, bool& graphFailed) {
  paint p{&cs, bound, graph};
  p.reserve(false);
  auto fail = [&] {
    graphFailed = p.graphFailed;
    return std::make_pair(int64_t(0), false);
  };
  // Without tips no dates are needed, from the head on; a tip that cannot be read may still
  // leave the walk without dates below.
  p.timeless = tips.empty();
  if (!p.mark(head, 1)) return fail();
  bool upstream = false;
  for (const Hash& tip : tips) {
    auto readable = p.readable(tip);
    if (!readable || p.graphFailed) return fail();
    if (!*readable) continue;
    if (!p.mark(tip, 2)) return fail();
    upstream = true;
  }
  p.timeless = !upstream;
  if (p.timeless) p.reserve(true);
  while (p.interesting()) {
    queued top = p.next();
    if (!p.markParents(top.node)) return fail();
  }
  int64_t n = 0;
  for (const flagged& f : p.nodes) {
    if (f.flags == 1) ++n;
  }
  return {n, true};
}
}  // namespace

std::pair<int64_t, bool> countUnpushed(commits& cs, const std::vector<Hash>& tips, int64_t bound,
                                       const Hash& head) {
  bool graphFailed = false;
  auto r = count(cs, cs.graph(), tips, bound, head, graphFailed);
  if (graphFailed) {
    // A damaged graph never decides a count: the objects answer instead.
    cs.dropGraph();
    r = count(cs, nullptr, tips, bound, head, graphFailed);
  }
  return r;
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
