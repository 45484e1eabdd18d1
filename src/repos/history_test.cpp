/*
 * Checks commit reading, unpushed counts, Claude detection and the text parsers, mostly against
 * repositories kept as fixtures. Expected values come partly from answers(name) and partly from
 * text files beside the repositories, such as the ".all" files with a history's total. A
 * repository test goes through openFull, which loads config and refs, and then asks r->commits,
 * countUnpushed or claude about the result. Tests that damage files work on a copy in a TempDir,
 * so the shared fixtures stay intact. The parser tests need no repository and feed strings
 * straight in.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "git/testing/packbuilder.h"
#include "repos/fixtures_test.h"
#include "repos/path_internal.h"
#include "repos/read.h"
#include "repos/unpushed.h"

namespace orvane::repos {
namespace {

using test::answers;
using test::fixture;
using test::TempDir;

// Failure is recorded with EXPECT and answered with nullptr, because gtest's ASSERT macros return
// without a value and cannot be used in a function that returns one. A null result therefore means
// that the reason has already been reported.
std::unique_ptr<repo> openFull(const std::string& dir) {
  auto r = open(dir);
  EXPECT_TRUE(r.ok()) << dir << ": " << (r.ok() ? "" : r.error().Message());
  if (!r.ok()) return nullptr;
  (*r)->loadConfig();
  (*r)->loadRefs();
  return std::move(*r);
}

// The hex must parse as a hash, since the result is dereferenced at once.
Hash id(const std::string& hex) { return *git::ParseHex(hex); }

TEST(Commits, HeadCommitMatchesGit) {
  for (const char* name :
       {"loose", "packed", "detached", "remote-head", "shallow", "merge", "claude-trailer",
        "tag-head", "tag-detached", "idx-v1", "many-packs", "shared"}) {
    auto a = answers(name);
    auto r = openFull(fixture(name));
    ASSERT_TRUE(r);
    auto c = r->commits->get(r->head);
    ASSERT_TRUE(c.ok()) << name << ": " << c.error().Message();
    EXPECT_EQ(firstLine((*c)->message), a["subject"]) << name;
    EXPECT_EQ(std::to_string((*c)->committed), a["committed"]) << name;
    EXPECT_EQ((*c)->authorName, "Ada Example");
    auto again = r->commits->get(r->head);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *c);  // from the cache
  }
  auto r = openFull(fixture("message"));
  ASSERT_TRUE(r);
  auto c = r->commits->get(r->head);
  ASSERT_TRUE(c.ok());
  // firstLine stops at 200 characters, counted as code points and not bytes: "bad " is 4, the
  // replacement character 1, " bytes " 7, and 188 x's bring the sum to 200, though the string is
  // 202 bytes long.
  EXPECT_EQ(firstLine((*c)->message), "bad \xEF\xBF\xBD bytes " + std::string(188, 'x'));
}

TEST(Commits, OtherObjectsAndMissingOnes) {
  auto r = openFull(fixture("packed"));
  ASSERT_TRUE(r);
  // Taken after openFull, so the comparison at the end covers just the two failed reads below.
  const size_t before = r->commits->cached();
  auto tag = r->commits->get(id(r->refs.at("refs/tags/v1")));  // an annotated tag object
  // get does not follow a tag to the commit it points at; a caller holding a tag's id gets this
  // error, which is distinct from the not-found error checked next.
  ASSERT_FALSE(tag.ok());
  EXPECT_EQ(tag.error().Message(), "not a commit");
  auto gone = r->commits->get(id(std::string(40, 'e')));
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().Is(git::ErrObjectNotFound()));
  EXPECT_EQ(r->commits->cached(), before);  // failures are not kept
}

TEST(Commits, ReadWhereverGitFindsThem) {
  // 300 packs of one commit each: every commit is found, though only a few packs are open at
  // a time.
  auto many = openFull(fixture("many-packs"));
  ASSERT_TRUE(many);
  std::istringstream ids(test::readText(fixture("many-packs.commits")));
  int n = 0;
  for (std::string hex; std::getline(ids, hex); ++n) {
    auto c = many->commits->get(id(hex));
    EXPECT_TRUE(c.ok()) << hex << ": " << c.error().Message();
  }
  // Guards the loop above: an empty or shortened id list would otherwise pass with nothing
  // checked.
  EXPECT_EQ(n, 300);

  // A chain of alternates, each level borrowing from the one before: a commit is read exactly
  // when git reads it (git stops following the chain after a few levels).
  auto chain = openFull(joinPath(fixture("alt"), "r7"));
  ASSERT_TRUE(chain);
  std::istringstream lines(test::readText(fixture("alt.readable")));
  int yes = 0, no = 0;
  for (std::string line; std::getline(lines, line);) {
    // A line is 40 hex digits, one separator and then the verdict, so the verdict starts at offset
    // 41.
    bool git = line.substr(41) == "yes";
    (git ? yes : no)++;
    auto c = chain->commits->get(id(line.substr(0, 40)));
    EXPECT_EQ(c.ok(), git) << line << (c.ok() ? "" : ": " + c.error().Message());
    if (!git) {
      EXPECT_TRUE(c.error().Is(git::ErrObjectNotFound()));
    }
  }
  // Fixing both totals makes sure the list still holds readable commits as well as one out of
  // reach; without that, the loop could pass while testing one side alone.
  EXPECT_EQ(yes, 7);
  EXPECT_EQ(no, 1);
}

// The object is built to run well past the limit: the headers and blank line take 92 bytes and the
// message a little over 2 MiB. The cut counts from the start of the object's content, headers
// included, so 1048576 - 92 = 1048484 bytes of message remain.
TEST(Commits, OnlyTheFirstMebibyteOfACommitIsRead) {
  TempDir t;
  std::string body =
      "tree " + std::string(40, '1') + "\nauthor A <a> 1 +0000\ncommitter C <c> 7 +0000\n\n";
  std::string message = "subject\n" + std::string(2 << 20, 'm');
  // The id is made up and not computed from the content, so this test relies on a read that does
  // not compare the two.
  Hash h = git::test::FakeId(0x42, 0x42);
  std::string hex = h.Hex();
  // HEAD holds the id itself, a detached head, so the repository needs no branch ref.
  test::writeIn(t, ".git/HEAD", hex + "\n");
  test::writeIn(t, ".git/objects/" + hex.substr(0, 2) + "/" + hex.substr(2),
                git::test::LooseObject("commit", body + message));
  auto r = openFull(t.Str());
  ASSERT_TRUE(r);
  auto c = r->commits->get(h);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ((*c)->committed, 7);
  // Measured from the uncut headers: a limit applied to the message alone would give 1 << 20 here
  // and fail.
  EXPECT_EQ((*c)->message.size(), (1u << 20) - body.size());
  EXPECT_EQ(firstLine((*c)->message), "subject");
}

TEST(Unpushed, CountsMatchGitRevList) {
  for (const char* name :
       {"loose", "packed", "shallow", "merge", "noupstream", "fresh", "claude-branch", "broken-ref",
        "tag-head", "idx-v1", "many-packs", "shared"}) {
    auto a = answers(name);
    auto r = openFull(fixture(name));
    ASSERT_TRUE(r);
    // The arguments are the commit source, the tips whose history is left out, the bound on the
    // walk and the starting commit. The second result tells whether the count is complete, so it
    // is checked before n is used.
    auto [n, ok] = countUnpushed(*r->commits, r->upstreamTips(), 20000, r->head);
    ASSERT_TRUE(ok) << name;
    EXPECT_EQ(std::to_string(n), a["unpushed"]) << name;
  }
  // The shallow clone's history ends at its boundary, as git's does.
  auto r = openFull(fixture("shallow"));
  // With no tips nothing is left out, so the result is the size of the whole history reachable
  // from head.
  auto [all, ok] = countUnpushed(*r->commits, {}, 20000, r->head);
  ASSERT_TRUE(ok);
  // The stored file ends in a newline, which is added here to compare the texts whole.
  EXPECT_EQ(std::to_string(all) + "\n", test::readText(fixture("shallow.all")));
}

// Three outcomes: in "loose" a single remote branch is chosen, in "noupstream" both listed
// branches of the remote serve as tips, and in "fresh" there are none, although a remote is
// configured. The vectors are compared in order, so the order of the tips is part of what is
// checked.
TEST(Unpushed, UpstreamChoice) {
  auto loose = openFull(fixture("loose"));
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->upstreamTips(),
            (std::vector<Hash>{id(loose->refs.at("refs/remotes/origin/main"))}));
  auto no = openFull(fixture("noupstream"));
  ASSERT_TRUE(no);
  EXPECT_EQ(no->upstreamTips(), (std::vector<Hash>{id(no->refs.at("refs/remotes/team/main")),
                                                   id(no->refs.at("refs/remotes/team/x/side"))}));
  auto fresh = openFull(fixture("fresh"));
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->upstreamTips().empty());
  EXPECT_EQ(fresh->remotes, std::vector<std::string>{"origin"});
}

TEST(Unpushed, GivesUpOnTheBoundAndOnMissingCommitsButNotOnMissingTips) {
  auto fresh = openFull(fixture("fresh"));
  ASSERT_TRUE(fresh);
  // The history has four commits. A bound of 4 is just enough, 3 makes the walk give up, and 0
  // means no bound at all. When it gives up, only the flag is checked, not the partial count.
  EXPECT_EQ(countUnpushed(*fresh->commits, {}, 4, fresh->head), std::make_pair(int64_t(4), true));
  EXPECT_FALSE(countUnpushed(*fresh->commits, {}, 3, fresh->head).second);
  EXPECT_EQ(countUnpushed(*fresh->commits, {}, 0, fresh->head), std::make_pair(int64_t(4), true));

  TempDir t;
  std::string dir = test::copyOf(t, "loose");
  auto r = openFull(dir);
  ASSERT_TRUE(r);
  auto head = r->commits->get(r->head);
  ASSERT_TRUE(head.ok());
  std::string parent = (*head)->parents.at(0).Hex();
  auto tips = r->upstreamTips();
  // The zero hash and an id with no object are passed over, and the one real tip still cuts the
  // count to 3. With the unknown id alone, as in the next check, nothing is cut off and the count
  // is 10.
  EXPECT_EQ(countUnpushed(*r->commits, {Hash{}, git::test::FakeId(1, 2), tips[0]}, 20000, r->head),
            std::make_pair(int64_t(3), true));
  EXPECT_EQ(countUnpushed(*r->commits, {git::test::FakeId(1, 2)}, 20000, r->head),
            std::make_pair(int64_t(10), true));

  // Loose objects are stored under the first two hex digits of the id, with the other 38 as the
  // file name.
  auto object =
      test::toPath(joinPath(dir, ".git/objects/" + parent.substr(0, 2) + "/" + parent.substr(2)));
  // Git writes object files read-only, and some platforms refuse to delete such a file until it is
  // writable.
  std::filesystem::permissions(object, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  std::filesystem::remove(object);
  // The copy is opened anew, so that nothing r has already read can stand in for the deleted
  // parent. A missing commit inside the walk makes the count incomplete, unlike a missing tip,
  // which is merely skipped.
  auto damaged = openFull(dir);
  ASSERT_TRUE(damaged);
  EXPECT_FALSE(
      countUnpushed(*damaged->commits, damaged->upstreamTips(), 20000, damaged->head).second);
}

// The number of commits in the fixture's whole history. stoll stops at the first character that is
// not a digit, so a trailing newline in the file does no harm.
int64_t allCount(const std::string& name) {
  return std::stoll(test::readText(fixture(name + ".all")));
}

TEST(Unpushed, ParentsAreTheLinesRightAfterTheTreeAsForGit) {
  // Octopus merges, a signature holding a " parent" line, a mergetag: loose and packed, walked
  // without dates (no tip) and with them. Then a commit whose only parent line follows its
  // author line, which git does not take as a parent either.
  for (const char* name : {"octopus", "octopus-packed"}) {
    SCOPED_TRACE(name);
    auto r = openFull(fixture(name));
    ASSERT_TRUE(r);
    // The bound is 0 in this test, so a false flag could not come from running into a limit.
    EXPECT_EQ(countUnpushed(*r->commits, {}, 0, r->head), std::make_pair(allCount(name), true));
    EXPECT_EQ(countUnpushed(*r->commits, r->upstreamTips(), 0, r->head),
              std::make_pair(int64_t(std::stoll(answers(name)["unpushed"])), true));
    auto c = r->commits->get(r->head);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(std::to_string((*c)->committed), answers(name)["committed"]);
  }
  auto r = openFull(fixture("late-parent"));
  ASSERT_TRUE(r);
  EXPECT_EQ(countUnpushed(*r->commits, {}, 0, r->head), std::make_pair(int64_t(1), true));
  // The unknown tip hides nothing, but its presence makes the list non-empty and sends the walk
  // down the path that uses dates. Both paths must stop after this one commit.
  EXPECT_EQ(countUnpushed(*r->commits, {git::test::FakeId(1, 2)}, 0, r->head),
            std::make_pair(int64_t(1), true));
  // The full parse behind get has to agree with the walk: the late parent line is ignored there
  // too.
  auto c = r->commits->get(r->head);
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE((*c)->parents.empty());
}

TEST(Unpushed, CommitGraphsGiveGitsCountsAndWhatTheObjectsHold) {
  struct {
    const char* name;
    // How many graph files are stacked: a split graph is a chain, here of three.
    size_t layers;
    int64_t outside;  // commits newer than the graph
  } cases[] = {{"graph", 1, 2}, {"graph-gc", 1, 0}, {"graph-split", 3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = answers(c.name);
    const int64_t all = allCount(c.name);
    // The same counts are asked for with the graph and with it dropped, so a difference between
    // the two ways of reading shows up as a failure of one pass.
    for (bool useGraph : {true, false}) {
      auto r = openFull(fixture(c.name));
      ASSERT_TRUE(r);
      if (!useGraph) r->commits->dropGraph();
      ASSERT_EQ(r->commits->graph() != nullptr, useGraph);
      if (useGraph) {
        EXPECT_EQ(r->commits->graph()->Layers(), c.layers);
      }
      auto [n, ok] = countUnpushed(*r->commits, r->upstreamTips(), 20000, r->head);
      ASSERT_TRUE(ok);
      EXPECT_EQ(std::to_string(n), a["unpushed"]);
      EXPECT_EQ(countUnpushed(*r->commits, {}, 20000, r->head), std::make_pair(all, true));
      // One less than the full history must give up with a graph as well; commits read from it
      // count towards the bound like those read from objects.
      EXPECT_FALSE(countUnpushed(*r->commits, {}, all - 1, r->head).second);
      EXPECT_EQ(r->commits->graph() != nullptr, useGraph);  // a sound graph is never dropped
    }

    // Every commit of a walk: the parents and time the graph gave are the object's.
    auto r = openFull(fixture(c.name));
    ASSERT_TRUE(r);
    // The walk is driven by hand here, so that the nodes it collected can be inspected afterwards.
    // No tip is marked, so it runs until the whole history has been visited.
    git::CommitGraph* g = r->commits->graph();
    paint p{r->commits.get(), 0, g};
    ASSERT_TRUE(p.mark(r->head, 1));
    while (p.interesting()) ASSERT_TRUE(p.markParents(p.next().node));
    // Equal to the total only if a commit reached along several paths, as after a merge, has a
    // single node.
    ASSERT_EQ(static_cast<int64_t>(p.nodes.size()), all);
    int64_t fromGraph = 0;
    for (const flagged& f : p.nodes) {
      // What ref means depends on inGraph: a position in the graph when set, otherwise an index
      // into p.ids.
      Hash h = f.inGraph ? *g->IdAt(f.ref) : p.ids[f.ref];
      auto obj = r->commits->get(h);
      ASSERT_TRUE(obj.ok()) << h.Hex();
      EXPECT_EQ(f.at, (*obj)->committed) << h.Hex();
      if (!f.inGraph) continue;
      ++fromGraph;
      git::GraphCommit gc;
      // Read returns something that tests true on failure, hence ASSERT_FALSE for success.
      ASSERT_FALSE(g->Read(f.ref, gc));
      std::vector<Hash> parents;
      // The graph names parents by position, so they are turned back into ids. The vectors are
      // then compared in order, because the first parent has a meaning of its own.
      for (uint32_t pos : gc.parents) parents.push_back(*g->IdAt(pos));
      EXPECT_EQ(parents, (*obj)->parents) << h.Hex();
    }
    // Proves that the graph was really used: for "graph" all but 2 nodes must come from it, for
    // "graph-gc" all of them.
    EXPECT_EQ(fromGraph, all - c.outside);
  }

  // A shallow clone's history ends at its boundary, which the graph beside it does not know.
  auto s = openFull(fixture("shallow-graph"));
  ASSERT_TRUE(s);
  // The store does find the graph file, but commits declines to use it, since following its
  // parents would lead past the boundary to commits the clone does not have.
  EXPECT_TRUE(s->st->Graph());
  EXPECT_FALSE(s->commits->graph());
  EXPECT_EQ(countUnpushed(*s->commits, {}, 20000, s->head),
            std::make_pair(allCount("shallow-graph"), true));
}

TEST(Unpushed, PositionTablesOfEverySize) {
  // A plain table for a graph of 5,000 commits; open addressing for no graph and for one too
  // large for a plain table, through several rounds of growth.
  for (uint32_t graphCount : {0u, 5000u, 1u << 25}) {
    SCOPED_TRACE(graphCount);
    positions t;
    t.init(graphCount);
    std::map<uint32_t, uint32_t> want;
    // Without a graph there is no count to stay below, so a large range stands in. It is low
    // enough that 2 * (limit - 1), computed below, still fits in 32 bits.
    uint32_t limit = graphCount == 0 ? 0x70000000 : graphCount;
    // A fixed seed makes the positions the same on every run, so a failure can be repeated.
    uint64_t x = 12345;
    for (uint32_t node = 0; node < 5000; ++node) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      // The first three nodes take the lowest, middle and highest position: 0, 2499 and 4999 for a
      // graph of 5000. The rest are scattered, using the high bits of x, which are the better
      // mixed ones in a generator of this kind.
      uint32_t pos = node < 3 ? node * (limit - 1) / 2 : static_cast<uint32_t>(x >> 33) % limit;
      // put is tested with new positions only; a repeat, frequent when limit is 5000, is skipped.
      if (want.count(pos)) continue;
      t.put(pos, node);
      want[pos] = node;
    }
    for (const auto& [pos, node] : want) EXPECT_EQ(t.find(pos), node) << pos;
    size_t absent = 0;
    // Probes positions spread over the range until 1000 unused ones have been tried. The step is 2
    // for a limit of 5000 and 8193 for 1 << 25. An unused position must give UINT32_MAX, which
    // therefore cannot serve as a node number.
    for (uint32_t pos = 0; pos < limit && absent < 1000; pos += limit / 4096 + 1) {
      if (!want.count(pos)) {
        EXPECT_EQ(t.find(pos), UINT32_MAX) << pos;
        ++absent;
      }
    }
  }
}

TEST(Unpushed, ADamagedGraphLeavesTheCountToTheObjects) {
  auto a = answers("graph");
  const int64_t all = allCount("graph");
  // Reads a 32-bit big-endian number, the byte order of commit-graph files. The cast to uint8_t
  // keeps a byte above 0x7f from being sign-extended over the higher bits.
  auto be32 = [](const std::string& f, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(f[at + i]);
    return v;
  };
  // Finds a chunk's offset in the table after the 8-byte header. An entry is a 4-byte id and an
  // 8-byte offset, of which the low half, at + 8, is enough for files this small. An id of zero
  // ends the table.
  auto chunkAt = [&](const std::string& f, const char* id) {
    for (size_t at = 8;; at += 12) {
      if (f.compare(at, 4, id) == 0) return size_t(be32(f, at + 8));
      if (be32(f, at) == 0) return std::string::npos;
    }
  };
  // A CDAT row is 36 bytes: tree id (20), two parent positions (4 each), then generation and time
  // (8). Offset 20 is thus the first commit's first parent, and 36 + 35 the last byte of the
  // second commit's time, which the flip moves by one second. In EDGE the top bit of an entry
  // marks the last extra parent; offset 8 is the third entry, and clearing its bit lets the list
  // run on.
  struct {
    const char* name;
    std::function<void(std::string&)> harm;
  } cases[] = {
      {"cut short", [](std::string& f) { f.resize(f.size() / 2); }},
      {"bad signature", [](std::string& f) { f[1] = 'X'; }},
      {"a parent out of range",
       [&](std::string& f) { f.replace(chunkAt(f, "CDAT") + 20, 4, "\x6f\xff\xff\xff"); }},
      {"a time changed", [&](std::string& f) { f[chunkAt(f, "CDAT") + 36 + 35] ^= 1; }},
      {"extra parents unterminated", [&](std::string& f) { f[chunkAt(f, "EDGE") + 8] &= 0x7f; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    std::string dir = test::copyOf(t, "graph");
    auto file = test::toPath(joinPath(dir, ".git/objects/info/commit-graph"));
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::string bytes = test::readText(test::fromPath(file));
    // Needed before harm runs: adding to npos would index outside the string.
    ASSERT_NE(chunkAt(bytes, "EDGE"), std::string::npos);
    c.harm(bytes);
    {
      // The inner scope closes the stream, so the bytes are on disk before the repository is
      // opened.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    auto r = openFull(dir);
    ASSERT_TRUE(r);
    auto [n, ok] = countUnpushed(*r->commits, r->upstreamTips(), 20000, r->head);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::to_string(n), a["unpushed"]);
    EXPECT_EQ(countUnpushed(*r->commits, {}, 20000, r->head), std::make_pair(all, true));
    // The damaged graph has to be gone by now, whether it was refused on opening or dropped during
    // a walk.
    EXPECT_FALSE(r->commits->graph());
  }
}

TEST(Claude, BranchesTrailersAndTheFirstParentLine) {
  // The two middle "claude-trailer" rows pin the meaning of recent: the nearest matching commit is
  // fifth from the head, so 5 finds it and 4 does not.
  struct {
    const char* name;
    int64_t recent;
    int64_t branches;
    bool made;
  } cases[] = {
      {"claude-branch", 100, 1, true}, {"claude-trailer", 100, 0, true},
      {"claude-trailer", 5, 0, true},  {"claude-trailer", 4, 0, false},
      {"claude-side", 100, 0, false},  {"loose", 100, 0, false},
      {"unborn", 100, 0, false},
  };
  for (const auto& c : cases) {
    auto r = openFull(fixture(c.name));
    ASSERT_TRUE(r);
    auto [n, made] = r->claude(c.recent);
    EXPECT_EQ(n, c.branches) << c.name << " " << c.recent;
    EXPECT_EQ(made, c.made) << c.name << " " << c.recent;
  }
  auto side = openFull(fixture("noupstream"));
  // The refs are changed in memory, with an id borrowed from an existing ref. Four names contain
  // "claude/", yet the count is 2: the remote branch adds nothing beside the local one of the same
  // name, and the tag does not count.
  side->refs["refs/remotes/team/x/claude/fix"] = side->refs.begin()->second;
  side->refs["refs/heads/claude/fix"] = side->refs.begin()->second;
  side->refs["refs/heads/claude/other"] = side->refs.begin()->second;
  side->refs["refs/tags/claude/tag"] = side->refs.begin()->second;
  EXPECT_EQ(side->claude(100), std::make_pair(int64_t(2), true));
}

TEST(Claude, CommitRules) {
  // The author must equal "Claude" after trimming, in any letter case, so "Claude Bot" fails. A
  // trailer may be indented and may even be the subject, but it has to start its line, needs the
  // colon, and must carry the name on that same line.
  struct {
    const char* author;
    const char* message;
    bool want;
  } cases[] = {
      {"  Claude  ", "anything", true},
      {"CLAUDE", "", true},
      {"Claude Bot", "no trailer", false},
      {"Ada", "fix\n\nCo-Authored-By: Claude <noreply@example.com>", true},
      {"Ada", "fix\n\n    co-authored-by:   CLAUDE   \n", true},
      {"Ada", "Co-authored-by: claude on the subject line", true},
      {"Ada", "fix\n\nCo-authored-by: Ada <a@b>\nSigned-off-by: Claude", false},
      {"Ada", "fix\n\nCo-authored-by Claude", false},
      {"Ada", "mentions Co-authored-by: Claude mid-line", false},
      {"Ada", "fix\r\nCo-Authored-By: Claude\r\n", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(claudeCommit(c.author, c.message), c.want) << c.author << " / " << c.message;
}

TEST(Parsing, CommitsSignaturesHashesAndFirstLines) {
  const std::string p1(40, 'a'), p2(40, 'b');
  commit c = parseCommit(
      "tree " + std::string(40, 'c') + "\nparent " + p1 + "\nparent not-a-hash\nparent " + p2 +
      "\r\nauthor  Ada Lovelace  <ada@example.com> 1700000000 +0100\ncommitter C <c@x> "
      "1700000001 -0500\ngpgsig -----BEGIN\n signed line\n -----END\n\nsubject\r\n\nbody\n");
  // Of three parent lines the malformed one is skipped without ending the list, and the "\r" after
  // the third is ignored.
  ASSERT_EQ(c.parents.size(), 2u);
  EXPECT_EQ(c.parents[0].Hex(), p1);
  EXPECT_EQ(c.parents[1].Hex(), p2);
  EXPECT_EQ(c.authorName, "Ada Lovelace");
  EXPECT_EQ(c.committed, 1700000001);
  EXPECT_EQ(c.message, "subject\r\n\nbody\n");
  // The walk's own parse gives the same parents and time, and nothing else.
  commit h = parseCommitHeader(
      "tree " + std::string(40, 'c') + "\nparent " + p1 + "\nparent not-a-hash\nparent " + p2 +
      "\r\nauthor  Ada <ada@example.com> 1700000000 +0100\ncommitter C <c@x> 1700000001 "
      "-0500\ngpgsig -----BEGIN\n parent " +
      std::string(40, 'd') + "\n\nparent " + p1);
  // The header text also has a " parent" line inside the signature and a "parent" line after the
  // blank line; taking either would make this list longer than c's two.
  EXPECT_EQ(h.parents, c.parents);
  EXPECT_EQ(h.committed, c.committed);
  EXPECT_TRUE(h.authorName.empty() && h.message.empty());
  commit noBody = parseCommit("tree x\nauthor A <a> 1 +0000");
  EXPECT_EQ(noBody.message, "");
  // The author's time of 1 does not stand in for the missing committer line.
  EXPECT_TRUE(isZeroTime(noBody.committed));
  EXPECT_EQ(parseCommit("\nmessage only").message, "message only");
  EXPECT_EQ(parseCommit("").parents.size(), 0u);

  // The address is delimited by the last "<" and the last ">", so "Ada <a> <b> 5" keeps "<a>" in
  // the name; if they are out of order, the whole text is the name. A number too big for int64_t
  // gives kZeroTime, while INT64_MIN still fits. The literal is split after \xA0 because the
  // digits of "34" would otherwise join the hex escape.
  struct {
    const char* text;
    const char* name;
    int64_t time;
  } sigs[] = {
      {"Ada <ada@x> 1700000000 +0100", "Ada", 1700000000},
      {"Ada <ada@x>   -5   +0100", "Ada", -5},
      {"Ada <ada@x> +42", "Ada", 42},
      {"Ada <ada@x>", "Ada", kZeroTime},
      {"Ada <ada@x> soon", "Ada", kZeroTime},
      {"Ada <ada@x> 99999999999999999999 +0000", "Ada", kZeroTime},
      {"Ada <ada@x> -9223372036854775808", "Ada", INT64_MIN},
      {"Ada <a> <b> 5", "Ada <a>", 5},
      {"  just a name  ", "just a name", kZeroTime},
      {"Ada > oops < 5", "Ada > oops < 5", kZeroTime},
      {"Ada <ada@x> 12\xC2\xA0"
       "34",
       "Ada", 12},
  };
  for (const auto& s : sigs) {
    auto [name, time] = parseSignature(s.text);
    EXPECT_EQ(name, s.name) << s.text;
    EXPECT_EQ(time, s.time) << s.text;
  }

  EXPECT_EQ(parseHash("  " + std::string(40, 'A') + "\n")->Hex(), std::string(40, 'a'));
  EXPECT_FALSE(parseHash(std::string(39, 'a')));
  EXPECT_FALSE(parseHash(std::string(41, 'a')));
  EXPECT_FALSE(parseHash(std::string(39, 'a') + "g"));
  // 40 characters in all, but whitespace is only trimmed at the ends, not removed from the middle.
  EXPECT_FALSE(parseHash(std::string(20, 'a') + " " + std::string(19, 'a')));

  // Leading blank lines are skipped and trailing whitespace is cut, but indentation stays. A run
  // of invalid bytes becomes one replacement character, while separated ones get one each. The cut
  // falls between characters: 199 y's and one two-byte letter make 200.
  struct {
    std::string message, want;
  } lines[] = {
      {"subject\nbody", "subject"},
      {"\r\n\n\nfirst after blanks  \t\r\nrest", "first after blanks"},
      {"   indented", "   indented"},
      {"", ""},
      {std::string(300, 'y'), std::string(200, 'y')},
      {std::string(199, 'y') + "\xC3\xA9\xC3\xA9", std::string(199, 'y') + "\xC3\xA9"},
      {"bad \xff\xfe\xfd run", "bad \xEF\xBF\xBD run"},
      {"a\xff"
       "b\xfe"
       "c",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c"},
  };
  for (const auto& l : lines) EXPECT_EQ(firstLine(l.message), l.want) << l.message;
}

}  // namespace
}  // namespace orvane::repos
