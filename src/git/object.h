// Objects as the store hands them out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/inflate.h"

namespace orvane::git {

// The numbers are those of the pack format.
enum class ObjectType : uint8_t {
  Invalid = 0,
  Commit = 1,
  Tree = 2,
  Blob = 3,
  Tag = 4,
  OfsDelta = 6,
  RefDelta = 7
};

std::string_view TypeName(ObjectType t);

struct Object {
  ObjectType type = ObjectType::Invalid;
  uint64_t size = 0;  // the whole content's size
  // The content, inflated and with deltas applied; only its first bytes when the read was
  // given a smaller limit than the size.
  std::shared_ptr<const std::string> data;

  bool Complete() const { return data && data->size() == size; }
};

// Decodes a loose object ("<type> <size>\0<content>", zlib-compressed) from in. Objects
// declaring more than maxSize bytes are refused before anything is allocated. Only the first
// `limit` bytes of the content are inflated; a complete read also checks that the stream
// holds exactly the declared size.
base::Result<Object> DecodeLoose(Input& in, Inflater& z, size_t limit, uint64_t maxSize);

// Where the header of a commit or tag ends: just past its first empty line ("\n\n", or
// "\n\r\n"), searching from `from`; npos when the bytes hold none yet.
size_t HeaderEnd(std::string_view bytes, size_t from = 0);

// How much of a commit's header a read needs. A walk that needs no dates stops after the
// parent lines, which git takes only where they follow the tree line directly; one that
// orders by date stops after the committer line.
enum class HeaderPart : uint8_t { Whole, Parents, Committer };

// The length of bytes that holds `part`, decided by the line that ends in the line feed at
// `nl` (every earlier line was seen); npos to read on.
size_t HeaderPartEnd(std::string_view bytes, size_t nl, HeaderPart part);
// The same where the line that ends at `nl` is known to begin at `from`.
size_t HeaderPartEnd(std::string_view bytes, size_t from, size_t nl, HeaderPart part);
// The same, looking at every line of bytes from the start; npos when they do not hold it.
size_t HeaderPartEnd(std::string_view bytes, HeaderPart part);

// Inflates the stream z reads (already reset) into out, appending, until out holds the part of
// an object's header asked for or `size` bytes in all, and cuts out there. Inflation stops
// there: the rest of the object is never decompressed.
base::Error InflateHeader(Inflater& z, uint64_t size, std::string& out,
                          HeaderPart part = HeaderPart::Whole);

// The header of a loose object (see InflateHeader) into out; the object's type.
base::Result<ObjectType> DecodeLooseHeader(Input& in, Inflater& z, uint64_t maxSize,
                                           std::string& out, HeaderPart part = HeaderPart::Whole);
// The same from the first compressed bytes of a loose object,
// decoded straight from them; nullopt when they do not hold it whole or do not add up, for
// DecodeLooseHeader to read the file as a stream and tell what is wrong.
std::optional<ObjectType> DecodeLooseHeaderPrefix(std::string_view in, uint64_t maxSize,
                                                  std::string& out,
                                                  HeaderPart part = HeaderPart::Whole);
// A prefix read's stop for each part (see InflatePrefix).
PrefixStop HeaderStop(HeaderPart part);

}  // namespace orvane::git
