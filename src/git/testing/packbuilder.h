// Builds loose objects, packs and pack indexes byte by byte, so tests can make them lie.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "git/hash.h"

namespace orvane::git::test {

std::string Deflate(std::string_view data);
// A loose object file: "<type> <size>\0<content>" compressed.
std::string LooseObject(std::string_view type, std::string_view content);
// An id made of one repeated byte, with the first byte given (fan-out tests).
Hash FakeId(uint8_t first, uint8_t fill);

// Delta instructions.
std::string DeltaHeader(uint64_t baseSize, uint64_t resultSize);
std::string DeltaCopy(uint64_t off, uint64_t n);
std::string DeltaInsert(std::string_view bytes);

class PackBuilder {
 public:
  PackBuilder();
  // Entries return their offset. `declared` overrides the size written in the header.
  uint64_t Add(int type, const Hash& id, std::string_view data, int64_t declared = -1);
  uint64_t AddOfsDelta(const Hash& id, uint64_t baseOffset, std::string_view delta);
  uint64_t AddRefDelta(const Hash& id, const Hash& base, std::string_view delta);
  // Raw bytes as an entry (for broken headers), indexed under id.
  uint64_t AddRaw(const Hash& id, std::string_view bytes);

  std::string Pack(int countAdjust = 0) const;
  // Version 2 index; large offsets go to the 64-bit table when forceLarge is set.
  std::string Index(bool forceLarge = false) const;

  struct Entry {
    Hash id;
    uint64_t off;
  };
  std::vector<Entry> entries;

 private:
  std::string body_;
};

}  // namespace orvane::git::test
