/*
 * Turns the text of ignore files into patterns and decides whether a path is ignored. parseIgnore
 * makes IgnorePatterns, whose constructor picks a cheap test where the glob allows one.
 * ignoreRules links the patterns of one file to those of the files before it, in a chain of
 * shared, unchanging nodes. A query walks that chain from the newest file to the oldest and stops
 * at the first pattern with an opinion. With folding on, patterns, folders and paths must all be
 * lower-cased before they meet.
 */
#include "repos/ignore_internal.h"

#include "base/text.h"
#include "repos/fs_internal.h"

namespace orvane::repos {

namespace {
// A backslash counts as special too, since an escape has to be interpreted by the matcher.
bool plainText(std::string_view s) { return s.find_first_of("*?[\\") == std::string_view::npos; }

// Keeps empty parts: "a//b" gives "a", "", "b", and an empty string gives one empty part.
std::vector<std::string> splitSlash(std::string_view s) {
  std::vector<std::string> out;
  for (;;) {
    size_t k = s.find('/');
    out.emplace_back(s.substr(0, k));
    if (k == std::string_view::npos) return out;
    s.remove_prefix(k + 1);
  }
}
}  // namespace

// "*.log" becomes Suffix ".log" and "tmp*" becomes Prefix "tmp". A lone "*" is a Suffix with an
// empty literal, which fits any name. "*a*" and anchored globs with wildcards stay General.
IgnorePattern::IgnorePattern(git::IgnorePattern pat) : p(std::move(pat)) {
  const std::string& g = p.Glob;
  if (plainText(g)) {
    shape = Shape::Literal;
    if (p.Anchored)
      litParts = splitSlash(g);
    else
      lit = g;
  } else if (!p.Anchored && g.size() >= 1 && g[0] == '*' &&
             plainText(std::string_view(g).substr(1))) {
    shape = Shape::Suffix;
    lit = g.substr(1);
  } else if (!p.Anchored && g.size() >= 2 && g.back() == '*' &&
             plainText(std::string_view(g).substr(0, g.size() - 1))) {
    shape = Shape::Prefix;
    lit = g.substr(0, g.size() - 1);
  }
}

git::IgnoreMatch IgnorePattern::match(const std::vector<std::string>& parts, bool isDir) const {
  if (p.DirOnly && !isDir) return git::IgnoreMatch::None;
  const size_t f = p.Folder.size();
  bool hit = false;
  if (p.Anchored) {
    if (shape == Shape::Literal) {
      // The lengths are compared first, so the loop cannot index past parts. With folder {"src"}
      // and glob "out/gen", the path src/out/gen leaves 3 - 1 = 2 parts to compare.
      hit = parts.size() - f == litParts.size();
      for (size_t i = 0; hit && i < litParts.size(); ++i) hit = parts[f + i] == litParts[i];
    } else {
      // The glob is relative to the pattern's folder, so the folder's parts are left out:
      // src/a/b.o seen from src becomes "a/b.o".
      std::string rel;
      for (size_t i = f; i < parts.size(); ++i) {
        if (i > f) rel.push_back('/');
        rel += parts[i];
      }
      hit = git::WildMatch(p.Glob, rel);
    }
  } else {
    // A name never holds "/", and "*" only stops at one, so these shapes need no matcher.
    const std::string& name = parts.back();
    switch (shape) {
      case Shape::Literal:
        hit = name == lit;
        break;
      case Shape::Suffix:
        hit = base::HasSuffix(name, lit);
        break;
      case Shape::Prefix:
        hit = base::HasPrefix(name, lit);
        break;
      case Shape::General:
        hit = git::WildMatch(p.Glob, name);
        break;
    }
  }
  if (!hit) return git::IgnoreMatch::None;
  return p.Negate ? git::IgnoreMatch::Include : git::IgnoreMatch::Exclude;
}

std::vector<IgnorePattern> parseIgnore(std::string_view text, std::vector<std::string> folder,
                                       bool fold) {
  if (fold) {
    for (auto& part : folder) part = base::ToLowerASCII(part);
  }
  std::vector<IgnorePattern> out;
  std::string lowered;
  // git skips a UTF-8 byte-order mark (PowerShell and some editors write one); left in, it
  // would spoil the first pattern.
  if (base::HasPrefix(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    // Without a final newline, nl is npos: the rest is taken as the last line and text becomes
    // empty, which ends the loop.
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Trimming serves this test alone; the line goes on with its spaces, as they may belong to the
    // pattern.
    if (base::TrimSpace(line).empty() || line[0] == '#') continue;
    // Done after the comment test, or the bared "#" would make the line a comment.
    if (line.size() >= 2 && line[0] == '\\' && line[1] == '#') line.remove_prefix(1);
    if (fold) {
      // line becomes a view into lowered, which is why that string is declared outside this block.
      lowered = base::ToLowerASCII(line);
      line = lowered;
    }
    git::IgnorePattern p;
    if (git::ParseIgnorePattern(line, folder, p)) out.emplace_back(std::move(p));
  }
  return out;
}

ignoreRules ignoreRules::with(const std::string& path,
                              const std::vector<std::string>& folder) const {
  auto text = readLimited(path, kIgnoreFileBound);
  if (!text.ok()) return *this;
  return withText(*text, folder);
}

ignoreRules ignoreRules::withText(std::string_view text,
                                  const std::vector<std::string>& folder) const {
  auto patterns = parseIgnore(text, folder, fold_);
  // Keeps nodes without patterns out of the chain, so front() below is valid.
  if (patterns.empty()) return *this;
  auto f = std::make_shared<File>();
  f->parent = last_;
  // Taken from a pattern and not from the argument, because parseIgnore may have lower-cased it.
  f->folder = patterns.front().p.Folder;
  f->patterns = std::move(patterns);
  ignoreRules r(fold_);
  r.last_ = std::move(f);
  return r;
}

// Judges the path itself, not the folders above it: "build/" does not match {"build", "a.o"}, so a
// walk has to ask about a folder before entering it.
bool ignoreRules::ignored(const std::vector<std::string>& parts, bool isDir) const {
  if (!last_) return false;
  if (!fold_) return ignoredFolded(parts, isDir);
  std::vector<std::string> lowered;
  lowered.reserve(parts.size());
  for (const auto& part : parts) lowered.push_back(base::ToLowerASCII(part));
  return ignoredFolded(lowered, isDir);
}

bool ignoreRules::ignoredFolded(const std::vector<std::string>& parts, bool isDir) const {
  for (const File* f = last_.get(); f; f = f->parent.get()) {
    // A pattern only speaks for paths inside its own folder.
    if (parts.size() <= f->folder.size()) continue;
    // The length check above leaves at least one part below the folder, which match relies on when
    // it subtracts the folder's size.
    bool inside = true;
    for (size_t i = 0; inside && i < f->folder.size(); ++i) inside = parts[i] == f->folder[i];
    if (!inside) continue;
    // Going backwards, the first answer found is that of the last matching line, so "*.log"
    // followed by "!keep.log" leaves keep.log included.
    for (auto it = f->patterns.rbegin(); it != f->patterns.rend(); ++it) {
      switch (it->match(parts, isDir)) {
        case git::IgnoreMatch::Exclude:
          return true;
        case git::IgnoreMatch::Include:
          return false;
        case git::IgnoreMatch::None:
          break;
      }
    }
  }
  return false;
}

size_t ignoreRules::size() const {
  size_t n = 0;
  for (const File* f = last_.get(); f; f = f->parent.get()) n += f->patterns.size();
  return n;
}

}  // namespace orvane::repos
