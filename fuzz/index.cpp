// The git index, read whole from memory and through the read buffer in pieces of a size the
// input picks: both ways must agree. The first byte picks the piece size and whether the
// trailing checksum is recomputed, so that damage past the header is reached too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/crypto.h"
#include "git/index.h"
#include "scratch.h"

namespace {

using namespace orvane::git;
using orvane::fuzz::broken;

bool same(const Index& a, const Index& b) {
  if (a.Version != b.Version || a.Entries.size() != b.Entries.size() ||
      a.Link.has_value() != b.Link.has_value() || !(a.Checksum == b.Checksum))
    return false;
  for (size_t i = 0; i < a.Entries.size(); ++i) {
    const IndexEntry &x = a.Entries[i], &y = b.Entries[i];
    if (x.Path != y.Path || x.Mode != y.Mode || x.Stage != y.Stage || !(x.ID == y.ID) ||
        x.Size != y.Size || x.SkipWorktree != y.SkipWorktree || x.IntentToAdd != y.IntentToAdd)
      return false;
  }
  if (a.Link && (a.Link->Deleted != b.Link->Deleted || a.Link->Replaced != b.Link->Replaced))
    return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((mode & 0x80) && bytes.size() >= 20) {
    auto sum = orvane::base::SHA1(std::string_view(bytes).substr(0, bytes.size() - 20));
    std::memcpy(bytes.data() + bytes.size() - 20, sum.data(), 20);
  }
  const uint32_t maxEntries = (mode & 0x40) ? 4 : 0;
  auto whole = DecodeIndex(bytes, maxEntries);

  const size_t piece = (mode & 0x3F) + 1;
  size_t at = 0;
  ReadFn read = [&](char* buf, size_t n) -> orvane::base::Result<size_t> {
    size_t k = std::min({n, piece, bytes.size() - at});
    std::memcpy(buf, bytes.data() + at, k);
    at += k;
    return k;
  };
  auto streamed = DecodeIndex(read, maxEntries);
  if (whole.ok() != streamed.ok()) broken("memory and stream disagree on success");
  if (!whole) return 0;
  if (!same(*whole, *streamed)) broken("memory and stream read different indexes");
  if (maxEntries && whole->Entries.size() > maxEntries) broken("entry bound not held");
  for (const auto& e : whole->Entries) {
    if (e.Stage < 0 || e.Stage > 3) broken("stage out of range");
    if (e.Path.find('\0') != std::string::npos) broken("NUL in a path");
  }

  // A split index over an empty shared one, and over itself: never out of bounds, and a
  // merged index is never split again.
  if (whole->Link) {
    for (const Index* shared :
         {static_cast<const Index*>(nullptr), static_cast<const Index*>(&*whole)}) {
      Index s;
      if (shared) {
        // As a shared index decodes: not split, every entry named.
        s.Version = shared->Version;
        for (const auto& e : shared->Entries) {
          if (!e.Path.empty()) s.Entries.push_back(e);
        }
      }
      auto merged = MergeSplitIndex(*whole, s);
      if (merged && merged->Link) broken("a merged index is still split");
      if (merged) {
        for (const auto& e : merged->Entries) {
          if (e.Path.empty()) broken("a merged entry without a name");
        }
      }
    }
  }
  return 0;
}
