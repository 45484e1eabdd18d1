#include "git/packidx.h"

#include <gtest/gtest.h>

#include <map>

#include "git/testing/packbuilder.h"

namespace orvane::git {
namespace {

// Index bytes read through ReadAt alone, as a file is before it is taken into memory.
class CopyingSource : public ByteSource {
 public:
  explicit CopyingSource(std::string data) : mem_(std::move(data)) {}
  uint64_t Size() const override { return mem_.Size(); }
  base::Error ReadAt(void* dst, size_t n, uint64_t off) override {
    return mem_.ReadAt(dst, n, off);
  }

 private:
  MemorySource mem_;
};

TEST(PackIndex, EveryIdIsFoundAndItsNeighboursAreNot) {
  // Uniform ids (a few dozen in each first byte's bucket), a bucket of hundreds whose ids crowd
  // into its two ends, where the estimate from the id's next bytes is far off, and a run of ids
  // with a long common start.
  uint64_t x = 99;
  auto next = [&] {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return x >> 24;
  };
  test::PackBuilder pb;
  std::map<Hash, uint64_t> want;
  auto add = [&](Hash h) {
    if (want.count(h)) return;
    want[h] = pb.Add(3, h, "x");
  };
  for (int i = 0; i < 6000; ++i) {
    Hash h;
    for (auto& b : h.b) b = static_cast<uint8_t>(next());
    add(h);
  }
  for (int i = 0; i < 300; ++i) {
    Hash h;
    for (auto& b : h.b) b = static_cast<uint8_t>(next());
    h.b[0] = 0x42;
    h.b[1] = i < 150 ? 0x00 : 0xff;
    h.b[2] = static_cast<uint8_t>(i % 3);
    add(h);
  }
  // Ids alike in their first twelve bytes, told apart only by the rest.
  for (int i = 0; i < 200; ++i) {
    Hash h;
    for (auto& b : h.b) b = static_cast<uint8_t>(next());
    for (int k = 0; k < 12; ++k) h.b[k] = static_cast<uint8_t>(0x90 + k);
    add(h);
  }
  std::string pack = pb.Pack(), idx = pb.Index();
  for (bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory);
    std::unique_ptr<ByteSource> src;
    if (inMemory)
      src = std::make_unique<MemorySource>(idx);
    else
      src = std::make_unique<CopyingSource>(idx);
    auto x = PackIndex::Parse(std::move(src), pack.size());
    ASSERT_TRUE(x.ok()) << x.error().Message();
    ASSERT_EQ(x->Count(), want.size());
    for (const auto& [id, off] : want) {
      auto got = x->Find(id);
      ASSERT_TRUE(got.ok()) << got.error().Message();
      ASSERT_TRUE(got->has_value()) << id.Hex();
      EXPECT_EQ(**got, off) << id.Hex();
      for (int d : {-1, 1}) {
        Hash near = id;
        near.b[19] = static_cast<uint8_t>(near.b[19] + d);
        if (want.count(near)) continue;
        auto none = x->Find(near);
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none->has_value()) << near.Hex();
      }
    }
    for (uint8_t first : {0x00, 0x42, 0xff}) {
      for (uint8_t fill : {0x00, 0x80, 0xff}) {
        Hash h = test::FakeId(first, fill);
        if (want.count(h)) continue;
        auto none = x->Find(h);
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none->has_value()) << h.Hex();
      }
    }
  }
}

}  // namespace
}  // namespace orvane::git
