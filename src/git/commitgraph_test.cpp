/*
 * Builds commit-graph files byte by byte, puts them in an in-memory file system and checks what
 * CommitGraph makes of them. writeGraph turns a list of Nodes into a sealed file; the tests read
 * it back as it is, or overwrite bytes at offsets found through tocEntry and chunkAt and mostly
 * reseal it, so that the checksum alone does not give the damage away. Reading is tried with a
 * zero memory budget and with an ample one, because some damage shows only in a graph taken into
 * memory. Chains are made of several such files, tied together by the checksums at their ends.
 */
#include "git/commitgraph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "base/crypto.h"
#include "git/testing/memfs.h"
#include "git/testing/packbuilder.h"

namespace orvane::git {
namespace {

using test::FakeId;
using test::MemFS;

// Fills a parent slot that has no parent. It equals kGraphMaxCommits, so no valid position can be
// mistaken for it.
constexpr uint32_t kNone = 0x70000000;

struct Node {
  Hash id;
  std::vector<uint32_t> parents;  // positions across all layers
  uint64_t time;
};

// High byte first, as the file format has it: 0x0A0B0C0D is appended as 0A 0B 0C 0D.
void put32(std::string& s, uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(v >> sh));
}
void put64(std::string& s, uint64_t v) {
  put32(s, static_cast<uint32_t>(v >> 32));
  put32(s, static_cast<uint32_t>(v));
}
uint32_t get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Without the cast a byte from 0x80 up could be sign-extended and set all the bits above it.
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}
void set32(std::string& s, size_t at, uint32_t v) {
  std::string b;
  put32(b, v);
  s.replace(at, 4, b);
}

// The last 20 bytes hold the SHA-1 of everything before them. The file must have at least 20
// bytes, or the subtraction wraps round.
void reseal(std::string& file) {
  auto sum = base::SHA1(std::string_view(file).substr(0, file.size() - 20));
  file.replace(file.size() - 20, 20, reinterpret_cast<const char*>(sum.data()), 20);
}

// This checksum is also what a chain file, a layer's file name and the BASE chunk know a layer by,
// so take it only after the file is sealed.
Hash trailer(const std::string& file) { return Hash::FromBytes(file.data() + file.size() - 20); }

// A graph file as git writes one: the nodes must come in id order. A generation data chunk
// rides along, which the reader must pass over.
std::string writeGraph(const std::vector<Node>& nodes, const std::vector<Hash>& bases = {}) {
  std::string oidf, oidl, cdat, gda2, edge, base;
  uint32_t fan[256] = {};
  for (const Node& n : nodes) ++fan[n.id.b[0]];
  // Turns counts per first byte into running totals: fan[i] is the number of ids whose first byte
  // is at most i. For history() that makes fan[0x00] 2, fan[0x10] 3, fan[0x80] 6 and fan[0xff] 10.
  for (int i = 1; i < 256; ++i) fan[i] += fan[i - 1];
  for (uint32_t v : fan) put32(oidf, v);
  for (const Node& n : nodes) {
    oidl.append(n.id.Bytes());
    cdat.append(20, '\x11');  // the root tree, not read
    size_t np = n.parents.size();
    put32(cdat, np == 0 ? kNone : n.parents[0]);
    if (np <= 2) {
      put32(cdat, np == 2 ? n.parents[1] : kNone);
    } else {
      // With three parents or more, the second slot holds the top bit and an index into EDGE,
      // counted in 4-byte entries; the last entry of each list has its top bit set. Parents {4, 2,
      // 3, 0} as the first such commit give the slots 4 and 0x80000000, and EDGE gets 2, 3,
      // 0x80000000.
      put32(cdat, 0x80000000u | static_cast<uint32_t>(edge.size() / 4));
      for (size_t i = 1; i < np; ++i) put32(edge, n.parents[i] | (i + 1 == np ? 0x80000000u : 0));
    }
    // The time has 34 bits: its upper two share this word with the generation number above them.
    // For (3 << 32) + 7 the words are 5 << 2 | 3 = 23 and 7.
    put32(cdat, 5u << 2 | static_cast<uint32_t>(n.time >> 32 & 3));
    put32(cdat, static_cast<uint32_t>(n.time));
    put32(gda2, 0);
  }
  for (const Hash& b : bases) base.append(b.Bytes());
  std::vector<std::pair<const char*, const std::string*>> chunks = {
      {"OIDF", &oidf}, {"OIDL", &oidl}, {"CDAT", &cdat}, {"GDA2", &gda2}};
  if (!edge.empty()) chunks.push_back({"EDGE", &edge});
  if (!bases.empty()) chunks.push_back({"BASE", &base});
  std::string f = "CGPH";
  f += {'\1', '\1', static_cast<char>(chunks.size()), static_cast<char>(bases.size())};
  // The first chunk starts behind the 8-byte header and the table of 12-byte entries, the
  // terminator included. Five chunks give 8 + 12 * 6 = 80.
  uint64_t off = 8 + 12 * (chunks.size() + 1);
  for (auto& [id, data] : chunks) {
    f.append(id, 4);
    put64(f, off);
    off += data->size();
  }
  // The terminating entry has id 0, and its offset marks where the last chunk ends.
  put32(f, 0);
  put64(f, off);
  for (auto& [id, data] : chunks) f += *data;
  f.append(20, '\0');
  reseal(f);
  return f;
}

// Where a chunk's entry in the table and the chunk itself begin.
size_t tocEntry(const std::string& f, const char* id) {
  // Entries start after the header and are 12 bytes apart. The loop ends at the zero id, so the
  // table must still be terminated; a chunk that is not listed gives npos.
  for (size_t at = 8;; at += 12) {
    if (std::memcmp(f.data() + at, id, 4) == 0) return at;
    if (get32(f, at) == 0) return std::string::npos;
  }
}
size_t chunkAt(const std::string& f, const char* id) {
  size_t e = tocEntry(f, id);
  return static_cast<size_t>(uint64_t(get32(f, e + 4)) << 32 | get32(f, e + 8));
}

// Ten commits with ids in several fan-out buckets: a root, a line, a merge, an octopus of
// four parents, and times that need the upper two bits.
std::vector<Node> history() {
  std::vector<Node> v;
  // Kept in ascending order, as writeGraph needs, so that an index in this list is also the
  // commit's position in the graph.
  uint8_t firsts[] = {0x00, 0x00, 0x10, 0x3f, 0x80, 0x80, 0x81, 0xc0, 0xfe, 0xff};
  for (uint8_t i = 0; i < 10; ++i) v.push_back({FakeId(firsts[i], i), {}, 1700000000u + i});
  v[1].parents = {0};
  v[2].parents = {1};
  v[3].parents = {2};
  v[4].parents = {3, 1};
  v[5].parents = {4, 2, 3, 0};
  v[6].parents = {5};
  v[7].parents = {6};
  v[8].parents = {7};
  v[9].parents = {8};
  v[9].time = (uint64_t(3) << 32) + 7;
  return v;
}

// The MemFS ends with this call while the graph is used after it, so the tests count on an opened
// graph no longer needing the FS object.
base::Result<std::unique_ptr<CommitGraph>> openBytes(const std::string& file, size_t budget) {
  MemFS fs;
  fs.files["objects/info/commit-graph"] = file;
  GraphOptions o;
  o.memoryBudget = budget;
  return CommitGraph::Open(fs, o);
}

// Reads every commit three times over, so that a graph that may be taken into memory is.
base::Error walkAll(CommitGraph& g) {
  GraphCommit c;
  for (int round = 0; round < 3; ++round) {
    for (uint32_t pos = 0; pos < g.Count(); ++pos) {
      if (auto err = g.Read(pos, c)) return err;
      auto id = g.IdAt(pos);
      if (!id.ok()) return id.error();
      // Only an error counts here. An id that is simply not found passes, which matters for a
      // graph read in place whose ids are out of order.
      auto found = g.Find(*id);
      if (!found.ok()) return found.error();
    }
  }
  return {};
}

// A budget of 0 lets no graph byte be taken into memory; 1 MiB is far more than these files need,
// as history() makes one of under 2 KiB.
constexpr size_t kInPlace = 0, kInMemory = 1 << 20;

TEST(CommitGraph, ReadsParentsTimesAndIdsInPlaceAndInMemory) {
  auto nodes = history();
  std::string file = writeGraph(nodes);
  for (size_t budget : {kInPlace, kInMemory}) {
    auto g = openBytes(file, budget);
    ASSERT_TRUE(g.ok()) << g.error().Message();
    ASSERT_TRUE(*g);
    CommitGraph& graph = **g;
    EXPECT_EQ(graph.Count(), 10u);
    GraphCommit c;
    for (int round = 0; round < 3; ++round) {
      for (uint32_t pos = 0; pos < nodes.size(); ++pos) {
        // A base::Error is true when something failed, so ASSERT_FALSE asks for success. The same
        // GraphCommit serves every read, which would expose parents left over from the one before.
        ASSERT_FALSE(graph.Read(pos, c)) << pos;
        EXPECT_EQ(c.parents, nodes[pos].parents) << pos;
        EXPECT_EQ(c.time, static_cast<int64_t>(nodes[pos].time)) << pos;
        auto id = graph.IdAt(pos);
        ASSERT_TRUE(id.ok());
        EXPECT_EQ(*id, nodes[pos].id);
        auto found = graph.Find(nodes[pos].id);
        ASSERT_TRUE(found.ok());
        EXPECT_EQ(*found, std::optional<uint32_t>(pos));
      }
    }
    // The first and last ids fall in buckets that hold other commits, the middle one in an empty
    // bucket.
    for (const Hash& absent : {FakeId(0x00, 0x77), FakeId(0x50, 0), FakeId(0xff, 0xff)}) {
      auto found = graph.Find(absent);
      ASSERT_TRUE(found.ok());
      EXPECT_FALSE(*found);
    }
    EXPECT_TRUE(graph.Read(10, c));
    EXPECT_FALSE(graph.IdAt(10).ok());
  }
}

TEST(CommitGraph, NoGraphIsNoError) {
  MemFS fs;
  auto g = CommitGraph::Open(fs);
  // Success with a null pointer: a store without a graph must be distinguishable from one whose
  // graph is unusable.
  ASSERT_TRUE(g.ok());
  EXPECT_FALSE(*g);
}

TEST(CommitGraph, HostileFilesAreRefused) {
  const std::string good = writeGraph(history());
  // Taken once from the undamaged file. They hold for each copy because the cases that use them
  // overwrite bytes without moving any.
  const size_t cdat = chunkAt(good, "CDAT"), edge = chunkAt(good, "EDGE"),
               oidf = chunkAt(good, "OIDF");
  const size_t oidl = chunkAt(good, "OIDL");
  enum Where { AtOpen, OnRead, InMemory };  // InMemory: only a graph taken in and verified shows it
  struct Case {
    const char* name;
    std::function<void(std::string&)> harm;
    Where where;
    bool reseal = true;  // a valid checksum: the structure alone must give the damage away
  } cases[] = {
      {"empty", [](std::string& f) { f.clear(); }, AtOpen},
      {"only a header", [](std::string& f) { f.resize(8); }, AtOpen, false},
      {"cut in the middle", [](std::string& f) { f.resize(f.size() / 2); }, AtOpen, false},
      {"cut before its checksum", [](std::string& f) { f.resize(f.size() - 20); }, AtOpen, false},
      {"bad signature", [](std::string& f) { f[0] = 'X'; }, AtOpen},
      {"version 2", [](std::string& f) { f[4] = 2; }, AtOpen},
      {"SHA-256 ids", [](std::string& f) { f[5] = 2; }, AtOpen},
      {"more chunks than the table holds", [](std::string& f) { f[6] = 100; }, AtOpen},
      {"base layers in a single file", [](std::string& f) { f[7] = 1; }, AtOpen},
      {"chunk offset past the end",
       [&](std::string& f) { set32(f, tocEntry(f, "CDAT") + 8, 1u << 30); }, AtOpen},
      {"chunk offset inside the table",
       [&](std::string& f) { set32(f, tocEntry(f, "OIDF") + 8, 8); }, AtOpen},
      {"chunk offsets going back",
       [&](std::string& f) { set32(f, tocEntry(f, "CDAT") + 8, uint32_t(oidf)); }, AtOpen},
      {"terminating offset past the end",
       [&](std::string& f) {
         // The terminator follows the counted entries, and its low offset word is 8 bytes in. The
         // right value would be the file size less 20; the full size would count the checksum as
         // chunk data.
         set32(f, 8 + 12 * static_cast<uint8_t>(f[6]) + 8, uint32_t(f.size()));
       },
       AtOpen},
      {"table not terminated",
       [&](std::string& f) { f.replace(8 + 12 * static_cast<uint8_t>(f[6]), 4, "XXXX"); }, AtOpen},
      {"terminator too early", [&](std::string& f) { set32(f, tocEntry(f, "CDAT"), 0); }, AtOpen},
      {"chunk listed twice", [&](std::string& f) { f.replace(tocEntry(f, "GDA2"), 4, "CDAT"); },
       AtOpen},
      {"no commit data", [&](std::string& f) { f.replace(tocEntry(f, "CDAT"), 4, "CDAX"); },
       AtOpen},
      {"fan-out not in order", [&](std::string& f) { set32(f, oidf + 4 * 0x20, 9); }, AtOpen},
      {"fan-out counts more commits than listed",
       [&](std::string& f) { set32(f, oidf + 4 * 255, 11); }, AtOpen},
      {"first parent out of range", [&](std::string& f) { set32(f, cdat + 36 * 3 + 20, 10); },
       OnRead},
      {"second parent out of range",
       [&](std::string& f) { set32(f, cdat + 36 * 4 + 24, 0x6fffffff); }, OnRead},
      {"extra parents past their list",
       [&](std::string& f) { set32(f, cdat + 36 * 5 + 24, 0x80000003u); }, OnRead},
      {"extra parents without terminator",
       [&](std::string& f) { set32(f, edge + 8, get32(f, edge + 8) & 0x7fffffff); }, OnRead},
      {"extra parent out of range", [&](std::string& f) { set32(f, edge, 12); }, OnRead},
      {"extra parents without their list",
       [&](std::string& f) { f.replace(tocEntry(f, "EDGE"), 4, "EDGX"); }, OnRead},
      {"ids out of order",
       [&](std::string& f) {
         // Commits 4 and 5 share the first byte 0x80, so swapping their ids leaves the fan-out
         // correct and breaks only the order.
         std::string four = f.substr(oidl + 20 * 4, 20);
         f.replace(oidl + 20 * 4, 20, f.substr(oidl + 20 * 5, 20));
         f.replace(oidl + 20 * 5, 20, four);
       },
       InMemory},
      {"an id in the wrong fan-out bucket", [&](std::string& f) { f[oidl + 20 * 9] = '\xfe'; },
       InMemory},
      {"checksum mismatch", [&](std::string& f) { f[cdat + 36 * 2 + 35] ^= 1; }, InMemory, false},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    c.harm(bad);
    // The "empty" case leaves no bytes, and reseal cannot work on fewer than 20.
    if (c.reseal && bad.size() >= 20) reseal(bad);
    for (size_t budget : {kInPlace, kInMemory}) {
      SCOPED_TRACE(std::string(c.name) + (budget == kInPlace ? ", in place" : ", in memory"));
      auto g = openBytes(bad, budget);
      if (c.where == AtOpen) {
        EXPECT_FALSE(g.ok());
        continue;
      }
      ASSERT_TRUE(g.ok()) << g.error().Message();
      ASSERT_TRUE(*g);
      base::Error err = walkAll(**g);
      if (c.where == InMemory && budget == kInPlace) {
        EXPECT_FALSE(err) << err.Message();  // not seen in place, and no harm done
      } else {
        EXPECT_TRUE(err);
        // Once damage has shown, it keeps showing.
        GraphCommit gc;
        // Asked only of damage to the graph as a whole. The OnRead cases harm commits 3, 4 or 5,
        // so position 0, a root, says nothing about them.
        if (c.where == InMemory) {
          EXPECT_TRUE((*g)->Read(0, gc));
        }
      }
    }
  }
}

TEST(CommitGraph, ChainsOfLayers) {
  auto nodes = history();
  // Layer 0 holds positions 0..3, layer 1 positions 4..7, layer 2 positions 8..9 (each in id
  // order of its own).
  std::vector<Node> l0(nodes.begin(), nodes.begin() + 4), l1(nodes.begin() + 4, nodes.begin() + 8),
      l2(nodes.begin() + 8, nodes.end());
  // Written from the bottom up, since each layer names the checksums of all layers below it,
  // lowest first. Parent positions count across the layers, so the nodes need no renumbering.
  std::string f0 = writeGraph(l0), f1 = writeGraph(l1, {trailer(f0)}),
              f2 = writeGraph(l2, {trailer(f0), trailer(f1)});
  const std::string dir = "objects/info/commit-graphs/";
  auto name = [&](const std::string& f) { return dir + "graph-" + trailer(f).Hex() + ".graph"; };
  auto chainOf = [&](std::vector<const std::string*> layers) {
    MemFS fs;
    std::string chain;
    for (const std::string* f : layers) {
      chain += trailer(*f).Hex() + "\n";
      fs.files[name(*f)] = *f;
    }
    fs.files[dir + "commit-graph-chain"] = chain;
    return fs;
  };

  for (size_t budget : {kInPlace, kInMemory}) {
    MemFS fs = chainOf({&f0, &f1, &f2});
    GraphOptions o;
    o.memoryBudget = budget;
    auto g = CommitGraph::Open(fs, o);
    ASSERT_TRUE(g.ok()) << g.error().Message();
    ASSERT_TRUE(*g);
    EXPECT_EQ((*g)->Layers(), 3u);
    EXPECT_EQ((*g)->Count(), 10u);
    GraphCommit c;
    for (int round = 0; round < 3; ++round) {
      for (uint32_t pos = 0; pos < 10; ++pos) {
        ASSERT_FALSE((*g)->Read(pos, c)) << pos;
        EXPECT_EQ(c.parents, nodes[pos].parents);
        EXPECT_EQ(c.time, static_cast<int64_t>(nodes[pos].time));
        EXPECT_EQ(*(*g)->Find(nodes[pos].id), std::optional<uint32_t>(pos));
        EXPECT_EQ(*(*g)->IdAt(pos), nodes[pos].id);
      }
    }
  }

  // The single file wins over a chain; a damaged single file leaves the chain to answer.
  {
    MemFS fs = chainOf({&f0, &f1, &f2});
    // The counts tell which source answered: 4 commits from the single file, 10 from the chain.
    fs.files["objects/info/commit-graph"] = writeGraph(l0);
    EXPECT_EQ((*CommitGraph::Open(fs))->Count(), 4u);
    fs.files["objects/info/commit-graph"] = "CGPH";
    EXPECT_EQ((*CommitGraph::Open(fs))->Count(), 10u);
  }

  // Of a chain that breaks, the layers below the break are used, as git uses them.
  auto setChain = [&](MemFS& fs, std::vector<const std::string*> layers) {
    std::string chain;
    for (const std::string* f : layers) {
      chain += trailer(*f).Hex() + "\n";
      fs.files[name(*f)] = *f;
    }
    fs.files[dir + "commit-graph-chain"] = chain;
  };
  std::vector<Node> l2x = l2;
  // One second more gives a sound file with another checksum, which then no longer matches the
  // name of f2 it is stored under.
  l2x[0].time += 1;
  // wrongBase names f2 where f0 lies below it, and l2OverOne names one base though it stands third
  // in the chain. Both are whole files with valid checksums, so only their place in the chain is
  // wrong.
  const std::string wrongBase = writeGraph(l1, {trailer(f2)}),
                    l2OverOne = writeGraph(l2, {trailer(f0)}),
                    renamed = writeGraph(l2x, {trailer(f0), trailer(f1)});
  struct Case {
    const char* name;
    std::function<void(MemFS&)> harm;
    size_t layers;  // 0: no graph at all (an error)
  } cases[] = {
      {"a layer file is missing", [&](MemFS& fs) { fs.files.erase(name(f1)); }, 1},
      {"a layer names other bases",
       [&](MemFS& fs) {
         setChain(fs, {&f0, &wrongBase, &f2});
       },
       1},
      {"a layer's checksum is not its name", [&](MemFS& fs) { fs.files[name(f2)] = renamed; }, 2},
      {"a layer counts fewer bases than its place",
       [&](MemFS& fs) {
         setChain(fs, {&f0, &f1, &l2OverOne});
       },
       2},
      {"a line that is no id",
       [&](MemFS& fs) { fs.files[dir + "commit-graph-chain"] += "not an id\n"; }, 3},
      {"the first layer is damaged", [&](MemFS& fs) { fs.files[name(f0)] = f0.substr(0, 100); }, 0},
      {"an empty chain", [&](MemFS& fs) { fs.files[dir + "commit-graph-chain"] = ""; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemFS fs = chainOf({&f0, &f1, &f2});
    c.harm(fs);
    auto g = CommitGraph::Open(fs);
    if (c.layers == 0) {
      EXPECT_FALSE(g.ok());
      continue;
    }
    ASSERT_TRUE(g.ok()) << g.error().Message();
    ASSERT_TRUE(*g);
    EXPECT_EQ((*g)->Layers(), c.layers);
    // What is left must be readable in full, as parents lie in the same layer or a lower one.
    EXPECT_FALSE(walkAll(**g));
  }

  // A commit whose parent lies in a layer above its own.
  std::vector<Node> up = l1;
  // Position 4 is the first commit of layer 1, while 9 lies in layer 2. The change gives b1 a new
  // checksum, so the layer above must be written anew over it.
  up[0].parents = {9};
  const std::string b1 = writeGraph(up, {trailer(f0)}),
                    b2 = writeGraph(l2, {trailer(f0), trailer(b1)});
  MemFS fs;
  setChain(fs, {&f0, &b1, &b2});
  auto g = CommitGraph::Open(fs);
  ASSERT_TRUE(g.ok()) << g.error().Message();
  EXPECT_EQ((*g)->Layers(), 3u);
  GraphCommit c;
  // 9 is below the total count of 10 and is refused all the same, so the limit for a parent is the
  // end of the commit's own layer. Commit 8, whose parent 7 lies below, still reads.
  EXPECT_TRUE((*g)->Read(4, c));
  EXPECT_FALSE((*g)->Read(8, c));
}

}  // namespace
}  // namespace orvane::git
