/*
 * Checks reference names and parses the two text forms references are kept in: a file holding one
 * reference, and a packed list with one per line. Both parsers pass names they read from the text
 * through ValidRefName, which applies whole-name rules first and then checks each part between
 * slashes. A parse gives either a complete result or an error; entries read before a bad packed
 * line are dropped with it.
 */
#include "git/refs.h"

#include <fmt/format.h>

#include "base/bytes.h"

namespace orvane::git {

namespace {
std::string_view trim(std::string_view s) {
  while (!s.empty() && base::IsASCIISpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && base::IsASCIISpace(s.back())) s.remove_suffix(1);
  return s;
}

// The empty check comes first because front() needs a character; it is also what rejects doubled
// slashes, as "a//b" yields an empty middle part.
bool validComponent(std::string_view c) {
  if (c.empty() || c.front() == '.') return false;
  if (c.size() >= 5 && c.substr(c.size() - 5) == ".lock") return false;
  return true;
}
}  // namespace

bool ValidRefName(std::string_view name) {
  if (name == "HEAD") return true;
  if (name.empty() || name.size() > 4096 || name == "@") return false;
  if (name.front() == '/' || name.back() == '/' || name.back() == '.') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return false;
    switch (c) {
      case ' ':
      case '~':
      case '^':
      case ':':
      case '?':
      case '*':
      case '[':
      case '\\':
        return false;
      default:
        break;
    }
    // The bound on i + 1 lets a final '.' or '@' be examined without reading past the view.
    if (c == '.' && i + 1 < name.size() && name[i + 1] == '.') return false;
    if (c == '@' && i + 1 < name.size() && name[i + 1] == '{') return false;
  }
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    std::string_view comp = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!validComponent(comp)) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

base::Result<Ref> ParseRefFile(std::string_view name, std::string_view content) {
  Ref r;
  r.name = std::string(name);
  std::string_view s = trim(content);
  // substr shortens itself to what is there, so content under four characters simply fails to
  // match and is tried as an id.
  if (s.substr(0, 4) == "ref:") {
    std::string_view t = trim(s.substr(4));
    if (!ValidRefName(t)) return base::Error(fmt::format("reference {}: bad target", name));
    r.target = std::string(t);
    return r;
  }
  auto h = ParseHex(s);
  if (!h) return base::Error(fmt::format("reference {}: neither an id nor a target", name));
  r.hash = *h;
  return r;
}

base::Result<std::vector<Ref>> ParsePackedRefs(std::string_view text) {
  std::vector<Ref> out;
  size_t pos = 0;
  size_t lineNo = 0;
  bool peelable = false;  // the previous line was a reference
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    ++lineNo;
    auto bad = [&] {
      return base::Error(fmt::format("packed-refs: line {} is malformed", lineNo));
    };
    if (lineNo == 1 && line.substr(0, 17) == "# pack-refs with:") continue;
    if (!line.empty() && line.front() == '^') {
      // Clearing the flag below makes a second '^' line in a row an error, and a set flag means
      // out.back() exists.
      if (!peelable) return bad();
      auto h = ParseHex(line.substr(1));
      if (!h) return bad();
      out.back().peeled = *h;
      peelable = false;
      continue;
    }
    // 42 is 40 digits, the space at index 40 and at least one name character; blank lines fail
    // here too.
    if (line.size() < 42 || line[40] != ' ') return bad();
    auto h = ParseHex(line.substr(0, 40));
    std::string_view name = line.substr(41);
    // ValidRefName accepts HEAD, so it has to be excluded separately.
    if (!h || !ValidRefName(name) || name == "HEAD") return bad();
    Ref r;
    r.name = std::string(name);
    r.hash = *h;
    out.push_back(std::move(r));
    peelable = true;
  }
  return out;
}

}  // namespace orvane::git
