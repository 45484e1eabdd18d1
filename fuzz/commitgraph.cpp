// Commit-graph files: header, chunk table, look-ups, parents and the extra-parent list, read in
// place and in memory, as a single file and as the first layer of a chain.
#include <cstddef>
#include <cstdint>

#include "git/commitgraph.h"
#include "git/testing/memfs.h"

namespace {
void exercise(orvane::git::CommitGraph& g) {
  using namespace orvane::git;
  // At most 64 positions are visited, so a header that claims a huge count can't stall the run.
  uint32_t n = g.Count() < 64 ? g.Count() : 64;
  GraphCommit c;
  // The second round repeats the same look-ups on the same object, so answers are also checked
  // after earlier reads have gone through it.
  for (int round = 0; round < 2; ++round) {
    for (uint32_t pos = 0; pos < n; ++pos) {
      if (!g.Read(pos, c)) {
        // Read's result is true on failure, so c is looked at only after a success. The format
        // stores commit times in 34 bits, hence the bound of 2^34.
        if (c.time < 0 || c.time >= (int64_t(1) << 34)) __builtin_trap();
        for (uint32_t p : c.parents) {
          if (p >= g.Count()) __builtin_trap();
        }
      }
      auto id = g.IdAt(pos);
      if (!id.ok()) continue;
      auto found = g.Find(*id);
      // Find has two layers: the call may fail, or succeed without a position. Only a position
      // that was really found is range-checked.
      if (found.ok() && *found && **found >= g.Count()) __builtin_trap();
    }
  }
  (void)g.Read(g.Count(), c);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::git;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  for (size_t budget : {size_t{0}, size_t{1} << 24}) {
    GraphOptions o;
    o.memoryBudget = budget;
    test::MemFS single;
    single.files["objects/info/commit-graph"] = bytes;
    if (auto g = CommitGraph::Open(single, o); g.ok() && *g) exercise(**g);
    if (size < 20) continue;
    // A chain names each layer by the hash that ends its file, so the last 20 bytes serve as the
    // name in both the chain list and the file name.
    Hash name = Hash::FromBytes(data + size - 20);
    test::MemFS chain;
    chain.files["objects/info/commit-graphs/commit-graph-chain"] = name.Hex() + "\n";
    chain.files["objects/info/commit-graphs/graph-" + name.Hex() + ".graph"] = bytes;
    if (auto g = CommitGraph::Open(chain, o); g.ok() && *g) exercise(**g);
  }
  return 0;
}
