/*
 * Builds small repositories in a MemFS, some sound and some damaged in one precise way, and checks
 * what Storage makes of them. Loose files and packs are written byte by byte with the test helpers
 * under made-up ids, then read back through the public calls. A theme shared by the object tests
 * is the difference between absent and unreadable: damage must give an error that is not
 * ErrObjectNotFound. A few tests call the cache, the delta code and the reference parsers
 * directly. Options are lowered where a limit or the closing of packs is to be provoked.
 */
#include "git/storage.h"

#include <gtest/gtest.h>

#include "git/delta_internal.h"
#include "git/testing/memfs.h"
#include "git/testing/packbuilder.h"

namespace orvane::git {
namespace {

using test::DeltaCopy;
using test::DeltaHeader;
using test::DeltaInsert;
using test::FakeId;
using test::LooseObject;
using test::MemFS;
using test::PackBuilder;

// Git's loose layout: the first two hex digits name the folder, the other 38 the file.
std::string loosePath(const Hash& id) {
  std::string hex = id.Hex();
  return "objects/" + hex.substr(0, 2) + "/" + hex.substr(2);
}

// The smallest packed repository: one pack with its index, no HEAD and no loose objects.
// forceLarge goes to the index builder to exercise 64-bit offsets.
std::shared_ptr<MemFS> withPack(const PackBuilder& pb, bool forceLarge = false) {
  auto fs = std::make_shared<MemFS>();
  fs->files["objects/pack/pack-1.pack"] = pb.Pack();
  fs->files["objects/pack/pack-1.idx"] = pb.Index(forceLarge);
  return fs;
}

TEST(LooseObjects, HostileFilesAreErrorsAndAbsentIsNotFound) {
  // The same id serves contents as different as a blob and an empty tree, and both must read well,
  // so this also shows that reading does not compare the content's hash with its name.
  const Hash id = FakeId(0xab, 1);
  std::string good = LooseObject("blob", "hello");
  // Headers with a NUL are given with an explicit length, as a plain literal would end at the NUL:
  // "blob 9", the NUL and "hello" make 6 + 1 + 5 = 12 bytes. The bound case declares 200000000
  // bytes, above the default of 64 MiB (67108864).
  struct Case {
    const char* name;
    std::string file;
    bool ok;
  } cases[] = {
      {"valid", good, true},
      {"empty content", LooseObject("tree", ""), true},
      {"truncated stream", good.substr(0, good.size() - 3), false},
      {"not zlib at all", "plain text, not compressed", false},
      {"empty file", "", false},
      {"no NUL in the header", test::Deflate("blob 5 hello without a terminator, long enough"),
       false},
      {"unknown type", LooseObject("blobby", "hello"), false},
      {"size larger than the content", test::Deflate(std::string("blob 9\0hello", 12)), false},
      {"size smaller than the content", test::Deflate(std::string("blob 2\0hello", 12)), false},
      {"size not a number", test::Deflate(std::string("blob x\0hello", 12)), false},
      {"size overflows", test::Deflate(std::string("blob 99999999999999999999999\0", 29)), false},
      {"size beyond the object bound", test::Deflate(std::string("blob 200000000\0", 15)), false},
      {"two spaces", test::Deflate(std::string("blob  5\0hello", 13)), false},
  };
  for (const auto& c : cases) {
    auto fs = std::make_shared<MemFS>();
    fs->files[loosePath(id)] = c.file;
    Storage st(fs);
    auto obj = st.ReadObject(id);
    EXPECT_EQ(obj.ok(), c.ok) << c.name << ": " << (obj.ok() ? "" : obj.error().Message());
    if (!obj.ok()) {
      // A file that exists but cannot be decoded must not look like a missing object.
      EXPECT_FALSE(obj.error().Is(ErrObjectNotFound())) << c.name;
    }
  }
  // The counterpart: with no files at all, not even an objects folder, the answer is plain
  // absence.
  Storage empty(std::make_shared<MemFS>());
  auto missing = empty.ReadObject(id);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrObjectNotFound()));
}

TEST(LooseObjects, ContentAndPrefixReads) {
  const Hash id = FakeId(0x01, 2);
  std::string content(100000, 'x');
  // The tail differs from the filler, so a read that stops early or repeats a block would show in
  // the comparison.
  content += "end";
  auto fs = std::make_shared<MemFS>();
  fs->files[loosePath(id)] = LooseObject("commit", content);
  Storage st(fs);
  auto whole = st.ReadObject(id);
  ASSERT_TRUE(whole.ok()) << whole.error().Message();
  EXPECT_EQ(whole->type, ObjectType::Commit);
  EXPECT_EQ(*whole->data, content);
  auto part = st.ReadObject(id, 10);
  ASSERT_TRUE(part.ok());
  // A limited read still reports the full size, 100003 bytes, while data holds only the first 10;
  // Complete() tells the two apart.
  EXPECT_EQ(part->size, content.size());
  EXPECT_EQ(*part->data, content.substr(0, 10));
  EXPECT_FALSE(part->Complete());
}

// A pack with every kind of entry: a full blob, an offset delta on it, a reference delta on
// that, and a commit.
struct SamplePack {
  PackBuilder pb;
  Hash blob = FakeId(0x10, 1), ofs = FakeId(0x20, 2), ref = FakeId(0x30, 3),
       commit = FakeId(0x40, 4);
  std::string base = "the quick brown fox jumps over the lazy dog";
  std::string second = "the quick brown cat jumps over the lazy dog!";
  std::string third = "cat jumps";
  SamplePack() {
    // Type 3 is a blob and type 1 a commit in git's pack format. The returned position is what the
    // offset delta needs to name its base.
    uint64_t b = pb.Add(3, blob, base);
    // Copies the 16 bytes "the quick brown ", inserts "cat", copies the 24 bytes from position 19
    // (" jumps over the lazy dog") and adds "!": 16 + 3 + 24 + 1 = 44, the size of second.
    pb.AddOfsDelta(ofs, b,
                   DeltaHeader(base.size(), second.size()) + DeltaCopy(0, 16) + DeltaInsert("cat") +
                       DeltaCopy(19, 24) + DeltaInsert("!"));
    // Names its base by id instead of position, and that base is itself a delta, so reading it
    // resolves two links. Bytes 16 to 24 of second are "cat jumps".
    pb.AddRefDelta(ref, ofs, DeltaHeader(second.size(), third.size()) + DeltaCopy(16, 9));
    pb.Add(1, commit, "tree 0\n\nmessage\n");
  }
};

TEST(Packs, EveryEntryTypeResolves) {
  for (bool large : {false, true}) {
    SamplePack s;
    Options opts;
    if (large) opts.maxIndexMemory = 0;  // the index read in place, and 64-bit offsets
    Storage st(withPack(s.pb, large), opts);
    struct {
      Hash id;
      ObjectType type;
      std::string content;
    } want[] = {{s.blob, ObjectType::Blob, s.base},
                {s.ofs, ObjectType::Blob, s.second},
                {s.ref, ObjectType::Blob, s.third},
                {s.commit, ObjectType::Commit, "tree 0\n\nmessage\n"}};
    for (const auto& w : want) {
      // One Storage serves all four reads, so later ones may find their bases in the cache.
      auto obj = st.ReadObject(w.id);
      ASSERT_TRUE(obj.ok()) << w.id.Hex() << ": " << obj.error().Message();
      EXPECT_EQ(obj->type, w.type);
      EXPECT_EQ(*obj->data, w.content);
    }
    // Absent ids: one shares its first argument with the blob's id, the other lies far from the
    // ids in the pack.
    EXPECT_TRUE(st.ReadObject(FakeId(0x10, 9)).error().Is(ErrObjectNotFound()));
    EXPECT_TRUE(st.ReadObject(FakeId(0xff, 9)).error().Is(ErrObjectNotFound()));
  }
}

TEST(Headers, OnlyTheLinesBeforeTheFirstEmptyOneAreRead) {
  // Headers of every length around the 512-byte steps of inflation and the 4 KiB that are
  // decoded straight from the pack, so the empty line falls inside a step and across two; one
  // without any empty line; one with CRLF line ends.
  struct Case {
    std::string header, rest;
  };
  std::vector<Case> cases;
  for (size_t len : {40u, 509u, 510u, 511u, 512u, 513u, 1023u, 1024u, 3000u, 4045u, 4046u, 4047u}) {
    // The header has 5 + 40 + 3 + len + 2 = len + 50 bytes, so the lengths 4045 to 4047 give 4095,
    // 4096 and 4097, just around 4 KiB. The empty line belongs to the expected header.
    std::string h = "tree " + std::string(40, 'a') + "\nx " + std::string(len, 'y') + "\n\n";
    cases.push_back({h, "message\n\nbody\n" + std::string(5000, 'm')});
  }
  // Without an empty line the whole content is the header.
  cases.push_back({"no empty line at all\n", ""});
  cases.push_back({"tree x\r\n\r\n", "message\r\n"});
  PackBuilder pb;
  auto fs = std::make_shared<MemFS>();
  std::vector<Hash> packed, loose;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string content = cases[i].header + cases[i].rest;
    // Each content is stored twice, packed and loose, under separate id ranges, so both decoders
    // must give the same header.
    packed.push_back(FakeId(static_cast<uint8_t>(0x10 + i), 1));
    pb.Add(1, packed.back(), content);
    loose.push_back(FakeId(static_cast<uint8_t>(0x80 + i), 2));
    fs->files[loosePath(loose.back())] = LooseObject("commit", content);
  }
  // A delta's header comes from the object it resolves to.
  Hash delta = FakeId(0x70, 7);
  // The base is 90 + 12 = 102 bytes ("old message" and its newline), the result 90 + 4 = 94. The
  // delta copies exactly the header, so any other text in out would come from the wrong object.
  uint64_t base = pb.Add(1, FakeId(0x71, 7), cases[0].header + "old message\n");
  pb.AddOfsDelta(delta, base,
                 DeltaHeader(cases[0].header.size() + 12, cases[0].header.size() + 4) +
                     DeltaCopy(0, cases[0].header.size()) + DeltaInsert("new\n"));
  fs->files["objects/pack/pack-1.pack"] = pb.Pack();
  fs->files["objects/pack/pack-1.idx"] = pb.Index();
  Storage st(fs);
  // Starts filled, and is reused for every read, to show that ReadHeader replaces the text rather
  // than appending to it.
  std::string out = "left over from before";
  for (size_t i = 0; i < cases.size(); ++i) {
    for (const Hash& id : {packed[i], loose[i]}) {
      auto t = st.ReadHeader(id, out);
      ASSERT_TRUE(t.ok()) << i << ": " << t.error().Message();
      EXPECT_EQ(*t, ObjectType::Commit);
      EXPECT_EQ(out, cases[i].header) << i;
    }
  }
  auto t = st.ReadHeader(delta, out);
  ASSERT_TRUE(t.ok()) << t.error().Message();
  EXPECT_EQ(out, cases[0].header);
  EXPECT_TRUE(st.ReadHeader(FakeId(0x05, 5), out).error().Is(ErrObjectNotFound()));
}

TEST(Headers, EntriesAcrossThePackWindowReadInEitherDirection) {
  // Commits of hard-to-compress lines, enough of them to fill the 64 KiB window several times,
  // so that some entries start just before its end, and every seventh with a signature whose
  // compressed header outgrows what a read first looks at in the window; walked backwards (as
  // history runs through a pack fast-import wrote) and forwards.
  uint64_t x = 5;
  // A generator with a fixed start, so each run builds the same pack. The top four bits of x pick
  // one hex digit, which leaves little for deflate to shorten.
  auto hex = [&] {
    std::string h;
    for (int i = 0; i < 40; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      h += "0123456789abcdef"[x >> 60];
    }
    return h;
  };
  PackBuilder pb;
  std::vector<std::pair<Hash, std::string>> want;
  for (int i = 0; i < 1500; ++i) {
    std::string header =
        "tree " + hex() + "\nparent " + hex() + "\nauthor " + hex() + " <a> 1 +0000\n";
    // The signature line carries 30 * 40 = 1200 hex digits, many times the length of the other
    // lines.
    if (i % 7 == 0) {
      header += "gpgsig ";
      for (int k = 0; k < 30; ++k) header += hex();
      header += "\n";
    }
    header += "\n";
    // The two arguments together number the commits: 300 becomes 44 and 2, and the last one, 1499,
    // becomes 219 and 6, so no id repeats.
    Hash id = FakeId(static_cast<uint8_t>(i % 256), static_cast<uint8_t>(i / 256 + 1));
    pb.Add(1, id, header + "message " + hex() + "\n");
    want.push_back({id, header});
  }
  Storage st(withPack(pb));
  std::string out;
  for (bool backwards : {true, false}) {
    for (size_t k = 0; k < want.size(); ++k) {
      // Both directions use the same Storage, so the second pass starts with whatever window and
      // cache state the first one left.
      const auto& [id, header] = want[backwards ? want.size() - 1 - k : k];
      ASSERT_TRUE(st.ReadHeader(id, out).ok()) << k;
      ASSERT_EQ(out, header) << k;
    }
  }
}

TEST(Packs, AnyNumberOfPacksIsReadAFewAtATime) {
  // Six packs of one blob each, and one whose delta's base lies in another pack: reading it
  // opens that pack while its own must stay open.
  auto fs = std::make_shared<MemFS>();
  std::vector<std::pair<Hash, std::string>> want;
  for (uint8_t i = 0; i < 6; ++i) {
    PackBuilder pb;
    Hash h = FakeId(static_cast<uint8_t>(0x10 + i), i);
    std::string content = "blob number " + std::to_string(i);
    pb.Add(3, h, content);
    std::string stem = "objects/pack/pack-" + std::to_string(i);
    fs->files[stem + ".pack"] = pb.Pack();
    fs->files[stem + ".idx"] = pb.Index();
    want.emplace_back(h, content);
  }
  PackBuilder thin;
  Hash d = FakeId(0x70, 7);
  // The delta takes the first 4 bytes of "blob number 0", which gives "blob". Its base is only in
  // pack-0, so the pack has to ask the store for it.
  thin.AddRefDelta(d, want[0].first, DeltaHeader(want[0].second.size(), 4) + DeltaCopy(0, 4));
  fs->files["objects/pack/pack-9.pack"] = thin.Pack();
  fs->files["objects/pack/pack-9.idx"] = thin.Index();
  want.emplace_back(d, "blob");

  Options opts;
  // Two is the least that lets the thin pack and its base's pack be open together without going
  // over the limit.
  opts.maxOpenPacks = 2;
  // Without a cache each read has to go to a pack, so closed packs really are opened again.
  opts.cacheBytes = 0;
  Storage st(fs, opts);
  for (int round = 0; round < 2; ++round) {
    for (size_t k = 0; k < want.size(); ++k) {
      // The second round goes backwards and so begins with the delta.
      const auto& [h, content] = want[round ? want.size() - 1 - k : k];
      auto obj = st.ReadObject(h);
      ASSERT_TRUE(obj.ok()) << h.Hex() << ": " << obj.error().Message();
      EXPECT_EQ(*obj->data, content);
    }
  }
  // Seven packs of two files each make 14 opens if each file is opened once; more than that proves
  // reopening.
  EXPECT_GT(fs->opens, 2 * 7);  // packs were closed and opened again
  EXPECT_TRUE(st.ReadObject(FakeId(0x77, 7)).error().Is(ErrObjectNotFound()));

  // A pack that cannot be used makes an absent object an error, not an absence.
  fs->files["objects/pack/pack-5.idx"] = "damaged";
  Storage broken(fs, opts);
  // The damaged pack does not matter for an object that another pack holds.
  EXPECT_TRUE(broken.ReadObject(want[0].first).ok());
  // This id is in no pack, but the damaged one might have held it, so the store cannot claim that
  // it is absent.
  auto missing = broken.ReadObject(FakeId(0x77, 7));
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().Is(ErrObjectNotFound()));
}

TEST(Packs, ReferenceDeltaBaseMayBeLoose) {
  PackBuilder pb;
  Hash base = FakeId(0x05, 5), d = FakeId(0x06, 6);
  // The base is 5 bytes long and the delta copies 3 of them from position 1: "hello" gives "ell".
  // The base is not in the pack, so the lookup leaves it and comes back through the loose file.
  pb.AddRefDelta(d, base, DeltaHeader(5, 3) + DeltaCopy(1, 3));
  auto fs = withPack(pb);
  fs->files[loosePath(base)] = LooseObject("blob", "hello");
  Storage st(fs);
  auto obj = st.ReadObject(d);
  ASSERT_TRUE(obj.ok()) << obj.error().Message();
  EXPECT_EQ(*obj->data, "ell");
}

TEST(Packs, HostilePacksAreErrors) {
  const Hash id = FakeId(0x50, 5), other = FakeId(0x60, 6);
  const std::string base = "0123456789";
  // Each function puts one faulty entry under id into an otherwise proper pack, with a sound base
  // beside it where the fault lies in the delta. Index and pack trailer come from the builder, so
  // the failure has to come from reading the entry.
  struct Case {
    const char* name;
    std::function<void(PackBuilder&)> build;
  } cases[] = {
      {"delta base missing",
       [&](PackBuilder& pb) {
         // The base id is stored nowhere. The delta itself exists, so even this must not be
         // reported as "object not found".
         pb.AddRefDelta(id, FakeId(0x99, 9), DeltaHeader(1, 1) + DeltaInsert("x"));
       }},
      {"delta base size lies",
       [&](PackBuilder& pb) {
         uint64_t b = pb.Add(3, other, base);
         // The delta claims a base of 11 bytes while the real one has 10.
         pb.AddOfsDelta(id, b, DeltaHeader(11, 4) + DeltaCopy(0, 4));
       }},
      {"delta result larger than declared",
       [&](PackBuilder& pb) {
         uint64_t b = pb.Add(3, other, base);
         // Three bytes are declared but the copy yields 4; the next case declares 9 and yields the
         // same 4.
         pb.AddOfsDelta(id, b, DeltaHeader(10, 3) + DeltaCopy(0, 4));
       }},
      {"delta result smaller than declared",
       [&](PackBuilder& pb) {
         uint64_t b = pb.Add(3, other, base);
         pb.AddOfsDelta(id, b, DeltaHeader(10, 9) + DeltaCopy(0, 4));
       }},
      {"delta result beyond the object bound",
       [&](PackBuilder& pb) {
         uint64_t b = pb.Add(3, other, base);
         // Declares 1 TiB, far above the 64 MiB bound, with only 4 bytes of real output.
         pb.AddOfsDelta(id, b, DeltaHeader(10, uint64_t(1) << 40) + DeltaCopy(0, 4));
       }},
      {"delta copies outside its base",
       [&](PackBuilder& pb) {
         uint64_t b = pb.Add(3, other, base);
         // Starts inside the base but ends at 8 + 4 = 12, past its 10 bytes.
         pb.AddOfsDelta(id, b, DeltaHeader(10, 4) + DeltaCopy(8, 4));
       }},
      {"delta insert cut short",
       [&](PackBuilder& pb) {
         uint64_t b = pb.Add(3, other, base);
         // The instruction promises 4 literal bytes and only 2 follow. The literal is split
         // because "\x04ab" would be read as one long hex escape.
         pb.AddOfsDelta(id, b,
                        DeltaHeader(10, 4) + std::string("\x04"
                                                         "ab",
                                                         3));
       }},
      {"delta reserved instruction",
       [&](PackBuilder& pb) {
         uint64_t b = pb.Add(3, other, base);
         // A zero instruction byte is reserved in git's delta format; it is neither a copy nor an
         // insert.
         pb.AddOfsDelta(id, b, DeltaHeader(10, 1) + std::string(1, '\0'));
       }},
      {"offset delta pointing before the pack",
       [&](PackBuilder& pb) { pb.AddRaw(id, std::string("\x61\x7f", 2) + test::Deflate("x")); }},
      {"reference deltas in a cycle",
       [&](PackBuilder& pb) {
         // Each delta names the other as its base, so only a limit on the chain can end the read.
         pb.AddRefDelta(id, other, DeltaHeader(1, 1) + DeltaInsert("x"));
         pb.AddRefDelta(other, id, DeltaHeader(1, 1) + DeltaInsert("y"));
       }},
      {"entry type 5",
       [&](PackBuilder& pb) { pb.AddRaw(id, std::string("\x51", 1) + test::Deflate("x")); }},
      {"entry type 0",
       [&](PackBuilder& pb) { pb.AddRaw(id, std::string("\x01", 1) + test::Deflate("x")); }},
      {"entry size overflows",
       [&](PackBuilder& pb) {
         // The first byte gives 4 bits of size and each of the other ten gives 7, so the number
         // has 4 + 70 = 74 bits, all ones, too many for 64.
         pb.AddRaw(id, std::string("\xbf\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 11));
       }},
      {"entry declares more than its data", [&](PackBuilder& pb) { pb.Add(3, id, "abc", 10); }},
      {"entry declares less than its data", [&](PackBuilder& pb) { pb.Add(3, id, "abcdef", 3); }},
      {"entry data is not zlib",
       [&](PackBuilder& pb) { pb.AddRaw(id, std::string("\x33", 1) + "garbage"); }},
      {"entry header cut by the end of the pack",
       [&](PackBuilder& pb) { pb.AddRaw(id, std::string("\xb3", 1)); }},
  };
  for (const auto& c : cases) {
    PackBuilder pb;
    c.build(pb);
    // A fresh store for each case, so no cached base or remembered pack error carries over.
    Storage st(withPack(pb));
    auto obj = st.ReadObject(id);
    EXPECT_FALSE(obj.ok()) << c.name;
    if (!obj.ok()) {
      EXPECT_FALSE(obj.error().Is(ErrObjectNotFound())) << c.name << ": " << obj.error().Message();
    }
  }
}

TEST(Packs, DeltaChainsAreBounded) {
  PackBuilder pb;
  uint64_t prev = pb.Add(3, FakeId(0x01, 0), "a");
  Hash last;
  for (int i = 1; i <= 20; ++i) {
    last = FakeId(0x01, static_cast<uint8_t>(i));
    // Entry i copies the i bytes of the one before and adds one, so entry 20 is 20 links deep and
    // 21 bytes long.
    prev = pb.AddOfsDelta(last, prev, DeltaHeader(i, i + 1) + DeltaCopy(0, i) + DeltaInsert("a"));
  }
  auto fs = withPack(pb);
  // The defaults allow 1000 links, so this read shows that the chain itself is sound and the later
  // failures come from the limits.
  Options loose;
  Storage ok(fs, loose);
  auto obj = ok.ReadObject(last);
  ASSERT_TRUE(obj.ok()) << obj.error().Message();
  EXPECT_EQ(*obj->data, std::string(21, 'a'));
  Options tight;
  // One link fewer than the chain has, which tests the limit right at its edge.
  tight.maxDeltaChain = 19;
  tight.cacheBytes = 0;
  Storage short_(fs, tight);
  EXPECT_FALSE(short_.ReadObject(last).ok());
  Options cheap;
  // The results along the chain have 2 + 3 + ... + 21 = 230 bytes, more than 100, though the
  // object asked for has only 21.
  cheap.maxDeltaWork = 100;
  cheap.cacheBytes = 0;
  Storage poor(fs, cheap);
  EXPECT_FALSE(poor.ReadObject(last).ok());
}

TEST(Packs, DamagedIndexesAndPacksAreUnreadableNotAbsent) {
  SamplePack s;
  std::string idx = s.pb.Index(), pack = s.pb.Pack();
  // Writes v with its highest byte first, as index files store numbers: 0x80000005 becomes 80 00
  // 00 05.
  auto setBE32 = [](std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * (3 - i)));
  };
  // Past the 8-byte header, 256 fan-out counts of 4 bytes, four ids of 20 bytes and four checksums
  // of 4 bytes: 8 + 1024 + 80 + 16 = 1128. It holds only for the four objects of SamplePack;
  // adding one moves the table.
  const size_t offsets = 8 + 1024 + 4 * 20 + 4 * 4;  // the 32-bit offset table
  struct Case {
    const char* name;
    std::string idx, pack;
  } cases[] = {
      {"index truncated", idx.substr(0, idx.size() - 50), pack},
      {"index of version 1",
       [&] {
         std::string b = idx;
         b[7] = 1;
         return b;
       }(),
       pack},
      {"index signature wrong",
       [&] {
         std::string b = idx;
         b[0] = 'X';
         return b;
       }(),
       pack},
      {"fan-out out of order",
       [&] {
         std::string b = idx;
         // Fan-out counts may not fall from one entry to the next. This one claims 65535 objects
         // while the following ones stay at four or fewer.
         setBE32(b, 8 + 4 * 0x15, 0xffff);
         return b;
       }(),
       pack},
      {"offset beyond the pack",
       [&] {
         std::string b = idx;
         // The top bit is clear, so this is a plain offset of nearly 2 GiB into a tiny pack.
         setBE32(b, offsets, 0x7fffffff);
         return b;
       }(),
       pack},
      {"offset inside the pack header",
       [&] {
         std::string b = idx;
         // The first 12 bytes of a pack are its header, so no entry can start at 3.
         setBE32(b, offsets, 3);
         return b;
       }(),
       pack},
      {"64-bit offset index out of range",
       [&] {
         std::string b = idx;
         // The set top bit makes the rest an index into the table of 64-bit offsets. Entry 5
         // cannot exist with four objects.
         setBE32(b, offsets, 0x80000005);
         return b;
       }(),
       pack},
      {"pack count disagrees", idx, s.pb.Pack(1)},
      {"pack signature wrong", idx, "XACK" + pack.substr(4)},
      {"pack truncated to its header", idx, pack.substr(0, 12)},
  };
  for (const auto& c : cases) {
    auto fs = std::make_shared<MemFS>();
    fs->files["objects/pack/pack-1.idx"] = c.idx;
    fs->files["objects/pack/pack-1.pack"] = c.pack;
    Storage st(fs);
    auto obj = st.ReadObject(s.blob);
    ASSERT_FALSE(obj.ok()) << c.name;
    // Both index and pack exist here, so the store has to say that it could not read them, not
    // that the object is missing.
    EXPECT_FALSE(obj.error().Is(ErrObjectNotFound())) << c.name << ": " << obj.error().Message();
  }
  // A pack cut anywhere: an error or a correct answer, never a crash.
  for (size_t cut = 12; cut < pack.size(); ++cut) {
    auto fs = std::make_shared<MemFS>();
    fs->files["objects/pack/pack-1.idx"] = idx;
    fs->files["objects/pack/pack-1.pack"] = pack.substr(0, cut);
    Storage st(fs);
    for (const Hash& h : {s.blob, s.ofs, s.ref, s.commit}) {
      // The result is left unchecked on purpose: entries before the cut may still be readable, and
      // the test only asks that each read returns.
      auto obj = st.ReadObject(h);
      (void)obj;
    }
  }
}

TEST(Packs, CacheIsBoundedAndKeepsRecentEntries) {
  // Room for two objects of 40 bytes but not three: 120 would exceed 100.
  ObjectCache c(100);
  auto obj = [](size_t n) {
    return Object{ObjectType::Blob, n, std::make_shared<const std::string>(n, 'x')};
  };
  c.Put(0, 1, obj(40));
  c.Put(0, 2, obj(40));
  ASSERT_NE(c.Get(0, 1), nullptr);  // 1 is now the most recent
  c.Put(0, 3, obj(40));             // evicts 2
  EXPECT_EQ(c.Get(0, 2), nullptr);
  EXPECT_NE(c.Get(0, 1), nullptr);
  EXPECT_NE(c.Get(0, 3), nullptr);
  EXPECT_LE(c.Bytes(), 100u);
  c.Put(1, 1, obj(101));  // larger than the whole cache: not kept
  EXPECT_EQ(c.Get(1, 1), nullptr);
  // Claims 50 bytes but holds 10, as a limited read returns it. Keeping it would give later
  // readers a shortened object, so the cache must refuse it.
  Object partial{ObjectType::Blob, 50, std::make_shared<const std::string>(10, 'x')};
  c.Put(2, 1, partial);
  EXPECT_EQ(c.Get(2, 1), nullptr);

  // The store keeps delta bases, never more than its bound: a chain of forty 1 MiB versions.
  PackBuilder pb;
  const size_t mib = 1 << 20;
  uint64_t prev = pb.Add(3, FakeId(0, 1), std::string(mib, 'a'));
  for (int i = 1; i < 40; ++i) {
    // Version i is 1 MiB of 'a' and i times 'b', built from the previous one by copying all of it
    // and adding one byte. The copy of the earlier 'b's is left out for i = 1, where its length
    // would be zero, which the delta format reads as 0x10000.
    prev = pb.AddOfsDelta(FakeId(static_cast<uint8_t>(i), 1), prev,
                          DeltaHeader(mib + i - 1, mib + i) + DeltaCopy(0, 0x10000) +
                              DeltaCopy(0x10000, mib - 0x10000) +
                              (i > 1 ? DeltaCopy(mib, i - 1) : "") + DeltaInsert("b"));
  }
  Storage st(withPack(pb));
  auto last = st.ReadObject(FakeId(39, 1));
  ASSERT_TRUE(last.ok()) << last.error().Message();
  EXPECT_EQ(last->size, mib + 39);
  // Each version is slightly over 1 MiB, so seven fit under 8 MiB and eight do not. The lower
  // bound of 6 MiB shows that the cache is really filled.
  EXPECT_LE(st.Cache().Bytes(), size_t(8) << 20);
  EXPECT_GT(st.Cache().Bytes(), size_t(6) << 20);
  EXPECT_TRUE(st.ReadObject(FakeId(38, 1)).ok());  // a base still held
}

TEST(Delta, AppliesCopiesAndInserts) {
  std::string base(0x20000, 'b');
  // A marker at the first copied byte, to catch a copy that starts at the wrong place.
  base[0x10000] = 'X';
  // Copies 0x10000 bytes, the length that the format writes as size zero, and then inserts 3,
  // which gives 0x10003.
  auto out = ApplyDelta(
      base,
      DeltaHeader(base.size(), 0x10000 + 3) + DeltaCopy(0x10000, 0x10000) + DeltaInsert("end"),
      1 << 20);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(out->size(), 0x10003u);
  EXPECT_EQ((*out)[0], 'X');
  EXPECT_EQ(out->substr(0x10000), "end");
  // 0x80 says that another size byte follows, but the text ends there.
  EXPECT_FALSE(ApplyDelta("abc", "\x80", 100).ok());                      // header cut short
  // 0x91 is a copy with one offset byte and one size byte to come, and neither is there.
  EXPECT_FALSE(ApplyDelta("abc", DeltaHeader(3, 1) + "\x91", 100).ok());  // copy cut short
}

TEST(References, ParsingTables) {
  // Ids need exactly 40 hex digits, in either case and with white space around; the row with 39
  // fails. A target must pass the name rules too, so the one with ".." is refused although its
  // "ref:" form is right.
  struct {
    const char* content;
    bool ok;
    std::string target;
  } files[] = {
      {"0123456789abcdef0123456789abcdef01234567\n", true, ""},
      {"  0123456789ABCDEF0123456789abcdef01234567  ", true, ""},
      {"ref: refs/heads/main\n", true, "refs/heads/main"},
      {"ref:refs/heads/main", true, "refs/heads/main"},
      {"ref: refs/heads/../../../etc/passwd", false, ""},
      {"ref: ", false, ""},
      {"0123456789abcdef0123456789abcdef0123456", false, ""},
      {"Ref: refs/heads/main", false, ""},
      {"", false, ""},
  };
  for (const auto& f : files) {
    auto r = ParseRefFile("HEAD", f.content);
    EXPECT_EQ(r.ok(), f.ok) << f.content;
    if (r.ok()) {
      EXPECT_EQ(r->target, f.target) << f.content;
    }
  }

  // Most bad names break one rule of git's each, so a failing row points at the rule concerned.
  // The non-ASCII name is valid, as the rules forbid certain bytes rather than asking for plain
  // ASCII.
  struct {
    const char* name;
    bool ok;
  } names[] = {{"HEAD", true},
               {"refs/heads/main", true},
               {"refs/heads/feature/x", true},
               {"refs/heads/ümlaut", true},
               {"refs/heads/a..b", false},
               {"refs/heads/.hidden", false},
               {"refs/heads/x.lock", false},
               {"refs//x", false},
               {"/refs/x", false},
               {"refs/heads/x/", false},
               {"refs/heads/a b", false},
               {"refs\\heads", false},
               {"refs/heads/a@{1}", false},
               {"refs/heads/x.", false},
               {"", false},
               {"refs/heads/a\x01", false},
               {"refs/heads/a:b", false},
               {"refs/heads/a*", false}};
  for (const auto& n : names) EXPECT_EQ(ValidRefName(n.name), n.ok) << n.name;

  const std::string a(40, 'a'), b(40, 'b');
  // The "^" line belongs to the reference above it and adds no entry, hence three results. The
  // last line has no newline and must still count.
  auto packed =
      ParsePackedRefs("# pack-refs with: peeled fully-peeled sorted \n" + a + " refs/heads/main\n" +
                      a + " refs/tags/v1\n^" + b + "\n" + b + " refs/remotes/origin/x");
  ASSERT_TRUE(packed.ok()) << packed.error().Message();
  ASSERT_EQ(packed->size(), 3u);
  EXPECT_EQ((*packed)[1].name, "refs/tags/v1");
  ASSERT_TRUE((*packed)[1].peeled.has_value());
  EXPECT_EQ((*packed)[1].peeled->Hex(), b);
  EXPECT_FALSE((*packed)[0].peeled.has_value());
  EXPECT_EQ((*packed)[2].hash.Hex(), b);
  // In order: a peeled line with no reference before it, a second peeled line, two spaces, an
  // empty line, no id at all, an id of 39 digits, a name outside refs/, and a name with "..".
  for (const std::string& bad : std::vector<std::string>{
           "^" + a + "\n", a + " refs/heads/x\n^" + b + "\n^" + b + "\n", a + "  refs/heads/x\n",
           a + " refs/heads/x\n\n", "garbage\n", a.substr(1) + " refs/heads/x\n", a + " HEAD\n",
           a + " refs/heads/../x\n"}) {
    EXPECT_FALSE(ParsePackedRefs(bad).ok()) << bad;
  }
}

TEST(References, LooseFirstThenPackedAndListingOrder) {
  auto fs = std::make_shared<MemFS>();
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
  fs->files["HEAD"] = "ref: refs/heads/main\n";
  fs->files["refs/heads/main"] = a + "\n";
  fs->files["refs/heads/zeta/deep"] = c + "\n";
  // What a writer leaves while it is updating main. The name rules refuse ".lock", so the listing
  // must pass it over without reading it as a reference.
  fs->files["refs/heads/main.lock"] = "half-written";
  fs->files["refs/remotes/origin/HEAD"] = "ref: refs/remotes/origin/main\n";
  // The packed entry for main is out of date against the loose file, while origin/main exists only
  // here.
  fs->files["packed-refs"] = b + " refs/heads/main\n" + b + " refs/remotes/origin/main\n";
  Storage st(fs);
  auto main = st.Reference("refs/heads/main");
  ASSERT_TRUE(main.ok());
  EXPECT_EQ(main->hash.Hex(), a);  // the loose file wins
  auto origin = st.Reference("refs/remotes/origin/main");
  ASSERT_TRUE(origin.ok());
  EXPECT_EQ(origin->hash.Hex(), b);
  EXPECT_TRUE(st.Reference("refs/heads/zeta").error().Is(ErrReferenceNotFound()));  // a folder
  EXPECT_TRUE(st.Reference("refs/heads/none").error().Is(ErrReferenceNotFound()));
  // Fails on the name itself, before a path could lead out of refs/.
  EXPECT_FALSE(st.Reference("refs/heads/../../config").ok());

  auto all = st.References();
  ASSERT_TRUE(all.ok()) << all.error().Message();
  std::vector<std::string> names;
  for (const auto& r : *all) names.push_back(r.name);
  // The packed main is missing because its loose file replaces it, and the purely packed
  // origin/main comes last, after the loose ones.
  EXPECT_EQ(names,
            (std::vector<std::string>{"HEAD", "refs/heads/main", "refs/heads/zeta/deep",
                                      "refs/remotes/origin/HEAD", "refs/remotes/origin/main"}));
  EXPECT_EQ((*all)[0].target, "refs/heads/main");

  // Files that hold no reference are passed over, as git does; the rest still count.
  fs->files["refs/heads/broken"] = "not an id\n";
  fs->files["refs/heads/empty"] = "";
  Storage broken(fs);
  auto rest = broken.References();
  ASSERT_TRUE(rest.ok()) << rest.error().Message();
  // The two bad files add nothing and hide nothing, so the count stays at five.
  EXPECT_EQ(rest->size(), names.size());

  auto longHead = std::make_shared<MemFS>();
  // 5020 bytes, above the 4096 allowed for a reference file. The content would parse once trimmed,
  // so only the size can make it fail.
  longHead->files["HEAD"] = "ref: refs/heads/main" + std::string(5000, ' ');
  Storage st2(longHead);
  EXPECT_FALSE(st2.Reference("HEAD").ok());
  // The listing fails as a whole, because an unreadable HEAD is not skipped.
  EXPECT_FALSE(st2.References().ok());
}

}  // namespace
}  // namespace orvane::git
