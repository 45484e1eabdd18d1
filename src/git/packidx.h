// Pack index files, versions 1 and 2.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/fs.h"
#include "git/hash.h"

namespace orvane::git {

// Random access to the bytes of an index file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Exactly n bytes at off (the caller keeps off + n within Size()).
  virtual base::Error ReadAt(void* dst, size_t n, uint64_t off) = 0;
  // All Size() bytes when they are held in memory, else nullptr: look-ups then need no copies.
  virtual const unsigned char* Data() const { return nullptr; }
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string data) : data_(std::move(data)) {}
  uint64_t Size() const override { return data_.size(); }
  base::Error ReadAt(void* dst, size_t n, uint64_t off) override;
  const unsigned char* Data() const override {
    return reinterpret_cast<const unsigned char*>(data_.data());
  }

 private:
  std::string data_;
};

class FileSource : public ByteSource {
 public:
  FileSource(std::unique_ptr<File> f, uint64_t size) : f_(std::move(f)), size_(size) {}
  ~FileSource() override;
  uint64_t Size() const override { return size_; }
  base::Error ReadAt(void* dst, size_t n, uint64_t off) override;

 private:
  std::unique_ptr<File> f_;
  uint64_t size_;
};

// An index file taken into memory in one read when it is first used, if the shared memory
// budget allows; read in place otherwise. A walk looks up every commit, and one large read
// costs far less than thousands of small ones.
class PromotingSource : public ByteSource {
 public:
  PromotingSource(std::unique_ptr<File> f, uint64_t size, size_t* budget)
      : f_(std::move(f)), size_(size), budget_(budget) {}
  ~PromotingSource() override;
  uint64_t Size() const override { return size_; }
  base::Error ReadAt(void* dst, size_t n, uint64_t off) override;
  const unsigned char* Data() const override {
    return inMemory_ ? reinterpret_cast<const unsigned char*>(mem_.data()) : nullptr;
  }

 private:
  std::unique_ptr<File> f_;
  uint64_t size_;
  size_t* budget_;  // bytes that may still be taken into memory
  std::string mem_;
  bool inMemory_ = false;
  bool tried_ = false;
};

class PackIndex {
 public:
  // Checks the header, the fan-out table and that the file is large enough for the object
  // count it declares. packSize is the size of the matching pack file: every offset handed
  // out lies inside it.
  static base::Result<PackIndex> Parse(std::unique_ptr<ByteSource> src, uint64_t packSize);

  uint32_t Count() const { return count_; }
  // The pack offset of the object, std::nullopt when the index does not hold it; an error
  // when the index is damaged at that entry.
  base::Result<std::optional<uint64_t>> Find(const Hash& id);
  // The id of the i-th object (sorted order).
  base::Result<Hash> IdAt(uint32_t i);
  // The offset of the i-th object.
  base::Result<uint64_t> OffsetAt(uint32_t i);

 private:
  std::shared_ptr<ByteSource> src_;
  std::array<uint32_t, 256> fanout_{};
  uint32_t count_ = 0;
  uint64_t packSize_ = 0;
  uint64_t large_ = 0;  // entries in the 64-bit offset table
  bool v1_ = false;

  uint64_t idAt(uint32_t i) const;  // where the i-th id lies in the file
};

}  // namespace orvane::git
