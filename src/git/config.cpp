/*
 * Parses git config text in a single pass and answers lookups on the result. Parser::Run reads
 * character by character and passes a "[" on to header and a letter to option, which calls value
 * for what follows the "=". header leaves the place it chose in sec_ and sub_, and current() uses
 * these to decide where option stores its result, so a header must come before the first option.
 * The lookups search the finished vectors, with the last value of a key winning.
 */
#include "git/config.h"

#include <fmt/format.h>

#include <unordered_map>

#include "base/bytes.h"

namespace orvane::git {

namespace {
// ASCII only and independent of the locale; bytes from 0x80 up stay as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isAlpha(c) || (c >= '0' && c <= '9'); }

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string lastValue(const std::vector<ConfigOption>& opts, std::string_view key) {
  for (auto it = opts.rbegin(); it != opts.rend(); ++it) {
    if (equalFold(it->key, key)) return it->value;
  }
  return {};
}

// Outside 0..255, the range get() returns for real bytes, so a 0xFF byte is not taken for the end.
constexpr int kEOF = -1;

// Good for one Run, which moves cfg_ out. The text is only viewed and must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  base::Result<Config> Run() {
    bool inSection = false;
    for (;;) {
      int c = get();
      if (c == kEOF) break;
      if (c == '\n') continue;
      if (base::IsASCIISpace(static_cast<char>(c))) continue;
      if (c == '#' || c == ';') {
        skipLine();
        continue;
      }
      if (c == '[') {
        if (auto err = header()) return err;
        inSection = true;
        continue;
      }
      if (!isAlpha(static_cast<char>(c))) return bad();
      // Before the first header cfg_.sections is empty, and current() would index past its end.
      if (!inSection) return bad();
      if (auto err = option(static_cast<char>(c))) return err;
    }
    return std::move(cfg_);
  }

 private:
  // Where options go: the section, or one of its subsections (indexes, since both vectors
  // grow while parsing).
  std::vector<ConfigOption>& current() {
    ConfigSection& s = cfg_.sections[sec_];
    return sub_ == kNone ? s.options : s.subsections[sub_].options;
  }
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // "\r\n" reads as "\n".
  int get() {
    if (pos_ >= t_.size()) return kEOF;
    char c = t_[pos_++];
    if (c == '\n') ++line_;
    if (c == '\r' && pos_ < t_.size() && t_[pos_] == '\n') {
      ++pos_;
      ++line_;
      return '\n';
    }
    return static_cast<unsigned char>(c);
  }
  void unget(int c) {
    if (c == kEOF) return;
    --pos_;
    if (c == '\n') {
      --line_;
      if (pos_ > 0 && t_[pos_ - 1] == '\r') --pos_;
    }
  }
  void skipLine() {
    for (int c = get(); c != kEOF && c != '\n'; c = get()) {
    }
  }
  base::Error bad() const {
    return base::Error(fmt::format("config: bad syntax on line {}", line_));
  }

  base::Error header() {
    std::string name;
    int c;
    for (;;) {
      c = get();
      if (c == kEOF || c == '\n') return bad();
      if (c == ']' || base::IsASCIISpace(static_cast<char>(c))) break;
      char ch = static_cast<char>(c);
      if (!isAlnum(ch) && ch != '-' && ch != '.') return bad();
      name += lower(ch);
    }
    if (name.empty()) return bad();
    // c still holds what ended the name: "]" closes the header, white space means a quoted
    // subsection must follow.
    if (c == ']') {
      // [section.sub] is the old spelling of a subsection, whose name git lower-cases.
      size_t dot = name.find('.');
      // Split at the first dot: [branch.Legacy] gives section "branch" and subsection "legacy".
      if (dot == std::string::npos) {
        sec_ = section(name);
        sub_ = kNone;
        return {};
      }
      std::string sec = name.substr(0, dot), sub = name.substr(dot + 1);
      if (sec.empty() || sub.empty()) return bad();
      sec_ = section(sec);
      sub_ = subsection(sec_, sub);
      return {};
    }
    // [section "subsection"]
    do {
      c = get();
    } while (c != kEOF && c != '\n' && base::IsASCIISpace(static_cast<char>(c)));
    if (c != '"') return bad();
    std::string sub;
    for (;;) {
      c = get();
      if (c == kEOF || c == '\n') return bad();
      if (c == '"') break;
      // The backslash goes and the next character is taken as it is, so \x gives x; unlike in
      // values, there are no special escapes.
      if (c == '\\') {
        c = get();
        if (c == kEOF || c == '\n') return bad();
      }
      sub += static_cast<char>(c);
    }
    if (get() != ']') return bad();
    // A dot in the name is not split in this form: [a.b "c"] is subsection "c" of section "a.b".
    sec_ = section(name);
    sub_ = subsection(sec_, sub);
    return {};
  }

  base::Error option(char first) {
    ConfigOption o;
    o.key += lower(first);
    int c;
    for (;;) {
      c = get();
      if (c == kEOF) break;
      char ch = static_cast<char>(c);
      // The character that ends the key stays in c and decides below between a lone key, a comment
      // and a value.
      if (!isAlnum(ch) && ch != '-') break;
      o.key += lower(ch);
    }
    while (c != kEOF && c != '\n' && base::IsASCIISpace(static_cast<char>(c))) c = get();
    if (c == kEOF || c == '\n' || c == '#' || c == ';') {
      // A key alone is a boolean; the rest of the line is a comment.
      if (c == '#' || c == ';') skipLine();
      current().push_back(std::move(o));
      return {};
    }
    if (c != '=') return bad();
    o.hasValue = true;
    // The option is stored only once its value has parsed.
    if (auto err = value(o.value)) return err;
    current().push_back(std::move(o));
    return {};
  }

  // Leading white space is dropped, runs inside are kept as that many spaces, trailing ones
  // go; quotes keep white space and comment characters; a backslash at the end of a line
  // continues the value on the next.
  base::Error value(std::string& out) {
    bool quote = false;
    // White space seen but not yet written. It goes out only before a further character, so
    // trailing space is lost: "two", two spaces, "words", a tab, "here" keeps two spaces and then
    // one.
    size_t spaces = 0;
    for (;;) {
      int c = get();
      if (c == kEOF || c == '\n') {
        // get() has already counted the newline, so it is taken off again to name the line the
        // quote was left open on.
        if (quote)
          return base::Error(
              fmt::format("config: unterminated quote on line {}", line_ - (c == '\n')));
        return {};
      }
      char ch = static_cast<char>(c);
      if (!quote) {
        if (ch == '#' || ch == ';') {
          skipLine();
          return {};
        }
        if (base::IsASCIISpace(ch)) {
          if (!out.empty()) ++spaces;
          continue;
        }
      }
      out.append(spaces, ' ');
      spaces = 0;
      if (ch == '\\') {
        c = get();
        switch (c) {
          case '\n':
            // Goes on with the outer loop, inside or outside quotes; nothing is added for the line
            // break itself.
            continue;
          case 't':
            out += '\t';
            continue;
          case 'b':
            out += '\b';
            continue;
          case 'n':
            out += '\n';
            continue;
          case '\\':
            out += '\\';
            continue;
          case '"':
            out += '"';
            continue;
          default:
            return base::Error(fmt::format("config: bad escape on line {}", line_));
        }
      }
      if (ch == '"') {
        // Quotes only switch the mode and may open in mid-value: x" # "y gives x # y.
        quote = !quote;
        continue;
      }
      out += ch;
    }
  }

  size_t section(const std::string& lowered) {
    // The size before the insertion is the index a new section will get; a known name returns its
    // old index, which merges repeated sections.
    auto [it, added] = sectionIndex_.try_emplace(lowered, cfg_.sections.size());
    if (added) {
      cfg_.sections.emplace_back();
      cfg_.sections.back().name = lowered;
    }
    return it->second;
  }

  size_t subsection(size_t secIdx, const std::string& name) {
    ConfigSection& sec = cfg_.sections[secIdx];
    // A section name from header() cannot contain a NUL, so the first one in the key ends it and
    // no two pairs of names share a key.
    auto [it, added] = subIndex_.try_emplace(sec.name + '\0' + name, sec.subsections.size());
    if (added) {
      sec.subsections.emplace_back();
      sec.subsections.back().name = name;
    }
    return it->second;
  }

  std::string_view t_;
  size_t pos_ = 0;
  int line_ = 1;
  Config cfg_;
  size_t sec_ = 0, sub_ = kNone;
  std::unordered_map<std::string, size_t> sectionIndex_;
  std::unordered_map<std::string, size_t> subIndex_;
};
}  // namespace

std::string ConfigSubsection::Option(std::string_view key) const { return lastValue(options, key); }
std::string ConfigSection::Option(std::string_view key) const { return lastValue(options, key); }

const ConfigSubsection* ConfigSection::Subsection(std::string_view n) const {
  for (auto it = subsections.rbegin(); it != subsections.rend(); ++it) {
    if (it->name == n) return &*it;
  }
  return nullptr;
}

const ConfigSection* Config::Section(std::string_view n) const {
  for (const auto& s : sections) {
    if (equalFold(s.name, n)) return &s;
  }
  return nullptr;
}

// The result holds its own strings, so text may go once this returns.
base::Result<Config> ParseConfig(std::string_view text) { return Parser(text).Run(); }

}  // namespace orvane::git
