#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "git/object.h"

namespace orvane::git {

std::string_view TypeName(ObjectType t) {
  switch (t) {
    case ObjectType::Commit:
      return "commit";
    case ObjectType::Tree:
      return "tree";
    case ObjectType::Blob:
      return "blob";
    case ObjectType::Tag:
      return "tag";
    case ObjectType::OfsDelta:
      return "ofs-delta";
    case ObjectType::RefDelta:
      return "ref-delta";
    default:
      return "invalid";
  }
}

size_t HeaderEnd(std::string_view b, size_t from) {
  for (size_t nl = b.find('\n', from); nl != std::string_view::npos; nl = b.find('\n', nl + 1)) {
    if (nl + 1 < b.size() && b[nl + 1] == '\n') return nl + 2;
    if (nl + 2 < b.size() && b[nl + 1] == '\r' && b[nl + 2] == '\n') return nl + 3;
  }
  return std::string_view::npos;
}

namespace {
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
}  // namespace

size_t HeaderPartEnd(std::string_view b, size_t nl, HeaderPart part) {
  size_t start = nl == 0 ? std::string_view::npos : b.rfind('\n', nl - 1);
  return HeaderPartEnd(b, start == std::string_view::npos ? 0 : start + 1, nl, part);
}

size_t HeaderPartEnd(std::string_view b, size_t start, size_t nl, HeaderPart part) {
  std::string_view line = b.substr(start, nl - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  switch (part) {
    case HeaderPart::Whole:
      // As HeaderEnd: an empty line counts only after a line feed.
      return line.empty() && start > 0 ? nl + 1 : std::string_view::npos;
    case HeaderPart::Parents:
      // The first line is the tree's; the parents are the run of lines right after it.
      if (line.empty()) return start;
      if (start == 0 || startsWith(line, "parent ")) return std::string_view::npos;
      return start;
    case HeaderPart::Committer:
      if (line.empty()) return start;
      return startsWith(line, "committer ") ? nl + 1 : std::string_view::npos;
  }
  return std::string_view::npos;
}

size_t HeaderPartEnd(std::string_view b, HeaderPart part) {
  size_t from = 0;
  for (size_t nl = b.find('\n'); nl != std::string_view::npos; nl = b.find('\n', nl + 1)) {
    size_t end = HeaderPartEnd(b, from, nl, part);
    if (end != std::string_view::npos) return end;
    from = nl + 1;
  }
  return std::string_view::npos;
}

PrefixStop HeaderStop(HeaderPart part) {
  switch (part) {
    case HeaderPart::Parents:
      // A line that is no parent's shows it in its first bytes: rather than decode it to its
      // line feed, the stop asks again as soon as they are there.
      return [](std::string_view b, size_t from, size_t at) {
        constexpr std::string_view kParent = "parent ";
        constexpr size_t kOn = std::string_view::npos;
        // Whether the line at `start`, of which out holds enough, is a parent's.
        auto next = [&](size_t start) {
          return b.substr(start, kParent.size()) == kParent ? kOn : start;
        };
        if (b[at] != '\n') return next(from);
        size_t end = HeaderPartEnd(b, from, at, HeaderPart::Parents);
        if (end != kOn) return end;
        // A copy may have written the next line's start already.
        const size_t want = at + 1 + kParent.size();
        return b.size() >= want ? next(at + 1) : want;
      };
    case HeaderPart::Committer:
      return [](std::string_view b, size_t from, size_t nl) {
        return HeaderPartEnd(b, from, nl, HeaderPart::Committer);
      };
    case HeaderPart::Whole:
      break;
  }
  return [](std::string_view b, size_t from, size_t nl) {
    return HeaderPartEnd(b, from, nl, HeaderPart::Whole);
  };
}

base::Error InflateHeader(Inflater& z, uint64_t size, std::string& out, HeaderPart part) {
  // Commit headers are a few hundred bytes; signed ones a few thousand.
  constexpr size_t kStep = 1024;
  // zlib decodes at its fast pace only while 258 bytes of room remain past what it writes: the
  // room past the step lets it, and shows a stream that holds more than its size.
  constexpr size_t kSlack = 320;
  // The lines of the bytes already held are looked at with the first step's.
  size_t from = 0;
  uint64_t left = size;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kStep, left));
    size_t at = out.size();
    out.resize(at + want + kSlack);
    auto n = z.Read(out.data() + at, want + kSlack);
    if (!n.ok()) return n.error();
    out.resize(at + *n);
    if (*n > left) return base::Error("object longer than its size");
    if (*n < want) return base::Error("object shorter than its size");
    left -= *n;
    for (size_t nl = out.find('\n', from); nl != std::string::npos; nl = out.find('\n', nl + 1)) {
      size_t end = HeaderPartEnd(out, nl, part);
      if (end != std::string::npos) {
        out.resize(end);
        return {};
      }
    }
    from = out.size();
  }
  return {};
}

namespace {
// The "<type> <size>\0" that starts a loose object, and the content bytes inflated with it.
struct looseHead {
  ObjectType type = ObjectType::Invalid;
  uint64_t size = 0;
  std::string_view early;  // points into the caller's buffer
};

// The header at the start of the inflated bytes b; `early` is what follows it.
base::Result<looseHead> parseLooseHead(std::string_view b, uint64_t maxSize) {
  const char* nul = static_cast<const char*>(std::memchr(b.data(), 0, b.size()));
  if (!nul) return base::Error("loose object: bad header");
  std::string_view h = b.substr(0, static_cast<size_t>(nul - b.data()));
  size_t sp = h.find(' ');
  if (sp == std::string_view::npos) return base::Error("loose object: bad header");
  std::string_view name = h.substr(0, sp), digits = h.substr(sp + 1);
  looseHead out;
  if (name == "commit")
    out.type = ObjectType::Commit;
  else if (name == "tree")
    out.type = ObjectType::Tree;
  else if (name == "blob")
    out.type = ObjectType::Blob;
  else if (name == "tag")
    out.type = ObjectType::Tag;
  else
    return base::Error("loose object: unknown type");
  if (digits.empty() || digits.size() > 20) return base::Error("loose object: bad size");
  uint64_t size = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return base::Error("loose object: bad size");
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (size > (UINT64_MAX - d) / 10) return base::Error("loose object: bad size");
    size = size * 10 + d;
  }
  if (size > maxSize) return base::Error(fmt::format("loose object: {} bytes is too large", size));
  out.size = size;
  // The bytes that came with the header are the start of the content.
  out.early = b.substr(h.size() + 1);
  if (out.early.size() > size) return base::Error("loose object: more data than its size");
  return out;
}

base::Result<looseHead> readLooseHead(Inflater& z, char (&head)[32], uint64_t maxSize) {
  // "commit 18446744073709551615\0" is the longest header a valid object can have.
  auto got = z.Read(head, sizeof head);
  if (!got.ok()) return base::Wrap("loose object", got.error());
  return parseLooseHead(std::string_view(head, *got), maxSize);
}
}  // namespace

base::Result<Object> DecodeLoose(Input& in, Inflater& z, size_t limit, uint64_t maxSize) {
  if (auto err = z.Reset(&in)) return err;
  char head[32];
  auto h = readLooseHead(z, head, maxSize);
  if (!h.ok()) return h.error();
  Object obj;
  obj.type = h->type;
  obj.size = h->size;
  const uint64_t size = h->size;
  size_t want = size < limit ? static_cast<size_t>(size) : limit;
  auto content = std::make_shared<std::string>(want, '\0');
  size_t take = h->early.size() < want ? h->early.size() : want;
  std::memcpy(content->data(), h->early.data(), take);
  if (take < want) {
    auto n = z.Read(content->data() + take, want - take);
    if (!n.ok()) return base::Wrap("loose object", n.error());
    if (*n != want - take) return base::Error("loose object: data shorter than its size");
  }
  if (want == size) {
    if (auto err = z.Finish()) return base::Wrap("loose object", err);
  }
  obj.data = std::move(content);
  return obj;
}

base::Result<ObjectType> DecodeLooseHeader(Input& in, Inflater& z, uint64_t maxSize,
                                           std::string& out, HeaderPart part) {
  if (auto err = z.Reset(&in, false)) return err;
  char head[32];
  auto h = readLooseHead(z, head, maxSize);
  if (!h.ok()) return h.error();
  out.assign(h->early);
  size_t end = HeaderPartEnd(out, part);
  if (end != std::string::npos) {
    out.resize(end);
    return h->type;
  }
  if (auto err = InflateHeader(z, h->size - out.size(), out, part))
    return base::Wrap("loose object", err);
  return h->type;
}

std::optional<ObjectType> DecodeLooseHeaderPrefix(std::string_view in, uint64_t maxSize,
                                                  std::string& out, HeaderPart part) {
  // "<type> <size>\0" comes first: it is part of the first line, which no stop ends at.
  constexpr size_t kCap = 32 + 4096;
  char buf[kCap];
  PrefixRead r = InflatePrefix(in, buf, kCap, HeaderStop(part));
  if (r.status == PrefixRead::Starved || r.status == PrefixRead::Corrupt) return std::nullopt;
  std::string_view got(buf, r.produced);
  auto h = parseLooseHead(got.substr(0, 32), maxSize);
  if (!h.ok()) return std::nullopt;
  std::string_view content = got.substr(static_cast<size_t>(h->early.data() - got.data()));
  // Whatever does not add up is for the streaming read to report.
  if (content.size() > h->size) return std::nullopt;
  bool complete = r.status == PrefixRead::Stopped || content.size() == h->size;
  if (!complete) return std::nullopt;
  content = content.substr(0, HeaderPartEnd(content, part));
  out.assign(content);
  return h->type;
}

}  // namespace orvane::git
