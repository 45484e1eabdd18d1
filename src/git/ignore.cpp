/*
 * Decides whether a path is hit by one ignore pattern. ParseIgnorePattern strips the markers off a
 * line and keeps them as flags beside the remaining glob; MatchIgnore uses those flags to choose
 * which part of the path WildMatch sees. WildMatch first turns the glob into tokens, then runs
 * them over the text while tracking every prefix matched so far, so it never backtracks. A
 * malformed glob is still accepted by the parser and simply matches nothing later.
 */
#include "git/ignore.h"

#include <algorithm>
#include <cctype>

namespace orvane::git {

namespace {

// The last four come from "**" standing as a whole path element; where it does not, it becomes a
// plain Star.
enum class Tok { Literal, Any, Set, Star, LeadingDirs, MiddleDirs, TrailingAll, Everything };

struct Token {
  Tok kind;
  char c = 0;          // Literal
  bool set[256] = {};  // Set: which bytes match
};

// An unknown name selects no byte, which leaves the rest of the set in force. The ctype calls
// follow the current C locale.
bool classMatch(std::string_view name, unsigned char ch) {
  if (name == "alnum") return std::isalnum(ch);
  if (name == "alpha") return std::isalpha(ch);
  if (name == "blank") return ch == ' ' || ch == '\t';
  if (name == "cntrl") return std::iscntrl(ch);
  if (name == "digit") return std::isdigit(ch);
  if (name == "graph") return std::isgraph(ch);
  if (name == "lower") return std::islower(ch);
  if (name == "print") return std::isprint(ch);
  if (name == "punct") return std::ispunct(ch);
  if (name == "space") return std::isspace(ch);
  if (name == "upper") return std::isupper(ch);
  if (name == "xdigit") return std::isxdigit(ch);
  return false;
}

// Parses "[...]" starting at p[i] == '['; false when the set is not closed (no match at all,
// as git's wildmatch answers).
bool parseSet(std::string_view p, size_t& i, Token& t) {
  size_t j = i + 1;
  bool negate = false;
  // first stays true after the negation mark, so a "]" right behind it is still an ordinary
  // member, as in "[!]a]".
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    negate = true;
    ++j;
  }
  bool sel[256] = {};
  bool first = true;
  // The last single byte, kept as a possible start of a range; -1 when a "-" cannot form one, as
  // after a class or a finished range.
  int prev = -1;
  for (;;) {
    if (j >= p.size()) return false;
    unsigned char ch = static_cast<unsigned char>(p[j]);
    if (ch == ']' && !first) break;
    first = false;
    if (ch == '\\') {
      // An escaped byte loses its special meaning but may still start a range.
      if (++j >= p.size()) return false;
      ch = static_cast<unsigned char>(p[j]);
      sel[ch] = true;
      prev = ch;
      ++j;
      continue;
    }
    if (ch == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      size_t close = p.find(":]", j + 2);
      if (close == std::string_view::npos) return false;
      std::string_view name = p.substr(j + 2, close - j - 2);
      for (int c = 0; c < 256; ++c) {
        if (classMatch(name, static_cast<unsigned char>(c))) sel[c] = true;
      }
      prev = -1;
      j = close + 2;
      continue;
    }
    // A "-" that is first or last in the set is an ordinary member. For "[a-c]", prev is 'a' and
    // the loop below selects 'a', 'b' and 'c'.
    if (ch == '-' && prev >= 0 && j + 1 < p.size() && p[j + 1] != ']') {
      unsigned char hi = static_cast<unsigned char>(p[j + 1]);
      size_t adv = 2;
      if (hi == '\\' && j + 2 < p.size()) {
        hi = static_cast<unsigned char>(p[j + 2]);
        adv = 3;
      }
      // c is an int so that the loop ends even when hi is 255. A reversed range adds nothing.
      for (int c = prev; c <= hi; ++c) sel[c] = true;
      prev = -1;
      j += adv;
      continue;
    }
    sel[ch] = true;
    prev = ch;
    ++j;
  }
  for (int c = 0; c < 256; ++c) t.set[c] = negate ? !sel[c] : sel[c];
  // Done after the negation, or "[!a]" would match a slash and cross into another folder.
  t.set[static_cast<unsigned char>('/')] = false;
  // i moves past the "]" only on success.
  i = j + 1;
  return true;
}

// Turns the pattern into tokens, left to right; false means that it is malformed and can match no
// text.
bool tokenize(std::string_view p, std::vector<Token>& out) {
  if (p == "**") {
    out.push_back({Tok::Everything});
    return true;
  }
  for (size_t i = 0; i < p.size();) {
    char ch = p[i];
    if (ch == '*') {
      size_t j = i;
      while (j < p.size() && p[j] == '*') ++j;
      bool dbl = j - i >= 2;
      bool atStart = i == 0 || p[i - 1] == '/';
      bool atEnd = j == p.size() || p[j] == '/';
      if (dbl && atStart && atEnd) {
        if (i == 0 && j < p.size()) {  // "**/x": any leading folders
          out.push_back({Tok::LeadingDirs});
          i = j + 1;
          continue;
        }
        if (i > 0 && j == p.size()) {  // "x/**": everything inside
          out.pop_back();              // the "/" before it
          out.push_back({Tok::TrailingAll});
          i = j;
          continue;
        }
        if (i > 0 && j < p.size()) {  // "x/**/y": zero or more folders
          out.pop_back();
          out.push_back({Tok::MiddleDirs});
          i = j + 1;
          continue;
        }
      }
      // A run of stars gives one token: "a**b" behaves like "a*b".
      out.push_back({Tok::Star});
      i = j;
      continue;
    }
    if (ch == '?') {
      out.push_back({Tok::Any});
      ++i;
      continue;
    }
    if (ch == '[') {
      Token t{Tok::Set};
      if (!parseSet(p, i, t)) return false;
      out.push_back(t);
      continue;
    }
    if (ch == '\\') {
      if (i + 1 >= p.size()) return false;  // a lone trailing backslash matches nothing
      out.push_back({Tok::Literal, p[i + 1]});
      i += 2;
      continue;
    }
    out.push_back({Tok::Literal, ch});
    ++i;
  }
  return true;
}

}  // namespace

bool WildMatch(std::string_view pattern, std::string_view text) {
  std::vector<Token> toks;
  if (!tokenize(pattern, toks)) return false;
  const size_t n = text.size();
  // cur[j]: the tokens so far match text[0, j). One row per token: linear in both lengths.
  std::vector<char> cur(n + 1, 0), next(n + 1, 0);
  // Before any token, only the empty prefix is matched.
  cur[0] = 1;
  for (const Token& t : toks) {
    // Needed because the swap leaves an older row here and several cases write only some of its
    // cells.
    std::fill(next.begin(), next.end(), 0);
    switch (t.kind) {
      case Tok::Literal:
        for (size_t j = 0; j < n; ++j) next[j + 1] = cur[j] && text[j] == t.c;
        break;
      case Tok::Any:
        for (size_t j = 0; j < n; ++j) next[j + 1] = cur[j] && text[j] != '/';
        break;
      case Tok::Set:
        for (size_t j = 0; j < n; ++j)
          next[j + 1] = cur[j] && t.set[static_cast<unsigned char>(text[j])];
        break;
      case Tok::Star: {
        // For "*.o" on "main.o" the star marks all prefixes, "." then leaves only length 5, and
        // "o" leaves 6, the full length.
        bool run = false;  // some k in the current slash-free run has cur[k]
        for (size_t j = 0; j <= n; ++j) {
          if (j > 0 && text[j - 1] == '/') run = false;
          run = run || cur[j];
          next[j] = run;
        }
        break;
      }
      case Tok::LeadingDirs: {
        // "" or any text ending in "/".
        bool any = false;
        // On "a/b/foo" this marks lengths 0, 2 and 4, the places where a path element starts.
        for (size_t j = 0; j <= n; ++j) {
          next[j] = cur[j] || (any && j > 0 && text[j - 1] == '/');
          any = any || cur[j];
        }
        break;
      }
      case Tok::MiddleDirs: {
        // "/" or "/…/": starts and ends with a slash.
        bool open = false;  // some k < j with cur[k] and text[k] == '/'
        for (size_t j = 0; j <= n; ++j) {
          // Tested before open is updated, so a slash at j first counts as a closing one at j + 1.
          // On "a/x/y/b" with cur[1] set, lengths 2, 4 and 6 are marked.
          if (j > 0 && text[j - 1] == '/' && open) next[j] = 1;
          if (j < n && cur[j] && text[j] == '/') open = true;
        }
        break;
      }
      case Tok::TrailingAll:
        // "/" and at least one more byte.
        for (size_t k = 0; k + 1 < n; ++k) {
          if (cur[k] && text[k] == '/') {
            // The earliest slash already reaches every longer prefix, so later ones could add
            // nothing.
            for (size_t j = k + 2; j <= n; ++j) next[j] = 1;
            break;
          }
        }
        break;
      case Tok::Everything:
        for (size_t j = 0; j <= n; ++j) next[j] = 1;
        break;
    }
    std::swap(cur, next);
  }
  // The whole text must be matched, not just a prefix.
  return cur[n];
}

// The order of the steps matters: "!" goes first, then spaces, so that "build/  " still shows its
// final slash. out is written only on success.
bool ParseIgnorePattern(std::string_view line, const std::vector<std::string>& folder,
                        IgnorePattern& out) {
  IgnorePattern p;
  p.Folder = folder;
  if (!line.empty() && line[0] == '!') {
    p.Negate = true;
    line.remove_prefix(1);
  }
  // Trailing spaces go unless the last one is escaped.
  size_t end = line.size();
  while (end > 0 && line[end - 1] == ' ') {
    size_t bs = 0;
    // Counts the backslashes before the space. An odd count escapes it; with two they escape each
    // other and the space is dropped.
    for (size_t k = end - 1; k > 0 && line[k - 1] == '\\'; --k) ++bs;
    if (bs % 2 == 1) break;
    --end;
  }
  line = line.substr(0, end);
  if (!line.empty() && line.back() == '/') {
    p.DirOnly = true;
    line.remove_suffix(1);
  }
  if (line.empty()) return false;
  // Looked up after the final slash is gone and before the leading one is, so "build/" is not
  // anchored but "/root.txt" is.
  p.Anchored = line.find('/') != std::string_view::npos;
  if (line[0] == '/') line.remove_prefix(1);
  if (line.empty()) return false;
  p.Glob = std::string(line);
  out = std::move(p);
  return true;
}

// Judges this one path only: parent folders are not tried, so "build/" gives None for the file
// "build/x".
IgnoreMatch MatchIgnore(const IgnorePattern& p, const std::vector<std::string>& parts, bool isDir) {
  if (p.DirOnly && !isDir) return IgnoreMatch::None;
  // Also rules out the folder itself, and guarantees at least one part below it for the code that
  // follows.
  if (parts.size() <= p.Folder.size()) return IgnoreMatch::None;
  for (size_t i = 0; i < p.Folder.size(); ++i) {
    if (parts[i] != p.Folder[i]) return IgnoreMatch::None;
  }
  bool hit;
  if (p.Anchored) {
    // With Folder {"sub"}, the parts "sub", "doc", "a.md" give "doc/a.md".
    std::string rel;
    for (size_t i = p.Folder.size(); i < parts.size(); ++i) {
      if (!rel.empty()) rel.push_back('/');
      rel += parts[i];
    }
    hit = WildMatch(p.Glob, rel);
  } else {
    // Without an anchor the last name alone is compared, so the pattern works at any depth.
    hit = WildMatch(p.Glob, parts.back());
  }
  if (!hit) return IgnoreMatch::None;
  return p.Negate ? IgnoreMatch::Include : IgnoreMatch::Exclude;
}

}  // namespace orvane::git
