// The object store and the scan against real repositories: every object of a packed
// repository reads back as git wrote it, damaged packs are errors, and reading changes
// nothing on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/crypto.h"
#include "repos/fixtures_test.h"
#include "repos/fs_internal.h"
#include "repos/path_internal.h"
#include "repos/read.h"
#include "repos/unpushed.h"

namespace orvane::repos {
namespace {

namespace stdfs = std::filesystem;
using test::fixture;
using test::fromPath;
using test::TempDir;
using test::toPath;

// The ids of the loose objects of a repository.
std::vector<Hash> looseIds(const std::string& dir) {
  // An object whose id starts with ab lies at ab/<remaining digits>, so joining the folder and
  // file names gives back the full id. The two-character test leaves out the pack and info
  // folders, and a name that does not parse as hex is dropped.
  std::vector<Hash> ids;
  for (const auto& e : stdfs::recursive_directory_iterator(toPath(joinPath(dir, ".git/objects")))) {
    std::string file = fromPath(e.path().filename()),
                folder = fromPath(e.path().parent_path().filename());
    if (e.is_regular_file() && folder.size() == 2) {
      if (auto h = git::ParseHex(folder + file)) ids.push_back(*h);
    }
  }
  return ids;
}

// Computes the id as git does: SHA-1 over the type name, a space, the decimal size, one zero byte
// and then the content, so a five-byte blob starts with "blob 5" and the zero byte. That byte
// needs the counted string constructor, because appending the literal "\0" would add nothing.
std::string objectID(const git::Object& o) {
  base::SHA1Hasher h;
  h.Update(std::string(git::TypeName(o.type)) + " " + std::to_string(o.data->size()) +
           std::string(1, '\0'));
  h.Update(*o.data);
  return base::Hex(h.Final());
}

// The ids come from the loose copy, since the packed one has no loose files to list, and each is
// read through both stores.
TEST(Store, EveryObjectOfAPackedRepositoryMatchesItsId) {
  auto ids = looseIds(fixture("loose"));
  ASSERT_GT(ids.size(), 30u);
  git::Storage loose(newReadOnlyFS(joinPath(fixture("loose"), ".git")));
  git::Storage packed(newReadOnlyFS(joinPath(fixture("packed"), ".git")));
  EXPECT_TRUE(looseIds(fixture("packed")).empty());  // gc packed them all
  int deltas = 0;
  for (const Hash& id : ids) {
    auto a = loose.ReadObject(id);
    auto b = packed.ReadObject(id);
    ASSERT_TRUE(a.ok()) << id.Hex() << ": " << a.error().Message();
    ASSERT_TRUE(b.ok()) << id.Hex() << ": " << b.error().Message();
    EXPECT_EQ(objectID(*a), id.Hex());
    EXPECT_EQ(objectID(*b), id.Hex());
    deltas += a->type == git::ObjectType::Blob && a->size > 5000;
  }
  EXPECT_GE(deltas, 10);  // the large file's versions: one whole, the others deltas in the pack
  EXPECT_LE(packed.Cache().Bytes(), kObjectCacheBytes);
  packed.Close();
  EXPECT_TRUE(packed.ReadObject(ids[0]).ok());  // opened again on demand
}

TEST(Store, DamagedPacksAreErrorsNeverCrashes) {
  auto ids = looseIds(fixture("loose"));
  TempDir t;
  std::string dir = test::copyOf(t, "packed");
  std::string pack;
  for (const auto& e : stdfs::directory_iterator(toPath(joinPath(dir, ".git/objects/pack")))) {
    if (e.path().extension() == ".pack") pack = fromPath(e.path());
  }
  ASSERT_FALSE(pack.empty());
  std::string original = test::readText(pack);
  // Truncating matters for the shortened packs: without it the tail of the previous, longer file
  // would remain.
  auto writePack = [&](const std::string& bytes) {
    std::ofstream out(toPath(pack), std::ios::binary | std::ios::trunc);
    out << bytes;
  };
  // Each pass opens a new Storage, so no object cached from an earlier version of the pack can
  // answer for the current bytes.
  auto readAll = [&](bool mustBeRight) {
    git::Storage st(newReadOnlyFS(joinPath(dir, ".git")));
    for (const Hash& id : ids) {
      auto o = st.ReadObject(id);
      if (o.ok() && mustBeRight) {
        EXPECT_EQ(objectID(*o), id.Hex());
      }
    }
  };
  // The cut points rise evenly and stop short of the full length: a 4100-byte pack is tried at
  // 100, 200 and so on up to 4000 bytes.
  for (size_t i = 1; i <= 40; ++i) {
    writePack(original.substr(0, original.size() * i / 41));
    readAll(true);  // a cut pack gives errors or the right objects
  }
  for (size_t i = 1; i <= 60; ++i) {
    std::string bytes = original;
    // Keeps the changed byte between the pack's 12-byte header and its 20-byte closing checksum.
    // For a 6132-byte pack the offsets run from 112 to 6012, and the checksum starts at 6112.
    size_t at = 12 + (bytes.size() - 32) * i / 61;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    writePack(bytes);
    // Content is not compared here; the pass only needs every read to return.
    readAll(false);
  }
}

// The write time is kept beside the content, so a file rewritten with identical bytes still counts
// as changed.
struct Snapshot {
  std::map<std::string, std::pair<std::string, stdfs::file_time_type>> files;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const std::string& root) {
  Snapshot s;
  for (const auto& e : stdfs::recursive_directory_iterator(toPath(root))) {
    if (!e.is_regular_file()) continue;
    std::string p = fromPath(e.path());
    s.files[p] = {test::readText(p), stdfs::last_write_time(e.path())};
  }
  return s;
}

TEST(Store, ReadingWritesNothing) {
  const char* names[] = {"loose",   "packed",        "detached",       "remote-head",
                         "unborn",  "shallow",       "merge",          "noupstream",
                         "fresh",   "claude-branch", "claude-trailer", "claude-side",
                         "message", "graph",         "graph-split",    "shallow-graph"};
  std::map<std::string, Snapshot> before;
  for (const char* n : names) before[n] = snapshot(fixture(n));
  // Shows that the snapshot reaches inside .git and that its keys match joinPath, so the final
  // comparison does cover the index.
  ASSERT_TRUE(before["loose"].files.count(joinPath(fixture("loose"), ".git/index")));
  for (const char* n : names) {
    auto r = open(fixture(n));
    ASSERT_TRUE(r.ok()) << n;
    repo& rp = **r;
    // Config and refs are loaded first because upstreamTips looks up the branch's options and
    // refs.
    rp.loadConfig();
    rp.loadRefs();
    (void)rp.ignoreCase();
    (void)rp.github();
    (void)rp.remoteRefs();
    // A zero head means there is no commit to look up or to count from.
    if (!rp.head.IsZero()) {
      ASSERT_TRUE(rp.commits->get(rp.head).ok()) << n;
      (void)countUnpushed(*rp.commits, rp.upstreamTips(), 20000, rp.head);
    }
    (void)rp.claude(100);
    ASSERT_TRUE(rp.st->References().ok()) << n;
    for (const Hash& id : looseIds(fixture(n))) (void)rp.st->ReadObject(id);
    rp.close();
  }
  for (const char* n : names) EXPECT_TRUE(snapshot(fixture(n)) == before[n]) << n << " changed";
}

}  // namespace
}  // namespace orvane::repos
