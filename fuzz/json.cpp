// The JSON reader and writer: whatever reads must write to text that reads back to the same
// value and settles after one more round, and the raw member and element views must agree
// with the parsed value.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text.h"
#include "scratch.h"

namespace {

using orvane::fuzz::broken;
namespace json = orvane::base::json;

void checkWritten(const std::string& s) {
  if (!orvane::base::IsValidUTF8(s)) broken("written JSON is not UTF-8");
  // The bytes are taken as unsigned because where char is signed, the bytes of a multi-byte
  // character would be negative and pass for control characters. Newlines are let through for the
  // indented form.
  for (unsigned char c : s) {
    if (c < 0x20 && c != '\n') broken("written JSON holds a raw control character");
  }
}

// Expects an object, since each member is looked up again by its key. A getter's result is true on
// failure, so each check applies only when the getter accepted the member.
void getters(const json::Value& v) {
  for (const auto& [k, m] : v.items()) {
    std::string s;
    bool b = false;
    int64_t i = 0;
    int small = 0;
    uint64_t u = 0;
    double d = 0;
    if (!json::GetString(v, k, s) && m.is_string() && s != m.get_ref<const std::string&>())
      broken("GetString");
    (void)json::GetBool(v, k, b);
    // Null is let through: GetInt may succeed on it, just as GetString above is checked only
    // against members that are strings.
    if (!json::GetInt(v, k, i) && !m.is_null() && !m.is_number_integer() && !m.is_number_unsigned())
      broken("GetInt took a value that is no integer");
    (void)json::GetInt(v, k, small);
    // nlohmann counts unsigned values as integers too.
    if (!json::GetUint(v, k, u) && m.is_number_integer() && !m.is_number_unsigned() &&
        m.get<int64_t>() < 0)
      broken("GetUint took a negative value");
    (void)json::GetNumber(v, k, d);
    // The optional overloads are called for crashes alone; their results are not compared.
    std::optional<int64_t> oi;
    std::optional<std::string> os;
    (void)json::GetInt(v, k, oi);
    (void)json::GetString(v, k, os);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::Parse(text);
  auto members = json::RawMembers(text);
  auto elements = json::RawElements(text);
  if (!v) {
    if (members || elements) broken("a raw view of text that does not parse");
    return 0;
  }
  // The raw views must succeed exactly for their own type: text such as 5 parses, yet both views
  // have to refuse it.
  if (members.ok() != v->is_object() || elements.ok() != v->is_array())
    broken("raw views disagree with the parsed type");

  std::string once = json::Dump(*v);
  checkWritten(once);
  auto back = json::Parse(once);
  if (!back) broken("written JSON does not read");
  if (!(*back == *v)) broken("written JSON reads as another value");
  std::string twice = json::Dump(*back);
  auto again = json::Parse(twice);
  // The first and second texts are not compared with each other. What must hold is that the
  // second, read and written once more, comes out byte for byte the same.
  if (!again || json::Dump(*again) != twice) broken("writing does not settle");
  std::string indented = json::DumpIndent(*v, 2);
  checkWritten(indented);
  auto fromIndented = json::Parse(indented);
  if (!fromIndented || !(*fromIndented == *v)) broken("indented JSON reads as another value");

  if (members) {
    // Raw members may repeat a key, while the parsed object keeps one value for it. Overwriting in
    // order leaves the last: {"a":1,"a":2} gives two raw members but a single entry "2", to match
    // a parsed size of 1.
    std::map<std::string, std::string> last;
    for (const auto& [k, raw] : *members) last[k] = raw;
    if (last.size() != v->size()) broken("raw members and parsed keys differ in number");
    for (const auto& [k, raw] : last) {
      auto m = json::Parse(raw);
      auto it = v->find(k);
      if (!m || it == v->end() || !(*m == *it)) broken("a raw member reads as another value");
    }
    getters(*v);
  }
  if (elements) {
    // Array elements can't merge as repeated keys do, so the counts must match directly, and that
    // has to hold before (*v)[i] is indexed below.
    if (elements->size() != v->size()) broken("raw elements and parsed elements differ");
    for (size_t i = 0; i < elements->size(); ++i) {
      auto e = json::Parse((*elements)[i]);
      if (!e || !(*e == (*v)[i])) broken("a raw element reads as another value");
    }
  }
  return 0;
}
