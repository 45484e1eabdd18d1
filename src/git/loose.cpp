#include <fmt/format.h>

#include <cstring>

#include "git/object.h"

namespace orvane::git {

std::string_view TypeName(ObjectType t) {
  switch (t) {
    case ObjectType::Commit: return "commit";
    case ObjectType::Tree: return "tree";
    case ObjectType::Blob: return "blob";
    case ObjectType::Tag: return "tag";
    case ObjectType::OfsDelta: return "ofs-delta";
    case ObjectType::RefDelta: return "ref-delta";
    default: return "invalid";
  }
}

base::Result<Object> DecodeLoose(Input& in, Inflater& z, size_t limit, uint64_t maxSize) {
  if (auto err = z.Reset(&in)) return err;
  // "commit 18446744073709551615\0" is the longest header a valid object can have.
  char head[32];
  auto got = z.Read(head, sizeof head);
  if (!got.ok()) return base::Wrap("loose object", got.error());
  const char* nul = static_cast<const char*>(std::memchr(head, 0, *got));
  if (!nul) return base::Error("loose object: bad header");
  std::string_view h(head, static_cast<size_t>(nul - head));
  size_t sp = h.find(' ');
  if (sp == std::string_view::npos) return base::Error("loose object: bad header");
  std::string_view name = h.substr(0, sp), digits = h.substr(sp + 1);
  Object obj;
  if (name == "commit") obj.type = ObjectType::Commit;
  else if (name == "tree") obj.type = ObjectType::Tree;
  else if (name == "blob") obj.type = ObjectType::Blob;
  else if (name == "tag") obj.type = ObjectType::Tag;
  else return base::Error("loose object: unknown type");
  if (digits.empty() || digits.size() > 20) return base::Error("loose object: bad size");
  uint64_t size = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return base::Error("loose object: bad size");
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (size > (UINT64_MAX - d) / 10) return base::Error("loose object: bad size");
    size = size * 10 + d;
  }
  if (size > maxSize) return base::Error(fmt::format("loose object: {} bytes is too large", size));
  obj.size = size;
  size_t want = size < limit ? static_cast<size_t>(size) : limit;
  auto content = std::make_shared<std::string>(want, '\0');
  // The bytes that came with the header are the start of the content.
  size_t early = *got - (h.size() + 1);
  if (early > size) return base::Error("loose object: more data than its size");
  size_t take = early < want ? early : want;
  std::memcpy(content->data(), nul + 1, take);
  if (take < want) {
    auto n = z.Read(content->data() + take, want - take);
    if (!n.ok()) return base::Wrap("loose object", n.error());
    if (*n != want - take) return base::Error("loose object: data shorter than its size");
  }
  if (want == size) {
    if (early > size) return base::Error("loose object: more data than its size");
    if (auto err = z.Finish()) return base::Wrap("loose object", err);
  }
  obj.data = std::move(content);
  return obj;
}

}  // namespace orvane::git
