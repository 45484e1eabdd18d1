#include "repos/commit.h"

#include <charconv>

#include "base/text.h"

namespace orvane::repos {

const base::Error& errNotACommit() {
  static const base::Error e("not a commit");
  return e;
}

base::Result<const commit*> commits::get(const Hash& id) {
  if (auto it = cache_.find(id); it != cache_.end()) return &it->second;
  auto obj = st_->ReadObject(id, kCommitReadLimit);
  if (!obj.ok()) return obj.error();
  if (obj->type != git::ObjectType::Commit) return errNotACommit();
  commit c = parseCommit(*obj->data);
  if (shallow_ && shallow_->count(id)) c.parents.clear();
  auto [it, added] = cache_.emplace(id, std::move(c));
  return &it->second;
}

base::Result<int64_t> commits::links(const Hash& id, std::vector<Hash>& parents, bool timed) {
  if (!cache_.empty()) {
    if (auto it = cache_.find(id); it != cache_.end()) {
      parents.insert(parents.end(), it->second.parents.begin(), it->second.parents.end());
      return it->second.committed;
    }
  }
  auto type =
      st_->ReadHeader(id, buf_, timed ? git::HeaderPart::Committer : git::HeaderPart::Parents);
  if (!type.ok()) return type.error();
  if (*type != git::ObjectType::Commit) return errNotACommit();
  size_t before = parents.size();
  int64_t at = parseLinks(buf_, parents);
  if (shallow_ && shallow_->count(id)) parents.resize(before);
  return at;
}

git::CommitGraph* commits::graph() {
  if (graphOff_ || shallow_) return nullptr;
  return st_->Graph();
}

namespace {
// The header lines of a commit, up to the empty line that ends them; a CR before the LF is not
// part of a line.
class headerLines {
 public:
  explicit headerLines(std::string_view b) : b_(b) {}
  // The next line into line; false at the empty line or at the end of the text.
  bool next(std::string_view& line) {
    if (body_ || pos_ >= b_.size()) return false;
    size_t nl = b_.find('\n', pos_);
    size_t end = nl == std::string_view::npos ? b_.size() : nl;
    line = b_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    pos_ = nl == std::string_view::npos ? b_.size() : nl + 1;
    // An empty line always ends in an LF, so the message starts at pos_.
    if (line.empty()) body_ = true;
    return !body_;
  }
  // Whether next stopped at the empty line (rather than at the end of the text).
  bool atBody() const { return body_; }
  // The text after the empty line.
  std::string_view body() const { return b_.substr(pos_); }

 private:
  std::string_view b_;
  size_t pos_ = 0;
  bool body_ = false;
};
}  // namespace

commit parseCommit(std::string_view b) {
  commit c;
  headerLines lines(b);
  std::string_view line;
  // As git reads a commit: its parents are the run of parent lines right after the first
  // (tree) line, its time that of the first committer line.
  bool first = true, parentRun = true, timed = false;
  while (lines.next(line)) {
    size_t sp = line.find(' ');
    std::string_view key = line.substr(0, sp);
    std::string_view value =
        sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    const bool parent = key == "parent" && !first && parentRun;
    if (!first && !parent) parentRun = false;
    first = false;
    if (key == "author") {
      c.authorName = parseSignature(value).first;
    } else if (parent) {
      if (auto h = parseHash(value)) c.parents.push_back(*h);
    } else if (key == "committer" && !timed) {
      c.committed = parseSignature(value).second;
      timed = true;
    }
  }
  if (lines.atBody()) c.message = std::string(lines.body());
  return c;
}

namespace {
// The time of a signature whose last "<" and ">" are at lt and gt.
int64_t signatureTime(std::string_view text, size_t gt) {
  std::string_view rest = text.substr(gt + 1);
  // The first field of the text after ">", split at runs of white space.
  size_t i = 0;
  while (i < rest.size()) {
    auto [r, w] = base::DecodeRune(rest, i);
    if (!base::IsSpace(r)) break;
    i += w;
  }
  size_t j = i;
  while (j < rest.size()) {
    auto [r, w] = base::DecodeRune(rest, j);
    if (base::IsSpace(r)) break;
    j += w;
  }
  std::string_view digits = rest.substr(i, j - i);
  if (digits.empty()) return kZeroTime;
  bool neg = false;
  if (digits.front() == '+' || digits.front() == '-') {
    neg = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return kZeroTime;
  // Magnitude up to 2^63, so that the most negative number also reads.
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
  if (ec != std::errc() || p != digits.data() + digits.size()) return kZeroTime;
  if (!neg && mag > static_cast<uint64_t>(INT64_MAX)) return kZeroTime;
  if (neg && mag > static_cast<uint64_t>(INT64_MAX) + 1) return kZeroTime;
  return neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

// The committer time alone.
int64_t committerTime(std::string_view text) {
  size_t lt = text.rfind('<'), gt = text.rfind('>');
  if (lt == std::string_view::npos || gt == std::string_view::npos || gt < lt) return kZeroTime;
  return signatureTime(text, gt);
}
}  // namespace

std::pair<std::string, int64_t> parseSignature(std::string_view text) {
  size_t lt = text.rfind('<'), gt = text.rfind('>');
  if (lt == std::string_view::npos || gt == std::string_view::npos || gt < lt) {
    return {std::string(base::TrimSpace(text)), kZeroTime};
  }
  return {std::string(base::TrimSpace(text.substr(0, lt))), signatureTime(text, gt)};
}

int64_t parseLinks(std::string_view b, std::vector<Hash>& parents) {
  headerLines lines(b);
  std::string_view line;
  if (!lines.next(line)) return kZeroTime;  // the tree line
  bool parentRun = true;
  while (lines.next(line)) {
    if (parentRun && line.substr(0, 7) == "parent ") {
      if (auto h = parseHash(line.substr(7))) parents.push_back(*h);
      continue;
    }
    parentRun = false;
    if (line.substr(0, 10) == "committer ") return committerTime(line.substr(10));
  }
  return kZeroTime;
}

commit parseCommitHeader(std::string_view b) {
  commit c;
  c.committed = parseLinks(b, c.parents);
  return c;
}

std::optional<Hash> parseHash(std::string_view text) {
  if (text.size() == 40) return git::ParseHex(text);  // forty digits leave nothing to trim
  return git::ParseHex(base::TrimSpace(text));
}

namespace {
// Replaces every run of bytes that is not valid UTF-8 by one U+FFFD.
std::string validUTF8(std::string_view s) { return base::ValidUTF8(s); }

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}
}  // namespace

std::string firstLine(std::string_view message) {
  std::string s = validUTF8(message);
  std::string_view v = s;
  while (!v.empty() && (v.front() == '\r' || v.front() == '\n')) v.remove_prefix(1);
  if (size_t nl = v.find('\n'); nl != std::string_view::npos) v = v.substr(0, nl);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
    v.remove_suffix(1);
  if (runeCount(v) > 200) {
    size_t n = 0, i = 0;
    for (; i < v.size(); ++i) {
      if ((static_cast<unsigned char>(v[i]) & 0xC0) != 0x80) {
        if (n == 200) break;
        ++n;
      }
    }
    v = v.substr(0, i);
  }
  return std::string(v);
}

}  // namespace orvane::repos
