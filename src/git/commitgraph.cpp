/*
 * Reads git's commit-graph files, so that commits can be looked up by id or by position. Open
 * takes the single file or, failing that, a chain of layers, and parseLayer checks each layer's
 * structure before it joins. Positions run through the layers from the lowest up: Find turns an id
 * into a position, while IdAt and Read use layerOf to get back to a layer and a local index. Their
 * reads go through Layer::at, which may replace the file with a verified copy in memory, paid for
 * from one budget shared by the layers.
 */
#include "git/commitgraph.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/crypto.h"

namespace orvane::git {

namespace {
// A chunk table entry is a 4-byte id and an 8-byte offset. A commit record is 36 bytes: a 20-byte
// hash, two 4-byte parent words, and 8 bytes whose low 34 bits are the time.
constexpr uint64_t kHeader = 8, kTocEntry = 12, kHashLen = 20, kDataLen = kHashLen + 16;
constexpr uint32_t kParentNone = 0x70000000;
constexpr uint32_t kHighBit = 0x80000000;  // extra parents follow (CDAT), or the last one (EDGE)
constexpr size_t kChainBound = 64 << 10;

// Packs the id big-endian to match what LoadBE32 reads from the table: "OIDF" becomes 0x4F494446.
constexpr uint32_t chunk(const char (&id)[5]) {
  return uint32_t(uint8_t(id[0])) << 24 | uint32_t(uint8_t(id[1])) << 16 |
         uint32_t(uint8_t(id[2])) << 8 | uint32_t(uint8_t(id[3]));
}

base::Error damaged(std::string_view what) {
  return base::Error(fmt::format("commit-graph: {}", what));
}
}  // namespace

// One graph file. Read in place at first (a walk of a few commits should not read a file that
// describes a whole history), and taken into memory, checksum verified, once a walk has made
// enough reads to be worth it.
struct CommitGraph::Layer {
  std::unique_ptr<File> f;
  uint64_t size = 0;
  std::unique_ptr<unsigned char[]> mem;
  bool inMemory = false;
  uint64_t reads = 0, promoteAt = 0;
  // Points at the owning graph's budget_. Open sets it after parsing, and it must be set before
  // the first call to at; raw does not need it.
  size_t* budget = nullptr;
  base::Error broken;  // once set, every later read fails with it

  std::array<uint32_t, 256> fanout{};
  uint32_t n = 0;
  uint32_t base = 0;  // commits in the layers below
  uint64_t oidl = 0, cdat = 0, edge = 0, edgeCount = 0;
  std::vector<Hash> bases;  // the checksums of the layers below, lowest first
  Hash checksum;            // the trailer; a chain names its layers by it

  base::Error raw(void* dst, size_t len, uint64_t off) {
    // Comparing len with size - off, once off is known to be within size, avoids an overflowing
    // off + len. With size 100, off 90 and len 20, 20 > 10 is refused.
    if (off > size || len > size - off) return damaged("read past the end");
    auto got = f->ReadAt(dst, len, static_cast<int64_t>(off));
    if (!got.ok()) return got.error();
    if (*got != len) return damaged("file shrank");
    return {};
  }

  // len bytes at off: p points into memory, or into scratch (which holds len bytes).
  base::Error at(uint64_t off, size_t len, const unsigned char*& p, unsigned char* scratch) {
    if (inMemory) {
      if (off > size || len > size - off) return damaged("read past the end");
      p = mem.get() + off;
      return {};
    }
    if (broken) return broken;
    // A 4 MiB file has promoteAt 16 + 1024, so its 1040th read triggers the load. If the budget is
    // too small then, reading goes on in place and the test is repeated at each later read.
    if (++reads >= promoteAt && size <= *budget) {
      // A failed load is remembered in broken, so it is not tried again. After a successful one
      // the nested call takes the in-memory branch, so it recurses only once.
      if (auto err = promote()) return broken = err;
      return at(off, len, p, scratch);
    }
    p = scratch;
    return raw(scratch, len, off);
  }

  base::Error promote() {
    // Not zero-filled first: every byte is read over.
    std::unique_ptr<unsigned char[]> all(new unsigned char[static_cast<size_t>(size)]);
    if (auto err = raw(all.get(), static_cast<size_t>(size), 0)) return err;
    const unsigned char* data = all.get();
    // The trailer must still be the one parseLayer read; otherwise the fan-out and offsets taken
    // then may describe different contents.
    if (std::memcmp(data + size - kHashLen, checksum.b.data(), kHashLen) != 0)
      return damaged("file changed");
    // The incremental hasher: OpenSSL's one-call SHA1() goes through its provider machinery,
    // whose first use costs more than hashing a large graph.
    base::SHA1Hasher hasher;
    hasher.Update(std::string_view(reinterpret_cast<const char*>(data),
                                   static_cast<size_t>(size - kHashLen)));
    auto sum = hasher.Final();
    if (std::memcmp(sum.data(), checksum.b.data(), kHashLen) != 0)
      return damaged("checksum mismatch");
    // Look-ups rely on the order; the checksum only shows the bytes are what was written.
    for (uint32_t i = 0; i < n; ++i) {
      const unsigned char* id = data + oidl + uint64_t(i) * kHashLen;
      if (i > 0 && std::memcmp(id - kHashLen, id, kHashLen) >= 0)
        return damaged("ids out of order");
      // Ids starting with byte b must occupy indexes fanout[b-1] up to but not including
      // fanout[b]. With fanout[0] = 2 and fanout[1] = 5, ids 2 to 4 must start with byte 1.
      uint32_t lo = id[0] == 0 ? 0 : fanout[id[0] - 1];
      if (i < lo || i >= fanout[id[0]]) return damaged("fan-out disagrees with the ids");
    }
    *budget -= static_cast<size_t>(size);
    mem = std::move(all);
    inMemory = true;
    // The file can go, since at now answers from memory before it would reach raw.
    f.reset();
    return {};
  }
};

namespace {
// Checks the header, the chunk table and every chunk's size against the commit count.
base::Result<std::unique_ptr<CommitGraph::Layer>> parseLayer(std::unique_ptr<File> f,
                                                             uint32_t expectBases) {
  auto l = std::make_unique<CommitGraph::Layer>();
  auto end = f->Seek(0, Whence::End);
  l->f = std::move(f);
  if (!end.ok()) return end.error();
  l->size = static_cast<uint64_t>(*end);
  if (l->size < kHeader + kTocEntry + kHashLen) return damaged("too short");
  unsigned char h[kHeader];
  if (auto err = l->raw(h, sizeof h, 0)) return err;
  if (std::memcmp(h, "CGPH", 4) != 0) return damaged("bad signature");
  if (h[4] != 1) return damaged("unsupported version");
  if (h[5] != 1) return damaged("unsupported hash version");
  uint32_t chunks = h[6], bases = h[7];
  if (bases != expectBases) return damaged("wrong number of base layers");
  // The table has one entry more than there are chunks, and that last one marks the end. Three
  // chunks give 8 + 4 * 12 = 56.
  uint64_t tocEnd = kHeader + (uint64_t(chunks) + 1) * kTocEntry;
  uint64_t dataEnd = l->size - kHashLen;
  if (tocEnd > dataEnd) return damaged("chunk table past the end");
  std::string toc(static_cast<size_t>(tocEnd - kHeader), '\0');
  if (auto err = l->raw(toc.data(), toc.size(), kHeader)) return err;
  auto t = reinterpret_cast<const unsigned char*>(toc.data());

  struct Span {
    uint64_t off = 0, len = 0;
    bool present = false;
  };
  Span oidf, oidl, cdat, edge, base;
  std::vector<uint32_t> seen;
  for (uint32_t i = 0; i < chunks; ++i) {
    uint32_t id = base::LoadBE32(t + i * kTocEntry);
    // An entry stores no length: a chunk ends where the next entry's offset begins, and the last
    // chunk ends at the terminating entry's offset.
    uint64_t off = base::LoadBE64(t + i * kTocEntry + 4),
             next = base::LoadBE64(t + (i + 1) * kTocEntry + 4);
    if (id == 0) return damaged("chunk table ends early");
    if (off < tocEnd || next < off || next > dataEnd) return damaged("chunk offsets out of range");
    for (uint32_t s : seen) {
      if (s == id) return damaged("chunk listed twice");
    }
    seen.push_back(id);
    Span span{off, next - off, true};
    if (id == chunk("OIDF"))
      oidf = span;
    else if (id == chunk("OIDL"))
      oidl = span;
    else if (id == chunk("CDAT"))
      cdat = span;
    else if (id == chunk("EDGE"))
      edge = span;
    else if (id == chunk("BASE"))
      base = span;
    // Generation data, changed-path filters and whatever comes later are not needed here.
  }
  if (base::LoadBE32(t + chunks * kTocEntry) != 0) return damaged("chunk table not terminated");
  if (!oidf.present || !oidl.present || !cdat.present)
    return damaged("a required chunk is missing");
  if (oidf.len != 256 * 4) return damaged("fan-out of the wrong size");

  unsigned char fan[256 * 4];
  if (auto err = l->raw(fan, sizeof fan, oidf.off)) return err;
  uint32_t prev = 0;
  for (int i = 0; i < 256; ++i) {
    uint32_t v = base::LoadBE32(fan + 4 * i);
    if (v < prev) return damaged("fan-out not in order");
    l->fanout[i] = prev = v;
  }
  l->n = l->fanout[255];
  if (l->n >= kGraphMaxCommits) return damaged("too many commits");
  // The exact sizes let Find, IdAt and Read compute a record's offset from its index alone and
  // stay inside the chunk.
  if (oidl.len != uint64_t(l->n) * kHashLen) return damaged("id list of the wrong size");
  if (cdat.len != uint64_t(l->n) * kDataLen) return damaged("commit data of the wrong size");
  if (edge.len % 4 != 0) return damaged("extra parent list of the wrong size");
  // An absent chunk has length 0, so a layer with bases cannot lack this list, while one without
  // bases may.
  if (base.len != uint64_t(bases) * kHashLen) return damaged("base list of the wrong size");
  l->oidl = oidl.off;
  l->cdat = cdat.off;
  l->edge = edge.off;
  l->edgeCount = edge.len / 4;
  if (bases > 0) {
    std::string b(static_cast<size_t>(base.len), '\0');
    if (auto err = l->raw(b.data(), b.size(), base.off)) return err;
    for (uint32_t i = 0; i < bases; ++i)
      l->bases.push_back(Hash::FromBytes(b.data() + i * kHashLen));
  }
  unsigned char sum[kHashLen];
  if (auto err = l->raw(sum, sizeof sum, dataEnd)) return err;
  l->checksum = Hash::FromBytes(sum);
  // In place while a read costs less than taking the file in; a read stands for about 4 KiB.
  l->promoteAt = 16 + l->size / 4096;
  return l;
}
}  // namespace

CommitGraph::~CommitGraph() = default;

base::Result<std::unique_ptr<CommitGraph>> CommitGraph::Open(FS& fs, const GraphOptions& opts) {
  std::unique_ptr<CommitGraph> g(new CommitGraph);
  g->budget_ = opts.memoryBudget;
  base::Error single;
  auto f = fs.Open("objects/info/commit-graph");
  if (f.ok()) {
    auto l = parseLayer(std::move(*f), 0);
    if (l.ok()) {
      (*l)->budget = &g->budget_;
      g->count_ = (*l)->n;
      g->layers_.push_back(std::move(*l));
      return g;
    }
    // Kept rather than returned, because a chain may still serve. It is reported only if there is
    // no chain file.
    single = base::Wrap("objects/info/commit-graph", l.error());
  } else if (!IsNotExist(f.error())) {
    single = f.error();
  }

  // git reads the chain only when the single file cannot be used.
  const std::string dir = "objects/info/commit-graphs/";
  auto text = ReadFileLimited(fs, dir + "commit-graph-chain", kChainBound);
  if (!text.ok()) {
    if (IsNotExist(text.error())) {
      if (single) return single;
      // A null graph without an error means that neither form exists.
      return std::unique_ptr<CommitGraph>();
    }
    return text.error();
  }
  base::Error chainErr;
  std::string_view rest = *text;
  // Layers are listed lowest first. A bad one ends the loop but leaves those below usable, because
  // a layer refers only to itself and to lower ones.
  while (!rest.empty() && g->layers_.size() < opts.maxLayers) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    auto id = ParseHex(line);
    if (!id) {
      chainErr = damaged("chain holds a line that is not a layer's id");
      break;
    }
    std::string name = dir + "graph-" + id->Hex() + ".graph";
    auto lf = fs.Open(name);
    if (!lf.ok()) {
      chainErr = lf.error();
      break;
    }
    // The layer must name as many bases as are already loaded: the third needs 2. That also keeps
    // the bases[i] look-ups below in range.
    auto l = parseLayer(std::move(*lf), static_cast<uint32_t>(g->layers_.size()));
    if (!l.ok()) {
      chainErr = base::Wrap(name, l.error());
      break;
    }
    bool fits = (*l)->checksum == *id;
    for (size_t i = 0; fits && i < g->layers_.size(); ++i)
      fits = (*l)->bases[i] == g->layers_[i]->checksum;
    if (!fits) {
      chainErr = damaged(name + " does not belong to the chain");
      break;
    }
    // Added in 64 bits so that the sum cannot wrap before it is compared.
    if (uint64_t(g->count_) + (*l)->n >= kGraphMaxCommits) {
      chainErr = damaged("too many commits");
      break;
    }
    (*l)->base = g->count_;
    (*l)->budget = &g->budget_;
    g->count_ += (*l)->n;
    g->layers_.push_back(std::move(*l));
  }
  // With at least one good layer, chainErr is dropped and the caller gets a shorter graph.
  if (g->layers_.empty()) return chainErr ? chainErr : damaged("chain without layers");
  return g;
}

CommitGraph::Layer* CommitGraph::layerOf(uint32_t pos) {
  // Searching from the top, the first layer whose base is not above pos is the only candidate.
  // With layers of 100 and 20 commits, position 105 is index 5 of the second, and 120 belongs to
  // none.
  for (size_t i = layers_.size(); i-- > 0;) {
    Layer* l = layers_[i].get();
    if (pos >= l->base) return pos - l->base < l->n ? l : nullptr;
  }
  return nullptr;
}

base::Result<std::optional<uint32_t>> CommitGraph::Find(const Hash& id) {
  unsigned char scratch[kHashLen];
  const unsigned char* p;
  for (size_t i = layers_.size(); i-- > 0;) {
    Layer& l = *layers_[i];
    uint8_t first = id.b[0];
    // The fan-out narrows the binary search to the ids sharing the first byte, as the half-open
    // range lo to hi. An empty range costs no read.
    uint32_t lo = first == 0 ? 0 : l.fanout[first - 1], hi = l.fanout[first];
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      if (auto err = l.at(l.oidl + uint64_t(mid) * kHashLen, kHashLen, p, scratch)) return err;
      int c = std::memcmp(p, id.b.data(), kHashLen);
      if (c == 0) return std::optional<uint32_t>(l.base + mid);
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
  }
  return std::optional<uint32_t>();
}

base::Result<Hash> CommitGraph::IdAt(uint32_t pos) {
  Layer* l = layerOf(pos);
  if (!l) return damaged("no such position");
  unsigned char scratch[kHashLen];
  const unsigned char* p;
  if (auto err = l->at(l->oidl + uint64_t(pos - l->base) * kHashLen, kHashLen, p, scratch))
    return err;
  return Hash::FromBytes(p);
}

// Clears the old parents first. On an error, out may already hold the new time and some of the
// parents.
base::Error CommitGraph::Read(uint32_t pos, GraphCommit& out) {
  out.parents.clear();
  Layer* l = layerOf(pos);
  if (!l) return damaged("no such position");
  unsigned char scratch[kDataLen];
  const unsigned char* p;
  if (auto err = l->at(l->cdat + uint64_t(pos - l->base) * kDataLen, kDataLen, p, scratch))
    return err;
  uint32_t p1 = base::LoadBE32(p + kHashLen), p2 = base::LoadBE32(p + kHashLen + 4);
  // The low 2 bits of the third word are bits 32 and 33 of the time; its other bits are masked
  // off. Words 5 and 10 give 4294967296 + 10.
  out.time =
      int64_t(base::LoadBE32(p + kHashLen + 8) & 3) << 32 | base::LoadBE32(p + kHashLen + 12);
  // A commit's parents lie in its own layer or below.
  uint32_t limit = l->base + l->n;
  if (p1 == kParentNone) return {};
  if (p1 >= limit) return damaged("parent position out of range");
  out.parents.push_back(p1);
  if (p2 == kParentNone) return {};
  if (!(p2 & kHighBit)) {
    if (p2 >= limit) return damaged("parent position out of range");
    out.parents.push_back(p2);
    return {};
  }
  // The low 31 bits index the extra parent list, which supplies the second parent onwards. For p2
  // = 0x80000005, entries 5 and 6 holding 9 and 0x8000000C add parents 9 and 12 and end the list.
  for (uint64_t k = p2 & ~kHighBit;; ++k) {
    // Checked for each entry, since a list without an end mark would otherwise run out of its
    // chunk. A layer with no such chunk has edgeCount 0 and fails here at once.
    if (k >= l->edgeCount) return damaged("extra parents run past their list");
    if (out.parents.size() >= kGraphMaxParents) return damaged("too many parents");
    if (auto err = l->at(l->edge + k * 4, 4, p, scratch)) return err;
    uint32_t e = base::LoadBE32(p);
    if ((e & ~kHighBit) >= limit) return damaged("parent position out of range");
    out.parents.push_back(e & ~kHighBit);
    if (e & kHighBit) return {};
  }
}

}  // namespace orvane::git
