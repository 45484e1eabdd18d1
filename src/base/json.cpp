#include "base/json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <unordered_map>

namespace orvane::base::json {
namespace {

// Deeper documents are refused: real records nest a few levels, and the writer recurses.
constexpr size_t kMaxDepth = 512;

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start one
// (overlong forms, surrogates and values above U+10FFFF are invalid, as Go decodes them).
size_t utf8SeqLen(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = s.size() - i;
  auto cont = [&](size_t k) { return (b(i + k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SeqLen(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Each byte that starts no valid sequence becomes one U+FFFD, as Go's decoder does.
std::string replaceInvalidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SeqLen(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \uXXXX escape at t[i] (t[i] == '\\'), or -1.
int escapedUnit(std::string_view t, size_t i) {
  if (i + 6 > t.size() || t[i + 1] != 'u') return -1;
  int u = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(t[k]);
    if (h < 0) return -1;
    u = u * 16 + h;
  }
  return u;
}

// JSON.stringify writes half of a split emoji as a lone \ud800-style escape, which RFC 8259
// allows and the parser refuses; like Go's decoder, read each as U+FFFD. The escape is
// rewritten in place (same length), so error positions stay those of the original text.
// Returns false when there was nothing to rewrite.
bool replaceLoneSurrogates(std::string_view t, std::string& out) {
  bool changed = false;
  bool inString = false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\') continue;
    int u = escapedUnit(t, i);
    if (u < 0xD800 || u > 0xDFFF) {
      ++i;  // the escaped character, whatever it is
      continue;
    }
    if (u <= 0xDBFF) {
      int low = i + 6 < t.size() && t[i + 6] == '\\' ? escapedUnit(t, i + 6) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 11;  // a proper pair
        continue;
      }
    }
    if (!changed) out.assign(t);
    changed = true;
    out.replace(i, 6, "\\ufffd");
    i += 5;
  }
  return changed;
}

// Go's string form without HTML escaping: the short escapes, \u00XX for other control
// characters, \ufffd for each invalid byte, and U+2028 / U+2029 escaped.
void writeString(std::string& out, std::string_view s) {
  out += '"';
  size_t start = 0;
  auto flush = [&](size_t i) { out.append(s.substr(start, i - start)); };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      flush(i);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    size_t n = utf8SeqLen(s, i);
    if (n == 0) {
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush(i);
      out += (s[i + 2] & 1) ? "\\u2029" : "\\u2028";
      start = i += 3;
      continue;
    }
    i += n;
  }
  flush(s.size());
  out += '"';
}

template <class T>
void writeInteger(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void writeNewline(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth), ' ');
}

// indent < 0: compact.
void write(std::string& out, const Value& v, int indent, int depth) {
  switch (v.type()) {
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) writeNewline(out, indent, depth + 1);
        writeString(out, key);
        out += indent >= 0 ? ": " : ":";
        write(out, member, indent, depth + 1);
      }
      if (indent >= 0) writeNewline(out, indent, depth);
      out += '}';
      return;
    }
    case Value::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) writeNewline(out, indent, depth + 1);
        write(out, element, indent, depth + 1);
      }
      if (indent >= 0) writeNewline(out, indent, depth);
      out += ']';
      return;
    }
    case Value::value_t::string:
      writeString(out, v.get_ref<const std::string&>());
      return;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_integer:
      writeInteger(out, v.get<int64_t>());
      return;
    case Value::value_t::number_unsigned:
      writeInteger(out, v.get<uint64_t>());
      return;
    case Value::value_t::number_float:
      out += FormatNumber(v.get<double>());
      return;
    case Value::value_t::null:
    case Value::value_t::binary:  // never built by this program; JSON has no form for it
    case Value::value_t::discarded:
      out += "null";
      return;
  }
}

std::string parseErrorText(std::string_view what) {
  // Drop nlohmann's "[json.exception.parse_error.101] " tag.
  if (!what.empty() && what.front() == '[') {
    size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return "invalid json: " + std::string(what);
}

// Builds the Value from nlohmann's SAX events. nlohmann's own builder looks each new key up
// in the object's member list, which makes an object with n keys cost n*n/2 comparisons
// (100,000 keys: minutes); this one keeps a hash of the keys of each open object. Duplicate
// keys keep their first place and take the last value, as nlohmann and Go do. It also bounds
// the nesting, which the recursive writer and readers rely on.
class builder {
 public:
  Value root;
  std::string error;

  bool null() { return place(nullptr); }
  bool boolean(bool b) { return place(b); }
  bool number_integer(Value::number_integer_t i) { return place(i); }
  bool number_unsigned(Value::number_unsigned_t u) { return place(u); }
  bool number_float(Value::number_float_t d, const std::string&) { return place(d); }
  bool string(std::string& s) { return place(std::move(s)); }
  bool binary(Value::binary_t&) { return place(nullptr); }  // not produced by the JSON reader

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    frame& f = stack_.back();
    auto& members =
        static_cast<std::vector<Value::object_t::value_type>&>(f.v->get_ref<Value::object_t&>());
    auto [it, fresh] = f.keys.try_emplace(k, members.size());
    if (fresh) {
      members.emplace_back(std::move(k), nullptr);
    } else {
      members[it->second].second = nullptr;
    }
    f.slot = &members[it->second].second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = parseErrorText(ex.what());
    return false;
  }

 private:
  struct frame {
    Value* v;
    Value* slot = nullptr;  // the member whose key came last
    std::unordered_map<std::string, size_t> keys;
  };

  Value* put(Value&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    frame& f = stack_.back();
    if (f.v->is_array()) {
      auto& a = f.v->get_ref<Value::array_t&>();
      a.push_back(std::move(v));
      return &a.back();
    }
    *f.slot = std::move(v);
    return f.slot;
  }
  bool place(Value&& v) {
    put(std::move(v));
    return true;
  }
  bool open(Value&& v) {
    if (stack_.size() >= kMaxDepth) {
      error = "invalid json: nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    // Open containers are each the last element of their parent, which grows only after
    // they close, so these pointers stay valid.
    stack_.push_back(frame{put(std::move(v))});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<frame> stack_;
};

const char* typeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object:
      return "object";
    case Value::value_t::array:
      return "array";
    case Value::value_t::string:
      return "string";
    case Value::value_t::boolean:
      return "boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return "number";
    default:
      return "null";
  }
}

std::string keyText(std::string_view key) {
  std::string s = "key ";
  writeString(s, key);
  return s;
}

Error wrongType(std::string_view key, const char* want, const Value& got) {
  return Error(keyText(key) + ": want " + want + ", got " + typeName(got));
}

// The member's value, nullptr when it is missing or null; `err` set when obj is no object.
const Value* member(const Value& obj, std::string_view key, Error& err) {
  if (!obj.is_object()) {
    err = Error(keyText(key) + ": want an object to read it from, got " + typeName(obj));
    return nullptr;
  }
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// Go's rule for integer fields: only numbers written without fraction or exponent, which the
// parser keeps as integers; any floating value (10.5, and 10.0 or 1e1 too) is refused.
Error readInt64(std::string_view key, const Value& v, int64_t lo, int64_t hi, int64_t& out) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(hi)) {
      return Error(keyText(key) + ": " + std::to_string(u) + " out of range");
    }
    out = static_cast<int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < lo || i > hi) return Error(keyText(key) + ": " + std::to_string(i) + " out of range");
    out = i;
    return {};
  }
  if (v.is_number_float()) {
    return Error(keyText(key) + ": " + FormatNumber(v.get<double>()) + " is not an integer");
  }
  return wrongType(key, "an integer", v);
}

Error readUint64(std::string_view key, const Value& v, uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<uint64_t>();
    return {};
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < 0) return Error(keyText(key) + ": " + std::to_string(i) + " out of range");
    out = static_cast<uint64_t>(i);
    return {};
  }
  if (v.is_number_float()) {
    return Error(keyText(key) + ": " + FormatNumber(v.get<double>()) + " is not an integer");
  }
  return wrongType(key, "an integer", v);
}

Error readNumber(std::string_view key, const Value& v, double& out) {
  if (!v.is_number()) return wrongType(key, "a number", v);
  out = v.get<double>();
  return {};
}

// The optional getters: `out` is set only when the member is present and reads cleanly.
template <typename T, typename Read>
Error readOptional(const Value& obj, std::string_view key, std::optional<T>& out, Read read) {
  Error err;
  const Value* v = member(obj, key, err);
  if (!v) return err;
  T value{};
  err = read(key, *v, value);
  if (!err) out = value;
  return err;
}

// Span scanning over text already known to be valid JSON.
size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

size_t skipString(std::string_view t, size_t i) {  // t[i] == '"'; returns past the closing quote
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

size_t skipValue(std::string_view t, size_t i) {  // returns the end of the value at t[i]
  if (t[i] == '"') return skipString(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '"') {
        i = skipString(t, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return t.size();
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
         t[i] != '\n' && t[i] != '\r') {
    ++i;
  }
  return i;
}

// Checks that `text` is one JSON value of the wanted type and returns where it opens.
Result<size_t> openContainer(std::string_view text, Value::value_t want) {
  auto parsed = Parse(text);
  if (!parsed.ok()) return parsed.error();
  if (parsed->type() != want) {
    return Error(std::string("invalid json: want an ") +
                 (want == Value::value_t::object ? "object" : "array") + ", got " +
                 typeName(*parsed));
  }
  // The reader passes over a byte-order mark at the very start, and so must the spans.
  return skipSpace(text, text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0);
}

}  // namespace

std::string FormatNumber(double d) {
  if (!std::isfinite(d)) return "null";
  // The shortest digits come from the scientific form ("d.ddde+XX"); fixed to_chars would print
  // the exact binary value (123456789012345683968 instead of 123456789012345680000).
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  size_t epos = sci.find('e');
  double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // Go's choice outside [1e-6, 1e21): exponent form, with e-07 cleaned up to e-7.
    size_t n = sci.size();
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') sci.erase(n - 2, 1);
    return sci;
  }
  int exp = 0;
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string out;
  std::string digits;
  for (size_t i = 0; i < epos; ++i) {
    if (sci[i] == '-') {
      out += '-';
    } else if (sci[i] != '.') {
      digits += sci[i];
    }
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else {
    size_t whole = static_cast<size_t>(exp) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole, std::string::npos);
    }
  }
  return out;
}

std::string Dump(const Value& v) {
  std::string out;
  write(out, v, -1, 0);
  return out;
}

std::string DumpIndent(const Value& v, int indent) {
  std::string out;
  write(out, v, indent < 0 ? 0 : indent, 0);
  return out;
}

Result<Value> Parse(std::string_view text) {
  try {
    builder b;
    bool done;
    std::string unpaired;
    if (replaceLoneSurrogates(text, unpaired)) text = unpaired;
    if (validUTF8(text)) {
      done = Value::sax_parse(text.begin(), text.end(), &b);
    } else {
      // Invalid UTF-8 inside strings reads as U+FFFD (outside strings it stays a syntax error).
      std::string fixed = replaceInvalidUTF8(text);
      done = Value::sax_parse(fixed.begin(), fixed.end(), &b);
    }
    if (!done) return Error(b.error.empty() ? "invalid json" : b.error);
    return std::move(b.root);
  } catch (const std::exception& e) {
    return Error(parseErrorText(e.what()));
  }
}

Error GetString(const Value& obj, std::string_view key, std::string& out) {
  Error err;
  const Value* v = member(obj, key, err);
  if (!v) return err;
  if (!v->is_string()) return wrongType(key, "a string", *v);
  out = v->get_ref<const std::string&>();
  return {};
}

Error GetBool(const Value& obj, std::string_view key, bool& out) {
  Error err;
  const Value* v = member(obj, key, err);
  if (!v) return err;
  if (!v->is_boolean()) return wrongType(key, "a boolean", *v);
  out = v->get<bool>();
  return {};
}

Error GetInt(const Value& obj, std::string_view key, int64_t& out) {
  Error err;
  const Value* v = member(obj, key, err);
  if (!v) return err;
  return readInt64(key, *v, std::numeric_limits<int64_t>::min(),
                   std::numeric_limits<int64_t>::max(), out);
}

Error GetInt(const Value& obj, std::string_view key, int& out) {
  Error err;
  const Value* v = member(obj, key, err);
  if (!v) return err;
  int64_t i = 0;
  err = readInt64(key, *v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), i);
  if (!err) out = static_cast<int>(i);
  return err;
}

Error GetUint(const Value& obj, std::string_view key, uint64_t& out) {
  Error err;
  const Value* v = member(obj, key, err);
  if (!v) return err;
  return readUint64(key, *v, out);
}

Error GetNumber(const Value& obj, std::string_view key, double& out) {
  Error err;
  const Value* v = member(obj, key, err);
  if (!v) return err;
  return readNumber(key, *v, out);
}

Error GetString(const Value& obj, std::string_view key, std::optional<std::string>& out) {
  Error err;
  const Value* v = member(obj, key, err);
  if (!v) return err;
  if (!v->is_string()) return wrongType(key, "a string", *v);
  out = v->get_ref<const std::string&>();
  return {};
}

Error GetInt(const Value& obj, std::string_view key, std::optional<int64_t>& out) {
  return readOptional(obj, key, out, [](std::string_view k, const Value& v, int64_t& i) {
    return readInt64(k, v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                     i);
  });
}

Error GetUint(const Value& obj, std::string_view key, std::optional<uint64_t>& out) {
  return readOptional(obj, key, out, readUint64);
}

Error GetNumber(const Value& obj, std::string_view key, std::optional<double>& out) {
  return readOptional(obj, key, out, readNumber);
}

Result<std::vector<std::pair<std::string, std::string>>> RawMembers(std::string_view text) {
  auto open = openContainer(text, Value::value_t::object);
  if (!open.ok()) return open.error();
  std::vector<std::pair<std::string, std::string>> members;
  size_t i = skipSpace(text, *open + 1);
  while (i < text.size() && text[i] != '}') {
    size_t keyEnd = skipString(text, i);
    std::string_view rawKey = text.substr(i, keyEnd - i);
    auto key = Parse(rawKey);  // decodes the escapes; the text is known to be valid
    if (!key.ok() || !key->is_string()) return Error("invalid json: bad member name");
    i = skipSpace(text, keyEnd);
    i = skipSpace(text, i + 1);  // past ':'
    size_t valueEnd = skipValue(text, i);
    members.emplace_back(key->get<std::string>(), std::string(text.substr(i, valueEnd - i)));
    i = skipSpace(text, valueEnd);
    if (i < text.size() && text[i] == ',') i = skipSpace(text, i + 1);
  }
  return members;
}

Result<std::vector<std::string>> RawElements(std::string_view text) {
  auto open = openContainer(text, Value::value_t::array);
  if (!open.ok()) return open.error();
  std::vector<std::string> elements;
  size_t i = skipSpace(text, *open + 1);
  while (i < text.size() && text[i] != ']') {
    size_t end = skipValue(text, i);
    elements.emplace_back(text.substr(i, end - i));
    i = skipSpace(text, end);
    if (i < text.size() && text[i] == ',') i = skipSpace(text, i + 1);
  }
  return elements;
}

}  // namespace orvane::base::json
