/*
 * Feeds the index decoder hand-made bytes, so that layouts and damage git would not readily
 * produce can be tested. build() lays out a header, entries and extensions and closes them with a
 * SHA-1; tests then decode the result as it stands, or after changing or cutting bytes. A test
 * that alters bytes must renew the checksum if it wants a check other than the checksum to be the
 * one that fails. The last test pins blob hashing to known ids, since the entries' ids are made
 * with it.
 */
#include "git/index.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/crypto.h"
#include "git/blob.h"

namespace orvane::git {
namespace {

// Big-endian, as all the index's integers are: 5 becomes 00 00 00 05.
void put32(std::string& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>(v >> s));
}
void put16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v >> 8));
  b.push_back(static_cast<char>(v));
}

struct E {
  std::string path;
  int stage = 0;
  bool skip = false;
  uint32_t size = 3;
};

// A small index writer, so that the decoder's every branch can be fed exact bytes.
std::string build(uint32_t version, const std::vector<E>& entries,
                  const std::string& extensions = "") {
  std::string b = "DIRC";
  put32(b, version);
  put32(b, static_cast<uint32_t>(entries.size()));
  std::string prev;
  for (const auto& e : entries) {
    size_t start = b.size();
    for (int i = 0; i < 2; ++i) put32(b, 1700000000), put32(b, 0);  // ctime, mtime
    // Device, inode, mode, user, group and size. With the 16 bytes of times, a 20-byte id and 2
    // bytes of flags, an entry without extended flags has its name at offset 62.
    put32(b, 1), put32(b, 2), put32(b, 0100644), put32(b, 0), put32(b, 0), put32(b, e.size);
    b.append(BlobID(e.path).Bytes());
    // The low 12 bits hold the name's length, capped at 4095, and the stage sits above them:
    // "src/b/c.h" at stage 2 gives 0x2009.
    uint16_t flags =
        static_cast<uint16_t>(std::min<size_t>(e.path.size(), 0xFFF) | (e.stage << 12));
    // In the first word 0x4000 announces a second word; in that second word the same bit means
    // skip-worktree.
    if (e.skip) flags |= 0x4000;
    put16(b, flags);
    if (e.skip) put16(b, 0x4000);
    if (version == 4) {
      size_t common = 0;
      while (common < prev.size() && common < e.path.size() && prev[common] == e.path[common])
        ++common;
      // After "src/a.cpp", "src/ab.cpp" shares 5 bytes, so 4 are dropped and "b.cpp" is written.
      size_t drop = prev.size() - common;
      b.push_back(static_cast<char>(drop));  // below 128 in these fixtures
      b += e.path.substr(common);
      b.push_back('\0');
    } else {
      b += e.path;
      size_t len = b.size() - start;
      // From 1 to 8 bytes, never 0, so the name always ends in a NUL: a 10-byte name makes 72
      // bytes and still gets 8.
      size_t pad = 8 - len % 8;
      b.append(pad, '\0');
    }
    prev = e.path;
  }
  b += extensions;
  auto sum = base::SHA1(b);
  b.append(reinterpret_cast<const char*>(sum.data()), 20);
  return b;
}

TEST(Index, DecodesEveryVersion) {
  std::vector<E> entries = {
      {"README.md"}, {"src/a.cpp", 0, false, 7}, {"src/ab.cpp"}, {"src/b/c.h", 2}};
  for (uint32_t v : {2u, 3u, 4u}) {
    auto idx = DecodeIndex(build(v, entries));
    ASSERT_TRUE(idx.ok()) << v << ": " << idx.error().Message();
    ASSERT_EQ(idx->Entries.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(idx->Entries[i].Path, entries[i].path);
      EXPECT_EQ(idx->Entries[i].Stage, entries[i].stage);
      EXPECT_EQ(idx->Entries[i].Size, entries[i].size);
      EXPECT_EQ(idx->Entries[i].ID, BlobID(entries[i].path));
      EXPECT_EQ(idx->Entries[i].Mode, 0100644u);
    }
  }
  auto skip = DecodeIndex(build(3, {{"a"}, {"b", 0, true}}));
  ASSERT_TRUE(skip.ok());
  EXPECT_FALSE(skip->Entries[0].SkipWorktree);
  EXPECT_TRUE(skip->Entries[1].SkipWorktree);
  // Longer than the 12-bit length field can say, so the name's end has to be found by its NUL.
  std::string longName(5000, 'x');
  auto lng = DecodeIndex(build(2, {{longName}}));
  ASSERT_TRUE(lng.ok()) << lng.error().Message();
  EXPECT_EQ(lng->Entries[0].Path, longName);
}

TEST(Index, SkipsExtensionsBySize) {
  // An upper-case first letter marks an extension as optional. The body is no real tree cache, so
  // decoding succeeds only if it is stepped over by its size.
  std::string ext = "TREE";
  put32(ext, 5);
  ext += "abcde";
  ext += "UNTR";
  put32(ext, 0);
  auto idx = DecodeIndex(build(2, {{"a"}}, ext));
  ASSERT_TRUE(idx.ok()) << idx.error().Message();
  EXPECT_EQ(idx->Entries.size(), 1u);
}

TEST(Index, ExtensionsThatMustBeUnderstoodAreErrors) {
  // A lower-case first letter marks an extension without which the entries mislead (a sparse
  // index's folders, say); only "link" is understood.
  for (const char* sig : {"sdir", "abcd", "1234"}) {
    std::string ext = sig;
    put32(ext, 0);
    EXPECT_FALSE(DecodeIndex(build(2, {{"a"}}, ext)).ok()) << sig;
  }
  std::string link = "link";
  put32(link, 20);
  link += std::string(20, '\0');  // no shared index
  auto idx = DecodeIndex(build(2, {{"a"}}, link));
  ASSERT_TRUE(idx.ok()) << idx.error().Message();
  ASSERT_TRUE(idx->Link.has_value());
  EXPECT_TRUE(idx->Link->Shared.IsZero());
  // An empty name is only allowed for the replacements of a split index.
  EXPECT_FALSE(DecodeIndex(build(2, {{""}}, link)).ok());
  EXPECT_FALSE(DecodeIndex(build(2, {{""}})).ok());
}

TEST(Index, ReadsThroughSmallChunks) {
  std::vector<E> many;
  // Starting at 100000 keeps every number six digits long, so the names are in sorted order. At 69
  // bytes or more an entry, the file also outgrows the decoder's 64 KiB buffer several times.
  for (int i = 0; i < 3000; ++i) many.push_back({"dir/file" + std::to_string(100000 + i) + ".txt"});
  std::string bytes = build(4, many);
  size_t off = 0;
  ReadFn dribble = [&](char* buf, size_t n) -> base::Result<size_t> {
    // At most 7 bytes a call splits fields and names across reads; once all is handed out, k is 0,
    // which signals the end.
    size_t k = std::min<size_t>({n, 7, bytes.size() - off});
    std::memcpy(buf, bytes.data() + off, k);
    off += k;
    return k;
  };
  auto idx = DecodeIndex(dribble);
  ASSERT_TRUE(idx.ok()) << idx.error().Message();
  EXPECT_EQ(idx->Entries.size(), 3000u);
  EXPECT_EQ(idx->Entries.back().Path, "dir/file102999.txt");
}

TEST(Index, DamagedFilesAreErrors) {
  std::string good = build(2, {{"a.txt"}, {"b.txt"}});
  // Each case changes its own copy, so good stays intact for the others and for the checks at the
  // end.
  auto mutate = [&](auto fn) {
    std::string b = good;
    fn(b);
    return b;
  };
  // In the 12-byte header, byte 7 is the low byte of the version, and bytes 8 and 11 are the high
  // and low bytes of the entry count. Offset 12 + 62 is the first entry's name, whose "a" turns
  // into a backquote: still in order, so it takes the checksum to notice.
  std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"short header", good.substr(0, 8)},
      {"bad signature", mutate([](std::string& b) { b[0] = 'X'; })},
      {"version 5", mutate([](std::string& b) { b[7] = 5; })},
      {"checksum", mutate([](std::string& b) { b[b.size() - 1] ^= 1; })},
      {"flipped name byte", mutate([](std::string& b) { b[12 + 62] ^= 1; })},
      {"truncated entry", good.substr(0, 12 + 40)},
      {"count too high", mutate([](std::string& b) { b[11] = 9; })},
      {"count enormous", mutate([](std::string& b) { b[8] = '\x7f'; })},
      {"no checksum", good.substr(0, good.size() - 20)},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(DecodeIndex(bytes).ok()) << what;
  // A v4 prefix that drops more than the previous name holds.
  std::string v4 = build(4, {{"a"}});
  std::string bad = v4.substr(0, v4.size() - 20);
  // In version 4 this byte is the count to drop. The first entry has no previous name, so 5 is too
  // many.
  bad[12 + 62] = 5;
  // With a fresh checksum the bad count itself has to cause the error.
  auto sum = base::SHA1(bad);
  bad.append(reinterpret_cast<const char*>(sum.data()), 20);
  EXPECT_FALSE(DecodeIndex(bad).ok());
  EXPECT_FALSE(DecodeIndex(good, 1).ok());  // more entries than allowed
  // The limit is inclusive: two entries pass with a limit of 2.
  EXPECT_TRUE(DecodeIndex(good, 2).ok());
}

TEST(Index, ZeroChecksumIsAccepted) {
  std::string b = build(2, {{"a"}});
  // Git writes zeros here when index.skipHash is set, so they stand for "not computed" rather than
  // a mismatch.
  std::memset(&b[b.size() - 20], 0, 20);
  EXPECT_TRUE(DecodeIndex(b).ok());
}

// Git hashes "blob <size>" and a NUL ahead of the content, so these differ from the plain SHA-1 of
// the same bytes.
TEST(Blob, KnownIDs) {
  EXPECT_EQ(BlobID("").Hex(), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  EXPECT_EQ(BlobID("hello\n").Hex(), "ce013625030ba8dba906f756967f9e9ca394464a");
}

}  // namespace
}  // namespace orvane::git
